// Block-interior colour census.
#include "verdict/colour_census.hpp"

#include <algorithm>
#include <new>

namespace ombrel {

namespace {

// A colour that supplies 1 / 2^5 of the sample or more is a flat area, not evidence.
constexpr int FREQUENT_SHIFT = 5;

constexpr bool is_interior(std::int32_t position, std::int32_t shift) {
  // Two's-complement low bits: (0 - 3) & 7 is 5, so positions before the shift have phases too.
  return BLOCK_INTERIOR[static_cast<std::size_t>((position - shift) & 7)] != 0;
}

std::size_t interior_positions(std::int32_t n, std::int32_t shift) {
  std::size_t count = 0;
  for (std::int32_t i = 0; i < n; ++i) count += is_interior(i, shift) ? 1u : 0u;
  return count;
}

}  // namespace

ColourEvidence take_colour_census(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                                  const ColourModel& model, ColourCensus& census) {
  if (rgb.height < 1 || rgb.width < 1) return {};
  if (!census.counters) {
    census.counters.reset(static_cast<std::uint32_t*>(std::calloc(COLOUR_COUNT, sizeof(std::uint32_t))));
    if (!census.counters) throw std::bad_alloc();
  }
  const std::size_t examined =
      interior_positions(rgb.width, shift_x) * interior_positions(rgb.height, shift_y);
  census.seen.clear();
  census.seen.reserve(std::min(examined, COLOUR_COUNT));
  std::uint32_t* counters = census.counters.get();

  // Counts stay below 2^31: at most half the rows and half the columns are examined.
  std::int64_t sample_count = 0;
  std::int64_t in_map_count = 0;
  for (std::int32_t y = 0; y < rgb.height; ++y) {
    if (!is_interior(y, shift_y)) continue;
    const std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(y) * rgb.stride;
    for (std::int32_t x = 0; x < rgb.width; ++x) {
      if (!is_interior(x, shift_x)) continue;
      const std::uint8_t* px = row + 3 * static_cast<std::size_t>(x);
      if (px[0] == px[1] && px[1] == px[2]) continue;  // greys are reachable by any transform
      const std::uint32_t c = colour_index(px[0], px[1], px[2]);
      ++sample_count;
      in_map_count += is_reachable(model.map, c) ? 1 : 0;
      if (counters[c]++ == 0) census.seen.push_back(c);
    }
  }

  auto distinct = static_cast<std::uint32_t>(census.seen.size());
  const std::int64_t frequent_threshold = sample_count >> FREQUENT_SHIFT;
  if (frequent_threshold > 0) {
    for (const std::uint32_t c : census.seen) {
      const std::uint32_t n = counters[c];
      if (n < frequent_threshold) continue;
      --distinct;
      sample_count -= n;
      if (is_reachable(model.map, c)) in_map_count -= n;
    }
  }
  for (const std::uint32_t c : census.seen) counters[c] = 0;
  census.seen.clear();

  if (sample_count == 0) return {};
  ColourEvidence e;
  e.colour_ratio = (static_cast<double>(in_map_count) * NON_GREY_COLOURS) /
                   (static_cast<double>(model.reachable_count) * static_cast<double>(sample_count));
  e.distinct_colours = distinct;
  return e;
}

}  // namespace ombrel
