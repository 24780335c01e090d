// The TIFF decoder on the layouts that netpbm's pamtotiff, libtiff's tiffcp and ImageMagick
// write, against the record of the same pixels as a PPM (a 16-bit PNG for 16 bits), and its
// answers to damaged, hostile and unsupported files.
#include "input/tiff_input.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "format_fixtures.hpp"
#include "library/file_scan.hpp"
#include "library/public_readers.hpp"
#include "library/scan_record.hpp"
#include "ombrel/ombrel.hpp"

namespace ombrel::testing {
namespace {

const std::string PAMTOTIFF = OMBREL_PAMTOTIFF;
const std::string TIFFCP = OMBREL_TIFFCP;
const std::string CONVERT = OMBREL_CONVERT;
const std::string PNMTOPNG = OMBREL_PNMTOPNG;

// A tool's TIFF of `input`: "IN" stands for the input's file, "OUT" for the TIFF.
std::string tiff_by(std::vector<std::string> args, const std::string& input) {
  for (std::string& a : args) {
    if (a == "IN") a = "IN0";
  }
  return made_by(args, {input}, {"in"}, "out.tif");
}

std::string tiff_of(const std::string& pnm, std::vector<std::string> options = {}) {
  return filtered(PAMTOTIFF, std::move(options), pnm);
}

std::string tiffcp(std::vector<std::string> options, const std::string& tiff) {
  options.insert(options.begin(), TIFFCP);
  options.push_back("IN");
  options.push_back("OUT");
  return tiff_by(options, tiff);
}

std::string as_pgm(const Netpbm& rgb) {
  std::string pgm =
      "P5\n" + std::to_string(rgb.width) + " " + std::to_string(rgb.height) + "\n255\n";
  for (std::size_t i = 0; i < rgb.samples.size(); i += 3) pgm += rgb.samples[i + 1];
  return pgm;
}

struct Layout {
  std::string name;
  std::string tiff;
};

// Every layout's record is the reference's, format and pages aside; each TIFF has one page.
void expect_records_equal(const std::string& reference, const std::vector<Layout>& layouts) {
  for (const bool history : {false, true}) {
    const nlohmann::ordered_json expected = scan_json(reference, history);
    ASSERT_FALSE(expected.contains("error")) << expected.dump();
    for (const Layout& l : layouts) {
      SCOPED_TRACE(l.name + (history ? " with the history" : ""));
      ASSERT_FALSE(l.tiff.empty()) << "the tool failed";
      const nlohmann::ordered_json j = scan_json(l.tiff, history);
      ASSERT_FALSE(j.contains("error")) << j.dump();
      EXPECT_EQ(j["format"], "tiff");
      EXPECT_EQ(j["pages"], 1);
      EXPECT_EQ(pixel_fields(j), pixel_fields(expected));
    }
  }
}

// A black-and-white pattern as a PBM (a set bit is black), and as the PPM of its pixels.
constexpr int BILEVEL_WIDTH = 64, BILEVEL_HEIGHT = 40;
bool is_black(int x, int y) {
  return (x / 7 + y) % 3 == 0;
}
std::string bilevel_pbm() {
  std::string pbm = "P4\n64 40\n";
  for (int y = 0; y < BILEVEL_HEIGHT; ++y) {
    for (int byte = 0; byte < BILEVEL_WIDTH / 8; ++byte) {
      std::uint8_t bits = 0;
      for (int b = 0; b < 8; ++b)
        bits = static_cast<std::uint8_t>(bits << 1 | (is_black(8 * byte + b, y) ? 1 : 0));
      pbm += static_cast<char>(bits);
    }
  }
  return pbm;
}
std::string bilevel_ppm() {
  std::string ppm = "P6\n64 40\n255\n";
  for (int y = 0; y < BILEVEL_HEIGHT; ++y) {
    for (int x = 0; x < BILEVEL_WIDTH; ++x) ppm.append(3, is_black(x, y) ? '\0' : '\xff');
  }
  return ppm;
}

bool tools_missing() {
  return PAMTOTIFF.empty() || TIFFCP.empty();
}

// 8-bit RGB in every compression, strips of one and of several rows, tiles that the image
// cuts off, separate planes, an alpha sample, LZW and Deflate with the horizontal predictor.
TEST(TiffInput, RgbLayoutsGiveThePpmRecord) {
  if (tools_missing()) GTEST_SKIP() << "pamtotiff (netpbm) and tiffcp (libtiff-tools) are needed";
  const Netpbm rgb = example_corner(90, 60);
  const std::string ppm = as_ppm(rgb);
  const std::string base = tiff_of(ppm);
  std::vector<Layout> layouts = {{"pamtotiff", base}};
  for (const std::string c : {"none", "lzw", "lzw:2", "zip", "zip:2", "packbits"}) {
    layouts.push_back({c + " strips of 7 rows", tiffcp({"-c", c, "-r", "7"}, base)});
    layouts.push_back({c + " strips of 1 row", tiffcp({"-c", c, "-r", "1"}, base)});
    layouts.push_back(
        {c + " tiles 32 x 16", tiffcp({"-c", c, "-t", "-w", "32", "-l", "16"}, base)});
    layouts.push_back({c + " planar strips", tiffcp({"-c", c, "-p", "separate"}, base)});
    layouts.push_back({c + " planar tiles",
                       tiffcp({"-c", c, "-p", "separate", "-t", "-w", "16", "-l", "16"}, base)});
  }
  if (!CONVERT.empty()) {
    layouts.push_back({"ImageMagick RGBA", tiff_by({CONVERT, "IN", "-alpha", "set", "-channel", "A",
                                                    "-evaluate", "set", "50%", "OUT"},
                                                   ppm)});
    layouts.push_back(
        {"ImageMagick big-endian", tiff_by({CONVERT, "IN", "-endian", "MSB", "OUT"}, ppm)});
  }
  expect_records_equal(ppm, layouts);
}

// Grey of 8 and fewer bits, white as zero, and palettes: the record of the PPM of the same
// pixels, greys repeated in all three channels.
TEST(TiffInput, GreyAndPaletteLayoutsGiveThePpmRecord) {
  if (tools_missing()) GTEST_SKIP() << "pamtotiff (netpbm) and tiffcp (libtiff-tools) are needed";
  const Netpbm rgb = example_corner(90, 60);
  const std::string pgm = as_pgm(rgb);
  const Netpbm grey = parse_netpbm(pgm);
  const std::string grey_tiff = tiff_of(pgm);
  expect_records_equal(as_ppm(grey), {
                                         {"grey", grey_tiff},
                                         {"grey, white is zero", tiff_of(pgm, {"-miniswhite"})},
                                         {"grey LZW tiles", tiffcp({"-c", "lzw", "-t"}, grey_tiff)},
                                         {"grey planar", tiffcp({"-p", "separate"}, grey_tiff)},
                                     });
  // Four grey levels, in 2 bits a sample: every level scales to v * 255 / 3.
  std::string four = "P5\n64 40\n3\n";
  for (int i = 0; i < 64 * 40; ++i) four += static_cast<char>((i / 3 + i / 64) % 4);
  const std::string four_tiff = tiff_by({CONVERT, "IN", "-depth", "2", "OUT"}, four);
  std::string four_ppm = "P6\n64 40\n255\n";
  for (int i = 0; i < 64 * 40; ++i)
    four_ppm.append(3, static_cast<char>((i / 3 + i / 64) % 4 * 85));
  if (!CONVERT.empty()) expect_records_equal(four_ppm, {{"grey of 2 bits", four_tiff}});

  // pamtotiff writes a palette for an image of few colours, and 1-bit grey for a PBM.
  const std::string colours[5] = {"\x0a\xc8\x1e", std::string("\xfa\x00\x5a", 3),
                                  std::string(3, '\0'), "\x28\x28\xdc", "\xff\xff\xff"};
  std::string few = "P6\n64 40\n255\n";
  for (int i = 0; i < 64 * 40; ++i) few += colours[(i / 5 + i / 64) % 5];
  const std::string palette = tiff_of(few);
  expect_records_equal(
      few, {{"palette", palette}, {"palette LZW tiles", tiffcp({"-c", "lzw", "-t"}, palette)}});
  expect_records_equal(bilevel_ppm(), {{"black and white", tiff_of(bilevel_pbm())}});
}

// 16-bit samples that do not all come from 8-bit ones: every layout gives the record of the
// 16-bit PNG of the same samples.
TEST(TiffInput, SixteenBitLayoutsGiveTheSixteenBitPngRecord) {
  if (tools_missing() || PNMTOPNG.empty()) GTEST_SKIP() << "netpbm and tiffcp are needed";
  const Netpbm rgb = example_corner(90, 60);
  std::string ppm16 = "P6\n90 60\n65535\n";
  for (std::size_t i = 0; i < rgb.samples.size(); ++i) {
    const auto v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(rgb.samples[i]) * 257 +
                                              (i * 37) % 200);
    ppm16 += static_cast<char>(std::min(v, 65535u) >> 8);
    ppm16 += static_cast<char>(std::min(v, 65535u) & 0xFF);
  }
  const std::string png = filtered(PNMTOPNG, {}, ppm16);
  const std::string base = tiff_of(ppm16);
  expect_records_equal(
      png, {
               {"pamtotiff", base},
               {"LZW with the predictor", tiffcp({"-c", "lzw:2"}, base)},
               {"Deflate tiles", tiffcp({"-c", "zip", "-t", "-w", "32", "-l", "32"}, base)},
               {"ImageMagick planar Deflate",
                tiff_by({CONVERT, "IN", "-interlace", "plane", "-compress", "zip", "OUT"}, ppm16)},
               {"PackBits strips of 3 rows", tiffcp({"-c", "packbits", "-r", "3"}, base)},
           });
}

// A JPEG-compressed TIFF: its pixels as libjpeg decodes them, its record's jpeg_* fields from
// its tables as for a JPEG file, and the first page of two.
TEST(TiffInput, JpegCompressedTiffGivesItsTablesAndPages) {
  if (tools_missing()) GTEST_SKIP() << "pamtotiff (netpbm) and tiffcp (libtiff-tools) are needed";
  const std::string base = tiff_of(as_ppm(example_corner(96, 64)));
  for (const auto& [name, tiff] : std::vector<std::pair<std::string, std::string>>{
           {"strips", tiffcp({"-c", "jpeg:60", "-r", "16"}, base)},
           {"tiles", tiffcp({"-c", "jpeg:60", "-t", "-w", "32", "-l", "32"}, base)}}) {
    SCOPED_TRACE(name);
    const nlohmann::ordered_json j = scan_json(tiff, true);
    ASSERT_FALSE(j.contains("error")) << j.dump();
    EXPECT_EQ(j["jpeg_quality"], 60);
    EXPECT_EQ(j["jpeg_quality_source"], "file");
    EXPECT_EQ(j["jpeg_subsampling"], "4:2:0");
    EXPECT_EQ(j["jpeg_luma_steps"][0], 13);  // the IJG luminance DC step at quality 60
    EXPECT_TRUE(j.contains("jpeg_earlier_grid"));
    EXPECT_EQ(j["verdict"], "YES");
  }
  // Two pages: the first is analysed, and the record counts both.
  TempDir dir;
  const std::string first = dir.write("first.tif", base);
  const std::string second = dir.write("second.tif", tiff_of(as_pgm(example_corner(20, 10))));
  const std::string out = (dir.path / "both.tif").string();
  ASSERT_EQ(run_process({TIFFCP, first, second, out}).status, 0);
  const nlohmann::ordered_json both = scan_json(file_bytes(out));
  EXPECT_EQ(both["pages"], 2);
  EXPECT_EQ(pixel_fields(both), pixel_fields(scan_json(base)));
}

std::uint32_t read_u(const std::string& t, std::size_t at, int bytes, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const auto b =
        static_cast<std::uint8_t>(t[at + static_cast<std::size_t>(big ? i : bytes - 1 - i)]);
    v = v << 8 | b;
  }
  return v;
}

