// The public file analyser: the library's one sequence of a file's analysis in a workspace of
// its own, its result turned into the public record; samples of any layout analysed the same
// way; the vote map; and the grid map of the last image.
#include <exception>
#include <new>
#include <span>
#include <vector>

#include "base/failure_line.hpp"
#include "library/analysis_sequence.hpp"
#include "library/load.hpp"
#include "library/public_records.hpp"
#include "library/sample_rows.hpp"
#include "ombrel/file_analysis.hpp"
#if OMBREL_PNG_BUILT
#include "map/grid_map_picture.hpp"
#endif

namespace ombrel {

struct FileAnalyser::State {
  FileWorkspace workspace;
  FileBuffer file;  // analyse_file: the file's bytes, grown to the largest file
  // What the last file left for its map: its pixels, its history and regions (the regions'
  // vote map stays in the workspace).
  ImageView pixels;
  std::optional<History> history;
  bool stopped = false;
  std::vector<std::uint8_t> samples;  // samples that cannot be read in place, as 8-bit RGB

  FileRecord analyse(std::span<const std::uint8_t> bytes, const FileSettings& settings,
                     const std::string& path) {
    ScanRecord record;
    record.path = path;
    pixels = analyse_file_bytes(bytes, colour_model(), workspace, record, settings);
    stopped = record.skipped;
    history = record.error.empty() ? record.history : std::nullopt;
    if (stopped) {
      FileRecord empty;
      empty.path = path;
      return empty;
    }
    return file_record_of(record);
  }
};

namespace {

static_assert(NO_CELL_VOTE == NO_VOTE && UNCOVERED_CELL == UNCOVERED,
              "the vote map's public words are the history's own");

FileRecord error_file_record(const std::string& path, Failure failure) {
  FileRecord r;
  r.path = path;
  r.failure = failure;
  r.error = failure_line(failure);
  return r;
}

// Runs `work` with the analyser's state, made on first use; what cannot be allocated, or
// anything else thrown, gives an error record for the path and leaves nothing for a map.
template <typename State, typename Work>
FileRecord with_state(std::unique_ptr<State>& state, const std::string& path, Work&& work) {
  Failure failure = Failure::INTERNAL_ERROR;
  try {
    if (!state) state = std::make_unique<State>();
    return work(*state);
  } catch (const std::bad_alloc&) {
    failure = Failure::NO_MEMORY;
  } catch (const std::exception&) {
  }
  if (state) {
    state->history.reset();
    state->stopped = false;
  }
  return error_file_record(path, failure);
}

}  // namespace

FileAnalyser::FileAnalyser() noexcept = default;
FileAnalyser::~FileAnalyser() = default;
FileAnalyser::FileAnalyser(FileAnalyser&& other) noexcept = default;
FileAnalyser& FileAnalyser::operator=(FileAnalyser&& other) noexcept = default;

FileRecord FileAnalyser::analyse_samples(const SampleView& image, const FileSettings& settings) {
  const Failure bad = check_samples(image);
  if (bad != Failure::NONE) {
    if (state_) state_->history.reset();
    return error_file_record({}, bad);
  }
  return with_state(state_, {}, [&](State& s) {
    s.history.reset();
    s.stopped = false;
    ScanRecord record;
    if (settings.history) {
      // The history analysis takes the whole image, as it does of a file.
      s.pixels = rgb_view(image, s.samples);
      analyse_file_view(s.pixels, ImageFormat::NONE, colour_model(), s.workspace, record, settings);
      s.history = record.history;
      return file_record_of(record);
    }
    // The rows a band at a time, converted as they are read unless they are 8-bit RGB: the
    // memory of a PPM file's analysis, whatever the image's size.
    record.width = image.width;
    record.height = image.height;
    const std::size_t threads = threads_for_image(
        image.width, image.height, image_thread_cap(settings, image.width, image.height));
    analyse_rows(sample_rows(image), colour_model(), s.workspace.analysis, threads,
                 record.analysis);
    return file_record_of(record);
  });
}

Failure FileAnalyser::vote_map(const SampleView& image, VoteMapRecord& map,
                               std::size_t image_threads) {
  if (state_) state_->history.reset();
  const Failure bad = check_samples(image);
  if (bad != Failure::NONE) return bad;
  const FileRecord r = with_state(state_, {}, [&](State& s) {
    s.stopped = false;
    s.pixels = rgb_view(image, s.samples);
    FileWorkspace& ws = s.workspace;
    s.history = analyse_history(s.pixels, ws.history);
    FileSettings settings;
    settings.image_threads = image_threads;
    const std::size_t threads = threads_for_image(
        image.width, image.height, image_thread_cap(settings, image.width, image.height));
    analyse_regions_on_threads(s.pixels, *s.history, MapCoverage::WHOLE_IMAGE, threads, ws);
    const RegionRecord& found = ws.regions.record;
    const std::size_t cells = found.map.cells.size();
    map.rows = found.map.rows;
    map.columns = found.map.columns;
    map.votes.resize(cells);
    map.vote_counts.resize(cells);
    map.voting.resize(cells);
    map.region_cells.assign(cells, 0);
    for (std::size_t i = 0; i < cells; ++i) {
      map.votes[i] = cell_vote(found.map.cells[i]);
      map.vote_counts[i] = found.map.cells[i].origin_votes;
      map.voting[i] = found.map.cells[i].voting;
      if (i < found.cells.size()) map.region_cells[i] = found.cells[i];
    }
    map.regions.clear();
    for (const GridRegion& g : found.regions) map.regions.push_back(region_record_of(g));
    map.has_grid = s.history->grid.value_or(false);
    map.grid_x = s.history->grid_x;
    map.grid_y = s.history->grid_y;
    return FileRecord{};
  });
  return r.failure;
}

FileRecord FileAnalyser::analyse_file(const std::string& path, const FileSettings& settings) {
  return with_state(state_, path, [&](State& s) {
    s.history.reset();
    s.stopped = false;
    const Failure load = load_image_file(path.c_str(), s.file);
    if (load != Failure::NONE) return error_file_record(path, load);
    return s.analyse(s.file.file(), settings, path);
  });
}

FileRecord FileAnalyser::analyse_bytes(const std::uint8_t* data, std::size_t size,
                                       const FileSettings& settings, const std::string& path) {
  if (data == nullptr && size > 0) {
    if (state_) state_->history.reset();
    return error_file_record(path, Failure::BAD_VIEW);
  }
  return with_state(state_, path, [&](State& s) {
    return s.analyse(std::span<const std::uint8_t>(data, size), settings, path);
  });
}

bool FileAnalyser::stopped() const noexcept {
  return state_ && state_->stopped;
}

Failure FileAnalyser::write_map(std::FILE* out) const {
#if OMBREL_PNG_BUILT
  if (!state_ || !state_->history) return Failure::MAP_NOT_WRITTEN;
  return write_grid_map(state_->pixels, *state_->history, state_->workspace.regions.record, out);
#else
  (void)out;
  return Failure::MAP_NOT_WRITTEN;
#endif
}

}  // namespace ombrel
