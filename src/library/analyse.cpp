// The run sequence of one analysis.
#include "library/analyse.hpp"

#include <algorithm>
#include <atomic>

#include "base/build_forms.hpp"
#include "colour/ycc.hpp"
#include "grid/difference_profiles.hpp"
#include "grid/grid_evidence.hpp"
#include "grid/phase_histograms.hpp"
#include "library/band_passes.hpp"
#include "library/parallel.hpp"
#include "verdict/score.hpp"

namespace ombrel {

namespace {

// A thread is started per megapixel from 2 megapixels on. Measured on 15 shared cores:
// 2048 x 1536 takes 19.0 ms on one thread and 16.2 ms on three, 4000 x 3000 67 ms on one and
// 23 to 29 ms on eleven; below 2 megapixels a run takes a few milliseconds, which starting and
// joining threads in each pass would eat.
constexpr std::int64_t THREADED_MIN_PIXELS = std::int64_t{1} << 21;
constexpr std::int64_t PIXELS_PER_THREAD = std::int64_t{1} << 20;
// The census's tally runs in parallel from this many samples on, in stripes of groups.
constexpr std::int64_t PARALLEL_TALLY_MIN_SAMPLES = std::int64_t{1} << 18;
constexpr std::size_t TALLY_STRIPE = 64;
// Up to this size an image in memory is sampled twice and its samples placed group by group;
// a larger one's samples, spread over more memory than the caches hold, are filed in chunks in
// one pass, as those of a file are (measured on 640 x 480 and 4000 x 3000).
constexpr std::int64_t GROUPED_CENSUS_MAX_PIXELS = std::int64_t{1} << 21;

Failure first_failure(const std::vector<Failure>& failures) {
  for (const Failure f : failures) {
    if (f != Failure::NONE) return f;
  }
  return Failure::NONE;
}

// The six profiles of the rows of `source`, each share of rows on a thread of its own.
Failure accumulate_profiles(const RowSource& source, Workspace& ws, std::size_t threads,
                            std::vector<Failure>& failures) {
  const auto width = static_cast<std::size_t>(source.width);
  const auto height = static_cast<std::size_t>(source.height);
  DifferenceProfiles& p = ws.profiles;
  for (auto& c : p.column) c.assign(width, 0);
  for (auto& r : p.row) r.assign(height, 0);
  run_in_parallel(threads, [&](std::size_t k) {
    BandWorker& w = ws.workers[k];
    std::array<std::uint32_t*, CHANNELS> columns{};
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      if (k == 0) {
        columns[c] = p.column[c].data();
      } else {
        w.columns[c].assign(width, 0);
        columns[c] = w.columns[c].data();
      }
    }
    failures[k] = accumulate_profile_share(source, static_cast<std::int32_t>(height * k / threads),
                                           static_cast<std::int32_t>(height * (k + 1) / threads), w,
                                           columns, p);
  });
  // Column sums of the shares add up: every one is below 2^32, and so is their total.
  for (std::size_t k = 1; k < threads; ++k) {
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      const std::uint32_t* share = ws.workers[k].columns[c].data();
      std::uint32_t* total = p.column[c].data();
      for (std::size_t x = 0; x < width; ++x) total[x] += share[x];
    }
  }
  return first_failure(failures);
}

// The tally of all groups: in stripes handed out one at a time to `threads` threads when the
// samples are many, so that a thread that meets the crowded groups of a flat area does not hold
// up the others; the tallies are integer counts, so their sum does not depend on the split.
template <typename TallyGroups>
ColourEvidence tally_in_stripes(std::int64_t samples, const ColourModel& model, Workspace& ws,
                                std::size_t threads, TallyGroups&& tally_groups) {
  const std::int64_t threshold = frequent_threshold(samples);
  const std::size_t tally_threads = samples >= PARALLEL_TALLY_MIN_SAMPLES ? threads : 1;
  std::vector<CensusTally> tallies(tally_threads);
  std::atomic<std::size_t> next_group{0};
  run_in_parallel(tally_threads, [&](std::size_t k) {
    std::vector<std::uint32_t>& counts = ws.workers[k].census.group_counts;
    counts.resize(CENSUS_GROUP_SIZE);
    for (;;) {
      const std::size_t g = next_group.fetch_add(TALLY_STRIPE);
      if (g >= CENSUS_GROUPS) break;
      add_tally(tallies[k], tally_groups(g, std::min(g + TALLY_STRIPE, CENSUS_GROUPS), threshold,
                                         counts.data()));
    }
  });
  CensusTally total;
  for (const CensusTally& t : tallies) add_tally(total, t);
  return census_evidence(total, model);
}

