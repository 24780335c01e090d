// The DCT basis, its even and odd halves, and the transform of single blocks.
#include "history/dct.hpp"

#include <cmath>
#include <numbers>

namespace ombrel {
namespace {

DctBasis build_basis() {
  DctBasis basis{};
  for (std::size_t u = 0; u < BLOCK_SIZE; ++u) {
    // The scale makes each row's squares sum to 1. Row 0 holds eight cosines of 1, so 8 x 1/8 = 1;
    // in the other rows the squared cosines sum to 4, and 4 x 1/4 = 1.
    const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
    for (std::size_t k = 0; k < BLOCK_SIZE; ++k) {
      basis[u][k] =
          scale * std::cos(static_cast<double>((2 * k + 1) * u) * std::numbers::pi / 16.0);
    }
  }
  return basis;
}

DctHalves build_halves(const DctBasis& basis) {
  DctHalves halves{};
  // Four columns are enough because cosine rows are symmetric: basis[u][7 - k] equals basis[u][k]
  // for even u and its negative for odd u.
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      halves.even[i][k] = static_cast<float>(basis[2 * i][k]);
      halves.odd[i][k] = static_cast<float>(basis[2 * i + 1][k]);
    }
  }
  return halves;
}

// One eight-point transform by halves, `in` and `out` `step` floats apart.
void dct_8(const DctHalves& h, const float* in, std::size_t in_step, float* out,
           std::size_t out_step) {
  // Folding the input first leaves 32 products instead of 64. All eight inputs are read here
  // before the first output is written.
  float s[4], d[4];
  for (std::size_t k = 0; k < 4; ++k) {
    s[k] = in[k * in_step] + in[(7 - k) * in_step];
    d[k] = in[k * in_step] - in[(7 - k) * in_step];
  }
  for (std::size_t i = 0; i < 4; ++i) {
    float even = 0.0f, odd = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
      even += h.even[i][k] * s[k];
      odd += h.odd[i][k] * d[k];
    }
    out[2 * i * out_step] = even;
    out[(2 * i + 1) * out_step] = odd;
  }
}

}  // namespace

const DctBasis& dct_basis() {
  static const DctBasis basis = build_basis();
  return basis;
}

const DctHalves& dct_halves() {
  // Calling dct_basis() here builds the basis first, whatever the order in which callers reach the
  // two tables.
  static const DctHalves halves = build_halves(dct_basis());
  return halves;
}

void forward_dct_block(const float* pixels, std::size_t stride, float* out) {
  const DctHalves& h = dct_halves();
  float rows[BLOCK_PIXELS];  // rows[8 y + u]: each row transformed
  for (std::size_t y = 0; y < BLOCK_SIZE; ++y) dct_8(h, pixels + y * stride, 1, rows + 8 * y, 1);
  // Column u of the row pass starts at rows + u with its samples 8 apart. Writing with the same
  // step puts vertical frequency v at out[8 v + u].
  for (std::size_t u = 0; u < BLOCK_SIZE; ++u) dct_8(h, rows + u, 8, out + u, 8);
}

void reference_dct_block(const float* pixels, std::size_t stride, double* out) {
  const DctBasis& c = dct_basis();
  for (std::size_t v = 0; v < BLOCK_SIZE; ++v) {
    for (std::size_t u = 0; u < BLOCK_SIZE; ++u) {
      // Each coefficient is summed over all 64 pixels, 4096 terms a block, with no folding or
      // intermediate pass whose rounding could hide an error in the fast form.
      double sum = 0.0;
      for (std::size_t y = 0; y < BLOCK_SIZE; ++y) {
        for (std::size_t x = 0; x < BLOCK_SIZE; ++x) {
          sum += c[v][y] * c[u][x] * static_cast<double>(pixels[y * stride + x]);
        }
      }
      out[8 * v + u] = sum;
    }
  }
}

}  // namespace ombrel
