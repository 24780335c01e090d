// PPM header scan and the checks on its numbers.
#include "input/header_scan.hpp"

#include <algorithm>

namespace ombrel {

namespace {

constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t BLANK = 0x20;
constexpr std::size_t MIN_DIGIT_RUNS = 3;  // width, height, maxval
// Where a parsed number stops growing: far beyond the 32-bit range, far from 64-bit overflow.
constexpr std::int64_t SATURATED = std::int64_t{1} << 40;

constexpr bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// The whitespace that "%d" and " " skip: blank, \t, \n, \v, \f, \r.
constexpr bool is_space(std::uint8_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads digits from bytes[i] on; returns how many were read.
std::size_t read_digits(std::span<const std::uint8_t> bytes, std::size_t i, std::int64_t& value) {
  const std::size_t start = i;
  value = 0;
  for (; i < bytes.size() && is_digit(bytes[i]); ++i) {
    value = std::min(value * 10 + (bytes[i] - '0'), SATURATED);
  }
  return i - start;
}

}  // namespace

bool has_ppm_magic(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'P' && file[1] == '6';
}

std::optional<HeaderEnd> find_header_end(std::span<const std::uint8_t> window) {
  std::size_t runs = 0;
  std::size_t first_digit = 0;
  bool in_comment = false;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const std::uint8_t c = window[i];
    // A comment runs from '#' through the next line feed; a carriage return does not end it.
    if (c == '#' || in_comment) {
      in_comment = c != LINE_FEED;
      continue;
    }
    if (i < 2) continue;  // the magic
    if (is_digit(c) && !is_digit(window[i - 1])) {
      ++runs;
      if (runs == 1) {
        first_digit = i;
        continue;
      }
    }
    if (runs >= MIN_DIGIT_RUNS && c == LINE_FEED && i >= 4 &&
        (window[i - 4] == BLANK || window[i - 4] == LINE_FEED) && window[i - 3] == '2' &&
        window[i - 2] == '5' && window[i - 1] == '5') {
      return HeaderEnd{i + 1, first_digit};
    }
  }
  return std::nullopt;
}

Dimensions parse_dimensions(std::span<const std::uint8_t> bytes) {
  Dimensions d;
  std::size_t i = read_digits(bytes, 0, d.width);
  while (i < bytes.size() && is_space(bytes[i])) ++i;
  bool negative = false;
  if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) {
    negative = bytes[i] == '-';
    ++i;
  }
  std::int64_t h = 0;
  if (read_digits(bytes, i, h) > 0) d.height = negative ? -h : h;
  return d;
}

HeaderResult scan_header(std::span<const std::uint8_t> file) {
  return scan_header(file, file.size());
}

HeaderResult scan_header(std::span<const std::uint8_t> start, std::uint64_t file_size) {
  HeaderResult r;
  const auto end = find_header_end(start.first(std::min(start.size(), HEADER_WINDOW)));
  if (!end) {
    r.failure = Failure::BAD_HEADER;
    return r;
  }
  // The parse sees only header bytes: the height's digits end before the maxval's line feed.
  const Dimensions d =
      parse_dimensions(start.subspan(end->first_digit, end->pixel_offset - end->first_digit));
  // Width first, so a width above the limit gets the size message whatever follows it.
  const auto too_large = [](std::int64_t v) {
    return v > MAX_DIMENSION || v < INT32_MIN;  // below INT32_MIN: too large for 32 bits
  };
  if (too_large(d.width) || (d.height && too_large(*d.height))) {
    r.failure = Failure::TOO_LARGE;
    return r;
  }
  if (!d.height || *d.height < 0) {
    r.failure = Failure::BAD_HEADER;
    return r;
  }
  ImageGeometry& g = r.geometry;
  g.width = static_cast<std::int32_t>(d.width);
  g.height = static_cast<std::int32_t>(*d.height);
  g.stride = 3 * static_cast<std::size_t>(g.width);
  g.pixel_offset = end->pixel_offset;
  // At most 3 x 65535 x 65535 bytes: no overflow in 64 bits.
  if (file_size - g.pixel_offset < g.stride * static_cast<std::uint64_t>(g.height)) {
    r.failure = Failure::TRUNCATED;
  }
  return r;
}

}  // namespace ombrel
