// The compression-history analysis: IJG tables and quality matching.
#include <gtest/gtest.h>

#include <cstddef>

#include "history/ijg_quality.hpp"

namespace ombrel {
namespace {

TEST(IjgTable, KnownTablesAndClamps) {
  const QuantSteps q50 = ijg_table(50, false);
  EXPECT_EQ(q50[0], 16);
  EXPECT_EQ(q50[63], 99);
  const QuantSteps q75 = ijg_table(75, false);
  const QuantSteps q75_row = {8, 6, 5, 8, 12, 20, 26, 31};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(q75[i], q75_row[i]) << i;
  const QuantSteps c90 = ijg_table(90, true);
  EXPECT_EQ(c90[0], 3);    // (17 * 20 + 50) / 100
  EXPECT_EQ(c90[63], 20);  // (99 * 20 + 50) / 100
  for (std::uint16_t s : ijg_table(100, false)) EXPECT_EQ(s, 1);
  for (std::uint16_t s : ijg_table(1, true)) EXPECT_EQ(s, 255);
  EXPECT_EQ(ijg_table(0, false), ijg_table(1, false));
  EXPECT_EQ(ijg_table(101, true), ijg_table(100, true));
}

TEST(IjgQuality, EveryQualityIsFoundFromItsOwnTable) {
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    const QualityEstimate e = estimate_ijg_quality(ijg_table(q, false));
    ASSERT_TRUE(e.quality.has_value()) << q;
    EXPECT_EQ(*e.quality, q);
    EXPECT_EQ(e.low, q);
    EXPECT_EQ(e.high, q);
    EXPECT_TRUE(e.confident) << q;
    EXPECT_EQ(e.determined, DCT_COEFFICIENTS);
    EXPECT_EQ(e.disagreeing, 0);
  }
}

// The high frequencies are undetermined in most decodes and a few steps come out wrong:
// the quality survives both, and the range widens where the few known steps allow several Q.
TEST(IjgQuality, PartialAndNoisySteps) {
  for (int q = MIN_QUALITY; q <= MAX_QUALITY; ++q) {
    QuantSteps steps = ijg_table(q, false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i % 8 + i / 8 > 4) steps[i] = 0;  // only the 15 lowest frequencies known
    }
    steps[1] = static_cast<std::uint16_t>(steps[1] + 1);  // two wrong steps
    steps[8] = static_cast<std::uint16_t>(steps[8] * 2);
    const QualityEstimate e = estimate_ijg_quality(steps);
    ASSERT_TRUE(e.quality.has_value()) << q;
    EXPECT_LE(e.low, q);
    EXPECT_GE(e.high, q);
    EXPECT_EQ(e.determined, 15);
    EXPECT_LE(e.disagreeing, 2);
    EXPECT_TRUE(e.confident) << q;
  }
}

TEST(IjgQuality, TooFewStepsOrNoFittingTable) {
  QuantSteps two{};
  two[0] = 8;
  two[1] = 6;
  const QualityEstimate few = estimate_ijg_quality(two);
  EXPECT_FALSE(few.quality.has_value());
  EXPECT_EQ(few.determined, 2);
  EXPECT_FALSE(few.confident);

  QuantSteps three = two;  // three steps of the q 75 table: a quality, not a confident one
  three[2] = 5;
  const QualityEstimate some = estimate_ijg_quality(three);
  ASSERT_TRUE(some.quality.has_value());
  EXPECT_LE(some.low, 75);
  EXPECT_GE(some.high, 75);
  EXPECT_FALSE(some.confident);

  // Growing along the diagonal instead of the rows: no IJG table fits.
  QuantSteps foreign{};
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    foreign[i] = static_cast<std::uint16_t>(3 + 7 * (i % 8) * (i / 8));
  }
  const QualityEstimate none = estimate_ijg_quality(foreign);
  EXPECT_FALSE(none.quality.has_value());
  EXPECT_EQ(none.low, 0);
  EXPECT_EQ(none.high, 0);
  EXPECT_FALSE(none.confident);
  EXPECT_EQ(none.determined, DCT_COEFFICIENTS);
}

}  // namespace
}  // namespace ombrel
