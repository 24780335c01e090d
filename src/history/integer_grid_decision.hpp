// The grid test for the highest qualities: on the JPEG grid, the coefficients of a block
// lie near integers more often than those of the block four pixels down and right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "history/zero_grid_decision.hpp"

namespace ombrel {

// From the near-integer counts and the keys of every window position (count_windows) of a
// width x height area: the origin whose blocks have the highest mean count (the lowest on
// ties), and the sign test of its blocks against the blocks shifted by (4, 4), corrected for
// the dependence of neighbouring pairs (more where a window is smooth or degenerate, as its
// key tells).
GridDecision integer_grid_test(const std::uint8_t* near_integer, const std::uint8_t* key,
                               std::size_t stride, std::int32_t width, std::int32_t height,
                               const float* luma = nullptr,
                               std::vector<std::uint64_t>* seen = nullptr);

}  // namespace ombrel
