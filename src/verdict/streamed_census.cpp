// Counting the census's samples as they are taken, without keeping them.
#include "verdict/streamed_census.hpp"

#include <atomic>
#include <cstring>
#include <new>

namespace ombrel {

namespace {

// Samples ahead whose words of the map and of the seen colours are fetched: about the misses
// a core keeps in flight.
constexpr std::size_t PREFETCH_AHEAD = 16;

}  // namespace

void prepare_seen_colours(SeenColours& seen) {
  if (!seen.words) {
    seen.words.reset(static_cast<std::uint64_t*>(allocate_zeroed_large(SEEN_COLOURS_BYTES)));
    if (!seen.words) throw std::bad_alloc();
  } else if (seen.dirty) {
    std::memset(seen.words.get(), 0, SEEN_COLOURS_BYTES);
  }
  seen.dirty = true;  // for the census about to run
}

void clear_streamed_counts(StreamedCounts& counts) {
  counts.samples = 0;
  counts.in_map = 0;
  counts.distinct = 0;
  counts.group_counts.assign(CENSUS_GROUPS, 0);
}

template <bool SHARED>
void count_samples(const std::uint32_t* colours, std::size_t n, const ColourModel& model,
                   bool by_round_trip, std::uint64_t* seen, StreamedCounts& counts) {
  by_round_trip = by_round_trip && model.unstable != nullptr;
  const std::uint64_t* map = model.map.bits.data();
  std::uint32_t* groups = counts.group_counts.data();
  std::int64_t in_map =
      by_round_trip ? static_cast<std::int64_t>(count_reachable(colours, n, model)) : 0;
  std::uint32_t distinct = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = colours[i];
    if (PREFETCH_AHEAD > 0 && i + PREFETCH_AHEAD < n) {
      const std::uint32_t ahead = colours[i + PREFETCH_AHEAD];
      if (!by_round_trip) __builtin_prefetch(&map[ahead >> 6]);
      __builtin_prefetch(&seen[ahead >> 6], 1);
    }
    const std::uint64_t bit = std::uint64_t{1} << (c & 63u);
    ++groups[c >> CENSUS_LOW_BITS];
    if (!by_round_trip) in_map += static_cast<std::int64_t>((map[c >> 6] >> (c & 63u)) & 1u);
    if constexpr (SHARED) {
      // Most colours of a photo recur: the word is written only for a new colour, so that the
      // threads' caches share its line while it does not change.
      std::atomic_ref<std::uint64_t> word(seen[c >> 6]);
      if ((word.load(std::memory_order_relaxed) & bit) == 0) {
        const std::uint64_t before = word.fetch_or(bit, std::memory_order_relaxed);
        distinct += (before & bit) == 0 ? 1u : 0u;
      }
    } else {
      // Without a branch: whether a colour is new follows no pattern a predictor could learn.
      const std::uint64_t word = seen[c >> 6];
      seen[c >> 6] = word | bit;
      distinct += (word & bit) == 0 ? 1u : 0u;
    }
  }
  counts.samples += static_cast<std::int64_t>(n);
  counts.in_map += in_map;
  counts.distinct += distinct;
}

template void count_samples<false>(const std::uint32_t*, std::size_t, const ColourModel&, bool,
                                   std::uint64_t*, StreamedCounts&);
template void count_samples<true>(const std::uint32_t*, std::size_t, const ColourModel&, bool,
                                  std::uint64_t*, StreamedCounts&);

void find_frequent_groups(const std::vector<const StreamedCounts*>& threads, std::int64_t threshold,
                          FrequentGroups& frequent) {
  frequent.slot.assign(CENSUS_GROUPS, FrequentGroups::NONE);
  frequent.groups.clear();
  if (threshold <= 0) return;
  for (std::uint32_t g = 0; g < CENSUS_GROUPS; ++g) {
    std::int64_t n = 0;
    for (const StreamedCounts* t : threads) n += t->group_counts[g];
    if (n < threshold) continue;
    // Each candidate holds 1/32 of the samples or more, whose total is at least 32: at most
    // 63 of them, so a slot fits below NONE.
    frequent.slot[g] = static_cast<std::uint8_t>(frequent.groups.size());
    frequent.groups.push_back(g);
  }
}

void count_candidate_samples(const std::uint32_t* colours, std::size_t n,
                             const FrequentGroups& frequent, std::uint32_t* counters) {
  const std::uint8_t* slot = frequent.slot.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = colours[i];
    const std::uint8_t s = slot[c >> CENSUS_LOW_BITS];
    if (s == FrequentGroups::NONE) continue;
    ++counters[std::size_t{s} * CENSUS_GROUP_SIZE + (c & CENSUS_LOW_MASK)];
  }
}

// A fixed walk over 2 MiB per bitmap with no branch that depends on the input: left out of a
// fuzzing build's coverage, whose check of every loop step would make it most of each run.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
std::uint32_t
count_seen_colours(const std::vector<const std::uint64_t*>& bitmaps, std::size_t first_word,
                   std::size_t end_word) {
  // Eight words at a time: a loop step per word would cost more than its word.
  constexpr std::size_t STEP = 8;
  std::uint32_t n = 0;
  std::size_t w = first_word;
  for (; w + STEP <= end_word; w += STEP) {
    std::uint64_t any[STEP] = {};
    for (const std::uint64_t* b : bitmaps) {
      for (std::size_t j = 0; j < STEP; ++j) any[j] |= b[w + j];
    }
    for (std::size_t j = 0; j < STEP; ++j) {
      n += static_cast<std::uint32_t>(__builtin_popcountll(any[j]));
    }
  }
  for (; w < end_word; ++w) {
    std::uint64_t any = 0;
    for (const std::uint64_t* b : bitmaps) any |= b[w];
    n += static_cast<std::uint32_t>(__builtin_popcountll(any));
  }
  return n;
}

std::uint32_t first_marks(const std::vector<const StreamedCounts*>& threads) {
  std::uint32_t n = 0;
  for (const StreamedCounts* c : threads) n += c->distinct;
  return n;
}

CensusTally streamed_tally(const std::vector<const StreamedCounts*>& threads,
                           std::uint32_t distinct, const FrequentGroups& frequent,
                           const std::uint32_t* counters, const ColourModel& model) {
  CensusTally t;
  for (const StreamedCounts* c : threads) {
    t.sample_count += c->samples;
    t.in_map_count += c->in_map;
  }
  t.distinct_colours = distinct;
  // The frequent threshold is of all samples, before any removal.
  const std::int64_t threshold = frequent_threshold(t.sample_count);
  for (std::size_t s = 0; s < frequent.groups.size(); ++s) {
    const std::uint32_t high = frequent.groups[s] << CENSUS_LOW_BITS;
    const std::uint32_t* group = counters + s * CENSUS_GROUP_SIZE;
    for (std::uint32_t low = 0; low < CENSUS_GROUP_SIZE; ++low) {
      const std::uint32_t n = group[low];
      if (n == 0 || n < threshold) continue;
      t.sample_count -= n;
      if (is_reachable(model, high | low)) t.in_map_count -= n;
      --t.distinct_colours;
    }
  }
  return t;
}

}  // namespace ombrel
