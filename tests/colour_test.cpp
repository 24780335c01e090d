// The fixed-point colour tables, the conversion of single colours and images, and the
// round-trip colour map.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "colour/ycc.hpp"

namespace ombrel {
namespace {

const YccTables& T = YCC_TABLES;

TEST(YccTables, EntriesAsTabled) {
  // Coefficients times 65536, rounded; the offsets folded into b_to_y and b_to_cb.
  EXPECT_EQ(T.r_to_y[1], 19595);
  EXPECT_EQ(T.g_to_y[1], 38470);
  // 32768 is half of 65536, so the shift by 16 bits rounds Y to the nearest value. The three
  // factors add up to 65536: a grey of 1 sums to 65536 + 32768 = 98304, which shifts down to 1.
  EXPECT_EQ(T.b_to_y[0], 32768);
  EXPECT_EQ(T.b_to_y[1], 7471 + 32768);
  EXPECT_EQ(T.r_to_cb[255], -11059 * 255);
  EXPECT_EQ(T.g_to_cb[255], -21709 * 255);
  // This is 128 * 65536 + 32767, one less than a full half. Pure blue then sums to 16777215, the
  // last value that still shifts down to 255; one more would give 256, which no byte holds.
  EXPECT_EQ(T.b_to_cb[0], 8421375);
  EXPECT_EQ(T.b_to_cb[255], 32768 * 255 + 8421375);
  EXPECT_EQ(T.g_to_cr[2], -27439 * 2);
  EXPECT_EQ(T.b_to_cr[3], -5329 * 3);
  // The red and blue offsets are whole numbers, rounded once in the table. The green ones stay
  // scaled, because two of them are added before the shift.
  EXPECT_EQ(T.cr_to_r[0], -179);
  EXPECT_EQ(T.cr_to_r[255], 178);
  EXPECT_EQ(T.cb_to_b[0], -227);
  EXPECT_EQ(T.cb_to_b[255], 225);
  EXPECT_EQ(T.cr_to_g[0], 46802 * 128);
  // 22554 * 128 + 32768: the rounding half for green sits in this table alone, so it enters the
  // sum once.
  EXPECT_EQ(T.cb_to_g[0], 2919680);
  for (std::size_t c = 1; c < 256; ++c) EXPECT_EQ(T.cb_to_g[c - 1] - T.cb_to_g[c], 22554);
  // The index is the value plus 128, so -1 is read at 127 and gives 0, and 256 is read at 384 and
  // gives 255.
  for (std::size_t j = 0; j < 512; ++j) {
    const std::int32_t expected =
        j < 128 ? 0 : (j < 384 ? static_cast<std::int32_t>(j) - 128 : 255);
    EXPECT_EQ(T.range_limit[j], expected) << j;
  }
}

TEST(YccConversion, GreysKeepTheirValue) {
  for (int v = 0; v < 256; ++v) {
    const auto u = static_cast<std::uint8_t>(v);
    const Ycc c = rgb_to_ycc(T, {u, u, u});
    EXPECT_EQ(c.y, u);
    EXPECT_EQ(c.cb, 128);
    EXPECT_EQ(c.cr, 128);
    const Rgb back = ycc_to_rgb(T, c);
    EXPECT_EQ(back.r, u);
    EXPECT_EQ(back.g, u);
    EXPECT_EQ(back.b, u);
  }
}

TEST(YccConversion, ForwardAndInverseOfKnownColours) {
  struct Case {
    Rgb in;
    Ycc ycc;
    Rgb back;
  };
  // Losses come from rounding to whole Y, Cb and Cr. Red has Y 76 and gains 178 for Cr 255, so it
  // returns as 254; (1, 2, 3) has Y 2 and gains 2 for Cb 129, so its blue returns as 4.
  const Case cases[] = {
      {{255, 0, 0}, {76, 85, 255}, {254, 0, 0}},  {{0, 255, 0}, {150, 44, 21}, {0, 255, 1}},
      {{0, 0, 255}, {29, 255, 107}, {0, 0, 254}}, {{200, 100, 50}, {124, 86, 182}, {200, 100, 50}},
      {{1, 2, 3}, {2, 129, 127}, {1, 2, 4}},
  };
  for (const Case& k : cases) {
    const Ycc c = rgb_to_ycc(T, k.in);
    EXPECT_EQ(c.y, k.ycc.y);
    EXPECT_EQ(c.cb, k.ycc.cb);
    EXPECT_EQ(c.cr, k.ycc.cr);
    const Rgb b = ycc_to_rgb(T, c);
    EXPECT_EQ(b.r, k.back.r);
    EXPECT_EQ(b.g, k.back.g);
    EXPECT_EQ(b.b, k.back.b);
  }
}

TEST(YccConversion, ImageKeepsLayoutAndWritesNothingWhenEmpty) {
  // Two rows of two pixels; the output is laid out like the input.
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 100, 50};
  std::vector<std::uint8_t> out(12, 7);
  convert_to_ycc(T, ImageView{rgb.data(), 2, 2, 6}, out.data());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{76, 85, 255, 150, 44, 21, 29, 255, 107, 124, 86, 182}));

  for (const auto& [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{0, 0}}) {
    std::vector<std::uint8_t> untouched(12, 7);
    convert_to_ycc(T, ImageView{rgb.data(), w, h, 3 * static_cast<std::size_t>(w)},
                   untouched.data());
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(12, 7));
  }
}

