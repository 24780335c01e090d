// One result per scanned file, and its text, JSON Lines and CSV forms.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "history/history.hpp"
#include "input/jpeg_input.hpp"
#include "ombrel/failure.hpp"
#include "ombrel/record.hpp"
#include "regions/region_search.hpp"
#include "resampling/resampling.hpp"
#include "scan/jpeg_double.hpp"
#include "scan/settings.hpp"
#include "verdict/score.hpp"

namespace ombrel::scan {

enum class RecordFormat { TEXT, JSONL, CSV };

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
  // With --map: the map's path once written, or why it was not.
  struct MapFile {
    std::string path;
    std::string error;
  };
  std::optional<MapFile> map;
  // With --report: whether the image's thumbnail was written (an empty error), or why not.
  struct Thumbnail {
    std::string error;
  };
  std::optional<Thumbnail> thumbnail;
};

ScanRecord error_record(std::string path, Failure failure);

// Sets the record's failure and its line: `line` when given (a decoder's line with its
// reason), the failure's fixed line otherwise.
void fail(ScanRecord& record, Failure failure, std::string line = {});

// The detector's verdict line without its line feed, or an error record's failure line.
std::string record_line(const ScanRecord& record);

// The detector's verdict (or failure) line, a tab, the path (escaped where it holds a control
// character: escape_text_path), a line feed; with a history, its name=value tokens (the
// fields' TextToken, record_fields.hpp) and a tab come before the path.
std::string text_record(const ScanRecord& record);

// The record as a JSON object: the fields of the table (record_fields.hpp) that the record
// has, in its order. Every form of a record, and the Python module's, is made from this one
// object.
nlohmann::ordered_json record_json(const FileRecord& record);
nlohmann::ordered_json record_json(const ScanRecord& record);

// The scan's record as the public one (ombrel/record.hpp), whose fields every form writes.
FileRecord file_record_of(const ScanRecord& record);

// One JSON object on one line. Bytes of a path that are not UTF-8 become U+FFFD in `path`, and
// `path_bytes`, right after it, then holds the path's exact bytes in base64.
std::string jsonl_record(const ScanRecord& record);

// The header row, and one row per record with the same fields as the JSON object plus
// `error`, quoted where RFC 4180 requires it. With the settings' history (--history) the
// history's own columns and the region columns come before `error`, and with their maps
// (--map) the map's column after them, all empty in an error record.
std::string csv_header(const ScanSettings& settings = {});
std::string csv_record(const ScanRecord& record, const ScanSettings& settings = {});
std::string csv_field(std::string_view value);

// The record in the chosen format, and what comes before the first record.
std::string format_record(RecordFormat format, const ScanRecord& record,
                          const ScanSettings& settings = {});
std::string format_preamble(RecordFormat format, const ScanSettings& settings = {});

}  // namespace ombrel::scan
