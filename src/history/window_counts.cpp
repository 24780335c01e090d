// The window counts: a separable transform of every 8 x 8 window, one row of horizontal
// transforms at a time, compiled for every SIMD target and chosen at run time.
// foreach_target.h compiles this file once per SIMD target; the order of these matters.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "history/window_counts.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

#include "history/window_counts.hpp"

#include <algorithm>
#include <cstring>

#include "history/dct.hpp"

#ifndef OMBREL_WINDOW_COUNTS_STRIPS
#define OMBREL_WINDOW_COUNTS_STRIPS
namespace ombrel {
// The windows are counted in strips of this many positions (a multiple of every vector's
// lanes), so that the ring of transformed rows (8 rows of 8 frequencies) stays in the
// first-level cache: 8 x 8 x 4 bytes a column, 20 KiB for the strip and one vector past it.
inline constexpr std::size_t STRIP_POSITIONS = 64;
// A strip's planes reach one vector past it: the widest vector compiled for has 16 floats.
inline constexpr std::size_t MAX_VECTOR_FLOATS = 16;
inline constexpr std::size_t STRIP_PLANE = STRIP_POSITIONS + MAX_VECTOR_FLOATS;

// The odd half of the transform, dct_halves().odd[i][k] = +-|odd[0][m]|: cos((2k + 1)(2i + 1)
// pi / 16) takes four magnitudes. Each row's first term is positive.
struct OddTerm {
  std::size_t magnitude;
  bool negative;
};
// Which of up to 128 neighbouring positions of a strip hold equal pixels (bit i: position i),
// for the windows' degeneracy: a window is constant along each of its rows when every pixel
// of it equals its right neighbour (but for the last column), and along each of its columns
// when every pixel equals the one below (but for the last row).
struct StripBits {
  std::uint64_t low = 0, high = 0;
  StripBits operator&(const StripBits& o) const { return {low & o.low, high & o.high}; }
  // Bit i becomes bit i + n of these, 0 < n < 64.
  StripBits shifted_down(unsigned n) const { return {(low >> n) | (high << (64 - n)), high >> n}; }
  // Bit i set when bits i .. i + span - 1 all are.
  StripBits runs_of(unsigned span) const {
    StripBits r = *this;
    for (unsigned k = 1; k < span; ++k) r = r & shifted_down(k);
    return r;
  }
};
inline constexpr OddTerm ODD_TERMS[4][4] = {
    {{0, false}, {1, false}, {2, false}, {3, false}},
    {{1, false}, {3, true}, {0, true}, {2, true}},
    {{2, false}, {0, true}, {3, false}, {1, false}},
    {{3, false}, {2, true}, {1, false}, {0, true}},
};
}  // namespace ombrel
#endif

HWY_BEFORE_NAMESPACE();
namespace ombrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The constants of the eight-point transform, as vectors: made once per call of a kernel,
// so that the transforms read them instead of broadcasting them again. The odd half holds
// four magnitudes only (those of its first row), with signs ODD_TERMS gives.
template <class D>
struct TransformConstants {
  hn::Vec<D> a, b, c, e,
      f;              // even part: a = basis[0][0], b/c = basis[2][0..1], e/f = basis[6][0..1]
  hn::Vec<D> four;    // basis[4][0]
  hn::Vec<D> odd[4];  // |odd[0][k]|
  TransformConstants(D d, const DctBasis& basis, const DctHalves& h)
      : a(hn::Set(d, static_cast<float>(basis[0][0]))),
        b(hn::Set(d, static_cast<float>(basis[2][0]))),
        c(hn::Set(d, static_cast<float>(basis[2][1]))),
        e(hn::Set(d, static_cast<float>(basis[6][0]))),
        f(hn::Set(d, static_cast<float>(basis[6][1]))),
        four(hn::Set(d, static_cast<float>(basis[4][0]))) {
    for (std::size_t k = 0; k < 4; ++k) odd[k] = hn::Set(d, h.odd[0][k]);
  }
};

