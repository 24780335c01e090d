// Trimming of profile extremes with the slot-list tie rules.
//
// The slot list displaces, on each entry that beats it, the lowest slot holding the list's
// running extreme. A heap keyed by (value, slot) has exactly that slot on top, so it makes
// the same choice, ties included, in O(n log k) instead of a rescan of k slots per entry.
#include "grid/trimming.hpp"

#include <algorithm>
#include <functional>

namespace ombrel {

namespace {

constexpr std::uint64_t key(std::uint32_t value, std::uint32_t tie) {
  return (std::uint64_t{value} << 32) | tie;
}
constexpr std::uint32_t key_value(std::uint64_t k) {
  return static_cast<std::uint32_t>(k >> 32);
}
constexpr std::uint32_t key_tie(std::uint64_t k) {
  return static_cast<std::uint32_t>(k);
}

// For the largest selection the top is the smallest (value, slot): a min-heap on the key.
// For the smallest selection the top is the largest value at the lowest slot: a max-heap
// on (value, ~slot).
template <bool LARGEST>
void select(std::span<std::uint32_t> p, std::size_t k, TrimSlots& s) {
  const std::size_t n = p.size();
  if (k == 0 || k >= n) return;  // the fill takes indices 1..k
  s.index.resize(k);
  s.heap.resize(k);
  const auto tie_of = [](std::size_t slot) {
    const auto t = static_cast<std::uint32_t>(slot);
    return LARGEST ? t : ~t;
  };
  using Order = std::conditional_t<LARGEST, std::greater<>, std::less<>>;
  for (std::size_t j = 0; j < k; ++j) {
    s.index[j] = static_cast<std::uint32_t>(j + 1);
    s.heap[j] = key(p[j + 1], tie_of(j));
  }
  std::make_heap(s.heap.begin(), s.heap.end(), Order{});
  for (std::size_t i = k + 1; i < n; ++i) {
    const std::uint32_t v = p[i];
    const std::uint32_t extreme = key_value(s.heap.front());
    if (LARGEST ? v <= extreme : v >= extreme) continue;  // an equal entry never enters
    const std::uint32_t tie = key_tie(s.heap.front());
    const std::uint32_t slot = LARGEST ? tie : ~tie;
    s.index[slot] = static_cast<std::uint32_t>(i);
    std::pop_heap(s.heap.begin(), s.heap.end(), Order{});
    s.heap.back() = key(v, tie);
    std::push_heap(s.heap.begin(), s.heap.end(), Order{});
  }
  for (std::size_t j = 0; j < k; ++j) p[s.index[j]] = EXCLUDED;
}

}  // namespace

void select_largest(std::span<std::uint32_t> profile, std::size_t k, TrimSlots& slots) {
  select<true>(profile, k, slots);
}

void select_smallest(std::span<std::uint32_t> profile, std::size_t k, TrimSlots& slots) {
  select<false>(profile, k, slots);
}

void trim_profile(std::span<std::uint32_t> profile, TrimSlots& slots) {
  select_largest(profile, trim_count(profile.size()), slots);
  select_smallest(profile, trim_count(profile.size()), slots);
}

void trim_profiles(DifferenceProfiles& profiles, TrimSlots& slots) {
  for (auto* direction : {&profiles.column, &profiles.row}) {
    for (auto& p : *direction) trim_profile(p, slots);
  }
}

}  // namespace ombrel