// The census of an image in memory: its rows visited twice, to count the samples of each group
// and then to place them group by group, each share of rows on a thread of its own; the
// groups then tallied in stripes.
ColourEvidence take_census_in_memory(const RowSource& source, std::int32_t shift_x,
                                     std::int32_t shift_y, const ColourModel& model, Workspace& ws,
                                     std::size_t threads) {
  const ImageView rgb{source.pixels, source.width, source.height, source.stride};
  const auto height = static_cast<std::size_t>(source.height);
  const auto first = [&](std::size_t k) { return static_cast<std::int32_t>(height * k / threads); };
  run_in_parallel(threads, [&](std::size_t k) {
    ColourCensus& c = ws.workers[k].census;
    c.group_sizes.assign(CENSUS_GROUPS, 0);
    count_census_groups(rgb, first(k), first(k + 1), shift_x, shift_y, c.group_sizes.data(),
                        c.row_samples);
  });
  // Group g's samples start after those of the groups before it; within the group, a share's
  // after those of the shares above it. The sizes become each share's cursors.
  GroupedSamples& grouped = ws.census.grouped;
  grouped.group_start.assign(CENSUS_GROUPS + 1, 0);
  std::uint32_t next = 0;
  for (std::size_t g = 0; g < CENSUS_GROUPS; ++g) {
    grouped.group_start[g] = next;
    for (std::size_t k = 0; k < threads; ++k) {
      std::uint32_t& size = ws.workers[k].census.group_sizes[g];
      const std::uint32_t n = size;
      size = next;
      next += n;
    }
  }
  grouped.group_start[CENSUS_GROUPS] = next;
  grouped.low_bits.resize(next);
  run_in_parallel(threads, [&](std::size_t k) {
    ColourCensus& c = ws.workers[k].census;
    place_census_samples(rgb, first(k), first(k + 1), shift_x, shift_y, c.group_sizes.data(),
                         grouped.low_bits.data(), c.row_samples);
  });
  return tally_in_stripes(
      next, model, ws, threads,
      [&](std::size_t g0, std::size_t g1, std::int64_t threshold, std::uint32_t* counts) {
        return tally_grouped_samples(grouped, g0, g1, threshold, model, counts);
      });
}

// The census in one pass over the rows (a file's are read once more, the sampled ones only): each
// share files its samples in chunks as they come.
Failure take_census_in_chunks(const RowSource& source, std::int32_t shift_x, std::int32_t shift_y,
                              const ColourModel& model, Workspace& ws, std::size_t threads,
                              std::vector<Failure>& failures, ColourEvidence& evidence) {
  const auto height = static_cast<std::size_t>(source.height);
  run_in_parallel(threads, [&](std::size_t k) {
    failures[k] = sample_census_share(source, static_cast<std::int32_t>(height * k / threads),
                                      static_cast<std::int32_t>(height * (k + 1) / threads),
                                      shift_x, shift_y, ws.workers[k]);
  });
  const Failure f = first_failure(failures);
  if (f != Failure::NONE) return f;
  std::vector<const SampleBuckets*> buckets;
  std::int64_t samples = 0;
  for (std::size_t k = 0; k < threads; ++k) {
    buckets.push_back(&ws.workers[k].census.buckets);
    samples += ws.workers[k].census.buckets.samples;
  }
  evidence = tally_in_stripes(
      samples, model, ws, threads,
      [&](std::size_t g0, std::size_t g1, std::int64_t threshold, std::uint32_t* counts) {
        return tally_census_groups(buckets, g0, g1, threshold, model, counts);
      });
  return Failure::NONE;
}

}  // namespace