// The eight-point transform of x[0..7] into c[0..7]. With s_k = x_k + x_{7-k}, the even
// coefficients are a four-point transform of s (coefficients 0 and 4 from the sums and
// differences of s_0 + s_3 and s_1 + s_2, coefficients 2 and 6 from s_0 - s_3 and
// s_1 - s_2); the odd ones take the differences d_k = x_k - x_{7-k} through the odd half,
// a term of negative sign as a negated multiply-add, which rounds the same as a multiply-add
// by the negated constant.
template <class D, class V>
HWY_INLINE void transform_8(const TransformConstants<D>& k, const V* x, V* c) {
  const V s0 = hn::Add(x[0], x[7]), s1 = hn::Add(x[1], x[6]);
  const V s2 = hn::Add(x[2], x[5]), s3 = hn::Add(x[3], x[4]);
  V t[4];
  for (int i = 0; i < 4; ++i) t[i] = hn::Sub(x[i], x[7 - i]);
  const V outer = hn::Add(s0, s3), inner = hn::Add(s1, s2);
  const V p = hn::Sub(s0, s3), q = hn::Sub(s1, s2);
  c[0] = hn::Mul(k.a, hn::Add(outer, inner));
  c[4] = hn::Mul(k.four, hn::Sub(outer, inner));
  c[2] = hn::MulAdd(k.b, p, hn::Mul(k.c, q));
  c[6] = hn::MulAdd(k.e, p, hn::Mul(k.f, q));
  for (std::size_t i = 0; i < 4; ++i) {
    V odd = hn::Mul(k.odd[ODD_TERMS[i][0].magnitude], t[0]);
    for (std::size_t j = 1; j < 4; ++j) {
      const OddTerm term = ODD_TERMS[i][j];
      odd = term.negative ? hn::NegMulAdd(k.odd[term.magnitude], t[j], odd)
                          : hn::MulAdd(k.odd[term.magnitude], t[j], odd);
    }
    c[2 * i + 1] = odd;
  }
}

// Row `in` transformed at each of `positions` horizontal positions into the eight
// frequency rows `out[u]`.
HWY_NOINLINE void transform_row(const float* in, std::size_t positions, float* out,
                                std::size_t plane) {
  const hn::ScalableTag<float> d;
  const TransformConstants<decltype(d)> k(d, dct_basis(), dct_halves());
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t x = 0; x < positions; x += lanes) {
    hn::Vec<decltype(d)> v[8], c[8];
    for (std::size_t j = 0; j < 8; ++j) v[j] = hn::LoadU(d, in + x + j);
    transform_8(k, v, c);
    for (std::size_t u = 0; u < 8; ++u) hn::StoreU(c[u], d, out + u * plane + x);
  }
}

// Bit i: a[i] == b[i], for i below `count` (at most 128); the bits past it are any.
HWY_INLINE StripBits equal_bits(const float* a, const float* b, std::size_t count) {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  StripBits bits;
  for (std::size_t x = 0; x < count; x += lanes) {
    std::uint8_t stored[8] = {};
    hn::StoreMaskBits(d, hn::Eq(hn::LoadU(d, a + x), hn::LoadU(d, b + x)), stored);
    std::uint64_t word = 0;
    std::memcpy(&word, stored, (lanes + 7) / 8);
    if (lanes < 64) word &= (std::uint64_t{1} << lanes) - 1;
    // The lanes divide 64, so that no vector's bits straddle the two words.
    (x < 64 ? bits.low : bits.high) |= word << (x % 64);
  }
  return bits;
}

// `zeros` plus one in the lanes where |c| < limit. With AVX-512 a compare gives a mask
// register, and an add under that mask is one instruction; elsewhere the compare gives a
// vector of all ones (-1) in those lanes, which is subtracted.
template <class D, class V, class VI>
HWY_INLINE VI count_zero(D d, V c, V limit, VI zeros) {
  const hn::RebindToSigned<D> di;
  const auto is_zero = hn::Lt(hn::Abs(c), limit);
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  return hn::IfThenElse(hn::RebindMask(di, is_zero), hn::Add(zeros, hn::Set(di, 1)), zeros);
#else
  return hn::Sub(zeros, hn::BitCast(di, hn::VecFromMask(d, is_zero)));
#endif
}

