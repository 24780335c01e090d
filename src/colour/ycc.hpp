// Fixed-point JFIF colour transform (BT.601, full range, chroma centred on 128).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/types.hpp"

namespace ombrel {

inline constexpr int SCALE_BITS = 16;
inline constexpr std::int32_t ONE_HALF = 1 << (SCALE_BITS - 1);
// Chroma offset 128, plus one half less one unit, folded into the B -> Cb (and R -> Cr) table.
inline constexpr std::int32_t CBCR_OFFSET = (128 << SCALE_BITS) + ONE_HALF - 1;

// a * 65536 rounded to the nearest integer.
constexpr std::int32_t fix(double a) {
  return static_cast<std::int32_t>(a * (1 << SCALE_BITS) + 0.5);
}

// The conversion's coefficients, scaled by 65536: the tables below hold their products, and
// the vector forms multiply by them. Forward, each sign as it enters its sum (0.5 is the B
// term of Cb and the R term of Cr alike); inverse, the Cr term of R and the Cb term of B
// before their tables round them to whole samples, and the chroma terms of G.
inline constexpr std::int32_t R_TO_Y = fix(0.29900);
inline constexpr std::int32_t G_TO_Y = fix(0.58700);
inline constexpr std::int32_t B_TO_Y = fix(0.11400);
inline constexpr std::int32_t R_TO_CB = -fix(0.16874);
inline constexpr std::int32_t G_TO_CB = -fix(0.33126);
inline constexpr std::int32_t CHROMA_HALF = fix(0.50000);
inline constexpr std::int32_t G_TO_CR = -fix(0.41869);
inline constexpr std::int32_t B_TO_CR = -fix(0.08131);
inline constexpr std::int32_t CR_TO_R_SCALED = fix(1.40200);
inline constexpr std::int32_t CB_TO_B_SCALED = fix(1.77200);
inline constexpr std::int32_t CR_TO_G = -fix(0.71414);
inline constexpr std::int32_t CB_TO_G = -fix(0.34414);

using SampleTable = std::array<std::int32_t, 256>;

struct YccTables {
  // Forward tables, indexed by an 8-bit sample v, scaled by 65536:
  //   Y  =  0.29900 R + 0.58700 G + 0.11400 B            (+ one half in b_to_y)
  //   Cb = -0.16874 R - 0.33126 G + 0.50000 B + 128      (offset in b_to_cb)
  //   Cr =  0.50000 R - 0.41869 G - 0.08131 B + 128      (R term is b_to_cb again)
  SampleTable r_to_y, g_to_y, b_to_y;
  SampleTable r_to_cb, g_to_cb, b_to_cb;
  SampleTable g_to_cr, b_to_cr;
  // Inverse tables, indexed by a chroma sample c, x = c - 128:
  //   R = Y + 1.40200 x(Cr)                    cr_to_r, whole samples
  //   G = Y - 0.34414 x(Cb) - 0.71414 x(Cr)    cb_to_g (+ one half), cr_to_g, still scaled
  //   B = Y + 1.77200 x(Cb)                    cb_to_b, whole samples
  SampleTable cr_to_r, cb_to_b, cr_to_g, cb_to_g;
  // range_limit[v + 128] is v clamped to 0..255 for v in -128..383.
  std::array<std::int32_t, 512> range_limit;
};

constexpr YccTables build_ycc_tables() {
  YccTables t{};
  for (std::int32_t v = 0; v < 256; ++v) {
    const auto i = static_cast<std::size_t>(v);
    t.r_to_y[i] = R_TO_Y * v;
    t.g_to_y[i] = G_TO_Y * v;
    t.b_to_y[i] = B_TO_Y * v + ONE_HALF;
    t.r_to_cb[i] = R_TO_CB * v;
    t.g_to_cb[i] = G_TO_CB * v;
    t.b_to_cb[i] = CHROMA_HALF * v + CBCR_OFFSET;
    t.g_to_cr[i] = G_TO_CR * v;
    t.b_to_cr[i] = B_TO_CR * v;
    const std::int32_t x = v - 128;
    // >> on a negative value is an arithmetic shift (floor division), as C++20 defines it.
    t.cr_to_r[i] = (CR_TO_R_SCALED * x + ONE_HALF) >> SCALE_BITS;
    t.cb_to_b[i] = (CB_TO_B_SCALED * x + ONE_HALF) >> SCALE_BITS;
    t.cr_to_g[i] = CR_TO_G * x;
    t.cb_to_g[i] = CB_TO_G * x + ONE_HALF;
  }
  for (std::int32_t j = 0; j < 512; ++j) {
    t.range_limit[static_cast<std::size_t>(j)] = j < 128 ? 0 : (j < 384 ? j - 128 : 255);
  }
  return t;
}

// Built by the compiler: the tables are constants shared by every run and thread.
inline constexpr YccTables YCC_TABLES = build_ycc_tables();

struct Rgb {
  std::uint8_t r, g, b;
};
struct Ycc {
  std::uint8_t y, cb, cr;
};

// The coefficients of each row add up to 65536 (Y) or 0 (Cb, Cr), so every sum lies in
// 0..16777215 and each result in 0..255 without a clamp.
constexpr Ycc rgb_to_ycc(const YccTables& t, Rgb c) {
  return Ycc{
      static_cast<std::uint8_t>((t.r_to_y[c.r] + t.g_to_y[c.g] + t.b_to_y[c.b]) >> SCALE_BITS),
      static_cast<std::uint8_t>((t.r_to_cb[c.r] + t.g_to_cb[c.g] + t.b_to_cb[c.b]) >> SCALE_BITS),
      static_cast<std::uint8_t>((t.b_to_cb[c.r] + t.g_to_cr[c.g] + t.b_to_cr[c.b]) >> SCALE_BITS)};
}

// Defined for triples that rgb_to_ycc produced: their unclamped values lie in -1..256, well
// inside range_limit.
constexpr Rgb ycc_to_rgb(const YccTables& t, Ycc c) {
  const std::int32_t y = c.y + 128;
  return Rgb{
      static_cast<std::uint8_t>(t.range_limit[static_cast<std::size_t>(y + t.cr_to_r[c.cr])]),
      static_cast<std::uint8_t>(t.range_limit[static_cast<std::size_t>(
          y + ((t.cb_to_g[c.cb] + t.cr_to_g[c.cr]) >> SCALE_BITS))]),
      static_cast<std::uint8_t>(t.range_limit[static_cast<std::size_t>(y + t.cb_to_b[c.cb])])};
}

// The forward tables regrouped for converting many pixels: for each input channel, its Y term
// in the low 32 bits of a word and its Cb term in the high 32 bits, so that one chain of two
// 64-bit additions forms both sums, and its Cr term alone. The Y terms are never negative and
// the final Y and Cb sums lie in 0..16777215, so the packed sum is Y + Cb x 2^32 exactly (the
// negative Cb terms wrap modulo 2^64 and the wrap cancels): each channel still costs three
// look-ups, two additions and a shift, two channels sharing each addition.
struct PackedYccTables {
  std::array<std::uint64_t, 256> r_y_cb, g_y_cb, b_y_cb;
  SampleTable r_cr, g_cr, b_cr;
};

constexpr std::uint64_t pack_y_cb(std::int32_t y_term, std::int32_t cb_term) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(y_term)) +
         (static_cast<std::uint64_t>(static_cast<std::int64_t>(cb_term)) << 32);
}

