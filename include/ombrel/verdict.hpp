// The verdict bands and the smoothing remark, as the verdict line and the records name them.
#pragma once

namespace ombrel {

// YES from a score of 1.15, Maybe from 1.05, NO below, decided on the unrounded score.
enum class Verdict { YES, MAYBE, NO };

// Where the block grid showed as block edges weaker than the rest (a decoder's deblocking)
// rather than stronger: in the steps between neighbouring columns (HORIZONTAL), between
// neighbouring rows (VERTICAL), both, or neither.
enum class Smoothing { NONE, VERTICAL, HORIZONTAL, BOTH };

// The smoothing of the directions whose block edges were weaker.
constexpr Smoothing smoothing_of(bool horizontal, bool vertical) noexcept {
  if (horizontal) return vertical ? Smoothing::BOTH : Smoothing::HORIZONTAL;
  return vertical ? Smoothing::VERTICAL : Smoothing::NONE;
}

}  // namespace ombrel
