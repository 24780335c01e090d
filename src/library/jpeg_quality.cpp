// Exact matching of a JPEG file's quantization tables against the IJG tables of every quality.
#include "library/jpeg_quality.hpp"

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>

namespace ombrel {

namespace {

// The largest step a 16-bit DQT entry may hold that the IJG encoder writes.
constexpr std::int32_t MAX_EXTENDED_STEP = 32767;
constexpr int PLAIN_QUALITY = 50;  // scale factor 100%: the base tables themselves

bool is_ijg_table(const JpegSteps& steps, int quality, bool chroma) {
  return steps == ijg_table(quality, chroma) || steps == extended_ijg_table(quality, chroma);
}

}  // namespace

QuantSteps extended_ijg_table(int quality, bool chroma) {
  // At quality 50 every step is its base value, far below the baseline limit.
  const QuantSteps base = ijg_table(PLAIN_QUALITY, chroma);
  const std::int32_t scale = jpeg_quality_scaling(std::clamp(quality, MIN_QUALITY, MAX_QUALITY));
  QuantSteps table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::int32_t step = (std::int32_t{base[i]} * scale + 50) / 100;
    table[i] = static_cast<std::uint16_t>(std::clamp(step, std::int32_t{1}, MAX_EXTENDED_STEP));
  }
  return table;
}

std::optional<int> file_ijg_quality(const JpegCoding& coding) {
  if (coding.has_chroma && !coding.chroma_shared) return std::nullopt;
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    if (!is_ijg_table(coding.luma, q, false)) continue;
    // cjpeg -rgb puts R, G and B all on the luminance table.
    if (coding.has_chroma && !is_ijg_table(coding.chroma, q, true) &&
        !is_ijg_table(coding.chroma, q, false)) {
      continue;
    }
    return q;
  }
  return std::nullopt;
}

}  // namespace ombrel
