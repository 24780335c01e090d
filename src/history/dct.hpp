// The orthonormal 8 x 8 DCT-II of JPEG, as a matrix and on single blocks.
#pragma once

#include <array>
#include <cstddef>

namespace ombrel {

inline constexpr int BLOCK_SIZE = 8;
inline constexpr int BLOCK_PIXELS = BLOCK_SIZE * BLOCK_SIZE;

// basis[u][k] = a(u) cos((2k + 1) u pi / 16), a(0) = sqrt(1/8), a(u) = 1/2 otherwise: the
// rows are orthonormal, so a coefficient is what JPEG quantizes (its DCT is this one).
using DctBasis = std::array<std::array<double, BLOCK_SIZE>, BLOCK_SIZE>;
const DctBasis& dct_basis();

// The coefficients of the one-dimensional transform split into its even and odd halves:
// with s_k = x_k + x_{7-k} and d_k = x_k - x_{7-k} (k = 0..3), coefficient 2i is
// sum_k even[i][k] s_k and coefficient 2i + 1 is sum_k odd[i][k] d_k.
struct DctHalves {
  std::array<std::array<float, 4>, 4> even;
  std::array<std::array<float, 4>, 4> odd;
};
const DctHalves& dct_halves();

// The transform of the 8 x 8 block at `pixels` (rows `stride` floats apart) into `out`,
// row-major frequency order: out[8 v + u], v vertical and u horizontal frequency.
void forward_dct_block(const float* pixels, std::size_t stride, float* out);

// The same in double precision straight from the basis: the reference for the fast forms.
void reference_dct_block(const float* pixels, std::size_t stride, double* out);

}  // namespace ombrel
