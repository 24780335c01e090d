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

// The reachable colours that their own round trip changes. Every other colour is reachable
// exactly when the round trip keeps it, which a few multiplications tell: a census then reads
// these small tables instead of the 2 MiB map, whose pages a run would otherwise have to map
// (about 175 microseconds for all of them here, most of a small image's census).
inline constexpr std::size_t UNSTABLE_CAPACITY = 8192;
inline constexpr std::size_t UNSTABLE_WORDS = COLOUR_COUNT / 64 / 32;
struct UnstableColours {
  std::array<std::uint32_t, UNSTABLE_WORDS> words{};       // bit w: map word w holds one
  std::array<std::uint32_t, UNSTABLE_CAPACITY> colours{};  // the first `count`, ascending
  std::uint32_t count = 0;
};

// Whether the round trip returns colour c unchanged.
constexpr bool round_trip_keeps(const YccTables& t, std::uint32_t c) {
  const Rgb in{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
               static_cast<std::uint8_t>(c)};
  const Rgb out = ycc_to_rgb(t, rgb_to_ycc(t, in));
  return colour_index(out.r, out.g, out.b) == c;
}

// The colours of `map` that the round trip does not keep. Returns false when there are more
// than UNSTABLE_CAPACITY of them.
bool find_unstable_colours(const YccTables& t, const RoundTripMap& map, UnstableColours& out);

// The map and its count, shared read-only by every run in the process; with the unstable
// colours where they were found (the compiled-in model), else reachability comes from the map.
struct ColourModel {
  RoundTripMap map;
  std::int32_t reachable_count = 0;
  const UnstableColours* unstable = nullptr;
};

// Whether the map word of colour c holds an unstable colour: true for 6482 of the 262144.
inline bool may_be_unstable(const UnstableColours& u, std::uint32_t c) {
  return ((u.words[c >> 11] >> ((c >> 6) & 31u)) & 1u) != 0;
}

// Whether colour c is in `u`.
bool is_unstable_colour(const UnstableColours& u, std::uint32_t c);

inline bool is_reachable(const ColourModel& m, std::uint32_t colour) {
  if (m.unstable == nullptr) return is_reachable(m.map, colour);
  return round_trip_keeps(YCC_TABLES, colour) || is_unstable_colour(*m.unstable, colour);
}

// The same by the round trip when `by_round_trip`, else from the map alone: the map is the
// cheaper once a process has its pages.
inline bool is_reachable(const ColourModel& m, std::uint32_t colour, bool by_round_trip) {
  return by_round_trip ? is_reachable(m, colour) : is_reachable(m.map, colour);
}

// The number of colours[0 .. n) that are reachable: by the round trip in vector instructions
// and the unstable colours where the model has them, else by the map.
std::size_t count_reachable(const std::uint32_t* colours, std::size_t n, const ColourModel& m);

// The model compiled into the program: make_round_trip_table runs build_round_trip_map and
// find_unstable_colours at build time and writes them as a source file, so a run pays nothing
// for them but the pages that its census reads. Constant, and safe to share between threads.
const ColourModel& colour_model();

// The model computed now with build_round_trip_map, over all 2^24 colours (tens of
// milliseconds), without unstable colours: what the compiled-in table is made from, and the
// straightforward build's map.
std::unique_ptr<const ColourModel> build_colour_model();

// Defined in the source file that make_round_trip_table generates.
extern const ColourModel BUILT_IN_COLOUR_MODEL;
extern const UnstableColours BUILT_IN_UNSTABLE_COLOURS;

}  // namespace ombrel
