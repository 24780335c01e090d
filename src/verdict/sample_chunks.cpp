// Chunked sample storage for the census of rows read once.
#include "verdict/sample_chunks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace ombrel {

namespace {

// Chunk blocks double from 16 KiB to 1 MiB, each aligned for the largest chunk: a small
// image touches a few pages, a large one allocates a block per MiB of samples. No block is
// advised for huge pages, which would make each thread's last block resident whole.
constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t{16} << 10;
constexpr std::size_t LARGEST_BLOCK_BYTES = std::size_t{1} << 20;
// From this many pixels in one thread's share on, its census takes the large chunks: about
// 250 samples per group, so that the half-empty last chunk of each group wastes little.
constexpr std::int64_t LARGE_CHUNK_PIXELS = std::int64_t{1} << 22;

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
    *tail = static_cast<std::uint16_t>(c & CENSUS_LOW_MASK);
    tails[c >> CENSUS_LOW_BITS] = tail + 1;
  }
  buckets.samples += static_cast<std::int64_t>(n);
}

CensusTally tally_census_groups(std::span<const SampleBuckets* const> buckets,
                                std::size_t first_group, std::size_t end_group,
                                std::int64_t threshold, const ColourModel& model,
                                std::uint32_t* counts) {
  CensusTally t;
  for (std::size_t g = first_group; g < end_group; ++g) {
    bool seen = false;
    for (const SampleBuckets* b : buckets) seen = seen || b->tails[g] != nullptr;
    if (!seen) continue;
    tally_group<false>(
        g,
        [&](auto&& visit) {
          for (const SampleBuckets* b : buckets)
            for_each_in_group(b->tails[g], b->chunk_bytes, visit);
        },
        threshold, model, counts, t);
  }
  return t;
}

}  // namespace ombrel
