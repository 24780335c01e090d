// The profile pass and the census pass over a share of rows.
#include "library/band_passes.hpp"

#include <algorithm>
#include <cstring>

#include "colour/ycc.hpp"
#include "grid/difference_profiles.hpp"
#include "verdict/colour_census.hpp"

namespace ombrel {

namespace {

// A file's interior rows come in runs of four. Runs shorter than this many bytes are not read
// one by one: the census reads whole bands and skips the rows between them.
constexpr std::size_t MIN_RUN_READ_BYTES = std::size_t{16} << 10;
constexpr std::int32_t INTERIOR_RUN = 4;
// Rows whose column steps are added up in vector registers before they reach the column sums:
// at most PROFILE_BLOCK_ROWS, and fewer for wide rows, so that a worker's planes (the block and
// the row above it) stay within PROFILE_BLOCK_BYTES: in the second-level cache beside the
// band, and small beside the band buffer in every thread of a 30000-pixel-wide image.
constexpr std::size_t PROFILE_BLOCK_ROWS = 8;
constexpr std::size_t PROFILE_BLOCK_BYTES = std::size_t{128} << 10;

}  // namespace

Failure accumulate_profile_share(const RowSource& source, std::int32_t first, std::int32_t end,
                                 BandWorker& worker,
                                 const std::array<std::uint32_t*, CHANNELS>& columns,
                                 DifferenceProfiles& profiles) {
  const auto width = static_cast<std::size_t>(source.width);
  if (width == 0 || first >= end) return Failure::NONE;
  // Three planes of block_rows + 1 rows: slot 0 holds the row above the block (the last row of
  // the block before), slots 1.. the block's rows.
  const std::size_t fit = PROFILE_BLOCK_BYTES / (CHANNELS * width);
  const std::size_t block_rows =
      std::clamp<std::size_t>(fit > 1 ? fit - 1 : 1, 1, PROFILE_BLOCK_ROWS);
  const std::size_t slots = block_rows + 1;
  worker.ycc.resize(CHANNELS * slots * width);
  std::uint8_t* const base = worker.ycc.data();
  const auto slot = [&](std::size_t c, std::size_t r) { return base + (c * slots + r) * width; };
  const auto convert_into = [&](const std::uint8_t* rgb, std::size_t r) {
    convert_row_to_planar_ycc(rgb, width, PlanarYccRow{slot(0, r), slot(1, r), slot(2, r)});
  };
  const std::int32_t per_band = band_rows(source);
  RowBand band;
  bool has_upper = false;
  std::uint32_t sums[PROFILE_BLOCK_ROWS];
  for (std::int32_t y = first > 0 ? first - 1 : 0; y < end;) {
    const std::int32_t count = std::min(per_band, end - y);
    const Failure f = read_rows(source, y, count, worker.band, band);
    if (f != Failure::NONE) return f;
    std::int32_t i = 0;
    if (y < first) {  // the row above the share: converted for its steps only
      convert_into(band.data, 0);
      has_upper = true;
      i = 1;
    }
    while (i < count) {
      const auto rows = std::min(block_rows, static_cast<std::size_t>(count - i));
      for (std::size_t r = 0; r < rows; ++r) {
        convert_into(band.data + (static_cast<std::size_t>(i) + r) * band.stride, r + 1);
      }
      for (std::size_t c = 0; c < CHANNELS; ++c) {
        add_plane_block_steps(slot(c, 1), width, rows, has_upper ? slot(c, 0) : nullptr, width,
                              columns[c], sums);
        for (std::size_t r = 0; r < rows; ++r) {
          const auto row = static_cast<std::size_t>(y + i) + r;
          if (row > 0) profiles.row[c][row] = sums[r];
        }
        std::memcpy(slot(c, 0), slot(c, rows), width);
      }
      has_upper = true;
      i += static_cast<std::int32_t>(rows);
    }
    y += count;
  }
  return Failure::NONE;
}

namespace {

// Calls on_row(colours, n) with the samples of every block-interior row of [first, end), top
// to bottom.
template <typename OnRow>
Failure sample_census_rows(const RowSource& source, std::int32_t first, std::int32_t end,
                           std::int32_t shift_x, std::int32_t shift_y, BandWorker& worker,
                           OnRow&& on_row) {
  const auto width = static_cast<std::size_t>(source.width);
  if (width == 0 || first >= end) return Failure::NONE;
  ColourCensus& census = worker.census;
  census.row_samples.resize(width + CENSUS_ROW_SLACK);
  std::uint32_t* samples = census.row_samples.data();
  const std::int32_t per_band = band_rows(source);
  RowBand band;
  const bool by_runs = source.fd >= 0 &&
                       static_cast<std::size_t>(INTERIOR_RUN) * source.stride >= MIN_RUN_READ_BYTES;
  for (std::int32_t y = first; y < end;) {
    if (by_runs && !is_block_interior(y, shift_y)) {
      ++y;
      continue;
    }
    // A whole band, or the run of interior rows from y on.
    std::int32_t count = std::min(per_band, end - y);
    if (by_runs) {
      std::int32_t run = 1;
      while (run < count && is_block_interior(y + run, shift_y)) ++run;
      count = run;
    }
    const Failure f = read_rows(source, y, count, worker.band, band);
    if (f != Failure::NONE) return f;
    for (std::int32_t i = 0; i < count; ++i) {
      if (!is_block_interior(y + i, shift_y)) continue;
      const std::uint8_t* row = band.data + static_cast<std::size_t>(i) * band.stride;
      on_row(samples, collect_row_samples(row, width, shift_x, samples));
    }
    y += count;
  }
  return Failure::NONE;
}

}  // namespace

Failure count_census_share(const RowSource& source, std::int32_t first, std::int32_t end,
                           std::int32_t shift_x, std::int32_t shift_y, const ColourModel& model,
                           bool by_round_trip, std::uint64_t* seen, bool shared,
                           BandWorker& worker) {
  StreamedCounts& counts = worker.streamed;
  return sample_census_rows(source, first, end, shift_x, shift_y, worker,
                            [&](const std::uint32_t* colours, std::size_t n) {
                              if (shared) {
                                count_samples<true>(colours, n, model, by_round_trip, seen, counts);
                              } else {
                                count_samples<false>(colours, n, model, by_round_trip, seen,
                                                     counts);
                              }
                            });
}

Failure count_candidate_share(const RowSource& source, std::int32_t first, std::int32_t end,
                              std::int32_t shift_x, std::int32_t shift_y,
                              const FrequentGroups& frequent, std::uint32_t* counters,
                              BandWorker& worker) {
  return sample_census_rows(source, first, end, shift_x, shift_y, worker,
                            [&](const std::uint32_t* colours, std::size_t n) {
                              count_candidate_samples(colours, n, frequent, counters);
                            });
}

}  // namespace ombrel