// The counts of the windows whose top row is `y`; the ring holds the transforms of rows
// y..y+7 (row r in slot r % 8), `degenerate` bit i whether window i is constant along its
// rows or its columns. KEYS: the keys (zeros and degeneracy); NEARS: the near-integer
// counts. The grid tests need the second only when the first finds nothing.
template <bool KEYS, bool NEARS>
HWY_INLINE void count_window_row(std::size_t positions, WindowScratch& scratch, std::size_t plane,
                                 std::size_t y, std::uint64_t degenerate, std::uint8_t* key,
                                 std::uint8_t* near_integer) {
  const hn::ScalableTag<float> d;
  const hn::RebindToSigned<decltype(d)> di;
  const hn::Rebind<std::uint8_t, decltype(di)> du8;
  const TransformConstants<decltype(d)> constants(d, dct_basis(), dct_halves());
  const std::size_t lanes = hn::Lanes(d);
  const float* ring[8];
  for (std::size_t k = 0; k < 8; ++k) ring[k] = scratch.rows.data() + ((y + k) % 8) * 8 * plane;
  const auto zero_limit = hn::Set(d, ZERO_MAGNITUDE);
  const auto near_limit = hn::Set(d, NEAR_INTEGER_DISTANCE);
  const auto zero = hn::Zero(d);
  for (std::size_t x = 0; x < positions; x += lanes) {
    // Two counts, of the even and the odd frequencies, so that the adds of one window
    // vector do not wait on each other in one chain of 64.
    auto zeros = hn::Zero(di), odd_zeros = hn::Zero(di);
    auto nears = hn::Zero(di);
    // Every coefficient is counted, the DC one too, which is taken off after the loop: a loop
    // of fixed bounds that the compiler unrolls, keeping the coefficients in registers.
    hn::Vec<decltype(d)> dc = zero;
    for (std::size_t u = 0; u < 8; ++u) {
      hn::Vec<decltype(d)> v[8], c[8];
      for (std::size_t k = 0; k < 8; ++k) v[k] = hn::LoadU(d, ring[k] + u * plane + x);
      transform_8(constants, v, c);
      if (u == 0) dc = c[0];
      for (std::size_t f = 0; f < 8; ++f) {
        if (KEYS) {
          if (f % 2 == 0) {
            zeros = count_zero(d, c[f], zero_limit, zeros);
          } else {
            odd_zeros = count_zero(d, c[f], zero_limit, odd_zeros);
          }
        }
        if (NEARS) {
          // A true mask is all ones, -1 as an integer: subtracting it counts.
          const auto is_near = hn::Lt(hn::Abs(hn::Sub(c[f], hn::Round(c[f]))), near_limit);
          nears = hn::Sub(nears, hn::BitCast(di, hn::VecFromMask(d, is_near)));
        }
      }
    }
    if (KEYS) {
      zeros = hn::Add(zeros, odd_zeros);
      const auto is_zero = hn::Lt(hn::Abs(dc), zero_limit);
      zeros = hn::Add(zeros, hn::BitCast(di, hn::VecFromMask(d, is_zero)));
    }
    if (NEARS) {
      const auto is_near = hn::Lt(hn::Abs(hn::Sub(dc, hn::Round(dc))), near_limit);
      nears = hn::Add(nears, hn::BitCast(di, hn::VecFromMask(d, is_near)));
    }
    if (KEYS) {
      std::uint8_t bits[8];
      const std::uint64_t here = degenerate >> x;
      std::memcpy(bits, &here, sizeof bits);
      const auto one = hn::Set(di, 1);
      const auto keys =
          hn::Add(hn::Add(zeros, zeros), hn::IfThenElseZero(hn::LoadMaskBits(di, bits), one));
      hn::StoreU(hn::DemoteTo(du8, keys), du8, key + x);
    }
    if (NEARS) hn::StoreU(hn::DemoteTo(du8, nears), du8, near_integer + x);
  }
}

// The windows of one strip of columns, whose first position is `x0`, from top to bottom.
template <bool KEYS, bool NEARS>
HWY_INLINE void count_strip(const float* luma, std::size_t luma_stride, std::size_t x0,
                            std::size_t positions, std::size_t rows, WindowScratch& scratch,
                            std::size_t plane, const WindowCountPlanes& out) {
  const float* strip = luma + x0;
  const std::size_t columns = positions + 7;
  // Per row, in rings of eight by row: the windows whose row there is constant, and the
  // columns whose pixel there equals the one below.
  std::uint64_t row_constant[8] = {};
  StripBits same_below[8];
  const auto add_row = [&](std::size_t r) {
    const float* row = strip + r * luma_stride;
    transform_row(row, positions, scratch.rows.data() + (r % 8) * 8 * plane, plane);
    if (!KEYS) return;
    row_constant[r % 8] = equal_bits(row, row + 1, columns - 1).runs_of(7).low;
    if (r > 0) same_below[(r - 1) % 8] = equal_bits(row - luma_stride, row, columns);
  };
  for (std::size_t r = 0; r < 7; ++r) add_row(r);
  for (std::size_t y = 0; y + 7 < rows; ++y) {
    add_row(y + 7);
    std::uint64_t degenerate = 0;
    if (KEYS) {
      std::uint64_t along_rows = row_constant[0];
      StripBits columns_constant = same_below[y % 8];
      for (std::size_t k = 1; k < 8; ++k) along_rows &= row_constant[k];
      for (std::size_t k = 1; k < 7; ++k)
        columns_constant = columns_constant & same_below[(y + k) % 8];
      degenerate = along_rows | columns_constant.runs_of(8).low;
    }
    count_window_row<KEYS, NEARS>(positions, scratch, plane, y, degenerate,
                                  KEYS ? out.key + y * out.stride + x0 : nullptr,
                                  NEARS ? out.near_integer + y * out.stride + x0 : nullptr);
  }
}

