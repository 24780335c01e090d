// The run sequence of one analysis.
#include "library/image_analysis.hpp"

#include <algorithm>
#include <array>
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

// A thread is started per megapixel from 2 megapixels on: below that a run takes a few
// milliseconds, which starting and joining threads in each pass would eat. The measurements
// behind this and the thresholds below are in doc/performance.md ("Why the detector's
// thresholds are where they are").
constexpr std::int64_t THREADED_MIN_PIXELS = std::int64_t{1} << 21;
constexpr std::int64_t PIXELS_PER_THREAD = std::int64_t{1} << 20;
// A census on this many threads or fewer gives each thread a bitmap of colours seen of its own
// (2 MiB each), merged at the end; on more, the threads share one and mark it with atomic
// operations: shared marks move lines from core to core, and more private bitmaps cost memory
// without being faster.
constexpr std::size_t PRIVATE_SEEN_MAX_THREADS = 3;
// The counters of the candidate groups, all threads together, within this many bytes.
constexpr std::size_t CANDIDATE_COUNTER_BYTES = std::size_t{4} << 20;
// Up to this size an image in memory is sampled twice and its samples placed group by group,
// on the calling thread (take_colour_census); a larger one's samples, and those of every file
// that is not read whole, are counted as they are taken (take_streamed_census), whose bitmap of
// 2 MiB costs more than it saves below it.
constexpr std::int64_t GROUPED_CENSUS_MAX_PIXELS = std::int64_t{1} << 16;

// The first census of a workspace, of an image up to this size, tells reachability by the
// round trip of each sample (in vector instructions), the others from the map, which is
// cheaper per sample: the round trip saves mapping the map's pages, which a small image's one
// run cannot spare and a large one can; once a process has mapped them, the map is the
// cheaper.
constexpr std::int64_t ROUND_TRIP_MAX_PIXELS = std::int64_t{1} << 20;

// The rows of a pass handed out to its threads a chunk at a time, so that a thread on a slower
// or busier core takes fewer of them: the cores of a shared machine (or a virtual machine's)
// do not run at one speed, and with equal shares the slowest decides the time. Each thread
// starts at the top of a share of its own and takes its chunks in order, then the next chunks
// of the other shares: threads that work on distant rows meet fewer of the same colours, whose
// marks in a shared bitmap of colours seen would move lines between their caches. A chunk is
// a multiple of 8 rows of about CHUNK_BYTES, and at least CHUNKS_PER_THREAD come to each
// thread. On one thread the whole image is one chunk.
constexpr std::size_t CHUNK_BYTES = std::size_t{512} << 10;
constexpr std::int64_t CHUNKS_PER_THREAD = 4;

class RowChunks {
 public:
  RowChunks(const RowSource& source, std::size_t threads)
      : shares_(std::max<std::size_t>(threads, 1)) {
    const std::int32_t height = source.height;
    std::int32_t rows = std::max(height, 1);
    if (threads > 1) {
      const std::int64_t by_bytes =
          static_cast<std::int64_t>(CHUNK_BYTES / std::max<std::size_t>(source.stride, 1));
      const std::int64_t by_threads =
          (std::int64_t{height} + CHUNKS_PER_THREAD * static_cast<std::int64_t>(threads) - 1) /
          (CHUNKS_PER_THREAD * static_cast<std::int64_t>(threads));
      const std::int64_t r = (std::min(by_bytes, by_threads) + 7) / 8 * 8;
      rows = static_cast<std::int32_t>(std::clamp<std::int64_t>(r, 8, std::max(height, 8)));
    }
    rows_ = rows;
    // Share k: whole chunks from chunk (chunks * k / threads) on.
    const std::int64_t chunks = (std::int64_t{height} + rows - 1) / rows;
    const auto n = static_cast<std::int64_t>(shares_.size());
    for (std::int64_t k = 0; k < n; ++k) {
      const auto first = static_cast<std::int32_t>(chunks * k / n * rows);
      const auto end =
          static_cast<std::int32_t>(std::min<std::int64_t>(chunks * (k + 1) / n * rows, height));
      shares_[static_cast<std::size_t>(k)].next.store(first, std::memory_order_relaxed);
      shares_[static_cast<std::size_t>(k)].end = end;
    }
  }

  // The next chunk [first, end) for thread k: from its own share, else from the others', or
  // false when every row has been handed out.
  bool take(std::size_t k, std::int32_t& first, std::int32_t& end) {
    for (std::size_t i = 0; i < shares_.size(); ++i) {
      Share& s = shares_[(k + i) % shares_.size()];
      if (s.next.load(std::memory_order_relaxed) >= s.end) continue;
      const std::int32_t y = s.next.fetch_add(rows_, std::memory_order_relaxed);
      if (y >= s.end) continue;
      first = y;
      end = s.end - y > rows_ ? y + rows_ : s.end;
      return true;
    }
    return false;
  }

