// Builds the round-trip colour map over all 2^24 colours.
#include "colour/round_trip_map.hpp"

#include <memory>

namespace ombrel {

std::int32_t build_round_trip_map(const YccTables& t, RoundTripMap& map) {
  std::int32_t reached = 0;
  for (std::size_t r = 0; r < 256; ++r) {
    for (std::size_t g = 0; g < 256; ++g) {
      // The R and G terms of the three forward sums, once per (R, G) pair.
      const std::int32_t y_rg = t.r_to_y[r] + t.g_to_y[g];
      const std::int32_t cb_rg = t.r_to_cb[r] + t.g_to_cb[g];
      const std::int32_t cr_rg = t.b_to_cb[r] + t.g_to_cr[g];
      for (std::size_t b = 0; b < 256; ++b) {
        const std::int32_t y = ((y_rg + t.b_to_y[b]) >> SCALE_BITS) + 128;
        const auto cb = static_cast<std::size_t>((cb_rg + t.b_to_cb[b]) >> SCALE_BITS);
        const auto cr = static_cast<std::size_t>((cr_rg + t.b_to_cr[b]) >> SCALE_BITS);
        // A forward triple's unclamped inverse lies in -1..256: indices 127..384.
        const auto r2 =
            static_cast<std::uint32_t>(t.range_limit[static_cast<std::size_t>(y + t.cr_to_r[cr])]);
        const auto g2 = static_cast<std::uint32_t>(t.range_limit[static_cast<std::size_t>(
            y + ((t.cb_to_g[cb] + t.cr_to_g[cr]) >> SCALE_BITS))]);
        const auto b2 =
            static_cast<std::uint32_t>(t.range_limit[static_cast<std::size_t>(y + t.cb_to_b[cb])]);
        const std::uint32_t c = colour_index(r2, g2, b2);
        std::uint64_t& word = map.bits[c >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (c & 63u);
        reached += (word & bit) == 0 ? 1 : 0;
        word |= bit;
      }
    }
  }
  return reached - 256;
}

std::unique_ptr<const ColourModel> build_colour_model() {
  auto m = std::make_unique<ColourModel>();
  m->reachable_count = build_round_trip_map(YCC_TABLES, m->map);
  return m;
}

}  // namespace ombrel
