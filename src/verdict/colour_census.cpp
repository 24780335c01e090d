// Block-interior colour census of an image in memory, and its straightforward form.
#include "verdict/colour_census.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace ombrel {

namespace {

// The interior phases 2..5 of BLOCK_INTERIOR, as a first phase and a count.
constexpr std::int32_t INTERIOR_FIRST_PHASE = 2;
constexpr std::int32_t INTERIOR_PHASES = 4;
static_assert(BLOCK_INTERIOR[1] == 0 && BLOCK_INTERIOR[2] == 1 && BLOCK_INTERIOR[5] == 1 &&
              BLOCK_INTERIOR[6] == 0);

// An image of at most this many pixels (a quarter of them sampled at the most) has its
// samples sorted and each run of one colour tallied: the group tables, 48 KB that such a run
// would fault in page by page (about 3.5 microseconds a page here), cost more than the sort.
constexpr std::int64_t SORTED_CENSUS_MAX_PIXELS = 8192;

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

// Calls visit(colour index) for the samples of rows [first, end), a row at a time.
template <typename Visit>
void for_each_row_sample(const ImageView& rgb, std::int32_t first, std::int32_t end,
                         std::int32_t shift_x, std::int32_t shift_y,
                         std::vector<std::uint32_t>& row_samples, Visit&& visit) {
  const auto width = static_cast<std::size_t>(rgb.width);
  row_samples.resize(width + CENSUS_ROW_SLACK);
  std::uint32_t* samples = row_samples.data();
  for (std::int32_t y = first; y < end; ++y) {
    if (!is_block_interior(y, shift_y)) continue;
    const std::uint8_t* row = rgb.pixels + static_cast<std::size_t>(y) * rgb.stride;
    const std::size_t n = collect_row_samples(row, width, shift_x, samples);
    for (std::size_t i = 0; i < n; ++i) visit(samples[i]);
  }
}

}  // namespace

void count_census_groups(const ImageView& rgb, std::int32_t first, std::int32_t end,
                         std::int32_t shift_x, std::int32_t shift_y, std::uint32_t* counts,
                         std::vector<std::uint32_t>& row_samples) {
  if (rgb.width < 1) return;
  for_each_row_sample(rgb, first, end, shift_x, shift_y, row_samples,
                      [&](std::uint32_t c) { ++counts[c >> CENSUS_LOW_BITS]; });
}

void place_census_samples(const ImageView& rgb, std::int32_t first, std::int32_t end,
                          std::int32_t shift_x, std::int32_t shift_y, std::uint32_t* cursors,
                          std::uint16_t* low_bits, std::vector<std::uint32_t>& row_samples) {
  if (rgb.width < 1) return;
  for_each_row_sample(rgb, first, end, shift_x, shift_y, row_samples, [&](std::uint32_t c) {
    low_bits[cursors[c >> CENSUS_LOW_BITS]++] = static_cast<std::uint16_t>(c & CENSUS_LOW_MASK);
  });
}

CensusTally tally_grouped_samples(const GroupedSamples& samples, std::size_t first_group,
                                  std::size_t end_group, std::int64_t threshold,
                                  const ColourModel& model, bool by_round_trip,
                                  std::uint32_t* counts) {
  CensusTally t;
  const std::uint32_t* start = samples.group_start.data();
  const std::uint16_t* low_bits = samples.low_bits.data();
  for (std::size_t g = first_group; g < end_group; ++g) {
    if (start[g] == start[g + 1]) continue;
    tally_group(
        g,
        [&](auto&& visit) {
          for (std::uint32_t i = start[g]; i < start[g + 1]; ++i) visit(low_bits[i]);
        },
        threshold, model, by_round_trip, counts, t);
  }
  return t;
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
                                  const ColourModel& model, bool by_round_trip,
                                  ColourCensus& census) {
  if (rgb.height < 1 || rgb.width < 1) return {};
  if (std::int64_t{rgb.width} * rgb.height <= SORTED_CENSUS_MAX_PIXELS) {
    std::vector<std::uint32_t>& sorted = census.sorted;
    sorted.clear();
    for_each_row_sample(rgb, 0, rgb.height, shift_x, shift_y, census.row_samples,
                        [&](std::uint32_t c) { sorted.push_back(c); });
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t threshold = frequent_threshold(static_cast<std::int64_t>(sorted.size()));
    CensusTally t;
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      tally_colour(t, static_cast<std::uint32_t>(j - i),
                   is_reachable(model, sorted[i], by_round_trip), threshold);
      i = j;
    }
    return census_evidence(t, model);
  }
  // First pass: the size of every group, and from them where each group starts.
  std::vector<std::uint32_t>& sizes = census.group_sizes;
  sizes.assign(CENSUS_GROUPS, 0);
  count_census_groups(rgb, 0, rgb.height, shift_x, shift_y, sizes.data(), census.row_samples);
  std::vector<std::uint32_t>& start = census.grouped.group_start;
  start.assign(CENSUS_GROUPS + 1, 0);
  for (std::size_t g = 0; g < CENSUS_GROUPS; ++g) {
    start[g + 1] = start[g] + sizes[g];
    sizes[g] = start[g];  // now the group's cursor
  }
  // Second pass: the low bits of each sample into its group's place.
  census.grouped.low_bits.resize(start[CENSUS_GROUPS]);
  place_census_samples(rgb, 0, rgb.height, shift_x, shift_y, sizes.data(),
                       census.grouped.low_bits.data(), census.row_samples);
  census.group_counts.resize(CENSUS_GROUP_SIZE);
  const CensusTally t =
      tally_grouped_samples(census.grouped, 0, CENSUS_GROUPS,
                            frequent_threshold(static_cast<std::int64_t>(start[CENSUS_GROUPS])),
                            model, by_round_trip, census.group_counts.data());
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
