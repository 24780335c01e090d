// Rows of separate red, green and blue planes, 8 bits a sample, interleaved into RGB pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrel {

// Writes `width` pixels of 3 bytes to `rgb`, sample x of each plane into pixel x: in vector
// instructions, the best form for this processor chosen at run time.
void interleave_rgb_planes(const std::uint8_t* red, const std::uint8_t* green,
                           const std::uint8_t* blue, std::size_t width, std::uint8_t* rgb);

// The same, one pixel at a time: what the vector forms must equal.
void interleave_rgb_planes_reference(const std::uint8_t* red, const std::uint8_t* green,
                                     const std::uint8_t* blue, std::size_t width,
                                     std::uint8_t* rgb);

}  // namespace ombrel
