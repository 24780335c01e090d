// The analysis of one file of a scan, whatever its format, into one record.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "colour/round_trip_map.hpp"
#include "library/analysis_sequence.hpp"
#include "library/load.hpp"
#include "library/memory_budget.hpp"
#include "library/scan_record.hpp"
#include "ombrel/scan_engine.hpp"
#include "ombrel/scan_inputs.hpp"

namespace ombrel {

// The working storage of one worker thread, reused from file to file: the library's for the
// analysis of a file, and the scan's own.
struct ScanWorkspace : FileWorkspace {
  FileBuffer file;  // a PNG's, a JPEG's or (with the history) a PPM's bytes, the largest seen
  // The front end's outputs of each image for the scan in progress (none: no outputs); not
  // owned, and kept when the workspace is freed.
  ImageOutputs* outputs = nullptr;
};

// What a worker hands the outputs of an analysed image (ombrel/scan_engine.hpp).
struct ScannedImage::Parts {
  ImageView pixels;
  std::size_t input = 0;
  const History* history = nullptr;       // with the history
  const RegionRecord* regions = nullptr;  // with the history: its regions and vote map
};

// What the library's analysis of each file is asked for: the regions over the whole image,
// with or without a map, so a paste off the centre of a large picture is found as one in
// its centre is.
inline FileSettings file_settings_of(const ScanSettings& s) {
  return FileSettings{.history = s.history,
                      .regions = RegionArea::WHOLE_IMAGE,
                      .stop = s.stop,
                      .image_threads = s.image_threads};
}

// The library's analysis of decoded pixels into the record (analyse_file_view), then with the
// workspace's outputs what they write of it as input number `input`'s.
void scan_view(const ImageView& rgb, ImageFormat format, const ColourModel& model,
               ScanWorkspace& workspace, ScanRecord& record, const ScanSettings& settings = {},
               std::size_t input = 0);

// The library's analysis of the file's bytes (analyse_file_bytes), then with the workspace's
// outputs what they write of it as input number `input`'s. The path is left as it is.
void scan_image_bytes(std::span<const std::uint8_t> file, const ColourModel& model,
                      ScanWorkspace& workspace, ScanRecord& record,
                      const ScanSettings& settings = {}, std::size_t input = 0);

// Opens the input's file (regular files only, so a FIFO never blocks; paths of any length),
// skips it when the input says so and its first bytes are no image's, and scans it within the
// worker's share of the memory budget: what the file needs is held before it is allocated,
// waiting for it if need be. A PPM is read in bands as the detector reads it, unless the
// history or the settings' outputs need its pixels whole; a PNG or JPEG is read whole and
// decoded. Never throws: whatever goes wrong becomes the record's error.
ScanRecord scan_file(const ScanInput& input, const ColourModel& model, ScanWorkspace& workspace,
                     WorkerMemory& memory, const ScanSettings& settings = {},
                     std::size_t input_number = 0);

// After a file: the budget learns what the workspace really kept, and gets all of it back when
// another worker waits for memory.
void settle_memory(ScanWorkspace& workspace, WorkerMemory& memory);

// Frees the workspace and gives its memory back, before a worker waits for anything else.
void give_back_memory(ScanWorkspace& workspace, WorkerMemory& memory);

// The public result of a scan's record: the record, whether it was skipped, the outputs' files.
ScanResult scan_result_of(ScanRecord&& record);

}  // namespace ombrel
