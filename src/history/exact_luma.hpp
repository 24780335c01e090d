// The exact luma of a decoded JPEG pixel: the Y that the decoder's integer YCbCr to RGB
// conversion turned into this colour, or the weighted sum as a fallback marked inexact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrel {

// Without clipping, the conversion adds offsets to Y that depend on Cb and Cr only:
//   R = Y + a_r(Cr),  G = Y + a_g(Cb, Cr),  B = Y + a_b(Cb).
// The 65536 (Cb, Cr) pairs give 65536 distinct differences (a_r - a_g, a_b - a_g), so the
// differences R - G and B - G of a pixel name at most one pair, hence a_g, hence Y = G - a_g.
// The table holds a_g for every pair of differences in -255..255 (NO_OFFSET where no chroma
// pair gives them); a colour is exact when its entry exists and Y lies in 0..255.
inline constexpr int DIFFERENCE_RANGE = 511;
inline constexpr std::int16_t NO_OFFSET = INT16_MIN;

struct ExactLumaTable {
  std::array<std::int16_t, DIFFERENCE_RANGE * DIFFERENCE_RANGE> green_offset;
};

// Built on first use from the inverse tables of colour/ycc.hpp, then shared read-only.
const ExactLumaTable& exact_luma_table();

inline constexpr int INEXACT_LUMA = -1;

// Y in 0..255, or INEXACT_LUMA for a colour the conversion cannot produce without clipping.
inline int exact_luma(const ExactLumaTable& table, int r, int g, int b) {
  const auto index = static_cast<std::size_t>((r - g + 255) * DIFFERENCE_RANGE + (b - g + 255));
  const int offset = table.green_offset[index];
  if (offset == NO_OFFSET) return INEXACT_LUMA;
  const int y = g - offset;
  return (y >= 0 && y <= 255) ? y : INEXACT_LUMA;
}

// Per-pixel flags beside the luma: the luma is the weighted-sum fallback, or some channel
// is at 0 or 255 (the decoder may have clipped it).
inline constexpr std::uint8_t PIXEL_INEXACT = 1;
inline constexpr std::uint8_t PIXEL_CLIPPED = 2;

// Writes the luma less 128 of `width` pixels (RGB when `channels` is 3, grey when 1) and
// their flags. Grey samples are the decoder's Y itself, so always exact.
void luma_row(const ExactLumaTable& table, const std::uint8_t* pixels, std::int32_t channels,
              std::size_t width, float* luma, std::uint8_t* flags);

}  // namespace ombrel
