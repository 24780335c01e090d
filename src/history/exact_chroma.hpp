// The exact chroma of a decoded JPEG pixel: with its exact luma Y known (exact_luma.hpp), the
// offsets R - Y and B - Y name Cr and Cb, since each is a conversion factor above one times
// the chroma sample, rounded, and so never the same for two samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrel {

// The chroma planes of an analysed area beside its pixel flags (exact_luma.hpp), `width` x
// `height`, rows `stride` bytes apart in each.
struct ChromaArea {
  const std::uint8_t* cb = nullptr;
  const std::uint8_t* cr = nullptr;
  const std::uint8_t* flags = nullptr;
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Writes Cb and Cr of `width` RGB pixels whose luma less 128 and flags luma_row wrote: the
// decoder's own samples where the flags are 0 (luma exact, no channel at 0 or 255), the
// encoder's rounded conversion of the colour elsewhere.
// Vectorised; the reference form converts one pixel at a time.
void chroma_row(const std::uint8_t* rgb, const float* luma, const std::uint8_t* flags,
                std::size_t width, std::uint8_t* cb, std::uint8_t* cr);
void chroma_row_reference(const std::uint8_t* rgb, const float* luma, const std::uint8_t* flags,
                          std::size_t width, std::uint8_t* cb, std::uint8_t* cr);

}  // namespace ombrel
