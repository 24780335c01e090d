// Fuzz target: the header scan, the two-number parse and the checks on the numbers, on
// arbitrary bytes taken as a whole file.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "fuzz_target.hpp"
#include "input/header_scan.hpp"

namespace {

using ombrel::fuzzing::require;

constexpr bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// Whatever is accepted keeps every later stage inside the file and inside its tables.
void check_geometry(std::span<const std::uint8_t> file, const ombrel::ImageGeometry& g) {
  require(g.width >= 0 && g.width <= ombrel::MAX_DIMENSION, "width within 0..65535");
  require(g.height >= 0 && g.height <= ombrel::MAX_DIMENSION, "height within 0..65535");
  require(g.stride == 3 * static_cast<std::size_t>(g.width), "stride is 3 x width");
  require(g.pixel_offset <= ombrel::HEADER_WINDOW, "header ends within the window");
  require(g.pixel_offset <= file.size() &&
              file.size() - g.pixel_offset >= g.stride * static_cast<std::size_t>(g.height),
          "all pixel bytes present");
}

void check_header_end(std::span<const std::uint8_t> window, const ombrel::HeaderEnd& end) {
  const std::size_t i = end.pixel_offset - 1;  // the maxval's line feed
  require(end.pixel_offset >= 7 && end.pixel_offset <= window.size(), "end inside the window");
  require(window[i] == '\n' && window[i - 1] == '5' && window[i - 2] == '5' &&
              window[i - 3] == '2' && (window[i - 4] == ' ' || window[i - 4] == '\n'),
          "the header ends with a blank or line feed, 255 and a line feed");
  require(end.first_digit >= 2 && end.first_digit < i - 3, "first digit run before the maxval");
  require(is_digit(window[end.first_digit]) && !is_digit(window[end.first_digit - 1]),
          "first digit run starts at a digit after a non-digit");
}

// The parse against the C library's "%d %d", wherever both numbers are small enough for
// "%d" to be defined. The copy adds the terminating zero that sscanf needs.
void check_parse(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || !is_digit(bytes[0])) return;  // the parse always starts at a digit
  const ombrel::Dimensions d = ombrel::parse_dimensions(bytes);
  const auto small = [](std::int64_t v) {
    return v >= -ombrel::MAX_DIMENSION && v <= ombrel::MAX_DIMENSION;
  };
  if (!small(d.width) || (d.height && !small(*d.height))) return;
  const std::string text(bytes.begin(), bytes.end());
  int w = 0;
  int h = 0;
  const int converted = std::sscanf(text.c_str(), "%d %d", &w, &h);
  require(converted == (d.height ? 2 : 1), "height found exactly when sscanf finds it");
  require(w == d.width, "width as sscanf reads it");
  if (d.height) require(h == *d.height, "height as sscanf reads it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const ombrel::HeaderResult r = ombrel::scan_header(file);
  const auto window = file.first(std::min(file.size(), ombrel::HEADER_WINDOW));
  const auto end = ombrel::find_header_end(window);
  if (r.failure == ombrel::Failure::NONE) {
    check_geometry(file, r.geometry);
  } else {
    require(r.failure == ombrel::Failure::BAD_HEADER || r.failure == ombrel::Failure::TOO_LARGE ||
                r.failure == ombrel::Failure::TRUNCATED,
            "the scan fails only with a header, size or truncation line");
  }
  if (end) {
    check_header_end(window, *end);
    check_parse(file.subspan(end->first_digit, end->pixel_offset - end->first_digit));
  } else {
    require(r.failure == ombrel::Failure::BAD_HEADER, "no header end: the header line");
  }
  check_parse(file);
  return 0;
}
