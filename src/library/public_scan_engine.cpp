// The scanning engine's public face: the ordered scan delivering public results, one file
// scanned on the calling thread, and what the front end's outputs see of an image.
#include <exception>
#include <memory>
#include <new>

#include "library/file_scan.hpp"
#include "library/ordered_scan.hpp"
#include "ombrel/scan_engine.hpp"
#if OMBREL_PNG_BUILT
#include "map/grid_map_picture.hpp"
#endif

namespace ombrel {

const ImageView& ScannedImage::pixels() const noexcept {
  return parts_->pixels;
}

std::size_t ScannedImage::input() const noexcept {
  return parts_->input;
}

bool ScannedImage::has_history() const noexcept {
  return parts_->history != nullptr;
}

Failure ScannedImage::write_map(std::FILE* out) const {
#if OMBREL_PNG_BUILT
  if (parts_->history == nullptr || parts_->regions == nullptr) return Failure::MAP_NOT_WRITTEN;
  return write_grid_map(parts_->pixels, *parts_->history, *parts_->regions, out);
#else
  (void)out;
  return Failure::MAP_NOT_WRITTEN;
#endif
}

ScanOutcome scan_in_order(const std::vector<ScanInput>& inputs, std::size_t jobs,
                          MemoryBudget* budget, const ScanSink& sink,
                          const ScanSettings& settings) {
  // The records become public ones on the delivering thread, in turn, as ombrel-scan's forms
  // made them.
  const RecordSink records{
      [&sink](ScanRecord&& r) { return sink.deliver(scan_result_of(std::move(r))); }, sink.tick};
  // The colour model is built (in the straightforward build) before any worker shares it.
  const ColourModel& model = colour_model();
  return scan_records_in_order(inputs, jobs, model, budget, records, settings);
}

struct FileScanner::State {
  ScanWorkspace workspace;
};

FileScanner::FileScanner() noexcept = default;
FileScanner::~FileScanner() = default;
FileScanner::FileScanner(FileScanner&& other) noexcept = default;
FileScanner& FileScanner::operator=(FileScanner&& other) noexcept = default;

ScanResult FileScanner::scan(const ScanInput& input, const ScanSettings& settings) {
  ScanSettings alone = settings;
  alone.outputs = nullptr;  // nothing is written beside the record
  alone.output_bytes = 0;
  try {
    if (!state_) state_ = std::make_unique<State>();
  } catch (const std::bad_alloc&) {
    return scan_result_of(error_record(input.path, Failure::NO_MEMORY));
  }
  if (input.failure != Failure::NONE)
    return scan_result_of(error_record(input.path, input.failure));
  WorkerMemory unbounded;  // one file at a time on this thread
  return scan_result_of(scan_file(input, colour_model(), state_->workspace, unbounded, alone));
}

}  // namespace ombrel
