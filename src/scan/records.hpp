// One result per scanned file, and its text, JSON Lines and CSV forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/types.hpp"
#include "history/history.hpp"
#include "regions/region_search.hpp"
#include "verdict/score.hpp"

namespace ombrel::scan {

enum class ImageFormat { NONE, PPM, PNG };

enum class RecordFormat { TEXT, JSONL, CSV };

// An error record has a non-empty `error` (a failure line without its line feed) and nothing
// else but the path; an analysed file has its format, size and analysis.
struct ScanRecord {
  std::string path;
  std::string error;
  ImageFormat format = ImageFormat::NONE;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Analysis analysis;
  std::optional<HistoryRecord> history;  // with --history only
  // With --history: the regions whose history differs, and the area they were searched in.
  std::optional<std::vector<GridRegion>> regions;
  PixelArea regions_area;
  // With --map: the map's path once written, or why it was not.
  struct MapFile {
    std::string path;
    std::string error;
  };
  std::optional<MapFile> map;
};

ScanRecord error_record(std::string path, std::string error);

const char* format_name(ImageFormat format);     // "ppm", "png"
const char* verdict_name(Verdict verdict);       // "YES", "Maybe", "NO"
const char* smoothing_name(std::int32_t flags);  // "none", "horizontal", "vertical", "both"

// The detector's verdict (or failure) line, a tab, the path, a line feed; with a history,
// its text (history_fields.hpp) between the verdict and a tab before the path.
std::string text_record(const ScanRecord& record);

// One JSON object on one line. Bytes of a path that are not UTF-8 become U+FFFD.
std::string jsonl_record(const ScanRecord& record);

// The header row, and one row per record with the same fields as the JSON object plus
// `error`, quoted where RFC 4180 requires it. With `history` (the scan's --history) the
// history and region columns come before `error`, and with `map` (--map) the map's column
// after them, all empty in an error record.
std::string csv_header(bool history = false, bool map = false);
std::string csv_record(const ScanRecord& record, bool history = false, bool map = false);
std::string csv_field(std::string_view value);

// The record in the chosen format, and what comes before the first record.
std::string format_record(RecordFormat format, const ScanRecord& record, bool history = false,
                          bool map = false);
std::string format_preamble(RecordFormat format, bool history = false, bool map = false);

}  // namespace ombrel::scan
