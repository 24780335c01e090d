// Removes the extremes of each profile before its phase means are measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/types.hpp"

namespace ombrel {

// Entries trimmed at each end of a profile of length n: about 7.8 %.
constexpr std::size_t trim_count(std::size_t n) {
  return (5 * n) >> 6;
}

// The slot list of one selection and the heap that finds its displaced slot.
struct TrimSlots {
  std::vector<std::uint32_t> index;  // profile index held by each slot
  std::vector<std::uint64_t> heap;   // (value, slot) keys of the slots
};

// Marks EXCLUDED the k largest (resp. smallest) of entries 1..n-1, ties chosen as the slot
// list decides: the list starts with indices 1..k; an entry strictly beyond the list's
// running extreme takes the lowest slot holding that extreme.
void select_largest(std::span<std::uint32_t> profile, std::size_t k, TrimSlots& slots);
void select_smallest(std::span<std::uint32_t> profile, std::size_t k, TrimSlots& slots);

// Trims one profile by the k of its length, largest before smallest: the entries the largest
// selection marks hold EXCLUDED, the greatest value, so the smallest selection never takes
// them. Profiles are trimmed independently of each other.
void trim_profile(std::span<std::uint32_t> profile, TrimSlots& slots);

// Trims all six profiles.
void trim_profiles(DifferenceProfiles& profiles, TrimSlots& slots);

}  // namespace ombrel
