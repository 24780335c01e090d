// One file's result as the analyses leave it (the stages' own structures), and its forms,
// which are those of the public record made from it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "history/history.hpp"
#include "input/jpeg_input.hpp"
#include "library/jpeg_double.hpp"
#include "ombrel/failure.hpp"
#include "ombrel/record.hpp"
#include "ombrel/record_forms.hpp"
#include "ombrel/scan_engine.hpp"
#include "regions/region_search.hpp"
#include "resampling/resampling.hpp"
#include "verdict/score.hpp"

namespace ombrel {

// What a JPEG file's own headers say about its coding; only JPEG files carry it.
struct JpegFileFields {
  JpegCoding coding;
  std::optional<int> quality;  // the IJG quality whose tables the file uses
};

// An error record has a non-empty `error` (a failure line without its line feed) and nothing
// else but the path; an analysed file has its format, size and analysis; a skipped file is
// only counted.
struct ScanRecord {
  std::string path;
  Failure failure = Failure::NONE;
  std::string error;  // the failure's line (with its detail), empty for an analysed file
  bool skipped =
      false;  // not an image, met in a walk (or not scanned, the scan stopping): no record
  ImageFormat format = ImageFormat::NONE;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Analysis analysis;
  std::optional<std::uint32_t> pages;          // a TIFF file's images
  std::optional<bool> webp_lossy;              // a WebP file's: its image is lossy (VP8)
  std::optional<JpegFileFields> jpeg_file;     // a JPEG file's, or a JPEG-compressed TIFF's
  std::optional<History> history;              // with --history only
  std::optional<ResamplingResult> resampling;  // with --history only
  std::optional<GridDecision> earlier_grid;    // a JPEG file's, with --history only
  std::optional<DoubleCompressionFinding> double_compression;  // with --history
  // With --history: the regions whose history differs, and the area they were searched in.
  std::optional<std::vector<GridRegion>> regions;
  PixelArea regions_area;
  // With --map and --report: the grid map and thumbnail written, or why not.
  ImageOutputFiles files;
};

ScanRecord error_record(std::string path, Failure failure);

// Sets the record's failure and its line: `line` when given (a decoder's line with its
// reason), the failure's fixed line otherwise.
void fail(ScanRecord& record, Failure failure, std::string line = {});

// The forms of ombrel/record_forms.hpp for a scan's record, which it turns into the public one
// first: one object for every form.
FileRecord file_record_of(const ScanRecord& record);
nlohmann::ordered_json record_json(const ScanRecord& record);
std::string record_line(const ScanRecord& record);
std::string text_record(const ScanRecord& record);
std::string jsonl_record(const ScanRecord& record);
std::string csv_record(const ScanRecord& record, const RecordColumns& columns = {});
std::string format_record(RecordFormat format, const ScanRecord& record,
                          const RecordColumns& columns = {});

}  // namespace ombrel
