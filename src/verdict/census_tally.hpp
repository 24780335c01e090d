// The tally of a census: the counts of its colours, after the removal of frequent ones, and the
// count of one group of colours from wherever its samples are kept.
#pragma once

#include <cstddef>
#include <cstdint>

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
inline constexpr std::uint32_t CENSUS_LOW_MASK = CENSUS_GROUP_SIZE - 1;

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

// The share of the kept samples that is reachable against the share of all non-grey colours
// that is; the neutral evidence when nothing is kept.
ColourEvidence census_evidence(const CensusTally& tally, const ColourModel& model);

// Adds one colour seen n times, unless n is 0 (a colour not seen, or already tallied) or the
// colour is frequent; threshold 0 removes nothing. Without a branch: whether a colour is
// reachable, or kept, follows no pattern a predictor could learn.
inline void tally_colour(CensusTally& t, std::uint32_t n, bool reachable, std::int64_t threshold) {
  const auto keep = static_cast<std::uint32_t>(n != 0) &
                    static_cast<std::uint32_t>(threshold <= 0 || n < threshold);
  t.distinct_colours += keep;
  t.sample_count += keep * n;
  t.in_map_count += (keep & static_cast<std::uint32_t>(reachable)) * n;
}

// A group's counters are read back by a scan of its whole table, which costs about as much as
// visiting this many samples once more; a smaller group is read back at its own samples.
inline constexpr std::size_t TABLE_SCAN_MIN_SAMPLES = 1024;

// Tallies group g (reachability by the round trip or from the map), whose samples' low bits
// for_each_sample(visit) hands to visit in any order and can hand again (they lie together in
// memory): counted in `counts` (CENSUS_GROUP_SIZE zeros, left so), then read back colour by colour.
template <typename ForEachSample>
void tally_group(std::size_t g, ForEachSample&& for_each_sample, std::int64_t threshold,
                 const ColourModel& model, bool by_round_trip, std::uint32_t* counts,
                 CensusTally& t) {
  std::size_t in_group = 0;
  for_each_sample([&](std::uint16_t low) {
    ++counts[low];
    ++in_group;
  });
  if (in_group >= TABLE_SCAN_MIN_SAMPLES) {
    const auto* map_bits =
        reinterpret_cast<const std::uint8_t*>(&model.map.bits[(g << CENSUS_LOW_BITS) / 64]);
    for (std::size_t line = 0; line < CENSUS_GROUP_SIZE / 8; line += 64) {
      __builtin_prefetch(map_bits + line);
    }
  }
  const auto high = static_cast<std::uint32_t>(g << CENSUS_LOW_BITS);
  if (in_group >= TABLE_SCAN_MIN_SAMPLES) {
    // Every colour of the group: its bits of the map, fetched above, read in order.
    for (std::uint32_t low = 0; low < CENSUS_GROUP_SIZE; ++low) {
      const std::uint32_t n = counts[low];
      counts[low] = 0;
      tally_colour(t, n, is_reachable(model.map, high | low), threshold);
    }
  } else {
    // The group's own colours, each at its first sample (later ones find the counter 0), by
    // the round trip when asked, so that a process's first census maps no page of the map
    // that it would read a few bits of.
    for_each_sample([&](std::uint32_t low) {
      const std::uint32_t n = counts[low];
      if (n == 0) return;
      counts[low] = 0;
      tally_colour(t, n, is_reachable(model, high | low, by_round_trip), threshold);
    });
  }
}

}  // namespace ombrel
