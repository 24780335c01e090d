// The test for an earlier block grid: a JPEG file's decoded pixels carry the grid of the file
// itself at its origin; an image that had been compressed before, then shifted or cropped
// and compressed again, keeps traces of its first grid at another origin. The zero test's
// votes show it as a second origin with far more than its share once the file's own origins
// are set aside.
#pragma once

#include <cstdint>

#include "history/history.hpp"

namespace ombrel {

// The number of false alarms of the strongest origin that shares neither the column nor the
// row of the file's grid (origin_x, origin_y, 0..7), among those 49: the binomial tail of its
// votes / 64 successes in (their votes) / 64 trials at p = 1/49, times 49 tests.
// The origins in line with the file's grid are left out: a window shifted along the file's
// block rows (or columns) still sees half of their zeros, so these origins gather votes from
// the file's own grid, far above chance on single compressions. An earlier grid shifted along
// one axis only is therefore not found.
// Decidable only when the history found the file's grid where it is (otherwise the votes do
// not show the file's compression and say nothing of an earlier one), with at least
// MIN_EARLIER_VOTES votes among the 49 and when even all of them at one origin would be
// significant; found when decidable and its log10 NFA is below EARLIER_LOG10_NFA_MAX.
GridDecision earlier_grid_test(const History& history, std::int32_t origin_x,
                               std::int32_t origin_y);

}  // namespace ombrel