void write_u(std::string& t, std::size_t at, int bytes, bool big, std::uint32_t v) {
  for (int i = 0; i < bytes; ++i) {
    const std::size_t k = at + static_cast<std::size_t>(big ? bytes - 1 - i : i);
    t[k] = static_cast<char>(v >> (8 * i));
  }
}

// Where a SHORT or LONG tag of the first directory is: its entry, and its first value's place
// (in the entry, or elsewhere for an array too long for it).
struct TagPlace {
  std::size_t entry = 0;
  std::size_t value = 0;
  int bytes = 0;
  std::uint32_t count = 0;
  bool big = false;
};

TagPlace tag_place(const std::string& t, std::uint16_t tag) {
  TagPlace p;
  p.big = t[0] == 'M';
  const std::size_t ifd = read_u(t, 4, 4, p.big);
  const std::uint32_t entries = read_u(t, ifd, 2, p.big);
  for (std::uint32_t e = 0; e < entries; ++e) {
    p.entry = ifd + 2 + 12 * e;
    if (read_u(t, p.entry, 2, p.big) != tag) continue;
    p.bytes = read_u(t, p.entry + 2, 2, p.big) == 3 ? 2 : 4;
    p.count = read_u(t, p.entry + 4, 4, p.big);
    p.value = p.count * static_cast<std::uint32_t>(p.bytes) <= 4 ? p.entry + 8
                                                                 : read_u(t, p.entry + 8, 4, p.big);
    return p;
  }
  ADD_FAILURE() << "no tag " << tag;
  return {};
}

