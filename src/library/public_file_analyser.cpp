// The public file analyser: the library's one sequence of a file's analysis in a workspace of
// its own, its result turned into the public record; and the grid map of the last file.
#include <exception>
#include <new>
#include <span>

#include "base/failure_line.hpp"
#include "library/file_analysis.hpp"
#include "library/load.hpp"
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
