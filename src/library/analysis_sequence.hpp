// One file's analysis into its record, whatever its format: decode, analyse, and with the
// settings' history the history, the resampling, the regions and a JPEG file's own findings.
// The one sequence every front end runs, the public FileAnalyser and the scanner's workers.
#pragma once

#include <cstdint>
#include <span>

#include "colour/round_trip_map.hpp"
#include "history/history.hpp"
#include "library/image_analysis.hpp"
#include "library/jpeg_double.hpp"
#include "library/public_readers.hpp"
#include "library/scan_record.hpp"
#include "ombrel/file_analysis.hpp"
#include "regions/grid_regions.hpp"
#include "resampling/resampling.hpp"

namespace ombrel {

// What the regions of one image keep: the search's tables and its result (the vote map too).
struct RegionScan {
  RegionWorkspace workspace;
  RegionRecord record;
};

// The working storage of one file's analysis, reused from file to file.
struct FileWorkspace {
  HistoryWorkspace history;
  ResamplingWorkspace resampling;
  RegionScan regions;  // with the history: its regions
  Workspace analysis;
  DecodeScratch decoded;                        // the decoders' rows
  DoubleCompressionScratch double_compression;  // with the history
};

// The settings' image threads for a width x height image, 0 resolved as ombrel-detect's.
std::size_t image_thread_cap(const FileSettings& settings, std::int32_t width, std::int32_t height);

// The regions of `image` under `history`, as analyse_regions finds them over `coverage` into
// `ws.regions.record`, the tiles of a whole image's map shared among `threads` of the
// workspace's thread team (the same record on any number).
void analyse_regions_on_threads(const ImageView& image, const History& history,
                                MapCoverage coverage, std::size_t threads, FileWorkspace& ws);

// The regions of `image`, whose history `record.history` is set, into the record, searched in
// `area` (the history analysis's area, whose votes `ws.history` still holds, or the whole image),
// the tiles of a whole image's map shared among `threads` (the same record on any number).
void analyse_file_regions(const ImageView& image, RegionArea area, std::size_t threads,
                          FileWorkspace& ws, ScanRecord& record);

// The analysis of decoded pixels into the record (its format, size and analysis), and with the
// settings' history its history, resampling and regions.
void analyse_file_view(const ImageView& rgb, ImageFormat format, const ColourModel& model,
                       FileWorkspace& ws, ScanRecord& record, const FileSettings& settings);

// Decodes the file by the library's one format rule (decode_image_bytes), analyses it, and
// fills the record's format, size and analysis, or its error; with the settings' history its
// history and regions too, and a JPEG file's earlier grid and double compression. The path is
// left as it is; a decode abandoned at the stop flag marks the record skipped. Returns the
// decoded pixels (in the file's bytes or in `ws.decoded`), none after a failure.
ImageView analyse_file_bytes(std::span<const std::uint8_t> file, const ColourModel& model,
                             FileWorkspace& ws, ScanRecord& record, const FileSettings& settings);

}  // namespace ombrel