// Sets the tag to `value` (its first value for an array).
std::string with_tag(std::string t, std::uint16_t tag, std::uint32_t value) {
  const TagPlace p = tag_place(t, tag);
  if (p.bytes == 0) return t;
  if (p.count == 1) {  // made a LONG, so that any 32-bit value fits
    write_u(t, p.entry + 2, 2, p.big, 4);
    write_u(t, p.entry + 8, 4, p.big, value);
  } else {
    write_u(t, p.value, p.bytes, p.big, value);
  }
  return t;
}

// The tag's first value.
std::uint32_t tag_value(const std::string& t, std::uint16_t tag) {
  const TagPlace p = tag_place(t, tag);
  return p.bytes == 0 ? 0 : read_u(t, p.value, p.bytes, p.big);
}

constexpr std::uint16_t IMAGE_WIDTH = 256;
constexpr std::uint16_t IMAGE_LENGTH = 257;
constexpr std::uint16_t STRIP_OFFSETS = 273;
constexpr std::uint16_t ROWS_PER_STRIP = 278;
constexpr std::uint16_t STRIP_BYTE_COUNTS = 279;
constexpr std::uint16_t TILE_OFFSETS = 324;

// Damaged and hostile files: one line each, and nothing held for pixels the file cannot hold.
TEST(TiffInput, DamagedAndHostileFilesGiveOneLineEach) {
  if (tools_missing()) GTEST_SKIP() << "pamtotiff (netpbm) and tiffcp (libtiff-tools) are needed";
  const std::string ppm = as_ppm(example_corner(90, 60));
  const std::string plain = tiffcp({"-r", "60"}, tiff_of(ppm));
  const std::string lzw = tiffcp({"-c", "lzw", "-r", "60"}, plain);
  const std::string zip = tiffcp({"-c", "zip", "-r", "60"}, plain);
  const std::string tiled = tiffcp({"-c", "zip", "-t", "-w", "32", "-l", "32"}, plain);
  const std::string decode = "Can't decode the TIFF file: ";
  const std::string too_much = decode + "Not enough image data for the size in the header";
  struct Case {
    std::string name;
    std::string file;
    std::string line;  // the whole line, or its start when it ends in ": "
  };
  std::vector<Case> cases = {
      {"cut after the header", plain.substr(0, 8), decode},
      {"pixels cut short", plain.substr(0, plain.size() / 2), decode},
      {"LZW cut short", lzw.substr(0, lzw.size() / 2), decode},
      {"wider than 65535", with_tag(plain, IMAGE_WIDTH, 70000),
       "Sorry, both width and height must be less than 65536"},
      {"uncompressed claiming 65535 x 65535",
       with_tag(with_tag(plain, IMAGE_WIDTH, 65535), IMAGE_LENGTH, 65535), too_much},
      {"LZW claiming 65535 x 65535 (a bomb)",
       with_tag(with_tag(lzw, IMAGE_WIDTH, 65535), IMAGE_LENGTH, 65535), too_much},
      {"Deflate claiming 65535 x 65535 (a bomb)",
       with_tag(with_tag(with_tag(zip, IMAGE_WIDTH, 65535), IMAGE_LENGTH, 65535), ROWS_PER_STRIP,
                65535),
       too_much},
      {"strip offset past the end", with_tag(plain, STRIP_OFFSETS, 0x7FFFFFF0), decode},
      {"tile offset past the end", with_tag(tiled, TILE_OFFSETS, 0x7FFFFFF0), decode},
      {"LZW strip byte count short", with_tag(lzw, STRIP_BYTE_COUNTS, 100), decode},
  };
  // LZW and Deflate data with their codes garbled: libtiff's message (an error, or a warning
  // while decoding) becomes the line.
  for (const auto& [name, good] : {std::pair{"LZW", lzw}, std::pair{"Deflate", zip}}) {
    std::string garbled = good;
    const std::size_t data = tag_value(good, STRIP_OFFSETS);
    for (std::size_t i = data + 100; i < data + 400; i += 3) {
      garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
    }
    cases.push_back({std::string(name) + " codes garbled", garbled, decode});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = expect_failure_line(c.file, c.line);
    // What the scanner holds for the file: libtiff's allowance, nothing for claimed pixels.
    EXPECT_LT(tiff_decode_need(bytes_of(c.file)).bytes, std::size_t{8} << 20) << line;
  }
}