 private:
  struct alignas(64) Share {  // a cache line each: the threads take from them at once
    std::atomic<std::int32_t> next{0};
    std::int32_t end = 0;
  };
  std::vector<Share> shares_;
  std::int32_t rows_ = 1;
};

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
  RowChunks chunks(source, threads);
  ws.team.run(threads, [&](std::size_t k) {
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
    Failure f = Failure::NONE;
    for (std::int32_t first = 0, end = 0; f == Failure::NONE && chunks.take(k, first, end);) {
      f = accumulate_profile_share(source, first, end, w, columns, p);
    }
    failures[k] = f;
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

// The census counted as the rows are sampled (a file's are read once more, the sampled ones
// only), each share on a thread of its own; the rows sampled a third time, and only the
// groups that may hold a frequent colour counted, when there are such groups.
Failure take_streamed_census(const RowSource& source, std::int32_t shift_x, std::int32_t shift_y,
                             const ColourModel& model, bool by_round_trip, Workspace& ws,
                             std::size_t threads, std::vector<Failure>& failures,
                             ColourEvidence& evidence) {
  // A bitmap per thread on a few threads; one, marked atomically, on more.
  const std::size_t bitmaps = threads <= PRIVATE_SEEN_MAX_THREADS ? threads : 1;
  if (ws.seen.size() < bitmaps) ws.seen.resize(bitmaps);
  for (std::size_t b = 0; b < bitmaps; ++b) prepare_seen_colours(ws.seen[b]);
  RowChunks chunks(source, threads);
  ws.team.run(threads, [&](std::size_t k) {
    clear_streamed_counts(ws.workers[k].streamed);
    std::uint64_t* seen = ws.seen[k % bitmaps].words.get();
    Failure f = Failure::NONE;
    for (std::int32_t first = 0, end = 0; f == Failure::NONE && chunks.take(k, first, end);) {
      f = count_census_share(source, first, end, shift_x, shift_y, model, by_round_trip, seen,
                             threads > bitmaps, ws.workers[k]);
    }
    failures[k] = f;
  });
  Failure f = first_failure(failures);
  if (f != Failure::NONE) return f;
  std::vector<const StreamedCounts*> counts;
  std::int64_t samples = 0;
  for (std::size_t k = 0; k < threads; ++k) {
    counts.push_back(&ws.workers[k].streamed);
    samples += ws.workers[k].streamed.samples;
  }
  FrequentGroups& frequent = ws.frequent;
  find_frequent_groups(counts, frequent_threshold(samples), frequent);
  const std::uint32_t* counters = nullptr;
  if (!frequent.groups.empty()) {
    // Each thread counts every candidate colour: fewer threads when the candidates are many,
    // so that their counters stay within CANDIDATE_COUNTER_BYTES.
    const std::size_t bytes = frequent.groups.size() * CENSUS_GROUP_SIZE * sizeof(std::uint32_t);
    const std::size_t recount_threads =
        std::clamp<std::size_t>(CANDIDATE_COUNTER_BYTES / bytes, 1, threads);
    RowChunks recount_chunks(source, recount_threads);
    ws.team.run(recount_threads, [&](std::size_t k) {
      std::vector<std::uint32_t>& own = ws.workers[k].candidate_counters;
      own.assign(frequent.groups.size() * CENSUS_GROUP_SIZE, 0);
      Failure g = Failure::NONE;
      for (std::int32_t first = 0, end = 0;
           g == Failure::NONE && recount_chunks.take(k, first, end);) {
        g = count_candidate_share(source, first, end, shift_x, shift_y, frequent, own.data(),
                                  ws.workers[k]);
      }
      failures[k] = g;
    });
    f = first_failure(failures);
    if (f != Failure::NONE) return f;
    std::vector<std::uint32_t>& total = ws.workers[0].candidate_counters;
    for (std::size_t k = 1; k < recount_threads; ++k) {
      const std::vector<std::uint32_t>& part = ws.workers[k].candidate_counters;
      for (std::size_t i = 0; i < total.size(); ++i) total[i] += part[i];
    }
    counters = total.data();
  }
  std::uint32_t distinct = first_marks(counts);
  if (bitmaps > 1) {
    // The colours seen in any bitmap, counted in slices on all threads.
    std::vector<const std::uint64_t*> all;
    for (std::size_t b = 0; b < bitmaps; ++b) all.push_back(ws.seen[b].words.get());
    std::atomic<std::uint32_t> seen_colours{0};
    ws.team.run(threads, [&](std::size_t k) {
      seen_colours += count_seen_colours(all, SEEN_COLOURS_WORDS * k / threads,
                                         SEEN_COLOURS_WORDS * (k + 1) / threads);
    });
    distinct = seen_colours.load();
  }
  evidence = census_evidence(streamed_tally(counts, distinct, frequent, counters, model), model);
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
  const bool by_round_trip =
      ws.analyses++ == 0 && std::int64_t{source.width} * source.height <= ROUND_TRIP_MAX_PIXELS;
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
  if (threads == 1) {
    trim_profiles(ws.profiles, ws.trim_slots);
  } else {
    // The six profiles are trimmed independently: on up to six threads (0.5 ms on one for
    // 4000 x 3000, between the passes, while the other threads would wait).
    std::array<std::vector<std::uint32_t>*, 2 * CHANNELS> all{};
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      all[c] = &ws.profiles.column[c];
      all[CHANNELS + c] = &ws.profiles.row[c];
    }
    const std::size_t trimmers = std::min(threads, all.size());
    ws.team.run(trimmers, [&](std::size_t k) {
      for (std::size_t i = k; i < all.size(); i += trimmers) {
        trim_profile(*all[i], ws.workers[k].trim_slots);
      }
    });
  }
  a.grid = compute_grid_evidence(ws.profiles, histograms);
  if (rows.fd < 0 && std::int64_t{rows.width} * rows.height <= GROUPED_CENSUS_MAX_PIXELS) {
    const ImageView rgb{rows.pixels, rows.width, rows.height, rows.stride};
    a.colour =
        take_colour_census(rgb, a.grid.shift_x, a.grid.shift_y, model, by_round_trip, ws.census);
  } else {
    f = take_streamed_census(rows, a.grid.shift_x, a.grid.shift_y, model, by_round_trip, ws,
                             threads, failures, a.colour);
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
                 : take_colour_census(rgb, sx, sy, model, false, workspace.census);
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
