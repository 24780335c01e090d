// Writes to standard output a flat grey-blue progressive JPEG file of SIDE x SIDE pixels
// whose scan script has SCANS valid scans (at least 4): a DC scan of the three components,
// then single luma coefficients each sent in eight steps of precision, then the chroma's AC
// bands. libjpeg's compressor takes any script; cjpeg's -scans stops at 100.
//
//   make_scans SIDE SCANS > file.jpg
#include <cstdio>
#include <cstdlib>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_scans SIDE SCANS\n");
    return 2;
  }
  const int side = std::atoi(argv[1]);
  const int scans = std::atoi(argv[2]);
  constexpr int STEPS = 8;  // a first scan at precision 7, then refinements down to 0
  constexpr int LAST_LUMA_BAND = 63;
  if (side < 1 || side > 65500 || scans < 4 || scans > 1 + STEPS * LAST_LUMA_BAND + 2) {
    std::fprintf(stderr, "make_scans: side 1..65500, scans 4..%d\n", 3 + STEPS * LAST_LUMA_BAND);
    return 2;
  }
  std::vector<jpeg_scan_info> script;
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
  const int luma_scans = scans - 3;
  for (int k = 1; static_cast<int>(script.size()) - 1 < luma_scans; ++k) {
    const int left = luma_scans - (static_cast<int>(script.size()) - 1);
    const int steps = left < STEPS ? left : STEPS;
    script.push_back({1, {0, 0, 0, 0}, k, k, 0, steps - 1});
    for (int al = steps - 2; al >= 0; --al) script.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
  }
  script.push_back({1, {1, 0, 0, 0}, 1, 63, 0, 0});
  script.push_back({1, {2, 0, 0, 0}, 1, 63, 0, 0});

  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, stdout);
  c.image_width = static_cast<JDIMENSION>(side);
  c.image_height = static_cast<JDIMENSION>(side);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.scan_info = script.data();
  c.num_scans = static_cast<int>(script.size());
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(3 * side));
  for (int x = 0; x < side; ++x) {
    row[static_cast<std::size_t>(3 * x)] = 100;
    row[static_cast<std::size_t>(3 * x + 1)] = 120;
    row[static_cast<std::size_t>(3 * x + 2)] = 140;
  }
  JSAMPROW rows[1] = {row.data()};
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return 0;
}