// What the decoder does not take is "unsupported format" and the reason, in the scanner and
// in the library, where it is UNSUPPORTED_FORMAT.
TEST(TiffInput, ExoticLayoutsAreUnsupportedWithTheReason) {
  if (tools_missing() || CONVERT.empty()) GTEST_SKIP() << "tiffcp and ImageMagick are needed";
  const std::string ppm = as_ppm(example_corner(48, 32));
  const std::string bilevel = tiff_of(bilevel_pbm());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {tiff_by({CONVERT, "IN", "-colorspace", "CMYK", "OUT"}, ppm),
       "of CMYK or other separated colour"},
      {tiff_by({CONVERT, "IN", "-define", "quantum:format=floating-point", "-depth", "32", "OUT"},
               ppm),
       "of floating-point or signed samples"},
      {tiffcp({"-c", "g4"}, bilevel),
       "compression other than none, LZW, Deflate, PackBits or JPEG"},
      {tiff_by({CONVERT, "IN", "-depth", "32", "OUT"}, ppm), "RGB of other than 8 or 16 bits"},
  };
  TempDir dir;
  for (const auto& [tiff, reason] : cases) {
    SCOPED_TRACE(reason);
    ASSERT_FALSE(tiff.empty());
    const std::string line = "unsupported format: TIFF " + reason;
    EXPECT_EQ(scan_json(tiff).value("error", ""), line);
    const ReadResult r = read_image_file(dir.write("x.tif", tiff));
    EXPECT_EQ(r.failure, Failure::UNSUPPORTED_FORMAT);
    EXPECT_EQ(r.message, line);
  }
}

