// The census of rows that are not kept: each sample is counted as its row is sampled, and no
// sample is stored.
//
// Every sample adds to the total, to the reachable total when the round-trip map has its colour,
// and to its group's count, and is marked in a bitmap of the colours seen (2 MiB, one bit per
// colour), whose first marks count the distinct colours. Only a colour of 1/32 of the samples
// or more is removed, and such a colour lies in a group that holds 1/32 of the samples or more:
// at most a few dozen groups. When there are such groups the rows are sampled once more, and
// only the colours of those groups are counted, one counter each; their frequent colours are
// then taken off the totals. The result is the tally of the grouped census, to the sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/large_allocation.hpp"
#include "colour/round_trip_map.hpp"
#include "verdict/census_tally.hpp"

namespace ombrel {

// The colours seen by a census, shared by its threads. All clear between censuses once
// prepare_seen_colours has run; cleared only when the next census needs it, so that a process
// that analyses one image never pays for it, and fresh from the system, zero, the first time.
inline constexpr std::size_t SEEN_COLOURS_BYTES = COLOUR_COUNT / 8;
inline constexpr std::size_t SEEN_COLOURS_WORDS = COLOUR_COUNT / 64;
struct SeenColours {
  struct Release {
    void operator()(std::uint64_t* p) const { release_zeroed_large(p, SEEN_COLOURS_BYTES); }
  };
  std::unique_ptr<std::uint64_t[], Release> words;  // COLOUR_COUNT / 64
  bool dirty = false;
};

// Allocates the bitmap or clears what the last census left. Throws std::bad_alloc when it
// cannot be allocated.
void prepare_seen_colours(SeenColours& seen);

// One thread's counts of the samples it has seen.
struct StreamedCounts {
  std::int64_t samples = 0;
  std::int64_t in_map = 0;
  std::uint32_t distinct = 0;               // colours this thread marked first in its bitmap
  std::vector<std::uint32_t> group_counts;  // CENSUS_GROUPS
};

void clear_streamed_counts(StreamedCounts& counts);

// Counts the n sampled colours of one row. SHARED when other threads mark `seen` at the same
// time: the marks are then atomic, and each colour is counted by the one thread whose mark
// set its bit. Reachability BY_ROUND_TRIP (count_reachable, for a model with its unstable
// colours), else from the map.
template <bool SHARED>
void count_samples(const std::uint32_t* colours, std::size_t n, const ColourModel& model,
                   bool by_round_trip, std::uint64_t* seen, StreamedCounts& counts);

// The groups that may hold a frequent colour, and a counter for every colour in them.
struct FrequentGroups {
  static constexpr std::uint8_t NONE = 0xFF;
  std::vector<std::uint8_t> slot;     // per group: its place among the candidates, or NONE
  std::vector<std::uint32_t> groups;  // the candidate groups, in ascending order
};

// The groups whose samples reach `threshold` (frequent_threshold of the total, above 0),
// from the group counts of all threads. Sets `slot` for all CENSUS_GROUPS groups.
void find_frequent_groups(const std::vector<const StreamedCounts*>& threads, std::int64_t threshold,
                          FrequentGroups& frequent);

// Adds the n sampled colours that lie in a candidate group to `counters`
// (CENSUS_GROUP_SIZE per candidate, in the order of `groups`).
void count_candidate_samples(const std::uint32_t* colours, std::size_t n,
                             const FrequentGroups& frequent, std::uint32_t* counters);

// The colours seen in any of `bitmaps` among words [first_word, end_word): the distinct colours
// of a census whose threads marked bitmaps of their own.
std::uint32_t count_seen_colours(const std::vector<const std::uint64_t*>& bitmaps,
                                 std::size_t first_word, std::size_t end_word);

// The distinct colours the threads marked first, when they all marked one bitmap.
std::uint32_t first_marks(const std::vector<const StreamedCounts*>& threads);

// The tally of the census: the totals of all threads and its `distinct` colours, less the
// frequent colours among the candidates' counters (summed over threads into `counters`; null
// when there are no candidates).
CensusTally streamed_tally(const std::vector<const StreamedCounts*>& threads,
                           std::uint32_t distinct, const FrequentGroups& frequent,
                           const std::uint32_t* counters, const ColourModel& model);

}  // namespace ombrel
