// Block-interior colour census.
#include "verdict/colour_census.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace ombrel {

namespace {

constexpr std::uint32_t LOW_MASK = CENSUS_GROUP_SIZE - 1;

// Chunk blocks double from 16 KiB to 1 MiB, each aligned for the largest chunk: a small
// image touches a few pages, a large one allocates a block per MiB of samples. No block is
// advised for huge pages, which would make each thread's last block resident whole.
constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t{16} << 10;
constexpr std::size_t LARGEST_BLOCK_BYTES = std::size_t{1} << 20;
// From this many pixels in one thread's share on, its census takes the large chunks: about
// 250 samples per group, so that the half-empty last chunk of each group wastes little.
constexpr std::int64_t LARGE_CHUNK_PIXELS = std::int64_t{1} << 22;

// A group's counters are read back by a scan of its whole table, which costs about as much as
// visiting this many samples once more; a smaller group's samples are copied aside as they are
// counted and read back from there.
constexpr std::size_t TABLE_SCAN_MIN_SAMPLES = 1024;

std::uint8_t* chunk_start(const std::uint16_t* sample, std::size_t chunk_bytes) {
  return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(sample) &
                                         ~std::uintptr_t{chunk_bytes - 1});
}

std::uint16_t* chunk_samples(std::uint8_t* chunk) {
  return reinterpret_cast<std::uint16_t*>(chunk + CHUNK_LINK_BYTES);
}

std::uint8_t* previous_chunk(const std::uint8_t* chunk) {
  std::uint8_t* previous = nullptr;
  std::memcpy(&previous, chunk, sizeof(previous));
  return previous;
}

bool at_chunk_end(const std::uint16_t* tail, std::size_t chunk_bytes) {
  return (reinterpret_cast<std::uintptr_t>(tail) & (chunk_bytes - 1)) == 0;
}

void add_block(SampleBuckets& b) {
  const std::size_t previous = b.block_bytes.empty() ? 0 : b.block_bytes.back();
  const std::size_t bytes =
      previous == 0 ? FIRST_BLOCK_BYTES : std::min(2 * previous, LARGEST_BLOCK_BYTES);
  void* p = std::aligned_alloc(LARGE_CHUNK_BYTES, bytes);
  if (p == nullptr) throw std::bad_alloc();
  b.blocks.reserve(b.blocks.size() + 1);
  b.block_bytes.reserve(b.block_bytes.size() + 1);
  b.blocks.emplace_back(static_cast<std::uint8_t*>(p));
  b.block_bytes.push_back(bytes);
}

// A new chunk for the group whose samples end at `tail` (null for a group not seen yet).
[[gnu::noinline]] std::uint16_t* start_chunk(SampleBuckets& b, std::uint16_t* tail) {
  while (b.block < b.blocks.size() && b.next_byte + b.chunk_bytes > b.block_bytes[b.block]) {
    ++b.block;
    b.next_byte = 0;
  }
  if (b.block == b.blocks.size()) add_block(b);
  std::uint8_t* chunk = b.blocks[b.block].get() + b.next_byte;
  b.next_byte += b.chunk_bytes;
  std::uint8_t* previous = tail == nullptr ? nullptr : chunk_start(tail - 1, b.chunk_bytes);
  std::memcpy(chunk, &previous, sizeof(previous));
  return chunk_samples(chunk);
}

// Calls visit(low bits) for every sample of the group whose samples end at `tail`, from the
// last chunk back to the first; the chunk before is fetched while one is read.
template <typename Visit>
void for_each_in_group(const std::uint16_t* tail, std::size_t chunk_bytes, Visit&& visit) {
  if (tail == nullptr) return;
  std::uint8_t* chunk = chunk_start(tail - 1, chunk_bytes);
  const std::uint16_t* end = tail;
  const std::size_t capacity = (chunk_bytes - CHUNK_LINK_BYTES) / 2;
  for (;;) {
    std::uint8_t* previous = previous_chunk(chunk);
    for (std::size_t line = 0; line < chunk_bytes; line += SMALL_CHUNK_BYTES) {
      __builtin_prefetch(previous + line);  // a prefetch never faults, not even at null
    }
    for (const std::uint16_t* p = chunk_samples(chunk); p != end; ++p) visit(*p);
    if (previous == nullptr) break;
    chunk = previous;
    end = chunk_samples(chunk) + capacity;
  }
}

