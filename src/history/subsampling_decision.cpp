// Sign tests of the chroma within each block: where a plane was halved and brought back, the
// statistic of a cell of the halved plane vanishes (first differences for repeated samples,
// third differences for the triangle filter), and that of the same window one sample on
// does not.
#include "history/subsampling_decision.hpp"

#include <cmath>
#include <cstdlib>

#include "history/dct.hpp"
#include "history/significance.hpp"

namespace ombrel {
namespace {

constexpr double WIN_CHANCE = 0.5;
// Two directions, two upsamplings.
constexpr double TESTS = 4.0;
// Trials share samples (the windows overlap, Cb and Cr follow the same edges), so wins and
// losses are divided by this factor before the binomial tail; the wins and losses below
// decide in practice.
constexpr double TRIAL_DEPENDENCE = 4.0;
// A halved plane's exact samples lose no trial of its upsampling's test (none of 1678 halved
// directions of the calibration decodes lost one), so a halving may lose at most this share;
// and it needs this many wins, since a 4:4:4 plane's statistic differs between the positions
// within a block: of its 1658 directions, those that lost no more than that share won at most
// 29 third-difference trials (and no first-difference one). 48 leaves a margin of 1.66.
constexpr double MAX_LOSS_SHARE = 0.005;
constexpr std::int64_t MIN_HALVING_WINS = 48;
// A halved plane's exact samples never lose a trial of its upsampling's test; this many
// losses in each test of a direction show that it was not halved by either. Decoders whose
// colour conversion is not libjpeg's lose a few: on the calibration split of
// bench/history-wild the halved directions of ffmpeg's decodes lost up to 4 in the test of
// their upsampling (every other decoder's none), while 55 of the 765 directions not halved
// lost 1 to 9 in each test, which 10 left unsettled; 7 (a margin of 1.75 over 4) settles 17 of
// them and reads 542 of its 729 colour decodes right instead of 532, none wrong.
constexpr std::int64_t MIN_REFUTING_LOSSES = 7;
// Lines are read in order and a direction is settled as soon as it is refuted, or as soon as a
// test has this many wins and no loss yet: of the calibration decodes' 1658 directions not
// halved, none won more than 204 trials before its first loss. 340 leaves a margin of 1.66.
constexpr std::int64_t EARLY_HALVING_WINS = 340;

struct Line {
  const std::uint8_t* cb;
  const std::uint8_t* cr;
  const std::uint8_t* flags;
  std::ptrdiff_t step;  // between samples along the line
};

// A trial is decided when exactly one of its two windows is consistent with the halving: a win
// when that is the one on the cell.
void tally(HalvingTest& t, bool in_cell, bool shifted) {
  t.wins += in_cell && !shifted;
  t.losses += shifted && !in_cell;
  if (t.losses == 0) t.clean_wins = t.wins;
}

// Under the triangle filter the third difference of the four samples centred on a cell is
// the filter's rounding alone: with the biases of 1 and 2 before the shift by 2 of 4:2:2 (and
// 4:4:0), or 8 and 7 before the shift by 4 of 4:2:0, it lies in -4..4 whatever the plane.
constexpr int MAX_ROUNDING_THIRD_DIFFERENCE = 4;

bool third_consistent(const int* c) {
  return std::abs(c[0] - 3 * c[1] + 3 * c[2] - c[3]) <= MAX_ROUNDING_THIRD_DIFFERENCE;
}

// One block's eight samples, c[k] at offset k from the block start. Cells pair samples 0-1,
// 2-3, 4-5, 6-7. Compared: the cells 2-3 and 4-5 (repeated samples are equal) against the
// pairs 1-2 and 5-6; the windows 1-4 and 3-6 (centred on those cells) against 0-3 and 4-7.
// Each comparison mirrors the other about the block's centre; all lie within one block, whose
// edges would otherwise favour the windows that straddle them or those that do not.
void block_trials(const int* c, std::array<HalvingTest, UPSAMPLINGS>& tests) {
  HalvingTest& repeated = tests[static_cast<std::size_t>(Upsampling::REPLICATED)];
  tally(repeated, c[3] == c[2], c[2] == c[1]);
  tally(repeated, c[5] == c[4], c[6] == c[5]);
  HalvingTest& triangle = tests[static_cast<std::size_t>(Upsampling::TRIANGLE)];
  tally(triangle, third_consistent(c + 1), third_consistent(c + 0));
  tally(triangle, third_consistent(c + 3), third_consistent(c + 4));
}

void line_trials(const Line& line, std::int32_t length, std::int32_t origin,
                 std::array<HalvingTest, UPSAMPLINGS>& tests) {
  for (std::int32_t b = origin; b + BLOCK_SIZE <= length; b += BLOCK_SIZE) {
    bool exact = true;
    for (int k = 0; k < BLOCK_SIZE; ++k) exact &= line.flags[(b + k) * line.step] == 0;
    if (!exact) continue;
    int cb[BLOCK_SIZE], cr[BLOCK_SIZE];
    for (int k = 0; k < BLOCK_SIZE; ++k) {
      cb[k] = line.cb[(b + k) * line.step];
      cr[k] = line.cr[(b + k) * line.step];
    }
    block_trials(cb, tests);
    block_trials(cr, tests);
  }
}

// Settles a direction from the trials so far: halved, or refuted (then no later trial could
// make it halved: its tests have lost already).
bool settled(DirectionEvidence& d) {
  for (std::size_t u = 0; u < UPSAMPLINGS; ++u) {
    const HalvingTest& t = d.tests[u];
    if (t.losses == 0 && t.wins >= EARLY_HALVING_WINS) {
      d.halved = true;
      d.upsampling = static_cast<Upsampling>(u);
      return true;
    }
  }
  d.refuted = true;
  for (const HalvingTest& t : d.tests) d.refuted &= t.losses >= MIN_REFUTING_LOSSES;
  return d.refuted;
}

// The significance of every test, and for a direction not settled on the way, the decision
// on all its trials.
void decide(DirectionEvidence& d, bool settled_early) {
  double best = 0.0;
  for (std::size_t u = 0; u < UPSAMPLINGS; ++u) {
    HalvingTest& t = d.tests[u];
    const auto n = static_cast<double>(t.wins + t.losses);
    t.log10_nfa = std::log10(TESTS) +
                  log10_binomial_tail(n / TRIAL_DEPENDENCE,
                                      static_cast<double>(t.wins) / TRIAL_DEPENDENCE, WIN_CHANCE);
    t.found = t.log10_nfa < 0.0 && t.wins >= MIN_HALVING_WINS &&
              static_cast<double>(t.losses) <= MAX_LOSS_SHARE * n;
    if (settled_early) continue;
    if (t.found && (!d.halved || t.log10_nfa < best)) {
      d.halved = true;
      d.upsampling = static_cast<Upsampling>(u);
      best = t.log10_nfa;
    }
  }
  if (settled_early && d.halved) d.tests[static_cast<std::size_t>(d.upsampling)].found = true;
}

}  // namespace

SubsamplingDecision subsampling_test(const ChromaArea& area, std::int32_t grid_x,
                                     std::int32_t grid_y) {
  SubsamplingDecision decision;
  const auto stride = static_cast<std::ptrdiff_t>(area.stride);
  // Rows (columns) of one parity only: within a vertically (horizontally) halved plane's cell
  // the two are alike, and would count each trial twice.
  bool horizontal = false, vertical = false;  // settled on the way
  for (std::int32_t y = grid_y % 2; y < area.height && !horizontal; y += 2) {
    const std::ptrdiff_t row = y * stride;
    line_trials(Line{area.cb + row, area.cr + row, area.flags + row, 1}, area.width, grid_x,
                decision.horizontal.tests);
    horizontal = settled(decision.horizontal);
  }
  for (std::int32_t x = grid_x % 2; x < area.width && !vertical; x += 2) {
    line_trials(Line{area.cb + x, area.cr + x, area.flags + x, stride}, area.height, grid_y,
                decision.vertical.tests);
    vertical = settled(decision.vertical);
  }
  decide(decision.horizontal, horizontal);
  decide(decision.vertical, vertical);
  // Each direction halved, or shown not to be; a direction neither leaves the answer open.
  const DirectionEvidence &h = decision.horizontal, &v = decision.vertical;
  if (h.halved && v.halved) {
    decision.subsampling = Subsampling::S420;
  } else if (h.halved && v.refuted) {
    decision.subsampling = Subsampling::S422;
  } else if (v.halved && h.refuted) {
    decision.subsampling = Subsampling::S440;
  } else if (h.refuted && v.refuted) {
    decision.subsampling = Subsampling::S444;
  }
  return decision;
}

}  // namespace ombrel