// The library reads a TIFF with read_image_file and the Analyser, and names its format.
// 8-bit RGB strips are decoded straight into the rows, or (uncompressed, where the copy from
// the file would be slow for where the two lie in a page) through a block: the file held at
// every eighth of a page, and so both ways, gives the PPM's pixels, one scratch reused.
TEST(TiffInput, RgbStripsGiveThePixelsWhereverTheFileLies) {
  if (tools_missing()) GTEST_SKIP() << "pamtotiff (netpbm) and tiffcp (libtiff-tools) are needed";
  constexpr std::size_t PAGE = 4096, STEP = PAGE / 8;
  const Netpbm rgb = example_corner(90, 60);
  const std::string ppm = as_ppm(rgb);
  const std::string pixels = ppm.substr(ppm.size() - 3 * 90 * 60);
  TiffScratch scratch;
  for (const std::string c : {"none", "packbits"}) {
    const std::string tiff = tiffcp({"-c", c, "-r", "7"}, tiff_of(ppm));
    ASSERT_FALSE(tiff.empty()) << "the tool failed";
    std::vector<std::uint8_t> held(tiff.size() + PAGE);
    for (std::size_t at = 0; at < PAGE; at += STEP) {
      SCOPED_TRACE(c + " at " + std::to_string(at));
      std::copy(tiff.begin(), tiff.end(), held.begin() + static_cast<std::ptrdiff_t>(at));
      const TiffResult r = decode_tiff(std::span(held).subspan(at, tiff.size()), scratch);
      ASSERT_EQ(r.failure, Failure::NONE) << r.error;
      ASSERT_EQ(r.rgb.width, 90);
      ASSERT_EQ(r.rgb.height, 60);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.rgb.pixels), pixels.size()), pixels);
    }
  }
}

TEST(TiffInput, LibraryReadsTiff) {
  if (tools_missing()) GTEST_SKIP() << "pamtotiff (netpbm) is needed";
  TempDir dir;
  const std::string ppm = as_ppm(example_corner(48, 32));
  const std::string tiff = dir.write("a.tif", tiffcp({"-c", "lzw"}, tiff_of(ppm)));
  const ReadResult r = read_image_file(tiff);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(r.image.format, ImageFormat::TIFF);
  EXPECT_STREQ(name_of(r.image.format), "tiff");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.image.view.pixels), 3 * 48),
            ppm.substr(ppm.size() - 3 * 48 * 32, 3 * 48));
  Analyser analyser;
  const AnalysisResult a = analyser.analyse_file(tiff);
  const AnalysisResult p = analyser.analyse_file(dir.write("a.ppm", ppm));
  ASSERT_TRUE(a && p);
  EXPECT_EQ(a.record.format, ImageFormat::TIFF);
  EXPECT_EQ(a.record.score, p.record.score);
}

}  // namespace
}  // namespace ombrel::testing
