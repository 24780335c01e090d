// The PPM header scan, the two-number parse and the checks on the image's size.
#include <gtest/gtest.h>

#include <string>

#include "input/header_scan.hpp"
#include "test_support.hpp"

namespace ombrel {
namespace {

using testing::bytes_of;

// A header followed by `pixel_bytes` bytes of pixel data.
std::vector<std::uint8_t> file_of(const std::string& header, std::size_t pixel_bytes) {
  auto bytes = bytes_of(header);
  bytes.resize(bytes.size() + pixel_bytes, 0x41);
  return bytes;
}

TEST(HeaderScan, AcceptedHeaders) {
  struct Case {
    std::string header;
    std::int32_t width, height;
    std::size_t pixel_offset;
  };
  const Case cases[] = {
      {"P6\n3 2\n255\n", 3, 2, 11},
      {"P6 640 480 255\n", 640, 480, 15},
      {"P6\n# made with 255 colours 255\n4 4\n255\n", 4, 4, 39},
      {"P6\n4 4 9 255\n", 4, 4, 13},
      // The 1 continues the magic's digit run: the parse starts at the 2.
      {"P61 2 3 255\n", 2, 3, 12},
      // A digit right after the line feed that ends a comment starts a run.
      {"P6\n#c\n5 6\n255\n", 5, 6, 14},
      // Whitespace of any kind, or a sign, between width and height.
      {"P6 7\t\v\f\r\n+8 255\n", 7, 8, 16},
      {"P6\n0 0\n255\n", 0, 0, 11},
  };
  for (const Case& c : cases) {
    const auto file = file_of(
        c.header, 3 * static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    const HeaderResult r = scan_header(file);
    ASSERT_EQ(r.failure, Failure::NONE) << c.header;
    EXPECT_EQ(r.geometry.width, c.width) << c.header;
    EXPECT_EQ(r.geometry.height, c.height) << c.header;
    EXPECT_EQ(r.geometry.stride, 3 * static_cast<std::size_t>(c.width)) << c.header;
    EXPECT_EQ(r.geometry.pixel_offset, c.pixel_offset) << c.header;
  }
}

TEST(HeaderScan, RefusedHeaders) {
  struct Case {
    std::string header;
    Failure failure;
  };
  const Case cases[] = {
      {"P6\n4 4\n65535\n", Failure::BAD_HEADER},
      {"P6\n4 4\n255 \n", Failure::BAD_HEADER},
      {"P6\n4 4\n255\r\n", Failure::BAD_HEADER},
      {"P6\n4 4\n0255\n", Failure::BAD_HEADER},
      {"P6\n4 255\n", Failure::BAD_HEADER},  // only two digit runs
      {"P6", Failure::BAD_HEADER},
      {"P6\n65536 1\n255\n", Failure::TOO_LARGE},
      {"P6\n1 65536\n255\n", Failure::TOO_LARGE},
      // Beyond 32 bits, in either direction, a number is too large.
      {"P6\n4294967297 1\n255\n", Failure::TOO_LARGE},
      {"P6\n1 99999999999999999999999\n255\n", Failure::TOO_LARGE},
      {"P6\n1 -2147483649\n255\n", Failure::TOO_LARGE},
      // Width is tested first: its size message wins over an unreadable height.
      {"P6\n70000 #x\n3 255\n", Failure::TOO_LARGE},
      {"P6\n4 -4\n255\n", Failure::BAD_HEADER},
      {"P6\n4 -2147483648\n255\n", Failure::BAD_HEADER},
      // A height behind a comment is not read.
      {"P6\n4 #h\n4\n255\n", Failure::BAD_HEADER},
      {"P6\n#c\n5\n#d\n6\n255\n", Failure::BAD_HEADER},
      {"P6\n4 - 4\n255\n", Failure::BAD_HEADER},
  };
  for (const Case& c : cases) {
    const auto file = file_of(c.header, 48);
    EXPECT_EQ(scan_header(file).failure, c.failure) << c.header;
  }
}

TEST(HeaderScan, EndOfHeaderMustLieWithinTheWindow) {
  // A comment pads the header so that the maxval's line feed lands at `lf_offset`.
  for (const std::size_t lf_offset : {std::size_t{797}, std::size_t{798}}) {
    const std::string tail = "\n1 1\n255\n";
    std::string header = "P6#";
    header += std::string(lf_offset + 1 - header.size() - tail.size(), 'c');
    header += tail;
    ASSERT_EQ(header.size(), lf_offset + 1);
    const HeaderResult r = scan_header(file_of(header, 3));
    if (lf_offset == 797) {
      ASSERT_EQ(r.failure, Failure::NONE);
      EXPECT_EQ(r.geometry.pixel_offset, 798u);
    } else {
      EXPECT_EQ(r.failure, Failure::BAD_HEADER);
    }
  }
}

TEST(HeaderScan, MaxvalNotFoundRunsOnIntoThePixels) {
  // With maxval 65535 the test only succeeds where the pixel bytes happen to hold " 255\n".
  const auto file = bytes_of("P6\n1 1\n65535\nab 255\nxyz");
  const HeaderResult r = scan_header(file);
  ASSERT_EQ(r.failure, Failure::NONE);
  EXPECT_EQ(r.geometry.pixel_offset, 20u);
}

TEST(HeaderScan, PixelDataMustBeComplete) {
  for (const std::size_t pixels :
       {std::size_t{0}, std::size_t{17}, std::size_t{18}, std::size_t{40}}) {
    const HeaderResult r = scan_header(file_of("P6\n3 2\n255\n", pixels));
    EXPECT_EQ(r.failure, pixels < 18 ? Failure::TRUNCATED : Failure::NONE) << pixels;
  }
  // A huge claimed image over a few bytes is refused from the sizes alone.
  EXPECT_EQ(scan_header(file_of("P6\n65535 65535\n255\n", 10)).failure, Failure::TRUNCATED);
}

TEST(HeaderScan, ParseSeesOnlyTheBytesGiven) {
  // No terminating zero: a parse that stops at the end of its span and not beyond.
  const auto digits = bytes_of("12 34");
  const Dimensions d = parse_dimensions(std::span(digits).first(4));
  EXPECT_EQ(d.width, 12);
  ASSERT_TRUE(d.height.has_value());
  EXPECT_EQ(*d.height, 3);
  EXPECT_FALSE(parse_dimensions(bytes_of("12 ")).height.has_value());
  EXPECT_FALSE(parse_dimensions(bytes_of("12 -")).height.has_value());
}

TEST(Magic, OnlyP6) {
  EXPECT_TRUE(has_ppm_magic(bytes_of("P6")));
  for (const char* s : {"", "P", "P3", "P5", "p6", "6P"})
    EXPECT_FALSE(has_ppm_magic(bytes_of(s))) << s;
}

}  // namespace
}  // namespace ombrel
