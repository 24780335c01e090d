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

namespace ombrel {

// The census groups the sampled colours by the high 12 bits of their index (R and the top
// four bits of G) and counts each group in a table of 4096 counters indexed by the low 12
// bits. Its memory is about two bytes per sampled pixel plus small tables, however many colours
// the image holds; a counter per colour would touch a page for every 1024 colour indices seen,
// most of 64 MiB for a large photo.
inline constexpr int CENSUS_LOW_BITS = 12;
inline constexpr std::size_t CENSUS_GROUPS = std::size_t{1} << (24 - CENSUS_LOW_BITS);
inline constexpr std::size_t CENSUS_GROUP_SIZE = std::size_t{1} << CENSUS_LOW_BITS;

// The low bits of a group's samples, stored as they arrive in chunks that link back to the
// group's chunk before: one pass over the rows files every sample, with no count of the groups
// beforehand. A chunk starts with the link and its end is a multiple of its size, so a group's
// last-sample pointer shows at once whether its chunk is full. Small images take chunks of one
// cache line, so that each group seen costs little; large ones chunks of four, so that reading
// a group back follows a quarter of the links (each a wait for memory).
inline constexpr std::size_t SMALL_CHUNK_BYTES = 64;
inline constexpr std::size_t LARGE_CHUNK_BYTES = 256;
inline constexpr std::size_t CHUNK_LINK_BYTES = sizeof(void*);

// The chunk size for a census whose thread samples `pixels` pixels.
std::size_t census_chunk_bytes(std::int64_t pixels);

// One thread's samples of a census. The chunk blocks are kept from one census to the next.
struct SampleBuckets {
  std::vector<std::uint16_t*> tails;  // per group: one past its last sample, or null
  std::vector<LargeArray<std::uint8_t>> blocks;
  std::vector<std::size_t> block_bytes;  // the size of each block
  std::size_t block = 0;                 // the block the next chunk is taken from
  std::size_t next_byte = 0;             // and its place there
  std::size_t chunk_bytes = SMALL_CHUNK_BYTES;
  std::int64_t samples = 0;
};

// Whether a row or column at `position` lies inside a block, at phase 2..5 counted from
// `shift`. Two's-complement low bits: (0 - 3) & 7 is 5, so positions before the shift have
// phases too.
constexpr bool is_block_interior(std::int64_t position, std::int32_t shift) {
  return BLOCK_INTERIOR[static_cast<std::size_t>((position - shift) & 7)] != 0;
}

// Empties `buckets` for a new census in chunks of `chunk_bytes` (SMALL_CHUNK_BYTES or
// LARGE_CHUNK_BYTES), keeping its blocks.
void clear_sample_buckets(SampleBuckets& buckets, std::size_t chunk_bytes);

// Writes to `out` the colour index of every non-grey pixel of the RGB row whose column phase
// (x - shift_x) & 7 is 2..5, in some order, and returns how many. `out` needs room for
// width + CENSUS_ROW_SLACK entries. Vector instructions of this processor
// (colour_census_simd.cpp).
inline constexpr std::size_t CENSUS_ROW_SLACK = 64;
std::size_t collect_row_samples(const std::uint8_t* rgb, std::size_t width, std::int32_t shift_x,
                                std::uint32_t* out);

// Files `n` sampled colours into their groups. Throws std::bad_alloc when no chunk is left
// and none can be allocated.
void add_row_samples(SampleBuckets& buckets, const std::uint32_t* colours, std::size_t n);

// The counts of a census after the removal of frequent colours. At most half the rows and
// half the columns are examined, so every count stays below 2^31.
struct CensusTally {
  std::int64_t sample_count = 0;
  std::int64_t in_map_count = 0;
  std::uint32_t distinct_colours = 0;
};

// A colour that supplies 1 / 2^5 of the sample or more is a flat area, not evidence; with
// fewer than 32 samples nothing is removed.
constexpr std::int64_t frequent_threshold(std::int64_t samples) {
  return samples >> 5;
}

// Counts the groups [first_group, end_group) of all `buckets` together and tallies their
// colours. `counts` holds CENSUS_GROUP_SIZE zeros and is left so. The tallies of disjoint
// group ranges add up to the tally of the whole census.
CensusTally tally_census_groups(std::span<const SampleBuckets* const> buckets,
                                std::size_t first_group, std::size_t end_group,
                                std::int64_t frequent_threshold, const ColourModel& model,
                                std::uint32_t* counts);

void add_tally(CensusTally& sum, const CensusTally& part);

// The share of the kept samples that is reachable against the share of all non-grey colours
// that is; the neutral evidence when nothing is kept.
ColourEvidence census_evidence(const CensusTally& tally, const ColourModel& model);

// The census's working storage for one thread, reusable from one census to the next:
// `group_counts` is all zero between censuses, everything else is overwritten before it is read.
struct ColourCensus {
  SampleBuckets buckets;
  std::vector<std::uint32_t> row_samples;   // one row's sampled colours
  std::vector<std::uint32_t> group_counts;  // CENSUS_GROUP_SIZE counters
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
