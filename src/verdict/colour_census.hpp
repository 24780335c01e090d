// How often block-interior colours lie in the round-trip colour set.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "base/large_allocation.hpp"
#include "base/types.hpp"
#include "colour/round_trip_map.hpp"
#include "verdict/census_tally.hpp"

namespace ombrel {

// Whether a row or column at `position` lies inside a block, at phase 2..5 counted from
// `shift`. Two's-complement low bits: (0 - 3) & 7 is 5, so positions before the shift have
// phases too.
constexpr bool is_block_interior(std::int64_t position, std::int32_t shift) {
  return BLOCK_INTERIOR[static_cast<std::size_t>((position - shift) & 7)] != 0;
}

// Writes to `out` the colour index of every non-grey pixel of the RGB row whose column phase
// (x - shift_x) & 7 is 2..5, left to right, and returns how many. `out` needs room for
// width + CENSUS_ROW_SLACK entries. Vector instructions of this processor
// (colour_census_simd.cpp).
inline constexpr std::size_t CENSUS_ROW_SLACK = 64;
std::size_t collect_row_samples(const std::uint8_t* rgb, std::size_t width, std::int32_t shift_x,
                                std::uint32_t* out);

// The samples of an image in memory, which a census can visit twice: first to count the
// samples of each group, then to place their low bits group by group, so that each group's
// samples lie together and its tally reads them in order.
struct GroupedSamples {
  std::vector<std::uint32_t> group_start;  // CENSUS_GROUPS + 1 offsets into low_bits
  std::vector<std::uint16_t, LargeAllocator<std::uint16_t>> low_bits;
};

// Adds to counts[g] the samples of group g in rows [first, end) of `rgb`. `row_samples` is
// the scratch of one row, resized here.
void count_census_groups(const ImageView& rgb, std::int32_t first, std::int32_t end,
                         std::int32_t shift_x, std::int32_t shift_y, std::uint32_t* counts,
                         std::vector<std::uint32_t>& row_samples);

// Places the low bits of the samples of rows [first, end): the next of group g at
// low_bits[cursors[g]++].
void place_census_samples(const ImageView& rgb, std::int32_t first, std::int32_t end,
                          std::int32_t shift_x, std::int32_t shift_y, std::uint32_t* cursors,
                          std::uint16_t* low_bits, std::vector<std::uint32_t>& row_samples);

// The tally of groups [first_group, end_group) of grouped samples.
CensusTally tally_grouped_samples(const GroupedSamples& samples, std::size_t first_group,
                                  std::size_t end_group, std::int64_t frequent_threshold,
                                  const ColourModel& model, bool by_round_trip,
                                  std::uint32_t* counts);

// The census's working storage for one thread, reusable from one census to the next:
// `group_counts` is all zero between censuses, everything else is overwritten before it is read.
struct ColourCensus {
  GroupedSamples grouped;                   // an image in memory
  std::vector<std::uint32_t> row_samples;   // one row's sampled colours
  std::vector<std::uint32_t> group_counts;  // CENSUS_GROUP_SIZE counters
  std::vector<std::uint32_t> group_sizes;   // a thread's samples per group, then its cursors
  std::vector<std::uint32_t> sorted;        // a small image's samples, in ascending order
  // Only for take_colour_census_by_full_walk: one counter per colour, from calloc so that
  // only the pages of colours seen are written, all zero between censuses.
  std::unique_ptr<std::uint32_t[], FreeDeleter> counters;
};

// Samples the non-grey pixels at block phases 2..5 of both directions, counted from the
// shifts, removes the colours that make up 1/32 or more of the sample, and sets the share of
// the rest that is reachable against the share of all non-grey colours that is. Returns the
// neutral evidence when nothing remains. Time and memory follow the number of samples.
// Reachability by each colour's round trip when `by_round_trip` (and the model has its
// unstable colours), else from the map. Throws std::bad_alloc when its tables cannot be
// allocated: a census of nothing would pass for a neutral image.
ColourEvidence take_colour_census(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                                  const ColourModel& model, bool by_round_trip,
                                  ColourCensus& census);

// The same census in its straightforward form: a counter per colour (64 MiB), and a removal
// that walks all 2^24 counters in ascending colour index whatever the image. The reference
// for take_colour_census, and the census of the straightforward build. Throws std::bad_alloc
// when the counters cannot be allocated.
ColourEvidence take_colour_census_by_full_walk(const ImageView& rgb, std::int32_t shift_x,
                                               std::int32_t shift_y, const ColourModel& model,
                                               ColourCensus& census);

}  // namespace ombrel
