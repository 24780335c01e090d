// The earlier grid: the strongest origin off the file's grid lines, against the others.
#include "history/earlier_grid_decision.hpp"

#include <cmath>
#include <cstddef>

#include "history/significance.hpp"

namespace ombrel {
namespace {

constexpr int OFF_LINE_ORIGINS = 49;      // 7 columns x 7 rows off the file's grid lines
constexpr double PIXELS_PER_VOTE = 64.0;  // neighbouring votes share their windows
constexpr double CHANCE = 1.0 / OFF_LINE_ORIGINS;

// Below this many votes off the file's grid lines (about 16 blocks' worth of votes) a few
// textured blocks could gather at one origin by the way they are drawn: too few to tell.
constexpr std::int64_t MIN_EARLIER_VOTES = 1024;

// log10 NFA below which an earlier grid is reported: a decade below one false alarm, a
// margin over the single compressions of the development set (tests/history_test.cpp).
constexpr double EARLIER_LOG10_NFA_MAX = -1.0;

}  // namespace

GridDecision earlier_grid_test(const History& history, std::int32_t origin_x,
                               std::int32_t origin_y) {
  GridDecision decision;
  const std::int32_t own_x = origin_x & 7, own_y = origin_y & 7;
  const VoteTally& tally = history.votes;
  std::int64_t remaining = 0;
  std::int64_t best_votes = -1;
  for (std::int32_t y = 0; y < 8; ++y) {
    for (std::int32_t x = 0; x < 8; ++x) {
      if (x == own_x || y == own_y) continue;
      const std::int64_t votes = tally.votes[static_cast<std::size_t>(8 * y + x)];
      remaining += votes;
      if (votes > best_votes) {
        best_votes = votes;
        decision.origin_x = x;
        decision.origin_y = y;
      }
    }
  }
  const double trials = static_cast<double>(remaining) / PIXELS_PER_VOTE;
  const double tests = std::log10(static_cast<double>(OFF_LINE_ORIGINS));
  const double best_case = log10_binomial_tail(trials, trials, CHANCE) + tests;
  decision.log10_nfa =
      log10_binomial_tail(trials, static_cast<double>(best_votes) / PIXELS_PER_VOTE, CHANCE) +
      tests;
  decision.successes = best_votes;
  decision.trials = remaining;
  const bool own_grid_seen =
      history.grid.value_or(false) && history.grid_x == own_x && history.grid_y == own_y;
  decision.decidable =
      own_grid_seen && remaining >= MIN_EARLIER_VOTES && best_case < EARLIER_LOG10_NFA_MAX;
  decision.found = decision.decidable && decision.log10_nfa < EARLIER_LOG10_NFA_MAX;
  return decision;
}

}  // namespace ombrel
