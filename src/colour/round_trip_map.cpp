// Builds the round-trip colour map over all 2^24 colours.
#include "colour/round_trip_map.hpp"

#include <algorithm>
#include <memory>

namespace ombrel {

// Sends every RGB colour to YCbCr and back and marks where it lands in a bitmap of one bit per
// colour. find_unstable_colours then reads that finished bitmap to list the colours that are
// reached yet do not map to themselves, and is_unstable_colour searches the list.
std::int32_t build_round_trip_map(const YccTables& t, RoundTripMap& map) {
  std::int32_t reached = 0;
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::uint32_t g = 0; g < 256; ++g) {
      for (std::uint32_t b = 0; b < 256; ++b) {
        const Rgb in{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                     static_cast<std::uint8_t>(b)};
        const Rgb out = ycc_to_rgb(t, rgb_to_ycc(t, in));
        const std::uint32_t c = colour_index(out.r, out.g, out.b);
        // Colour 66051 is bit 3 of word 1032.
        std::uint64_t& word = map.bits[c >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (c & 63u);
        reached += (word & bit) == 0 ? 1 : 0;
        word |= bit;
      }
    }
  }
  return reached - 256;
}

bool find_unstable_colours(const YccTables& t, const RoundTripMap& map, UnstableColours& out) {
  out = UnstableColours{};
  for (std::uint32_t c = 0; c < COLOUR_COUNT; ++c) {
    if (!is_reachable(map, c) || round_trip_keeps(t, c)) continue;
    // Tested before the store, so a list filled exactly still succeeds; on false, out holds only a
    // partial list.
    if (out.count == UNSTABLE_CAPACITY) return false;
    out.colours[out.count++] = c;  // ascending, as c is
    // One bit stands for 64 neighbouring colours: 66051 sets bit 8 of word 32.
    out.words[c >> 11] |= 1u << ((c >> 6) & 31u);
  }
  return true;
}

bool is_unstable_colour(const UnstableColours& u, std::uint32_t c) {
  if (!may_be_unstable(u, c)) return false;
  const std::uint32_t* end = u.colours.data() + u.count;
  // A set bit may come from a neighbour, so the exact colour is searched for; this needs the
  // list's ascending order.
  return std::binary_search(u.colours.data(), end, c);
}

std::unique_ptr<const ColourModel> build_colour_model() {
  auto m = std::make_unique<ColourModel>();
  m->reachable_count = build_round_trip_map(YCC_TABLES, m->map);
  return m;
}

}  // namespace ombrel
