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
// pair gives them); a colour is exact when its entry exists and Y lies in 0..255. Entries
// are 16-bit, two to a 32-bit word (entry 2k in the low half of word k), so that vector
// code can gather words whatever the byte order.
inline constexpr int DIFFERENCE_RANGE = 511;
inline constexpr std::size_t TABLE_ENTRIES =
    static_cast<std::size_t>(DIFFERENCE_RANGE) * DIFFERENCE_RANGE;
inline constexpr std::int32_t NO_OFFSET = -32768;

struct ExactLumaTable {
  std::array<std::uint32_t, (TABLE_ENTRIES + 1) / 2> words;
};

// Built on first use from the inverse tables of colour/ycc.hpp, then shared read-only.
const ExactLumaTable& exact_luma_table();

inline constexpr int INEXACT_LUMA = -1;

inline std::size_t difference_index(int r, int g, int b) {
  return static_cast<std::size_t>((r - g + 255) * DIFFERENCE_RANGE + (b - g + 255));
}

inline std::int32_t green_offset(const ExactLumaTable& table, std::size_t index) {
  const std::uint32_t half = (table.words[index / 2] >> (16 * (index % 2))) & 0xFFFFu;
  return static_cast<std::int32_t>(half) - (half >= 0x8000u ? 0x10000 : 0);
}

// Y in 0..255, or INEXACT_LUMA for a colour the conversion cannot produce without clipping.
inline int exact_luma(const ExactLumaTable& table, int r, int g, int b) {
  const std::int32_t offset = green_offset(table, difference_index(r, g, b));
  if (offset == NO_OFFSET) return INEXACT_LUMA;
  const int y = g - offset;
  return (y >= 0 && y <= 255) ? y : INEXACT_LUMA;
}

// The weights of the weighted-sum luma for colours no conversion produced, and the centre
// taken off every luma before its transform.
inline constexpr float WEIGHT_R = 0.299f;
inline constexpr float WEIGHT_G = 0.587f;
inline constexpr float WEIGHT_B = 0.114f;
inline constexpr float LUMA_CENTRE = 128.0f;

// Per-pixel flags beside the luma: the luma is the weighted-sum fallback, or some channel
// is at 0 or 255 (the decoder may have clipped it).
inline constexpr std::uint8_t PIXEL_INEXACT = 1;
inline constexpr std::uint8_t PIXEL_CLIPPED = 2;

// Writes the luma less 128 of `width` pixels (RGB when `channels` is 3, grey when 1) and
// their flags (none when `flags` is null). Grey samples are the decoder's Y itself, so always
// exact. Vectorised; the reference form converts one pixel at a time.
void luma_row(const ExactLumaTable& table, const std::uint8_t* pixels, std::int32_t channels,
              std::size_t width, float* luma, std::uint8_t* flags);
void luma_row_reference(const ExactLumaTable& table, const std::uint8_t* pixels,
                        std::int32_t channels, std::size_t width, float* luma, std::uint8_t* flags);

}  // namespace ombrel
