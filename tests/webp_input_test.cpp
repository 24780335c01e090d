// The WebP decoder on files that cwebp and img2webp write, against the record of the same
// pixels as a PPM (for a lossy file, the pixels dwebp decodes it to), and its answers to
// damaged and hostile files.
#include "input/webp_input.hpp"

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

const std::string CWEBP = OMBREL_CWEBP;
const std::string DWEBP = OMBREL_DWEBP;
const std::string IMG2WEBP = OMBREL_IMG2WEBP;

// A webp tool's output: "IN<n>" stands for a file holding inputs[n], "OUT" for its output.
std::string webp_by(const std::vector<std::string>& args, const std::vector<std::string>& inputs) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    names.push_back("in" + std::to_string(i) + ".pam");
  return made_by(args, inputs, names, "out");
}

// The image as a PAM with an alpha sample of varying value, which the decode must drop.
std::string rgba_pam(const Netpbm& p) {
  std::string pam = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " +
                    std::to_string(p.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (std::size_t i = 0; i < p.samples.size(); i += 3) {
    pam += p.samples.substr(i, 3);
    pam += static_cast<char>(128 + i % 100);
  }
  return pam;
}

void expect_record(const std::string& webp, const std::string& reference, bool lossy) {
  ASSERT_FALSE(webp.empty()) << "the tool failed";
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with the history" : "");
    const nlohmann::ordered_json j = scan_json(webp, history);
    ASSERT_FALSE(j.contains("error")) << j.dump();
    EXPECT_EQ(j["format"], "webp");
    EXPECT_EQ(j["webp_lossy"], lossy);
    EXPECT_EQ(pixel_fields(j), pixel_fields(scan_json(reference, history)));
  }
}

bool tools_missing() {
  return CWEBP.empty() || DWEBP.empty() || IMG2WEBP.empty();
}

// Lossless files, with and without alpha, and the first frame of an animation whose frames
// differ, give the PPM's record; a lossy file gives the record of what dwebp decodes it to.
TEST(WebpInput, RecordsEqualThoseOfTheSamePixels) {
  if (tools_missing()) GTEST_SKIP() << "cwebp, dwebp and img2webp (Debian package webp) are needed";
  const Netpbm rgb = example_corner(90, 60);
  const std::string ppm = as_ppm(rgb);
  {
    SCOPED_TRACE("lossless");
    expect_record(webp_by({CWEBP, "-quiet", "-lossless", "IN0", "-o", "OUT"}, {ppm}), ppm, false);
  }
  {
    SCOPED_TRACE("lossless with alpha, its colours kept exactly");
    expect_record(
        webp_by({CWEBP, "-quiet", "-lossless", "-exact", "IN0", "-o", "OUT"}, {rgba_pam(rgb)}), ppm,
        false);
  }
  {
    SCOPED_TRACE("the first frame of a lossless animation");
    const std::string other = as_ppm(example_corner(90, 60, 40));
    expect_record(webp_by({IMG2WEBP, "-lossless", "IN0", "IN1", "-o", "OUT"}, {ppm, other}), ppm,
                  false);
  }
  for (const std::string quality : {"30", "90"}) {
    SCOPED_TRACE("lossy at quality " + quality);
    const std::string webp = webp_by({CWEBP, "-quiet", "-q", quality, "IN0", "-o", "OUT"}, {ppm});
    const std::string decoded = webp_by({DWEBP, "-quiet", "IN0", "-ppm", "-o", "OUT"}, {webp});
    ASSERT_FALSE(decoded.empty());
    expect_record(webp, decoded, true);
  }
}

// Sets the width and height that a lossless file's VP8L header (its 5th byte on: 14 bits each,
// less one) claims.
std::string with_lossless_size(std::string webp, std::uint32_t width, std::uint32_t height) {
  const std::size_t header = webp.find("VP8L") + 8 + 1;  // after the chunk header and 0x2F
  const std::uint32_t bits = (width - 1) | (height - 1) << 14;
  for (std::size_t i = 0; i < 3; ++i) webp[header + i] = static_cast<char>(bits >> (8 * i));
  webp[header + 3] = static_cast<char>((webp[header + 3] & 0xF0) | (bits >> 24 & 0x0F));
  return webp;
}

// Cut, damaged and hostile files: one line each, nothing held for pixels they cannot hold.
TEST(WebpInput, DamagedAndHostileFilesGiveOneLineEach) {
  if (tools_missing()) GTEST_SKIP() << "cwebp (Debian package webp) is needed";
  const std::string ppm = as_ppm(example_corner(90, 60));
  const std::string lossless = webp_by({CWEBP, "-quiet", "-lossless", "IN0", "-o", "OUT"}, {ppm});
  const std::string lossy = webp_by({CWEBP, "-quiet", "IN0", "-o", "OUT"}, {ppm});
  const std::string flat = webp_by({CWEBP, "-quiet", "-lossless", "IN0", "-o", "OUT"},
                                   {"P6\n64 64\n255\n" + std::string(3 * 64 * 64, '\x50')});
  ASSERT_FALSE(lossless.empty() || lossy.empty() || flat.empty());
  std::string garbled = lossless;
  for (std::size_t i = 40; i < garbled.size() - 40; i += 5) {
    garbled[i] = static_cast<char>(garbled[i] ^ 0x6D);
  }
  const std::string decode = "Can't decode the WebP file: ";
  struct Case {
    std::string name;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"RIFF header only", lossless.substr(0, 12),
       decode + "not enough data (the file is cut short)"},
      {"lossless cut short", lossless.substr(0, lossless.size() / 2),
       decode + "not enough data (the file is cut short)"},
      {"lossy cut short", lossy.substr(0, lossy.size() / 2),
       decode + "not enough data (the file is cut short)"},
      {"lossless codes garbled", garbled, decode + "bitstream error"},
      {"a flat picture claiming 16383 x 16383 (a bomb)", with_lossless_size(flat, 16383, 16383),
       decode + "more pixels than a file of its size can code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_json(c.file).value("error", ""), c.line);
    EXPECT_LT(webp_decode_need(bytes_of(c.file)).bytes, std::size_t{2} << 20);
  }
  // The same header, claiming what a file of its size may code, decodes or fails by libwebp.
  const std::string wider = with_lossless_size(flat, 128, 64);
  EXPECT_NE(scan_json(wider).value("error", ""),
            decode + "more pixels than a file of its size can code");
}

// The library reads WebP with read_image_file and names its format.
TEST(WebpInput, LibraryReadsWebp) {
  if (tools_missing()) GTEST_SKIP() << "cwebp (Debian package webp) is needed";
  TempDir dir;
  const std::string ppm = as_ppm(example_corner(48, 32));
  const std::string path =
      dir.write("a.webp", webp_by({CWEBP, "-quiet", "-lossless", "IN0", "-o", "OUT"}, {ppm}));
  const ReadResult r = read_image_file(path);
  ASSERT_TRUE(r) << r.message;
  EXPECT_EQ(r.image.format, ImageFormat::WEBP);
  EXPECT_STREQ(name_of(r.image.format), "webp");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.image.view.pixels), 3 * 48 * 32),
            ppm.substr(ppm.size() - 3 * 48 * 32));
}

}  // namespace
}  // namespace ombrel::testing
