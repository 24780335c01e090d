// The PNG decoder against independently computed pixels, and its answers to damaged files.
#include "input/png_input.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "base/failure_line.hpp"
#include "library/file_scan.hpp"
#include "png_fixtures.hpp"
#include "png_memory_bound.hpp"

namespace ombrel::testing {
namespace {

std::vector<Pixel> pixels_of(const ImageView& v) {
  std::vector<Pixel> out;
  for (std::int32_t y = 0; y < v.height; ++y) {
    const std::uint8_t* row = v.pixels + static_cast<std::size_t>(y) * v.stride;
    for (std::int32_t x = 0; x < v.width; ++x) {
      const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
      out.push_back({p[0], p[1], p[2]});
    }
  }
  return out;
}

bool same_pixels(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  }
  return true;
}

struct ColourCase {
  const char* name;
  int colour_type;
  int bit_depth;
  std::vector<std::uint8_t> trns;
};

const std::vector<ColourCase> COLOUR_CASES = {
    {"grey1", PNG_COLOR_TYPE_GRAY, 1, {}},
    {"grey2", PNG_COLOR_TYPE_GRAY, 2, {}},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4, {}},
    {"grey8", PNG_COLOR_TYPE_GRAY, 8, {}},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16, {}},
    {"grey4_trns", PNG_COLOR_TYPE_GRAY, 4, {1}},
    {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}},
    {"grey_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, {}},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, {}},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, {}},
    {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, {}},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, {}},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, {}},
    {"palette2", PNG_COLOR_TYPE_PALETTE, 2, {}},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4, {}},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, {}},
    {"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, {0, 128, 255, 7}},
};

// Every colour type and depth, each interlaced and not, at sizes that leave Adam7 passes
// partly filled or empty: the decoder must give exactly the reference pixels.
TEST(PngDecode, EveryColourTypeAndDepthGivesTheReferencePixels) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{13, 11}, {1, 1}, {67, 3}};
  PngScratch scratch;  // reused across cases, as a worker reuses it
  std::uint32_t seed = 1;
  for (const ColourCase& c : COLOUR_CASES) {
    for (const bool interlaced : {false, true}) {
      for (const Size& size : sizes) {
        PngPlan plan =
            random_png(size.width, size.height, c.colour_type, c.bit_depth, interlaced, seed++);
        plan.trns = c.trns;
        const std::string file = encode_png(plan);
        const PngResult r = decode_png(bytes_of(file), scratch);
        SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced " : " ") +
                     std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.rgb.width, size.width);
        EXPECT_EQ(r.rgb.height, size.height);
        EXPECT_EQ(r.rgb.stride, 3u * static_cast<std::size_t>(size.width));
        EXPECT_TRUE(same_pixels(pixels_of(r.rgb), expected_rgb(plan)));
      }
    }
  }
}

// Every 16-bit value, so that truncation (v >> 8) instead of rounding is caught.
TEST(PngDecode, SixteenBitSamplesAreRoundedToTheNearestEightBitValue) {
  PngPlan plan{256, 256, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {}};
  for (std::uint32_t v = 0; v < 65536; ++v) plan.samples.push_back(static_cast<std::uint16_t>(v));
  PngScratch scratch;
  const PngResult r = decode_png(bytes_of(encode_png(plan)), scratch);
  ASSERT_EQ(r.error, "");
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const std::uint8_t expected = static_cast<std::uint8_t>((v * 255 * 2 + 65535) / (2 * 65535));
    ASSERT_EQ(r.rgb.pixels[3 * v], expected) << "sample " << v;
    // The scaling that other 16-bit input (the Python module's arrays) goes through.
    ASSERT_EQ(scale_16_to_8(static_cast<std::uint16_t>(v)), expected) << "sample " << v;
  }
}

void write_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

// The IHDR chunk starts at byte 8: length, "IHDR", width at 16, height at 20, CRC at 29.
constexpr std::size_t IHDR_WIDTH = 16;
constexpr std::size_t IHDR_HEIGHT = 20;
constexpr std::size_t IHDR_CRC = 29;

std::string with_size(std::string png, std::uint32_t width, std::uint32_t height) {
  write_be32(png, IHDR_WIDTH, width);
  write_be32(png, IHDR_HEIGHT, height);
  const auto* type = reinterpret_cast<const Bytef*>(png.data() + 12);
  write_be32(png, IHDR_CRC, static_cast<std::uint32_t>(crc32(0, type, 17)));
  return png;
}

// Where the first IDAT chunk's data starts.
std::size_t idat_offset(const std::string& png) {
  return png.find("IDAT") + 4;
}

std::string scan_error(const std::string& file) {
  ScanWorkspace ws;
  ScanRecord record;
  scan_image_bytes(bytes_of(file), colour_model(), ws, record);
  return record.error;
}

