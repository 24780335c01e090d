// Sign tests of the chroma within each block: where a plane was halved and brought back, the
// statistic of a cell of the halved plane vanishes (first differences for repeated samples,
// third differences for the triangle filter), and that of the same window one sample on
// does not.
#include "history/subsampling_test.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "colour/ycc.hpp"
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
// losses in each test of a direction show that it was not halved by either.
constexpr std::int64_t MIN_REFUTING_LOSSES = 10;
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

// The edge phases: 16 from the grid's origin, the two block edges of a halved plane's block at
// 0 and 8.
constexpr std::int32_t EDGE_PERIOD = 16;
constexpr std::int32_t OTHER_EDGE = 8;

// Cb and Cr of a pixel times 2^SCALE_BITS, less their offset: steps between pixels keep the
// fraction that an 8-bit chroma would round away.
struct ScaledChroma {
  std::int64_t cb = 0, cr = 0;
};

ScaledChroma scaled_chroma(const std::uint8_t* p) {
  const std::int64_t r = p[0], g = p[1], b = p[2];
  return ScaledChroma{R_TO_CB * r + G_TO_CB * g + CHROMA_HALF * b,
                      CHROMA_HALF * r + G_TO_CR * g + B_TO_CR * b};
}

struct EdgeSums {
  std::array<std::int64_t, EDGE_PERIOD> sum{};
  std::array<std::int64_t, EDGE_PERIOD> count{};
};

// Calibrated on the calibration split of bench/history-wild (doc/accuracy.md, "Subsampling
// from the block edges"): a direction is halved when its weaker edge phase stands out of the
// steps off the edges by less than this share of what its stronger one does, of full size
// when by more than the second share, and only where the stronger one stands out by at least
// the mean step off the edges (below, too little blocking is left to tell).
constexpr double MAX_HALVED_EDGE_SHARE = 0.1;
constexpr double MIN_FULL_EDGE_SHARE = 0.8;
constexpr double MIN_EDGE_EXCESS = 1.0;

enum class EdgeCall : std::uint8_t { OPEN, HALVED, FULL };

EdgeCall call_edges(const EdgeSums& e) {
  double off_edges = 0.0;
  std::int64_t off_phases = 0;
  std::array<double, EDGE_PERIOD> mean{};
  for (std::size_t k = 0; k < mean.size(); ++k) {
    if (e.count[k] == 0) return EdgeCall::OPEN;
    mean[k] = static_cast<double>(e.sum[k]) / static_cast<double>(e.count[k]);
    if (k % OTHER_EDGE == 0) continue;
    off_edges += mean[k];
    ++off_phases;
  }
  off_edges /= static_cast<double>(off_phases);
  const double strong = std::max(mean[0], mean[OTHER_EDGE]) - off_edges;
  const double weak = std::min(mean[0], mean[OTHER_EDGE]) - off_edges;
  if (off_edges <= 0.0 || strong < MIN_EDGE_EXCESS * off_edges) return EdgeCall::OPEN;
  if (weak < MAX_HALVED_EDGE_SHARE * strong) return EdgeCall::HALVED;
  if (weak > MIN_FULL_EDGE_SHARE * strong) return EdgeCall::FULL;
  return EdgeCall::OPEN;
}

EdgeCall settled_call(const DirectionEvidence& exact, const EdgeSums& edges) {
  if (exact.halved) return EdgeCall::HALVED;
  if (exact.refuted) return EdgeCall::FULL;
  return call_edges(edges);
}

std::size_t edge_phase(std::int32_t position, std::int32_t origin) {
  return static_cast<std::size_t>(((position - origin) % EDGE_PERIOD + EDGE_PERIOD) % EDGE_PERIOD);
}

}  // namespace

Subsampling subsampling_from_edges(const std::uint8_t* rgb, std::size_t stride, std::int32_t width,
                                   std::int32_t height, std::int32_t grid_x, std::int32_t grid_y,
                                   const SubsamplingDecision& exact) {
  EdgeSums horizontal, vertical;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgb + static_cast<std::size_t>(y) * stride;
    const std::size_t vertical_phase = edge_phase(y + 1, grid_y);
    for (std::int32_t x = 0; x < width; ++x) {
      const ScaledChroma c = scaled_chroma(row + 3 * static_cast<std::size_t>(x));
      if (x + 1 < width) {
        const ScaledChroma right = scaled_chroma(row + 3 * static_cast<std::size_t>(x + 1));
        const std::size_t k = edge_phase(x + 1, grid_x);
        horizontal.sum[k] += std::abs(right.cb - c.cb) + std::abs(right.cr - c.cr);
        ++horizontal.count[k];
      }
      if (y + 1 < height) {
        const ScaledChroma below = scaled_chroma(row + stride + 3 * static_cast<std::size_t>(x));
        vertical.sum[vertical_phase] += std::abs(below.cb - c.cb) + std::abs(below.cr - c.cr);
        ++vertical.count[vertical_phase];
      }
    }
  }
  const EdgeCall h = settled_call(exact.horizontal, horizontal);
  const EdgeCall v = settled_call(exact.vertical, vertical);
  if (h == EdgeCall::OPEN || v == EdgeCall::OPEN) return Subsampling::UNKNOWN;
  if (h == EdgeCall::HALVED) return v == EdgeCall::HALVED ? Subsampling::S420 : Subsampling::S422;
  return v == EdgeCall::FULL ? Subsampling::S444 : Subsampling::UNKNOWN;
}

const char* subsampling_label(Subsampling subsampling) {
  switch (subsampling) {
    case Subsampling::S444:
      return "4:4:4";
    case Subsampling::S422:
      return "4:2:2";
    case Subsampling::S420:
      return "4:2:0";
    case Subsampling::S440:
      return "4:4:0";
    case Subsampling::UNKNOWN:
      break;
  }
  return "";
}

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
