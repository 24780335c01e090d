// How often block-interior colours lie in the round-trip colour set.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "base/large_allocation.hpp"
#include "base/types.hpp"

namespace ombrel {

// The census groups the sampled colours by the high 12 bits of their index (R and the top
// four bits of G) and counts each group in a table of 4096 counters indexed by the low 12
// bits. Its memory is two bytes per sampled pixel plus two small tables, however many colours
// the image holds; a counter per colour would touch a page for every 1024 colour indices seen,
// most of 64 MiB for a large photo.
inline constexpr int CENSUS_LOW_BITS = 12;
inline constexpr std::size_t CENSUS_GROUPS = std::size_t{1} << (24 - CENSUS_LOW_BITS);
inline constexpr std::size_t CENSUS_GROUP_SIZE = std::size_t{1} << CENSUS_LOW_BITS;

// The census's working storage, reusable from one census to the next: `group_counts` is all
// zero between censuses, and everything else is overwritten before it is read.
struct ColourCensus {
  std::vector<std::uint32_t> group_start;  // CENSUS_GROUPS + 1 offsets into low_bits
  std::vector<std::uint16_t, LargeAllocator<std::uint16_t>> low_bits;  // group by group
  std::vector<std::uint32_t> group_counts;                             // CENSUS_GROUP_SIZE counters
  // Only for take_colour_census_by_full_walk: one counter per colour, from calloc so that
  // only the pages of colours seen are written, all zero between censuses.
  std::unique_ptr<std::uint32_t[], FreeDeleter> counters;
};

// Samples the non-grey pixels at block phases 2..5 of both directions, counted from the
// shifts, removes the colours that make up 1/32 or more of the sample, and sets the share of
// the rest that is reachable against the share of all non-grey colours that is. Returns the
// neutral evidence when nothing remains. Time and memory follow the number of samples. Throws
// std::bad_alloc when its tables cannot be allocated: a census of nothing would pass for a
// neutral image.
ColourEvidence take_colour_census(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                                  const ColourModel& model, ColourCensus& census);

// The same census in its straightforward form: a counter per colour (64 MiB), and a removal
// that walks all 2^24 counters in ascending colour index whatever the image. The reference
// for take_colour_census, and the census of the straightforward build. Throws std::bad_alloc
// when the counters cannot be allocated.
ColourEvidence take_colour_census_by_full_walk(const ImageView& rgb, std::int32_t shift_x,
                                               std::int32_t shift_y, const ColourModel& model,
                                               ColourCensus& census);

}  // namespace ombrel