TEST(YccConversion, InverseStaysInsideRangeLimitForEveryColour) {
  // The round trip may index range_limit only at 127..384 (unclamped -1..256).
  int lowest = 1000, highest = -1000;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Ycc c = rgb_to_ycc(T, {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(b)});
        // The sums of the way back are repeated here without the clamp, since ycc_to_rgb returns
        // bytes that would hide an overshoot.
        const int values[] = {c.y + T.cr_to_r[c.cr],
                              c.y + ((T.cb_to_g[c.cb] + T.cr_to_g[c.cr]) >> SCALE_BITS),
                              c.y + T.cb_to_b[c.cb]};
        for (int v : values) {
          lowest = std::min(lowest, v);
          highest = std::max(highest, v);
        }
      }
    }
  }
  EXPECT_EQ(lowest, -1);
  EXPECT_EQ(highest, 256);
}

TEST(RoundTripMap, CountsAndKnownEntries) {
  const ColourModel& m = colour_model();
  std::size_t set = 0;
  for (const std::uint64_t word : m.map.bits) set += static_cast<std::size_t>(std::popcount(word));
  EXPECT_EQ(set, 4006938u);
  // 256 fewer than the bits set, which is the number of greys; all of those are set, as checked
  // below.
  EXPECT_EQ(m.reachable_count, 4006682);

  // Red is the top byte of an index and blue the lowest, so these are the blues 0 to 12 with red
  // and green at 0.
  const int first[] = {1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1};
  for (std::uint32_t i = 0; i < 13; ++i) EXPECT_EQ(is_reachable(m.map, i), first[i] == 1) << i;
  for (std::uint32_t v = 0; v < 256; ++v) EXPECT_TRUE(is_reachable(m.map, colour_index(v, v, v)));
  EXPECT_TRUE(is_reachable(m.map, colour_index(255, 255, 0)));
  EXPECT_TRUE(is_reachable(m.map, colour_index(0, 255, 255)));
  EXPECT_TRUE(is_reachable(m.map, colour_index(200, 100, 50)));
  EXPECT_TRUE(is_reachable(m.map, colour_index(10, 20, 30)));
  EXPECT_FALSE(is_reachable(m.map, colour_index(255, 0, 0)));
  EXPECT_FALSE(is_reachable(m.map, colour_index(0, 255, 0)));
  EXPECT_FALSE(is_reachable(m.map, colour_index(0, 0, 255)));
  EXPECT_FALSE(is_reachable(m.map, colour_index(255, 0, 255)));
}

TEST(RoundTripMap, MarksTheColourThatComesOut) {
  // Reference: every colour's round trip, marked in a byte per colour.
  std::vector<std::uint8_t> reached(COLOUR_COUNT, 0);
  for (std::uint32_t c = 0; c < COLOUR_COUNT; ++c) {
    const Rgb out = ycc_to_rgb(
        T, rgb_to_ycc(T, {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                          static_cast<std::uint8_t>(c)}));
    reached[colour_index(out.r, out.g, out.b)] = 1;
  }
  const ColourModel& m = colour_model();
  std::size_t differing = 0;
  for (std::uint32_t c = 0; c < COLOUR_COUNT; ++c) {
    // Counts a colour marked but not produced as well as one produced but not marked, and sums
    // them so that a bad map gives one failure.
    differing += (reached[c] != 0) != is_reachable(m.map, c) ? 1u : 0u;
  }
  EXPECT_EQ(differing, 0u);
  // (255, 0, 0) lands on (254, 0, 0), which is set, while it is not.
  EXPECT_TRUE(is_reachable(m.map, colour_index(254, 0, 0)));
  // (255, 0, 255) becomes Y 105, Cb 212, Cr 235. Blue comes back as 105 + 149 = 254 and red is
  // clamped to 255, so this neighbour is marked in its place.
  EXPECT_TRUE(is_reachable(m.map, colour_index(255, 0, 254)));
}

}  // namespace
}  // namespace ombrel
