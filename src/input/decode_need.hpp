// What decoding a file held in memory will take, told from its headers before any decoding:
// the scanner holds that much memory first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrel {

// The most a decode allocates beyond the file itself, and the image's size then (0 x 0 when
// the headers give none that decodes).
struct DecodeNeed {
  std::size_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace ombrel
