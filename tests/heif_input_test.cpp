// The HEIF and AVIF decoder on files that heif-enc and avifenc write, against the record of the
// pixels libheif's own heif-convert decodes them to (of the same pixels as a PPM for lossless
// AVIF), and its answers to damaged and hostile files.
#include "input/heif_input.hpp"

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

const std::string HEIF_ENC = OMBREL_HEIF_ENC;
const std::string HEIF_CONVERT = OMBREL_HEIF_CONVERT;
const std::string AVIFENC = OMBREL_AVIFENC;
const std::string PNMTOPNG = OMBREL_PNMTOPNG;
const std::string PNGTOPAM = OMBREL_PNGTOPAM;

// A tool's output: "IN" stands for a file `in_name` holding `input`, "OUT" for a file
// `out_name` (the tools tell formats by these names).
std::string heif_by(std::vector<std::string> args, const std::string& input,
                    const std::string& in_name, const std::string& out_name) {
  for (std::string& a : args) {
    if (a == "IN") a = "IN0";
  }
  return made_by(args, {input}, {in_name}, out_name);
}

void expect_record(const std::string& file, const char* format, const std::string& reference) {
  ASSERT_FALSE(file.empty()) << "the encoder failed";
  ASSERT_FALSE(reference.empty()) << "the reference could not be made";
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with the history" : "");
    const nlohmann::ordered_json j = scan_json(file, history);
    ASSERT_FALSE(j.contains("error")) << j.dump();
    EXPECT_EQ(j["format"], format);
    EXPECT_EQ(pixel_fields(j), pixel_fields(scan_json(reference, history)));
  }
}

bool tools_missing() {
  return HEIF_ENC.empty() || HEIF_CONVERT.empty() || AVIFENC.empty() || PNMTOPNG.empty();
}

// HEVC and AV1 files of 8 bits give the record of the PNG heif-convert decodes them to; a
// lossless AVIF (RGB coded as it is) that of the PPM it was made from.
TEST(HeifInput, RecordsEqualThoseOfTheSamePixels) {
  if (tools_missing()) {
    GTEST_SKIP() << "heif-enc, heif-convert (libheif-examples), avifenc (libavif-bin) and "
                    "pnmtopng (netpbm) are needed";
  }
  const std::string ppm = as_ppm(example_corner(96, 64));
  const std::string png = run_tool(PNMTOPNG, {}, ppm);
  const auto decoded = [](const std::string& file, const std::string& name) {
    return heif_by({HEIF_CONVERT, "IN", "OUT"}, file, name, "out.png");
  };
  for (const std::string quality : {"40", "90"}) {
    SCOPED_TRACE("quality " + quality);
    const std::string heic =
        heif_by({HEIF_ENC, "-q", quality, "IN", "-o", "OUT"}, png, "in.png", "out.heic");
    expect_record(heic, "heif", decoded(heic, "in.heic"));
    const std::string avif =
        heif_by({HEIF_ENC, "-A", "-q", quality, "IN", "-o", "OUT"}, png, "in.png", "out.avif");
    expect_record(avif, "avif", decoded(avif, "in.avif"));
  }
  const std::string by_avifenc =
      heif_by({AVIFENC, "-s", "8", "IN", "OUT"}, png, "in.png", "out.avif");
  expect_record(by_avifenc, "avif", decoded(by_avifenc, "in.avif"));
  const std::string lossless =
      heif_by({AVIFENC, "-s", "8", "--lossless", "IN", "OUT"}, png, "in.png", "out.avif");
  expect_record(lossless, "avif", ppm);
}

// 10- and 12-bit samples are brought to 8 bits as v * 255 / max rounded: against the samples
// of the 16-bit PNG heif-convert writes (each sample shifted to the top bits).
TEST(HeifInput, DeepSamplesAreScaledWithRounding) {
  if (tools_missing() || PNGTOPAM.empty()) GTEST_SKIP() << "the HEIF tools are needed";
  const std::string png = run_tool(PNMTOPNG, {}, as_ppm(example_corner(64, 48)));
  for (const int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    const std::string avif = heif_by({AVIFENC, "-s", "8", "-d", std::to_string(bits), "IN", "OUT"},
                                     png, "in.png", "out.avif");
    ASSERT_FALSE(avif.empty());
    const std::string wide = heif_by({HEIF_CONVERT, "IN", "OUT"}, avif, "in.avif", "out.png");
    const std::string pam = run_tool(PNGTOPAM, {}, wide);
    const std::string header = "P6\n64 48\n65535\n";
    ASSERT_EQ(pam.substr(0, header.size()), header);
    HeifScratch scratch;
    const HeifResult r = decode_heif(bytes_of(avif), scratch);
    ASSERT_EQ(r.error, "");
    const std::uint32_t top = (1u << bits) - 1;
    for (std::size_t i = 0; i < 3u * 64 * 48; ++i) {
      const auto hi = static_cast<std::uint8_t>(pam[header.size() + 2 * i]);
      const auto lo = static_cast<std::uint8_t>(pam[header.size() + 2 * i + 1]);
      const std::uint32_t v = (std::uint32_t{hi} << 8 | lo) >> (16 - bits);
      ASSERT_EQ(r.rgb.pixels[i], (v * 510 + top) / (2 * top)) << i;
    }
  }
}

