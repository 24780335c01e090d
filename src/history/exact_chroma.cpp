// The inverse of the decoder's chroma offsets, and the chroma of pixel rows.
#include "history/exact_chroma.hpp"

#include <array>

#include "colour/ycc.hpp"
#include "history/exact_luma.hpp"

namespace ombrel {
namespace {

// The chroma sample (0..255) whose offset R - Y (Cr) or B - Y (Cb) is d, at index d + 255,
// or NO_SAMPLE where none gives d.
constexpr std::int16_t NO_SAMPLE = -1;
constexpr std::size_t OFFSET_SPAN = 511;
using OffsetInverse = std::array<std::int16_t, OFFSET_SPAN>;

constexpr OffsetInverse invert_offsets(const SampleTable& offsets) {
  OffsetInverse inverse{};
  for (auto& v : inverse) v = NO_SAMPLE;
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    inverse[static_cast<std::size_t>(offsets[c] + 255)] = static_cast<std::int16_t>(c);
  }
  return inverse;
}

constexpr OffsetInverse CR_OF_RED_OFFSET = invert_offsets(YCC_TABLES.cr_to_r);
constexpr OffsetInverse CB_OF_BLUE_OFFSET = invert_offsets(YCC_TABLES.cb_to_b);

}  // namespace

void chroma_row(const std::uint8_t* rgb, const float* luma, const std::uint8_t* flags,
                std::size_t width, std::uint8_t* cb, std::uint8_t* cr) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = rgb + 3 * x;
    if (flags[x] == 0) {
      const int y = static_cast<int>(luma[x] + LUMA_CENTRE);
      const std::int16_t red = CR_OF_RED_OFFSET[static_cast<std::size_t>(p[0] - y + 255)];
      const std::int16_t blue = CB_OF_BLUE_OFFSET[static_cast<std::size_t>(p[2] - y + 255)];
      // Both exist for every exact colour; the fallback below only guards the table.
      if (red != NO_SAMPLE && blue != NO_SAMPLE) {
        cb[x] = static_cast<std::uint8_t>(blue);
        cr[x] = static_cast<std::uint8_t>(red);
        continue;
      }
    }
    const Ycc c = rgb_to_ycc(YCC_TABLES, Rgb{p[0], p[1], p[2]});
    cb[x] = c.cb;
    cr[x] = c.cr;
  }
}

}  // namespace ombrel
