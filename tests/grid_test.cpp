// The block-grid stages: difference profiles, phase histograms, trimming, phase contrast and
// the grid evidence.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "grid/difference_profiles.hpp"
#include "grid/grid_evidence.hpp"
#include "grid/phase_contrast.hpp"
#include "grid/phase_histograms.hpp"
#include "grid/trimming.hpp"

namespace ombrel {
namespace {

using Profile = std::vector<std::uint32_t>;

// A YCbCr image of w x h pixels whose channels come from f(x, y, channel).
struct YccImage {
  // Pixels are stored row by row without padding, three bytes each in channel order, so the row
  // stride handed to the view is 3 * width. The view points into `bytes`, so it must not outlive
  // this object.
  std::int32_t width, height;
  std::vector<std::uint8_t> bytes;
  ImageView view() const {
    return {bytes.data(), width, height, 3 * static_cast<std::size_t>(width)};
  }
};

// Calls f row by row, then by column, then by channel. A generator with a fixed seed inside f
// therefore gives the same image on every run. The cast keeps the low 8 bits, so f should return 0
// to 255. A zero width or height gives no bytes.
template <typename F>
YccImage make_ycc(std::int32_t w, std::int32_t h, F f) {
  YccImage im{w, h, {}};
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      for (int c = 0; c < CHANNELS; ++c) im.bytes.push_back(static_cast<std::uint8_t>(f(x, y, c)));
  return im;
}

DifferenceProfiles profiles_of(const YccImage& im) {
  DifferenceProfiles p;
  accumulate_difference_profiles(im.view(), p);
  return p;
}

// An empty profile also counts as all zero, which the zero-sized images below rely on.
bool all_zero(const Profile& p) {
  for (auto v : p)
    if (v != 0) return false;
  return true;
}

// --- Difference profiles ---

TEST(DifferenceProfiles, MatchDirectSumsOnARandomImage) {
  std::mt19937 rng(1);
  const YccImage im = make_ycc(13, 11, [&](int, int, int) { return rng() & 255; });
  const DifferenceProfiles p = profiles_of(im);
  // Reads the sample straight from the packed bytes: pixel y * 13 + x, three bytes per pixel, then
  // the channel. It returns int so that the differences below can go negative before they are
  // squared.
  const auto at = [&](int x, int y, int c) {
    return static_cast<int>(
        im.bytes[3 * static_cast<std::size_t>(y * 13 + x) + static_cast<std::size_t>(c)]);
  };
  for (int c = 0; c < CHANNELS; ++c) {
    ASSERT_EQ(p.column[static_cast<std::size_t>(c)].size(), 13u);
    ASSERT_EQ(p.row[static_cast<std::size_t>(c)].size(), 11u);
    // Entry i holds the step from line i - 1 to line i, so entry 0 has no neighbour to compare
    // with and must stay 0.
    EXPECT_EQ(p.column[static_cast<std::size_t>(c)][0], 0u);
    EXPECT_EQ(p.row[static_cast<std::size_t>(c)][0], 0u);
    for (int x = 1; x < 13; ++x) {
      std::uint32_t sum = 0;
      // The square is taken in int and cast afterwards, since the difference is signed. One term
      // is at most 255 * 255 = 65025, so 11 rows stay far below the 32-bit limit.
      for (int y = 0; y < 11; ++y)
        sum += static_cast<std::uint32_t>((at(x, y, c) - at(x - 1, y, c)) *
                                          (at(x, y, c) - at(x - 1, y, c)));
      EXPECT_EQ(p.column[static_cast<std::size_t>(c)][static_cast<std::size_t>(x)], sum);
    }
    for (int y = 1; y < 11; ++y) {
      std::uint32_t sum = 0;
      for (int x = 0; x < 13; ++x)
        sum += static_cast<std::uint32_t>((at(x, y, c) - at(x, y - 1, c)) *
                                          (at(x, y, c) - at(x, y - 1, c)));
      EXPECT_EQ(p.row[static_cast<std::size_t>(c)][static_cast<std::size_t>(y)], sum);
    }
  }
}

TEST(DifferenceProfiles, DegenerateShapes) {
  const auto stripes = [](int x, int y, int c) { return (x * 37 + y * 11 + c * 5) & 255; };
  // A constant image: all zero.
  const DifferenceProfiles flat = profiles_of(make_ycc(9, 7, [](int, int, int) { return 77; }));
  for (const auto& p : flat.column) EXPECT_TRUE(all_zero(p));
  for (const auto& p : flat.row) EXPECT_TRUE(all_zero(p));
  // W = 1: no column steps; each row entry is the single column's squared step.
  const DifferenceProfiles one_col = profiles_of(make_ycc(1, 5, stripes));
  for (const auto& p : one_col.column) EXPECT_TRUE(all_zero(p));
  // Channel 0 at x = 0 is 33 in row 3 and 22 in row 2, a step of 11. With one column, the sum is
  // that single square, 121.
  EXPECT_EQ(one_col.row[0][3], 11u * 11u);
  // H = 1: no row steps; columns from row 0 alone.
  const DifferenceProfiles one_row = profiles_of(make_ycc(5, 1, stripes));
  for (const auto& p : one_row.row) EXPECT_TRUE(all_zero(p));
  // Channel 0 in row 0 is 74 at x = 2 and 37 at x = 1, so the single row gives 37 squared. The
  // mask does not wrap at these small coordinates.
  EXPECT_EQ(one_row.column[0][2], 37u * 37u);
  // W or H = 0: empty profiles.
  for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
    // No pixel exists, so f is never called. The checks accept an empty profile as well as one
    // filled with zeros, and so set no rule for its length.
    const DifferenceProfiles e = profiles_of(make_ycc(w, h, stripes));
    for (const auto& p : e.column) EXPECT_TRUE(all_zero(p));
    for (const auto& p : e.row) EXPECT_TRUE(all_zero(p));
  }
}

TEST(DifferenceProfiles, OneBrightColumn) {
  for (const int x0 : {1, 3, 5}) {  // x0 = 5 is the last column: no step back down
    const DifferenceProfiles p = profiles_of(
        make_ycc(6, 4, [&](int x, int, int c) { return c == 0 ? (x == x0 ? 255 : 0) : 128; }));
    for (std::size_t x = 0; x < 6; ++x) {
      // The bright column makes two steps: up on entering x0 and down on leaving it, which is
      // recorded at x0 + 1. Each is 255 in all 4 rows, so both entries are 4 * 65025 = 260100.
      const bool edge = static_cast<int>(x) == x0 || static_cast<int>(x) == x0 + 1;
      EXPECT_EQ(p.column[0][x], edge ? 255u * 255u * 4u : 0u) << x0 << " " << x;
    }
    for (int c = 1; c < 3; ++c) EXPECT_TRUE(all_zero(p.column[static_cast<std::size_t>(c)]));
    // The rows are identical, so a vertical step cannot appear in any channel.
    for (const auto& r : p.row) EXPECT_TRUE(all_zero(r));
  }
}

TEST(DifferenceProfiles, LargestEntryDoesNotWrap) {
  // 65535 rows of alternating 0 / 255 columns: every column entry is 65535 * 255^2.
  const DifferenceProfiles p =
      profiles_of(make_ycc(2, 65535, [](int x, int, int) { return x * 255; }));
  // The sum is 4261413375, just under 2^32 = 4294967296. It fits an unsigned 32-bit entry but
  // would be negative in a signed one.
  EXPECT_EQ(p.column[0][1], 65535u * 255u * 255u);
  // EXCLUDED marks a trimmed entry inside the profile itself, so a real sum must not equal it, or
  // it would be taken for a trimmed one.
  EXPECT_NE(p.column[0][1], EXCLUDED);
}

// --- Phase histograms ---

DifferenceProfiles column_profiles(const Profile& y, const Profile& cb, const Profile& cr) {
  // The row profiles are left empty, so whatever the histograms count comes from the columns.
  DifferenceProfiles p;
  p.column = {y, cb, cr};
  return p;
}

TEST(PhaseHistograms, GroupExample) {
  // The first eight entries are not counted as a group. The example therefore sits at entries 8 to
  // 15, where an entry's phase is its index modulo 8. Ties go to the lower phase: 9 occurs at
  // phases 1 and 3 and counts at 1, while 0 occurs at phases 0 and 5 and counts at 0.
  Profile y(16, 0);
  const std::uint32_t group[] = {0, 9, 3, 9, 3, 0, 1, 2};
  for (std::size_t i = 0; i < 8; ++i) y[8 + i] = group[i];
  const PhaseHistograms h =
      fill_phase_histograms(column_profiles(y, Profile(16, 0), Profile(16, 0)));
  EXPECT_EQ(h.column_peak, (PhaseHistogram{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.column_trough, (PhaseHistogram{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.row_peak, PhaseHistogram{});
}

TEST(PhaseHistograms, GroupsFollowTheLength) {
  // Every entry distinct and rising within groups: the peak of every group is at phase 7.
  struct Case {
    // The counted groups are the complete runs of eight after the first: n / 8 - 1 rounded down in
    // these cases. So 23 entries give 1 group, 24 give 2, and an incomplete tail is ignored.
    std::size_t n;
    std::int32_t groups;
  };
  for (const Case c :
       {Case{15, 0}, Case{16, 1}, Case{23, 1}, Case{24, 2}, Case{31, 2}, Case{32, 3}}) {
    Profile p(c.n);
    for (std::size_t i = 0; i < c.n; ++i) p[i] = static_cast<std::uint32_t>(i % 8 + 1);
    const PhaseHistograms h =
        fill_phase_histograms(column_profiles(p, Profile(c.n, 0), Profile(c.n, 0)));
    EXPECT_EQ(h.column_peak[7], c.groups) << c.n;
    EXPECT_EQ(h.column_trough[0], c.groups) << c.n;
  }
}

TEST(PhaseHistograms, EqualAndZeroGroupsAndUnsignedOrder) {
  Profile equal(16, 5);
  Profile big(16, 1);
  // Index 13 is phase 5 of the counted group. Compared as signed numbers, this value would be
  // negative and would become the trough instead of the peak.
  big[13] = 0x80000001u;  // above 2^31: ranks above every smaller entry
  const PhaseHistograms h = fill_phase_histograms(column_profiles(equal, big, Profile(16, 0)));
  // Equal non-zero entries count as peak at phase 0 only; the zero group counts nowhere.
  EXPECT_EQ(h.column_peak, (PhaseHistogram{1, 0, 0, 0, 0, 1, 0, 0}));
  // The single trough comes from `big`, whose smallest value 1 first occurs at phase 0. The equal
  // group adds no trough, or this count would be 2.
  EXPECT_EQ(h.column_trough, (PhaseHistogram{1, 0, 0, 0, 0, 0, 0, 0}));
}

// --- Trimming ---

// The slot list exactly as it is described: rescan all k places after each replacement.
void slot_list_select(Profile& p, std::size_t k, bool largest) {
  const std::size_t n = p.size();
  // With no slots, extreme_slot would read slots[0] of an empty vector, so this return must come
  // first.
  if (k == 0) return;
  std::vector<std::size_t> slots(k);
  // The slots begin with places 1 to k. Entry 0, which holds no step, is never a candidate.
  for (std::size_t j = 0; j < k; ++j) slots[j] = j + 1;
  // True when a is the weaker of two kept values: the smaller one when collecting the largest, the
  // larger one when collecting the smallest. It is strict, so extreme_slot returns the lowest slot
  // number among equally weak ones.
  const auto better = [&](std::uint32_t a, std::uint32_t b) { return largest ? a < b : a > b; };
  const auto extreme_slot = [&] {
    std::size_t s = 0;
    for (std::size_t j = 1; j < k; ++j)
      if (better(p[slots[j]], p[slots[s]])) s = j;
    return s;
  };
  std::size_t s = extreme_slot();
  for (std::size_t i = k + 1; i < n; ++i) {
    // The comparison is strict, so a value equal to the weakest kept one does not displace it.
    if (largest ? p[i] > p[slots[s]] : p[i] < p[slots[s]]) {
      slots[s] = i;
      s = extreme_slot();
    }
  }
  // Places are marked after the scan has ended, because marking them earlier would change the
  // values that the remaining comparisons read.
  for (std::size_t j : slots) p[j] = EXCLUDED;
}

void reference_trim(Profile& p) {
  // The largest go first, and the second pass then sees their marks. Since a mark compares above
  // the data, it loses its slot to real entries when the smallest are collected, so the two
  // choices do not overlap.
  slot_list_select(p, trim_count(p.size()), true);
  slot_list_select(p, trim_count(p.size()), false);
}

void trim(Profile& p) {
  // The same working storage serves both selections, which run in the same order as in
  // reference_trim so that the results can be compared entry by entry.
  TrimSlots slots;
  select_largest(p, trim_count(p.size()), slots);
  select_smallest(p, trim_count(p.size()), slots);
}

TEST(Trimming, TrimCount) {
  struct Case {
    std::size_t n, k;
  };
  // These cases agree with 5n / 64 rounded down: 12 gives 60 / 64, hence 0; 13 gives 65 / 64,
  // hence 1; 640 gives exactly 50; and 65535 gives 327675 / 64, hence 5119.
  for (const Case c : {Case{12, 0}, Case{13, 1}, Case{25, 1}, Case{26, 2}, Case{38, 2},
                       Case{640, 50}, Case{65535, 5119}})
    EXPECT_EQ(trim_count(c.n), c.k) << c.n;
}

TEST(Trimming, TieExamplesWithTwoSlots) {
  // n = 26, k = 2, entries 5..25 all below 5.
  struct Case {
    std::uint32_t first[4];
    std::size_t chosen_a, chosen_b;
  };
  // Ties are settled by slot number, not by place. In {5, 1, 5, 9} the slots start at places 1 and
  // 2; place 3 replaces the 1 in the second slot, then the 9 replaces the first slot, leaving 3
  // and 4. In {1, 5, 5, 9} place 3 goes into the first slot, which the 9 then takes, leaving 2 and
  // 4.
  for (const Case c : {Case{{5, 1, 5, 9}, 3, 4}, Case{{1, 5, 5, 9}, 2, 4}}) {
    Profile p(26, 2);
    for (std::size_t i = 0; i < 4; ++i) p[i + 1] = c.first[i];
    TrimSlots slots;
    select_largest(p, 2, slots);
    for (std::size_t i = 1; i < 26; ++i)
      EXPECT_EQ(p[i] == EXCLUDED, i == c.chosen_a || i == c.chosen_b) << i;
  }
}

TEST(Trimming, ShortAndFlatProfiles) {
  Profile short_one = {0, 9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 9};  // n = 12: k = 0
  const Profile before = short_one;
  trim(short_one);
  EXPECT_EQ(short_one, before);

  // n = 13, k = 1: the first largest, then the first of the remaining smallest.
  Profile p13 = {0, 4, 9, 1, 9, 1, 5, 5, 5, 5, 5, 5, 5};
  // The 9 at place 2 is taken first; the equal 9 at place 4 does not displace it. Among what
  // remains, the 1 at place 3 is taken and the equal 1 at place 5 stays.
  trim(p13);
  EXPECT_EQ(p13, (Profile{0, 4, EXCLUDED, EXCLUDED, 9, 1, 5, 5, 5, 5, 5, 5, 5}));

  // All equal: entries 1..k as largest, k+1..2k as smallest.
  Profile flat(640, 0);
  trim(flat);
  for (std::size_t i = 0; i < 640; ++i) EXPECT_EQ(flat[i] == EXCLUDED, i >= 1 && i <= 100) << i;
}

TEST(Trimming, SameChoiceAsTheSlotListOnRandomProfiles) {
  std::mt19937 rng(42);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 13, the shortest that trims anything, to 412.
    const std::size_t n = 13 + rng() % 400;
    const std::uint32_t spread = 1u + rng() % (round % 3 == 0 ? 4u : 1000u);  // many ties, or few
    Profile p(n, 0);
    for (std::size_t i = 1; i < n; ++i) p[i] = rng() % spread;
    Profile expected = p;
    reference_trim(expected);
    trim(p);
    ASSERT_EQ(p, expected) << "round " << round << " n " << n;
    std::size_t excluded = 0;
    for (auto v : p) excluded += v == EXCLUDED ? 1u : 0u;
    // Were the second selection to pick a place already marked, the count would fall short of two
    // per trimmed pair.
    EXPECT_EQ(excluded, 2 * trim_count(n));
  }
}

TEST(Trimming, EachDirectionHasItsOwnCount) {
  // A 100 x 12 image: 14 entries out of every column profile, none out of the row profiles.
  std::mt19937 rng(3);
  DifferenceProfiles p = profiles_of(make_ycc(100, 12, [&](int, int, int) { return rng() & 255; }));
  TrimSlots slots;
  trim_profiles(p, slots);
  // A width of 100 gives 500 / 64, hence 7 largest and 7 smallest; a height of 12 gives 0.
  for (const auto& c : p.column) EXPECT_EQ(std::count(c.begin(), c.end(), EXCLUDED), 14);
  for (const auto& r : p.row) EXPECT_EQ(std::count(r.begin(), r.end(), EXCLUDED), 0);
}

// --- Phase contrast ---

TEST(PhaseContrast, DominantPhase) {
  struct Case {
    PhaseHistogram h;
    std::int32_t phase;
  };
  // Equal counts go to the lower phase, and a phase must have a count above 0 to be chosen. In the
  // last case the greatest count is the 0 at phase 3, which does not qualify, so the answer stays
  // 0.
  const Case cases[] = {{{0, 5, 9, 9, 0, 0, 0, 0}, 2},
                        {{0, 0, 0, 0, 0, 0, 0, 1}, 7},
                        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
                        {{-4, -1, -3, 0, -2, -2, -2, -2}, 0}};
  for (const Case& c : cases) EXPECT_EQ(dominant_phase(c.h), c.phase);
}

TEST(PhaseContrast, SignificanceIsTheIntegerRule) {
  struct Case {
    std::int64_t chosen, other;
    bool significant;
  };
  // 54 against 50 fails and 55 against 50 passes, so the limit lies above 1.08 and no higher than
  // 1.10. Two zero deviations pass, which is why flat profiles come out as significant below.
  const Case cases[] = {{27, 25, false}, {28, 25, true}, {54, 50, false}, {55, 50, true},
                        {0, 0, true},    {0, 1, false},  {1, 0, true},    {70, 10, true}};
  for (const Case& c : cases)
    EXPECT_EQ(passes_significance(c.chosen, c.other), c.significant) << c.chosen;
}

TEST(PhaseContrast, OnePhaseStandsOut) {
  Profile p(17, 100);
  // Phase 0 is made of entries 8 and 16; entry 0 is left out. Its mean is 180 and the other seven
  // are 100, so the average of the phase means is 880 / 8 = 110. The deviations are then 70 for
  // the chosen phase and 10 for the others.
  p[8] = p[16] = 180;
  const PhaseContrast peak = measure_phase_contrast(p, 0, ContrastForm::PEAK);
  EXPECT_EQ(peak.average, 110.0);
  EXPECT_EQ(peak.other_deviation, 10);
  EXPECT_EQ(peak.chosen_deviation, 70);
  ASSERT_TRUE(peak.contrast_ratio);
  EXPECT_DOUBLE_EQ(*peak.contrast_ratio, 180.0 / 110.0);
  const PhaseContrast trough = measure_phase_contrast(p, 0, ContrastForm::TROUGH);
  ASSERT_TRUE(trough.contrast_ratio);
  EXPECT_DOUBLE_EQ(*trough.contrast_ratio, 110.0 / 180.0);
}

TEST(PhaseContrast, SignificanceBoundary) {
  // The eight phase means add up to 800, so the average is exactly 100. The deviation of the
  // others is the largest among them, here 100 - 75 = 25 at phase 1.
  Profile p = {0, 75, 100, 100, 100, 100, 99, 99, 127};  // entry 8: the only one of phase 0
  const PhaseContrast fails = measure_phase_contrast(p, 0, ContrastForm::PEAK);
  EXPECT_EQ(fails.average, 100.0);
  EXPECT_EQ(fails.chosen_deviation, 27);
  EXPECT_EQ(fails.other_deviation, 25);
  EXPECT_FALSE(fails.significant);
  EXPECT_FALSE(fails.contrast_ratio);
  // Moving 1 from entry 7 to entry 8 keeps the sum at 800. The average and the other deviation
  // stay the same while the chosen deviation rises from 27 to 28, just enough to pass.
  p[7] = 98;
  p[8] = 128;
  const PhaseContrast passes = measure_phase_contrast(p, 0, ContrastForm::PEAK);
  EXPECT_EQ(passes.average, 100.0);
  EXPECT_EQ(passes.chosen_deviation, 28);
  ASSERT_TRUE(passes.contrast_ratio);
  EXPECT_DOUBLE_EQ(*passes.contrast_ratio, 1.28);
}

TEST(PhaseContrast, NeutralMeasurements) {
  for (std::size_t n : {0u, 1u, 8u}) {  // phase 0 has no entry
    const Profile p(n, 50);
    for (auto form : {ContrastForm::PEAK, ContrastForm::TROUGH})
      EXPECT_FALSE(measure_phase_contrast(p, 1, form).contrast_ratio) << n;
  }
  Profile one_phase_excluded(33, 40);
  // This empties phase 3 completely. Phase 0 would stand out, with a mean of 65 against 40, yet
  // one phase without a usable entry is enough to give no ratio.
  for (std::size_t i = 3; i < 33; i += 8) one_phase_excluded[i] = EXCLUDED;
  one_phase_excluded[8] = one_phase_excluded[16] = 90;
  EXPECT_FALSE(measure_phase_contrast(one_phase_excluded, 0, ContrastForm::PEAK).contrast_ratio);

  // Deviations of 0 against 0 pass the significance rule, but with means of 0 the ratio would be 0
  // / 0, so none is given in either form.
  const PhaseContrast zero = measure_phase_contrast(Profile(40, 0), 0, ContrastForm::PEAK);
  EXPECT_TRUE(zero.significant);
  EXPECT_FALSE(zero.contrast_ratio);
  EXPECT_FALSE(measure_phase_contrast(Profile(40, 0), 0, ContrastForm::TROUGH).contrast_ratio);

  // Equal positive means: significant (0 against 0), ratio exactly 1 in both forms.
  for (auto form : {ContrastForm::PEAK, ContrastForm::TROUGH})
    EXPECT_EQ(measure_phase_contrast(Profile(40, 9), 4, form).contrast_ratio, 1.0);
}

TEST(PhaseContrast, DeviationsTruncate) {
  // Phase means 100.9 x 1 ... : average - mean of 0.9 counts 0; -1.99 counts 1.
  Profile p(17, 0);
  // Phase k has entries k and k + 8 (phase 0: 8 and 16).
  const std::uint32_t pairs[8][2] = {{101, 101}, {99, 100},  {100, 100}, {100, 101},
                                     {100, 100}, {100, 100}, {100, 100}, {100, 100}};
  for (std::size_t k = 0; k < 8; ++k) {
    // Entry 0 belongs to no phase mean, so phase 0 takes entries 8 and 16 while phase k takes k
    // and k + 8.
    p[k == 0 ? 8 : k] = pairs[k][0];
    p[k == 0 ? 16 : k + 8] = pairs[k][1];
  }
  // Means 101, 99.5, 100, 100.5, 100 x 4: average 100.125.
  const PhaseContrast m = measure_phase_contrast(p, 2, ContrastForm::PEAK);
  EXPECT_EQ(m.average, 100.125);
  EXPECT_EQ(m.chosen_deviation, 0);  // 0.125
  EXPECT_EQ(m.other_deviation, 0);   // 0.875 and 0.625 both truncate to 0
  // Rounding to nearest would turn 0.875 into 1, and 0 against 1 is not significant. Truncation
  // leaves 0 against 0, which is.
  EXPECT_TRUE(m.significant);
}

// --- Grid evidence ---

using Ratios = std::array<std::optional<double>, CHANNELS>;

TEST(GridEvidence, CombiningOneDirection) {
  struct Case {
    Ratios peak, trough;
    double ratio;
    bool trough_win;
  };
  // The ratio is the largest one present in any channel, but at least 1.0. Troughs win only when
  // strictly above both 1.0 and the best peak, as the second and last cases show, and the shift
  // then comes from the troughs.
  const Case cases[] = {
      {{1.30, std::nullopt, 1.10}, {1.25, 1.31, std::nullopt}, 1.31, true},
      {{1.30, std::nullopt, 1.10}, {1.25, 1.30, std::nullopt}, 1.30, false},  // equal is no win
      {{0.9, std::nullopt, std::nullopt}, {}, 1.0, false},
      {{1.4, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, 1.5}, 1.5, true},
      {{}, {0.99, 1.0, std::nullopt}, 1.0, false},
  };
  for (const Case& c : cases) {
    // 3 is the phase of the peaks and 6 that of the troughs, so the shift returned tells which
    // form was used.
    const DirectionEvidence d = combine_direction(c.peak, c.trough, 3, 6);
    EXPECT_EQ(d.ratio, c.ratio);
    EXPECT_EQ(d.trough_win, c.trough_win);
    EXPECT_EQ(d.shift, c.trough_win ? 6 : 3);
  }
}

TEST(GridEvidence, UniformAndNarrowImagesAreNeutral) {
  // A side of 8 has no entry for phase 0 and no counted group, so that direction must stay neutral
  // with shift 0. The other direction may find something in the pattern, so its smoothing is left
  // open.
  for (const auto& size : {std::pair{40, 40}, std::pair{8, 40}, std::pair{40, 8}}) {
    const int w = size.first, h = size.second;
    const bool uniform = w == 40 && h == 40;
    DifferenceProfiles p = profiles_of(make_ycc(
        w, h, [&](int x, int y, int c) { return uniform ? 90 : ((x + 2 * y + c) * 29) & 255; }));
    // The histograms are taken before trimming, because trim_profiles overwrites entries with
    // EXCLUDED in place; the evidence then combines these histograms with the trimmed profiles.
    const PhaseHistograms hist = fill_phase_histograms(p);
    TrimSlots slots;
    trim_profiles(p, slots);
    const GridEvidence e = compute_grid_evidence(p, hist);
    if (w == 8) {
      EXPECT_EQ(e.horizontal_ratio, 1.0);
      EXPECT_EQ(e.shift_x, 0);
      EXPECT_TRUE(e.smoothing == Smoothing::NONE || e.smoothing == Smoothing::VERTICAL);
    } else if (h == 8) {
      EXPECT_EQ(e.vertical_ratio, 1.0);
      EXPECT_EQ(e.shift_y, 0);
      EXPECT_TRUE(e.smoothing == Smoothing::NONE || e.smoothing == Smoothing::HORIZONTAL);
    } else {
      EXPECT_EQ(e.grid_score, 1.0);
      EXPECT_EQ(e.smoothing, Smoothing::NONE);
      EXPECT_EQ(e.shift_x, 0);
      EXPECT_EQ(e.shift_y, 0);
    }
  }
}

TEST(GridEvidence, BlockEdgesGiveScoreShiftsAndFlags) {
  // Sharp steps at columns 8k + 3 and rows 8k + 5 on a gently noisy image.
  std::mt19937 rng(9);
  const auto edges = [&](int x, int y, int c) {
    // Adding 64 keeps both numerators positive, since integer division rounds towards zero.
    // Without it x = 0 to 2 would fall in the same block as x = 3 and that edge would vanish. As
    // 64 / 8 is even, the alternation of blocks does not change.
    const int block = ((x - 3 + 64) / 8 + (y - 5 + 64) / 8) % 2;
    return 100 + 40 * block + static_cast<int>(rng() % 5) + c;
  };
  DifferenceProfiles p = profiles_of(make_ycc(96, 80, edges));
  const PhaseHistograms hist = fill_phase_histograms(p);
  TrimSlots slots;
  trim_profiles(p, slots);
  const GridEvidence e = compute_grid_evidence(p, hist);
  EXPECT_GT(e.horizontal_ratio, 1.5);
  EXPECT_GT(e.vertical_ratio, 1.5);
  EXPECT_EQ(e.grid_score, std::max(e.horizontal_ratio, e.vertical_ratio));
  EXPECT_EQ(e.shift_x, 3);
  EXPECT_EQ(e.shift_y, 5);
  // Sharp steps raise the entries at the block edges, so the peaks win and no smoothing is
  // reported.
  EXPECT_EQ(e.smoothing, Smoothing::NONE);
}

TEST(GridEvidence, FlagsAndScoreFromBothDirections) {
  // grid_score is the larger ratio; the smoothing is that of the directions whose troughs won.
  struct Case {
    bool horizontal_win, vertical_win;
    Smoothing smoothing;
  };
  for (const Case c :
       {Case{false, false, Smoothing::NONE}, Case{false, true, Smoothing::VERTICAL},
        Case{true, false, Smoothing::HORIZONTAL}, Case{true, true, Smoothing::BOTH}}) {
    // Column profiles: phase 1 high (peak 1.12) or phase 1 low (trough); rows likewise (1.40).
    const auto make = [](bool trough, double ratio) {
      // Entries 1 to 32 give four per phase, and phase 1 holds 1, 9, 17 and 25. For a peak of
      // 1.40, a = 9800 / 6.6, rounded to 1485, and 8 * 1485 / 8485 is 1.4001. Rounding a to an
      // integer is why the ratios are checked within 0.001.
      Profile p(33, 1000);
      for (std::size_t i = 1; i < 33; i += 8) {
        // peak: 8a / (a + 7b) = ratio; trough: (a + 7b) / 8a = ratio, with b = 1000
        const double a = trough ? 7000.0 / (8.0 * ratio - 1.0) : 7000.0 * ratio / (8.0 - ratio);
        p[i] = static_cast<std::uint32_t>(a + 0.5);
      }
      return p;
    };
    DifferenceProfiles p;
    for (auto& col : p.column) col = make(c.horizontal_win, 1.12);
    for (auto& row : p.row) row = make(c.vertical_win, 1.40);
    const PhaseHistograms h = fill_phase_histograms(p);
    const GridEvidence e = compute_grid_evidence(p, h);
    EXPECT_EQ(e.smoothing, c.smoothing);
    EXPECT_NEAR(e.horizontal_ratio, 1.12, 0.001);
    EXPECT_NEAR(e.vertical_ratio, 1.40, 0.001);
    // The rows have the larger ratio in all four cases, whichever form won, so the score must be
    // that very value.
    EXPECT_EQ(e.grid_score, e.vertical_ratio);
    // Phase 1 is either the highest or the lowest phase, so the shift is 1 whether it comes from
    // the peaks or from the troughs.
    EXPECT_EQ(e.shift_x, 1);
    EXPECT_EQ(e.shift_y, 1);
  }
}

}  // namespace
}  // namespace ombrel