// Adds one colour seen n times, unless it is frequent; frequent_threshold 0 removes nothing.
inline void tally_colour(CensusTally& t, std::uint32_t colour, std::uint32_t n,
                         std::int64_t threshold, const ColourModel& model) {
  if (threshold > 0 && n >= threshold) return;
  ++t.distinct_colours;
  t.sample_count += n;
  if (is_reachable(model.map, colour)) t.in_map_count += n;
}

// The interior phases 2..5 of BLOCK_INTERIOR, as a first phase and a count.
constexpr std::int32_t INTERIOR_FIRST_PHASE = 2;
constexpr std::int32_t INTERIOR_PHASES = 4;
static_assert(BLOCK_INTERIOR[1] == 0 && BLOCK_INTERIOR[2] == 1 && BLOCK_INTERIOR[5] == 1 &&
              BLOCK_INTERIOR[6] == 0);

// Calls visit(colour index) for every examined non-grey pixel, rows top to bottom, each row
// left to right: the census's definition, kept as the straightforward form. Skipped rows cost
// nothing per pixel, and in a sampled row only the four interior columns of each block are
// visited.
template <typename Visit>
void for_each_sample(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                     Visit&& visit) {
  const std::int32_t width = rgb.width;
  // The first interior column at or before column 0: its phase (x - shift_x) & 7 is 2.
  const std::int32_t first_block = ((shift_x + INTERIOR_FIRST_PHASE) & 7) - PHASES;
  for (std::int32_t y = 0; y < rgb.height; ++y) {
    if (!is_block_interior(y, shift_y)) continue;
    const std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(y) * rgb.stride;
    for (std::int32_t block = first_block; block < width; block += PHASES) {
      const std::int32_t begin = block < 0 ? 0 : block;
      const std::int32_t end = block + INTERIOR_PHASES < width ? block + INTERIOR_PHASES : width;
      for (std::int32_t x = begin; x < end; ++x) {
        const std::uint8_t* px = row + 3 * static_cast<std::size_t>(x);
        if (px[0] == px[1] && px[1] == px[2]) continue;  // greys are reachable by any transform
        visit(colour_index(px[0], px[1], px[2]));
      }
    }
  }
}

}  // namespace

std::size_t census_chunk_bytes(std::int64_t pixels) {
  return pixels >= LARGE_CHUNK_PIXELS ? LARGE_CHUNK_BYTES : SMALL_CHUNK_BYTES;
}

void clear_sample_buckets(SampleBuckets& buckets, std::size_t chunk_bytes) {
  buckets.tails.assign(CENSUS_GROUPS, nullptr);
  buckets.chunk_bytes = chunk_bytes;
  buckets.block = 0;
  buckets.next_byte = 0;
  buckets.samples = 0;
}

void add_row_samples(SampleBuckets& buckets, const std::uint32_t* colours, std::size_t n) {
  std::uint16_t** tails = buckets.tails.data();
  const std::size_t chunk_bytes = buckets.chunk_bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = colours[i];
    std::uint16_t* tail = tails[c >> CENSUS_LOW_BITS];
    if (at_chunk_end(tail, chunk_bytes)) tail = start_chunk(buckets, tail);
    *tail = static_cast<std::uint16_t>(c & LOW_MASK);
    tails[c >> CENSUS_LOW_BITS] = tail + 1;
  }
  buckets.samples += static_cast<std::int64_t>(n);
}

CensusTally tally_census_groups(std::span<const SampleBuckets* const> buckets,
                                std::size_t first_group, std::size_t end_group,
                                std::int64_t threshold, const ColourModel& model,
                                std::uint32_t* counts) {
  // Each group is counted in the small table, then read and cleared, so that the table is
  // zero again for the next group: at its own samples when they are few, by a scan of the
  // whole table when they are many. The order in which colours are visited does not change
  // the result.
  CensusTally t;
  std::uint16_t aside[TABLE_SCAN_MIN_SAMPLES];
  for (std::size_t g = first_group; g < end_group; ++g) {
    bool seen = false;
    for (const SampleBuckets* b : buckets) seen = seen || b->tails[g] != nullptr;
    if (!seen) continue;
    // The group's 4096 bits of the map, fetched while its samples are counted.
    const auto* map_bits =
        reinterpret_cast<const std::uint8_t*>(&model.map.bits[(g << CENSUS_LOW_BITS) / 64]);
    for (std::size_t line = 0; line < CENSUS_GROUP_SIZE / 8; line += SMALL_CHUNK_BYTES) {
      __builtin_prefetch(map_bits + line);
    }
    std::size_t in_group = 0;
    for (const SampleBuckets* b : buckets) {
      for_each_in_group(b->tails[g], b->chunk_bytes, [&](std::uint16_t low) {
        ++counts[low];
        if (in_group < TABLE_SCAN_MIN_SAMPLES) aside[in_group] = low;
        ++in_group;
      });
    }
    const auto high = static_cast<std::uint32_t>(g << CENSUS_LOW_BITS);
    const auto tally_counter = [&](std::uint32_t low) {
      const std::uint32_t n = counts[low];
      if (n == 0) return;  // not seen, or already tallied
      counts[low] = 0;
      tally_colour(t, high | low, n, threshold, model);
    };
    if (in_group >= TABLE_SCAN_MIN_SAMPLES) {
      for (std::uint32_t low = 0; low < CENSUS_GROUP_SIZE; ++low) tally_counter(low);
    } else {
      for (std::size_t i = 0; i < in_group; ++i) tally_counter(aside[i]);
    }
  }
  return t;
}

