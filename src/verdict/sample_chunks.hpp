// The census's samples of rows that arrive a band at a time and are not seen again: filed by
// group as they come, in chunks that link back to the group's chunk before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/large_allocation.hpp"
#include "colour/round_trip_map.hpp"
#include "verdict/census_tally.hpp"

namespace ombrel {

// One pass over the rows files every sample, with no count of the groups beforehand. A chunk
// starts with the link and its end is a multiple of its size, so a group's last-sample pointer
// shows at once whether its chunk is full. Small shares take chunks of one cache line, so that
// each group seen costs little; large ones chunks of four, so that reading a group back follows
// a quarter of the links (each a wait for memory).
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

// Empties `buckets` for a new census in chunks of `chunk_bytes` (SMALL_CHUNK_BYTES or
// LARGE_CHUNK_BYTES), keeping its blocks.
void clear_sample_buckets(SampleBuckets& buckets, std::size_t chunk_bytes);

// Files `n` sampled colours into their groups. Throws std::bad_alloc when no chunk is left
// and none can be allocated.
void add_row_samples(SampleBuckets& buckets, const std::uint32_t* colours, std::size_t n);

// Counts the groups [first_group, end_group) of all `buckets` together and tallies their
// colours. `counts` holds CENSUS_GROUP_SIZE zeros and is left so. The tallies of disjoint
// group ranges add up to the tally of the whole census.
CensusTally tally_census_groups(std::span<const SampleBuckets* const> buckets,
                                std::size_t first_group, std::size_t end_group,
                                std::int64_t frequent_threshold, const ColourModel& model,
                                std::uint32_t* counts);

}  // namespace ombrel