std::size_t threads_for_image(std::int32_t width, std::int32_t height, std::size_t cap) {
  const std::int64_t pixels = std::int64_t{width} * height;
  if (pixels < THREADED_MIN_PIXELS || cap <= 1) return 1;
  return std::min(cap, static_cast<std::size_t>(pixels / PIXELS_PER_THREAD));
}

Failure analyse_rows(const RowSource& source, const ColourModel& model, Workspace& ws,
                     std::size_t threads, Analysis& a) {
  threads =
      std::clamp<std::size_t>(threads, 1, static_cast<std::size_t>(std::max(source.height, 1)));
  if (ws.workers.size() < threads) ws.workers.resize(threads);
  RowSource rows = source;
  // An image of at most WHOLE_READ_BYTES is read once, and both passes take it from memory:
  // one copy from the file instead of one and a half.
  if (threads == 1 && source.fd >= 0 &&
      source.stride * static_cast<std::size_t>(source.height) <= WHOLE_READ_BYTES) {
    RowBand band;
    const Failure f = read_rows(source, 0, source.height, ws.workers[0].band, band);
    if (f != Failure::NONE) return f;
    rows = source;
    rows.fd = -1;
    rows.pixels = band.data;
  }
  std::vector<Failure> failures(threads, Failure::NONE);
  Failure f = accumulate_profiles(rows, ws, threads, failures);
  if (f != Failure::NONE) return f;

  const PhaseHistograms histograms = fill_phase_histograms(ws.profiles);
  trim_profiles(ws.profiles, ws.trim_slots);
  a.grid = compute_grid_evidence(ws.profiles, histograms);
  if (rows.fd < 0 && std::int64_t{rows.width} * rows.height <= GROUPED_CENSUS_MAX_PIXELS) {
    a.colour = take_census_in_memory(rows, a.grid.shift_x, a.grid.shift_y, model, ws, threads);
  } else {
    f = take_census_in_chunks(rows, a.grid.shift_x, a.grid.shift_y, model, ws, threads, failures,
                              a.colour);
    if (f != Failure::NONE) return f;
  }
  a.score = compute_score(a.grid.grid_score, a.colour);
  return Failure::NONE;
}

Analysis analyse_image(const ImageView& rgb, std::uint8_t* ycc, const ColourModel& model,
                       Workspace& workspace) {
  convert_to_ycc(YCC_TABLES, rgb, ycc);
  const ImageView ycc_view{ycc, rgb.width, rgb.height, rgb.stride};
  accumulate_difference_profiles(ycc_view, workspace.profiles, workspace.profile_pass);
  const PhaseHistograms histograms = fill_phase_histograms(workspace.profiles);
  trim_profiles(workspace.profiles, workspace.trim_slots);
  Analysis a;
  a.grid = compute_grid_evidence(workspace.profiles, histograms);
  const std::int32_t sx = a.grid.shift_x, sy = a.grid.shift_y;
  a.colour = STRAIGHTFORWARD_FORMS
                 ? take_colour_census_by_full_walk(rgb, sx, sy, model, workspace.census)
                 : take_colour_census(rgb, sx, sy, model, workspace.census);
  a.score = compute_score(a.grid.grid_score, a.colour);
  return a;
}

Analysis analyse_image(const ImageView& rgb, const ColourModel& model, Workspace& workspace) {
  if constexpr (STRAIGHTFORWARD_FORMS) {
    workspace.ycc.resize(rgb.stride * static_cast<std::size_t>(rgb.height > 0 ? rgb.height : 0));
    return analyse_image(rgb, workspace.ycc.data(), model, workspace);
  }
  Analysis a;
  analyse_rows(rows_in_memory(rgb), model, workspace, 1, a);  // rows in memory cannot fail
  return a;
}

}  // namespace ombrel