// The offset of a box's payload (after its size and type), searched for by its type.
std::size_t box_payload(const std::string& file, const char* type) {
  const std::size_t at = file.find(type);
  return at == std::string::npos ? at : at + 4;
}

void write_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// The primary image's size as its ispe property states it (after version and flags).
std::string with_ispe(std::string file, std::uint32_t width, std::uint32_t height) {
  const std::size_t at = box_payload(file, "ispe");
  write_be32(file, at + 4, width);
  write_be32(file, at + 8, height);
  return file;
}

// Cut, damaged and hostile files: one line each, no memory held for what they claim.
TEST(HeifInput, DamagedAndHostileFilesGiveOneLineEach) {
  if (tools_missing()) GTEST_SKIP() << "the HEIF tools are needed";
  const std::string png = run_tool(PNMTOPNG, {}, as_ppm(example_corner(96, 64)));
  const std::string heic =
      heif_by({HEIF_ENC, "-q", "60", "IN", "-o", "OUT"}, png, "in.png", "out.heic");
  const std::string avif = heif_by({AVIFENC, "-s", "8", "IN", "OUT"}, png, "in.png", "out.avif");
  ASSERT_FALSE(heic.empty() || avif.empty());
  const std::string decode = "Can't decode the HEIF file: ";
  struct Case {
    std::string name;
    std::string file;
    std::string line;  // the whole line, or its start when it ends in ": "
  };
  std::string garbled = avif;
  const std::size_t data = box_payload(avif, "mdat");
  for (std::size_t i = data + 8; i < garbled.size(); i += 7)
    garbled[i] = static_cast<char>(garbled[i] ^ 0x3C);
  const std::vector<Case> cases = {
      {"file type box only", heic.substr(0, 32), decode},
      {"HEIC cut short", heic.substr(0, heic.size() / 2), decode},
      {"AVIF cut short", avif.substr(0, avif.size() - 100), decode},
      {"AV1 data garbled", garbled, decode},
      {"wider than 65535", with_ispe(avif, 70000, 64),
       "Sorry, both width and height must be less than 65536"},
      {"claiming 65535 x 65535 (a bomb)", with_ispe(avif, 65535, 65535),
       decode + "more pixels than a file of its size can code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = expect_failure_line(c.file, c.line);
    EXPECT_LT(heif_decode_need(bytes_of(c.file)).bytes, std::size_t{32} << 20) << line;
  }
  // An ISO media file of another brand (an MP4 video) is not taken for HEIF.
  std::string mp4 = avif;
  mp4.replace(8, 4, "isom");
  EXPECT_EQ(heif_kind(bytes_of(mp4)), HeifKind::NONE);
  EXPECT_EQ(scan_json(mp4).value("error", ""), "unsupported format");
}

// The library reads HEIF and AVIF with read_image_file and names their formats.
TEST(HeifInput, LibraryReadsHeifAndAvif) {
  if (tools_missing()) GTEST_SKIP() << "the HEIF tools are needed";
  TempDir dir;
  const std::string png = run_tool(PNMTOPNG, {}, as_ppm(example_corner(48, 32)));
  const std::string heic =
      dir.write("a.heic", heif_by({HEIF_ENC, "IN", "-o", "OUT"}, png, "in.png", "out.heic"));
  const std::string avif =
      dir.write("a.avif", heif_by({AVIFENC, "-s", "8", "IN", "OUT"}, png, "in.png", "out.avif"));
  const ReadResult h = read_image_file(heic);
  ASSERT_TRUE(h) << h.message;
  EXPECT_EQ(h.image.format, ImageFormat::HEIF);
  EXPECT_STREQ(name_of(h.image.format), "heif");
  const ReadResult a = read_image_file(avif);
  ASSERT_TRUE(a) << a.message;
  EXPECT_EQ(a.image.format, ImageFormat::AVIF);
  EXPECT_STREQ(name_of(a.image.format), "avif");
}

}  // namespace
}  // namespace ombrel::testing
