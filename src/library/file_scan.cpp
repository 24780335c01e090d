// One file of a scan: open, tell the format, reserve memory, load, decode, analyse.
#include "library/file_scan.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <new>

#include "input/format_sniff.hpp"
#include "input/header_scan.hpp"
#include "library/file_read.hpp"
#include "library/load.hpp"
#include "library/workspace_memory.hpp"

namespace ombrel {

namespace {

// A file that changes size while it is read may call for more memory each time it is read
// again; after this many reads it is scanned with what is held.
constexpr int MAX_READS = 3;

// Reads the file into the workspace holding what it needs. The decoded size is known only once
// the header is in memory: when more than the file must then be waited for, the workspace
// (the file's bytes with it) is given back first and the file read again afterwards, so that no
// worker ever waits while holding memory. False when the scan stopped meanwhile.
bool read_within_budget(const OpenFile& file, ScanWorkspace& ws, WorkerMemory& memory,
                        const ScanSettings& settings, Failure& failure) {
  const auto release = [&] { free_workspace(ws); };
  std::size_t need = memory_before_reading(file.size());
  for (int read = 1;; ++read) {
    if (!hold_at_least(memory, need, release)) return false;
    failure = file.read_whole(ws.file);
    if (failure != Failure::NONE) return true;
    need = memory_needed(ws.file.file(), settings);
    if (read == MAX_READS) return true;
    bool waited = false;
    if (!hold_at_least(memory, need, [&] {
          release();
          waited = true;
        })) {
      return false;
    }
    if (!waited) return true;
  }
}

// A PPM without the history: its header from the first bytes, then its pixels in bands
// through the library's band interface, within the memory that needs (a band buffer and the
// analysis's tables, never the whole file). The detector's checks and failure lines: a file
// that delivers fewer bytes than its size, or shrinks before the last band is read, gets the
// read failure. False when the scan stopped while the memory was waited for.
bool scan_ppm_rows(const OpenFile& file, std::span<const std::uint8_t> start,
                   const ColourModel& model, ScanWorkspace& ws, WorkerMemory& memory,
                   const ScanSettings& settings, ScanRecord& record) {
  if (start.size() < std::min(file.size(), HEADER_WINDOW)) {
    fail(record, Failure::READ_FAILED);
    return true;
  }
  const HeaderResult header = scan_header(start, file.size());
  if (header.failure != Failure::NONE) {
    fail(record, header.failure);
    return true;
  }
  const ImageGeometry& g = header.geometry;
  if (!hold_at_least(memory, memory_for_ppm_rows(g), [&] { free_workspace(ws); })) return false;
  Analysis analysis;
  const std::size_t cap = image_thread_cap(file_settings_of(settings), g.width, g.height);
  const Failure failure = analyse_file_rows(file.descriptor(), g, model, ws.analysis,
                                            threads_for_image(g.width, g.height, cap), analysis);
  if (failure != Failure::NONE) {
    fail(record, failure);
    return true;
  }
  record.format = ImageFormat::PPM;
  record.width = g.width;
  record.height = g.height;
  record.analysis = analysis;
  return true;
}

// What the front end writes of an analysed image beside its record (its grid map, its
// thumbnail), with the workspace's outputs.
void write_outputs(const ImageView& rgb, ScanWorkspace& ws, ScanRecord& record, std::size_t input) {
  if (ws.outputs == nullptr) return;
  const ScannedImage::Parts parts{rgb, input, record.history ? &*record.history : nullptr,
                                  record.history ? &ws.regions.record : nullptr};
  ws.outputs->write(ScannedImage(parts), record.files);
}

}  // namespace

void scan_view(const ImageView& rgb, ImageFormat format, const ColourModel& model,
               ScanWorkspace& workspace, ScanRecord& record, const ScanSettings& settings,
               std::size_t input) {
  analyse_file_view(rgb, format, model, workspace, record, file_settings_of(settings));
  write_outputs(rgb, workspace, record, input);
}

void scan_image_bytes(std::span<const std::uint8_t> file, const ColourModel& model,
                      ScanWorkspace& workspace, ScanRecord& record, const ScanSettings& settings,
                      std::size_t input) {
  const ImageView rgb =
      analyse_file_bytes(file, model, workspace, record, file_settings_of(settings));
  if (record.skipped || !record.error.empty()) return;
  write_outputs(rgb, workspace, record, input);
}

ScanRecord scan_file(const ScanInput& input, const ColourModel& model, ScanWorkspace& workspace,
                     WorkerMemory& memory, const ScanSettings& settings, std::size_t input_number) {
  ScanRecord record;
  try {
    record.path = input.path;
    OpenFile file;
    Failure failure = file.open(input.path);
    if (failure != Failure::NONE) {
      fail(record, failure);
      return record;
    }
    // The first bytes tell the format, and hold a PPM's whole header.
    std::array<std::uint8_t, HEADER_WINDOW> start_bytes{};
    const std::span<const std::uint8_t> start(start_bytes.data(), file.read_start(start_bytes));
    const ImageFormat format = sniff_format(start);
    if (input.skip_if_not_image && format == ImageFormat::NONE) {
      record.skipped = true;
      return record;
    }
    // The history and the outputs need a PPM's pixels whole.
    if (format == ImageFormat::PPM && !settings.history && !settings.outputs &&
        !is_wide_ppm(start)) {
      if (!scan_ppm_rows(file, start, model, workspace, memory, settings, record)) {
        record.skipped = true;
      }
      return record;
    }
    // No image's first bytes, all of them read: the rest is not read into memory for nothing
    // (a short read still gets its line from the whole read below, as the detector's).
    if (format == ImageFormat::NONE && start.size() == std::min(file.size(), HEADER_WINDOW)) {
      fail(record, Failure::UNSUPPORTED_FORMAT);
      return record;
    }
    if (!read_within_budget(file, workspace, memory, settings, failure)) {
      record.skipped = true;  // the scan is stopping: this record is not written
      return record;
    }
    if (failure != Failure::NONE) {
      fail(record, failure);
      return record;
    }
    scan_image_bytes(workspace.file.file(), model, workspace, record, settings, input_number);
  } catch (const std::bad_alloc&) {
    record = error_record(input.path, Failure::NO_MEMORY);
  } catch (const std::exception&) {
    record = error_record(input.path, Failure::INTERNAL_ERROR);
  }
  return record;
}

void settle_memory(ScanWorkspace& workspace, WorkerMemory& memory) {
  if (memory.budget == nullptr) return;
  const std::size_t kept = workspace_bytes(workspace);
  if (kept > memory.held) {
    if (!memory.budget->try_acquire(kept - memory.held)) {
      give_back_memory(workspace, memory);
      return;
    }
    memory.held = kept;
  }
  if (memory.budget->contended()) give_back_memory(workspace, memory);
}

void give_back_memory(ScanWorkspace& workspace, WorkerMemory& memory) {
  free_workspace(workspace);
  release_all(memory);
}

ScanResult scan_result_of(ScanRecord&& record) {
  ScanResult result;
  result.skipped = record.skipped;
  result.record = file_record_of(record);
  result.files = std::move(record.files);
  return result;
}

}  // namespace ombrel