constexpr PackedYccTables pack_ycc_tables(const YccTables& t) {
  PackedYccTables p{};
  for (std::size_t v = 0; v < 256; ++v) {
    p.r_y_cb[v] = pack_y_cb(t.r_to_y[v], t.r_to_cb[v]);
    p.g_y_cb[v] = pack_y_cb(t.g_to_y[v], t.g_to_cb[v]);
    p.b_y_cb[v] = pack_y_cb(t.b_to_y[v], t.b_to_cb[v]);
    p.r_cr[v] = t.b_to_cb[v];  // the R -> Cr coefficient is the B -> Cb one
    p.g_cr[v] = t.g_to_cr[v];
    p.b_cr[v] = t.b_to_cr[v];
  }
  return p;
}

inline constexpr PackedYccTables PACKED_YCC_TABLES = pack_ycc_tables(YCC_TABLES);

// Converts the `width` pixels of one RGB row to YCbCr bytes in the same layout at `out`.
void convert_row_to_ycc(const PackedYccTables& p, const std::uint8_t* rgb, std::size_t width,
                        std::uint8_t* out);

// Writes the YCbCr image (same stride and layout, channels Y, Cb, Cr) to `out`.
void convert_to_ycc(const YccTables& t, const ImageView& rgb, std::uint8_t* out);

// The three planes of one YCbCr row, each `width` bytes.
struct PlanarYccRow {
  std::uint8_t* y = nullptr;
  std::uint8_t* cb = nullptr;
  std::uint8_t* cr = nullptr;
};

// Converts the `width` pixels of one RGB row into the three planes of `out`, in the vector
// instructions of this processor (ycc_simd.cpp); byte for byte what convert_row_to_ycc writes.
void convert_row_to_planar_ycc(const std::uint8_t* rgb, std::size_t width, const PlanarYccRow& out);

// The instruction set the vector forms run in on this processor ("AVX2", "SSE4", ...).
const char* vector_target_name();

}  // namespace ombrel