template <bool KEYS, bool NEARS>
HWY_INLINE void count_windows_of(const float* luma, std::size_t luma_stride, std::int32_t width,
                                 std::int32_t height, WindowScratch& scratch,
                                 const WindowCountPlanes& out) {
  const auto w = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  const std::size_t positions = w - 7;
  static_assert(HWY_MAX_BYTES / sizeof(float) <= MAX_VECTOR_FLOATS);
  const std::size_t plane = std::min(padded_stride(width), STRIP_PLANE);
  scratch.rows.resize(8 * 8 * plane);
  // Strip by strip from the left: a strip's whole vectors write a few counts past its end,
  // which the next strip writes again.
  for (std::size_t x0 = 0; x0 < positions; x0 += STRIP_POSITIONS) {
    count_strip<KEYS, NEARS>(luma, luma_stride, x0, std::min(STRIP_POSITIONS, positions - x0), rows,
                             scratch, plane, out);
  }
}

HWY_NOINLINE void count_windows_simd(const float* luma, std::size_t luma_stride, std::int32_t width,
                                     std::int32_t height, WindowScratch& scratch,
                                     const WindowCountPlanes& out) {
  if (out.key != nullptr && out.near_integer != nullptr) {
    count_windows_of<true, true>(luma, luma_stride, width, height, scratch, out);
  } else if (out.key != nullptr) {
    count_windows_of<true, false>(luma, luma_stride, width, height, scratch, out);
  } else if (out.near_integer != nullptr) {
    count_windows_of<false, true>(luma, luma_stride, width, height, scratch, out);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace ombrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cmath>

namespace ombrel {

HWY_EXPORT(count_windows_simd);

std::size_t padded_stride(std::int32_t width) {
  const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
  return (w + ROW_PADDING - 1) / ROW_PADDING * ROW_PADDING + ROW_PADDING;
}

void count_windows(const float* luma, std::size_t luma_stride, std::int32_t width,
                   std::int32_t height, WindowScratch& scratch, const WindowCountPlanes& out) {
  if (width < BLOCK_SIZE || height < BLOCK_SIZE) return;
  HWY_DYNAMIC_DISPATCH(count_windows_simd)(luma, luma_stride, width, height, scratch, out);
}

namespace {

bool constant_along(const float* window, std::size_t stride, bool rows) {
  for (std::size_t a = 0; a < BLOCK_SIZE; ++a) {
    for (std::size_t b = 1; b < BLOCK_SIZE; ++b) {
      const float first = rows ? window[a * stride] : window[a];
      const float other = rows ? window[a * stride + b] : window[b * stride + a];
      if (other != first) return false;
    }
  }
  return true;
}

}  // namespace

void count_windows_reference(const float* luma, std::size_t luma_stride, std::int32_t width,
                             std::int32_t height, const WindowCountPlanes& out) {
  if (width < BLOCK_SIZE || height < BLOCK_SIZE) return;
  for (std::size_t y = 0; y + 7 < static_cast<std::size_t>(height); ++y) {
    for (std::size_t x = 0; x + 7 < static_cast<std::size_t>(width); ++x) {
      const float* window = luma + y * luma_stride + x;
      double c[BLOCK_PIXELS];
      reference_dct_block(window, luma_stride, c);
      int zeros = 0, nears = 0;
      for (std::size_t f = 1; f < BLOCK_PIXELS; ++f) {
        zeros += std::abs(c[f]) < ZERO_MAGNITUDE;
        nears += std::abs(c[f] - std::nearbyint(c[f])) < NEAR_INTEGER_DISTANCE;
      }
      const bool degenerate =
          constant_along(window, luma_stride, true) || constant_along(window, luma_stride, false);
      if (out.key != nullptr) {
        out.key[y * out.stride + x] = static_cast<std::uint8_t>(2 * zeros + (degenerate ? 1 : 0));
      }
      if (out.near_integer != nullptr) {
        out.near_integer[y * out.stride + x] = static_cast<std::uint8_t>(nears);
      }
    }
  }
}

}  // namespace ombrel
#endif  // HWY_ONCE
