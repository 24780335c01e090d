// The set of RGB colours that the fixed-point RGB -> YCbCr -> RGB round trip can produce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "colour/ycc.hpp"

namespace ombrel {

inline constexpr std::size_t COLOUR_COUNT = std::size_t{1} << 24;
// Non-grey colours among all 2^24: every grey (v, v, v) is excluded from the census.
inline constexpr std::uint32_t NON_GREY_COLOURS = (1u << 24) - 256u;

constexpr std::uint32_t colour_index(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}

// One bit per colour index (R << 16) | (G << 8) | B, set where the colour is reachable:
// 2 MiB where a byte per colour would take 16.
struct RoundTripMap {
  std::array<std::uint64_t, COLOUR_COUNT / 64> bits{};
};

inline bool is_reachable(const RoundTripMap& map, std::uint32_t colour) {
  return ((map.bits[colour >> 6] >> (colour & 63u)) & 1u) != 0;
}

// Marks in `map` (which must be all clear) every colour that the round trip of some colour
// lands on, and returns the number of reachable colours less the 256 greys.
std::int32_t build_round_trip_map(const YccTables& t, RoundTripMap& map);

// The map and its count, shared read-only by every run in the process.
struct ColourModel {
  RoundTripMap map;
  std::int32_t reachable_count = 0;
};

// The model compiled into the program: make_round_trip_table runs build_round_trip_map at
// build time and writes it as a source file, so a run pays nothing for it but the pages of the
// map that its census reads. Constant, and safe to share between threads.
const ColourModel& colour_model();

// The model computed now with build_round_trip_map, over all 2^24 colours (tens of
// milliseconds): what the compiled-in table is made from, and the straightforward build's map.
std::unique_ptr<const ColourModel> build_colour_model();

// Defined in the source file that make_round_trip_table generates.
extern const ColourModel BUILT_IN_COLOUR_MODEL;

}  // namespace ombrel
