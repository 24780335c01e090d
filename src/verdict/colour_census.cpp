// Block-interior colour census.
#include "verdict/colour_census.hpp"

#include <new>

namespace ombrel {

namespace {

// A colour that supplies 1 / 2^5 of the sample or more is a flat area, not evidence.
constexpr int FREQUENT_SHIFT = 5;

constexpr std::uint32_t LOW_MASK = CENSUS_GROUP_SIZE - 1;

// The interior phases 2..5 of BLOCK_INTERIOR, as a first phase and a count.
constexpr std::int32_t INTERIOR_FIRST_PHASE = 2;
constexpr std::int32_t INTERIOR_PHASES = 4;
static_assert(BLOCK_INTERIOR[1] == 0 && BLOCK_INTERIOR[2] == 1 && BLOCK_INTERIOR[5] == 1 &&
              BLOCK_INTERIOR[6] == 0);

constexpr bool is_interior(std::int32_t position, std::int32_t shift) {
  // Two's-complement low bits: (0 - 3) & 7 is 5, so positions before the shift have phases too.
  return BLOCK_INTERIOR[static_cast<std::size_t>((position - shift) & 7)] != 0;
}

// Calls visit(colour index) for every examined non-grey pixel, rows top to bottom, each row
// left to right. Skipped rows cost nothing per pixel, and in a sampled row only the four
// interior columns of each block are visited.
template <typename Visit>
void for_each_sample(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                     Visit&& visit) {
  const std::int32_t width = rgb.width;
  const std::int32_t height = rgb.height;
  // The first interior column at or before column 0: its phase (x - shift_x) & 7 is 2.
  const std::int32_t first_block = ((shift_x + INTERIOR_FIRST_PHASE) & 7) - PHASES;
  for (std::int32_t y = 0; y < height; ++y) {
    if (!is_interior(y, shift_y)) continue;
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

// The counts of a census, before and after the removal of frequent colours. At most half the
// rows and half the columns are examined, so every count stays below 2^31.
struct Tally {
  std::int64_t sample_count = 0;
  std::int64_t in_map_count = 0;
  std::uint32_t distinct_colours = 0;
};

// Adds one colour seen n times, unless it is frequent; frequent_threshold 0 removes nothing.
inline void tally_colour(Tally& t, std::uint32_t colour, std::uint32_t n,
                         std::int64_t frequent_threshold, const ColourModel& model) {
  if (frequent_threshold > 0 && n >= frequent_threshold) return;
  ++t.distinct_colours;
  t.sample_count += n;
  if (is_reachable(model.map, colour)) t.in_map_count += n;
}

ColourEvidence evidence_of(const Tally& t, const ColourModel& model) {
  if (t.sample_count == 0) return {};
  ColourEvidence e;
  e.colour_ratio =
      (static_cast<double>(t.in_map_count) * NON_GREY_COLOURS) /
      (static_cast<double>(model.reachable_count) * static_cast<double>(t.sample_count));
  e.distinct_colours = t.distinct_colours;
  return e;
}

}  // namespace

ColourEvidence take_colour_census(const ImageView& rgb, std::int32_t shift_x, std::int32_t shift_y,
                                  const ColourModel& model, ColourCensus& census) {
  if (rgb.height < 1 || rgb.width < 1) return {};
  // First pass: the size of every group.
  census.group_start.assign(CENSUS_GROUPS + 1, 0);
  std::uint32_t* start = census.group_start.data();
  std::size_t sample_count = 0;
  for_each_sample(rgb, shift_x, shift_y, [&](std::uint32_t c) {
    ++start[(c >> CENSUS_LOW_BITS) + 1];
    ++sample_count;
  });
  for (std::size_t g = 0; g < CENSUS_GROUPS; ++g) start[g + 1] += start[g];
  // Second pass: the low bits of each sample into its group's place. `start` then holds each
  // group's end, which is the next group's start.
  census.low_bits.resize(sample_count);
  std::uint16_t* low_bits = census.low_bits.data();
  for_each_sample(rgb, shift_x, shift_y, [&](std::uint32_t c) {
    low_bits[start[c >> CENSUS_LOW_BITS]++] = static_cast<std::uint16_t>(c & LOW_MASK);
  });

  // Each group is counted in the small table, then read and cleared at its own samples, so
  // that the table is zero again for the next group. The order in which colours are visited
  // does not change the result.
  census.group_counts.resize(CENSUS_GROUP_SIZE);
  std::uint32_t* counts = census.group_counts.data();
  const auto frequent_threshold = static_cast<std::int64_t>(sample_count >> FREQUENT_SHIFT);
  Tally t;
  std::size_t begin = 0;
  for (std::size_t g = 0; g < CENSUS_GROUPS; ++g) {
    const std::size_t end = start[g];
    for (std::size_t i = begin; i < end; ++i) ++counts[low_bits[i]];
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t n = counts[low_bits[i]];
      if (n == 0) continue;  // already tallied
      counts[low_bits[i]] = 0;
      const auto colour = static_cast<std::uint32_t>(g << CENSUS_LOW_BITS) | low_bits[i];
      tally_colour(t, colour, n, frequent_threshold, model);
    }
    begin = end;
  }
  return evidence_of(t, model);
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
  Tally t;
  for_each_sample(rgb, shift_x, shift_y, [&](std::uint32_t c) {
    ++t.sample_count;
    if (is_reachable(model.map, c)) ++t.in_map_count;
    if (counters[c]++ == 0) ++t.distinct_colours;
  });
  const std::int64_t frequent_threshold = t.sample_count >> FREQUENT_SHIFT;
  if (frequent_threshold > 0) {
    // Every counter, in ascending colour index; one never seen holds 0 and stays. The
    // counters are cleared where they were written, so the next census starts from zero.
    for (std::uint32_t c = 0; c < COLOUR_COUNT; ++c) {
      const std::uint32_t n = counters[c];
      if (n == 0) continue;
      counters[c] = 0;
      if (n < frequent_threshold) continue;
      --t.distinct_colours;
      t.sample_count -= n;
      if (is_reachable(model.map, c)) t.in_map_count -= n;
    }
  } else {
    for_each_sample(rgb, shift_x, shift_y, [&](std::uint32_t c) { counters[c] = 0; });
  }
  return evidence_of(t, model);
}

}  // namespace ombrel