TEST(PngDecode, DamagedFilesGiveOneErrorLineEach) {
  const std::string good = encode_png(random_png(40, 30, PNG_COLOR_TYPE_RGB, 8, false, 7));
  ASSERT_EQ(scan_error(good), "");

  std::string bad_crc = good;
  bad_crc[IHDR_CRC] = static_cast<char>(bad_crc[IHDR_CRC] ^ 1);
  std::string bad_idat = good;
  bad_idat[idat_offset(good) + 5] = static_cast<char>(bad_idat[idat_offset(good) + 5] ^ 0x55);
  std::string bad_depth = with_size(good, 40, 30);
  bad_depth[24] = 3;  // bit depth 3 does not exist
  bad_depth = with_size(bad_depth, 40, 30);
  const std::string truncated = good.substr(0, idat_offset(good) + 20);
  const std::string no_trailer = good.substr(0, good.size() - 12);  // IEND cut off

  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  const std::string decode = "Can't decode the PNG file: ";
  const Case cases[] = {
      {"signature only", good.substr(0, 8), decode + "Unexpected end of file"},
      {"IHDR CRC", bad_crc, decode + "IHDR: CRC error"},
      {"bad bit depth", bad_depth, decode + "Invalid IHDR data"},
      {"truncated IDAT", truncated, decode + "IDAT: chunk runs past the end of the file"},
      {"wider than 65535", with_size(good, 65536, 30),
       "Sorry, both width and height must be less than 65536"},
      {"taller than 65535", with_size(good, 40, 65536),
       "Sorry, both width and height must be less than 65536"},
      // 65535 x 65535 pixels cannot come out of a few hundred bytes: refused before the 12 GB
      // of pixels are allocated.
      {"more pixels than the data can hold", with_size(good, 65535, 65535),
       decode + "Not enough image data for the size in IHDR"},
      {"IEND missing", no_trailer, ""},
      {"neither PPM nor PNG", "GIF89a", failure_line(Failure::UNSUPPORTED_FORMAT)},
      {"empty", "", failure_line(Failure::UNSUPPORTED_FORMAT)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_error(c.file), c.error) << c.name;
  }
  // A damaged compressed stream: libpng's message, whatever its wording.
  EXPECT_EQ(scan_error(bad_idat).rfind(decode, 0), 0u) << scan_error(bad_idat);
}

// Each hostile file gets its line, and the scan of it holds no more than a fixed allowance, a
// small multiple of the file's size and what the image can really decode to (the bound the
// fuzz target checks).
TEST(PngDecode, HostileFilesStayWithinWhatTheirBytesCanDecodeTo) {
  for (const HostilePng& c : hostile_pngs()) {
    const std::vector<std::uint8_t> bytes = bytes_of(c.file);
    ScanWorkspace ws;
    ScanRecord record;
    scan_image_bytes(bytes, colour_model(), ws, record);
    EXPECT_EQ(record.error, c.error) << c.name;
    EXPECT_LE(fuzzing::scan_memory_used(ws), fuzzing::scan_memory_bound(bytes))
        << c.name << ": libpng held " << ws.decoded.png.library_peak;
  }
}

// A real deflate bomb is a valid image: 1 KB of data for 8192 x 1024 one-bit pixels. It is
// decoded, within the size of its output.
TEST(PngDecode, ADeflateBombDecodesWithinItsOutputSize) {
  constexpr std::uint32_t WIDTH = 8192, HEIGHT = 1024;
  const std::string rows(HEIGHT * (1 + WIDTH / 8), '\0');  // filter 0, all black
  const std::string file = PNG_SIGNATURE_BYTES + png_ihdr(WIDTH, HEIGHT, 1, PNG_COLOR_TYPE_GRAY) +
                           png_chunk("IDAT", zlib_compress(rows)) + png_chunk("IEND", "");
  ASSERT_LT(file.size(), 2000u);
  const std::vector<std::uint8_t> bytes = bytes_of(file);
  ScanWorkspace ws;
  ScanRecord record;
  scan_image_bytes(bytes, colour_model(), ws, record);
  EXPECT_EQ(record.error, "");
  EXPECT_EQ(record.width, static_cast<std::int32_t>(WIDTH));
  EXPECT_GE(fuzzing::scan_memory_used(ws), std::size_t{3} * WIDTH * HEIGHT);
  EXPECT_LE(fuzzing::scan_memory_used(ws), fuzzing::scan_memory_bound(bytes));
}

// The ancillary chunks are skipped unread: none of them changes the pixels.
TEST(PngDecode, AncillaryChunksLeaveThePixelsAsTheyAre) {
  for (const int colour_type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY}) {
    PngPlan plan = random_png(21, 13, colour_type, 8, false, 40);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) plan.trns = {0, 99, 255};
    const std::string plain = encode_png(plan);
    const std::string gamma("\x00\x00\xb1\x8f", 4);
    const std::string chunks =
        png_chunk("gAMA", gamma) + png_chunk("sBIT", std::string(3, '\x05')) +
        png_chunk("cHRM", std::string(32, '\x01')) + png_chunk("sRGB", std::string(1, '\0')) +
        png_chunk("pHYs", std::string(9, '\x02')) + png_chunk("tIME", std::string(7, '\x03')) +
        png_chunk("tEXt", std::string("Title\0x", 7)) +
        png_chunk("zTXt", std::string("k\0\0", 3) + zlib_compress("some text")) +
        png_chunk("iCCP", std::string("p\0\0", 3) + zlib_compress(std::string(500, 'c'))) +
        png_chunk("prVt", "private data");
    PngScratch a, b;
    const PngResult with = decode_png(bytes_of(with_chunks_after_header(plain, chunks)), a);
    const PngResult without = decode_png(bytes_of(plain), b);
    ASSERT_EQ(with.error, "") << colour_type;
    EXPECT_TRUE(same_pixels(pixels_of(with.rgb), pixels_of(without.rgb))) << colour_type;
    EXPECT_TRUE(same_pixels(pixels_of(with.rgb), expected_rgb(plan))) << colour_type;
  }
}

TEST(PngDecode, SignatureIsTheWholeEightBytes) {
  const std::string good = encode_png(random_png(4, 4, PNG_COLOR_TYPE_RGB, 8, false, 3));
  EXPECT_TRUE(has_png_signature(bytes_of(good)));
  EXPECT_FALSE(has_png_signature(bytes_of(good.substr(0, 7))));
  std::string damaged = good;
  damaged[7] = 0;
  EXPECT_FALSE(has_png_signature(bytes_of(damaged)));
  EXPECT_EQ(scan_error(damaged), failure_line(Failure::UNSUPPORTED_FORMAT));
}

}  // namespace
}  // namespace ombrel::testing
