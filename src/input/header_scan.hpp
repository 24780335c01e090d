// Finds width, height and the start of the pixels in a binary PPM (P6, maxval 255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/types.hpp"
#include "ombrel/failure.hpp"

namespace ombrel {

// The header must end within the first 798 bytes of the file, magic included.
inline constexpr std::size_t HEADER_WINDOW = 798;

bool has_ppm_magic(std::span<const std::uint8_t> file);

// Where the end-of-header test succeeded, and where the first digit run starts.
struct HeaderEnd {
  std::size_t pixel_offset = 0;
  std::size_t first_digit = 0;
};

// Scans the window for the maxval "255" (after a blank or line feed, before a line feed)
// once at least three digit runs outside comments have begun.
std::optional<HeaderEnd> find_header_end(std::span<const std::uint8_t> window);

// Width and height as "%d %d" reads them from the first digit run. A number beyond the
// 32-bit range saturates to a value beyond it, so it fails the size check.
struct Dimensions {
  std::int64_t width = 0;
  std::optional<std::int64_t> height;  // empty when no number follows the width
};

Dimensions parse_dimensions(std::span<const std::uint8_t> bytes);

struct HeaderResult {
  Failure failure = Failure::NONE;
  ImageGeometry geometry;
};

// The header scan, the size check, and the checks that keep every later stage inside the
// file: a height that parses and is not negative, and 3 x W x H pixel bytes present.
HeaderResult scan_header(std::span<const std::uint8_t> file);

// The same from the first bytes of a file of `file_size` bytes (at least its first
// min(file_size, HEADER_WINDOW) bytes): what a reader that streams the pixels checks first.
HeaderResult scan_header(std::span<const std::uint8_t> start, std::uint64_t file_size);

}  // namespace ombrel