void add_tally(CensusTally& sum, const CensusTally& part) {
  sum.sample_count += part.sample_count;
  sum.in_map_count += part.in_map_count;
  sum.distinct_colours += part.distinct_colours;
}

ColourEvidence census_evidence(const CensusTally& t, const ColourModel& model) {
  if (t.sample_count == 0) return {};
  ColourEvidence e;
  e.colour_ratio =
      (static_cast<double>(t.in_map_count) * NON_GREY_COLOURS) /
      (static_cast<double>(model.reachable_count) * static_cast<double>(t.sample_count));
  e.distinct_colours = t.distinct_colours;
  return e;
}

ColourEvidence take_colour_census(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                                  const ColourModel& model, ColourCensus& census) {
  if (rgb.height < 1 || rgb.width < 1) return {};
  const auto width = static_cast<std::size_t>(rgb.width);
  clear_sample_buckets(census.buckets, census_chunk_bytes(std::int64_t{rgb.width} * rgb.height));
  census.row_samples.resize(width + CENSUS_ROW_SLACK);
  for (std::int32_t y = 0; y < rgb.height; ++y) {
    if (!is_block_interior(y, shift_y)) continue;
    const std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(y) * rgb.stride;
    const std::size_t n = collect_row_samples(row, width, shift_x, census.row_samples.data());
    add_row_samples(census.buckets, census.row_samples.data(), n);
  }
  census.group_counts.resize(CENSUS_GROUP_SIZE);
  const SampleBuckets* all[] = {&census.buckets};
  const CensusTally t =
      tally_census_groups(all, 0, CENSUS_GROUPS, frequent_threshold(census.buckets.samples), model,
                          census.group_counts.data());
  return census_evidence(t, model);
}

ColourEvidence take_colour_census_by_full_walk(const ImageView& rgb, std::int32_t shift_x,
                                               std::int32_t shift_y, const ColourModel& model,
                                               ColourCensus& census) {
  if (rgb.height < 1 || rgb.width < 1) return {};
  if (!census.counters) {
    census.counters.reset(
        static_cast<std::uint32_t*>(std::calloc(COLOUR_COUNT, sizeof(std::uint32_t))));
    if (!census.counters) throw std::bad_alloc();
  }
  std::uint32_t* counters = census.counters.get();
  CensusTally t;
  for_each_sample(rgb, shift_x, shift_y, [&](std::uint32_t c) {
    ++t.sample_count;
    if (is_reachable(model.map, c)) ++t.in_map_count;
    if (counters[c]++ == 0) ++t.distinct_colours;
  });
  const std::int64_t threshold = frequent_threshold(t.sample_count);
  if (threshold > 0) {
    // Every counter, in ascending colour index; one never seen holds 0 and stays. The
    // counters are cleared where they were written, so the next census starts from zero.
    for (std::uint32_t c = 0; c < COLOUR_COUNT; ++c) {
      const std::uint32_t n = counters[c];
      if (n == 0) continue;
      counters[c] = 0;
      if (n < threshold) continue;
      --t.distinct_colours;
      t.sample_count -= n;
      if (is_reachable(model.map, c)) t.in_map_count -= n;
    }
  } else {
    for_each_sample(rgb, shift_x, shift_y, [&](std::uint32_t c) { counters[c] = 0; });
  }
  return census_evidence(t, model);
}

}  // namespace ombrel
