// The forms of a scan record: the detector's line with the path, JSON Lines, CSV.
#include "scan/records.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "ombrel/ombrel.hpp"
#include "scan/history_fields.hpp"
#include "scan/path_escape.hpp"
#include "scan/region_fields.hpp"

namespace ombrel::scan {

namespace {

using Json = nlohmann::ordered_json;  // keeps the fields in the order they are set

// The CSV columns: the fields of the JSON object of an analysed file, a TIFF's pages, a WebP's
// webp_lossy, those of a JPEG file's own coding, then `error`.
constexpr std::array<const char*, 24> CSV_COLUMNS = {"path",
                                                     "format",
                                                     "width",
                                                     "height",
                                                     "score",
                                                     "verdict",
                                                     "smoothing",
                                                     "shift_x",
                                                     "shift_y",
                                                     "grid_score",
                                                     "horizontal_ratio",
                                                     "vertical_ratio",
                                                     "colour_ratio",
                                                     "distinct_colours",
                                                     "pages",
                                                     "webp_lossy",
                                                     "jpeg_quality",
                                                     "jpeg_quality_equivalent",
                                                     "jpeg_luma_steps",
                                                     "jpeg_chroma_steps",
                                                     "jpeg_subsampling",
                                                     "jpeg_progressive",
                                                     "jpeg_quality_source",
                                                     "error"};

Json steps_array(const JpegSteps& steps) {
  Json a = Json::array();
  for (const std::uint16_t step : steps) a.push_back(step);
  return a;
}

// The fields read from a JPEG file's headers: its tables, the IJG quality they match (null
// when none does) and the one nearest to its luminance table, the chroma subsampling and
// whether the file is progressive.
void add_jpeg_file_fields(Json& j, const JpegFileFields& f) {
  j["jpeg_quality"] = f.quality.has_value() ? Json(*f.quality) : Json(nullptr);
  const std::optional<int> equivalent =
      f.quality ? f.quality : ijg_quality_equivalent(f.coding.luma);
  j["jpeg_quality_equivalent"] = equivalent ? Json(*equivalent) : Json(nullptr);
  j["jpeg_luma_steps"] = steps_array(f.coding.luma);
  j["jpeg_chroma_steps"] = f.coding.has_chroma ? steps_array(f.coding.chroma) : Json(nullptr);
  j["jpeg_subsampling"] = subsampling_name(f.coding.subsampling);
  j["jpeg_progressive"] = f.coding.progressive;
  j["jpeg_quality_source"] = "file";
}

// A CSV cell: strings quoted as needed, arrays as their numbers separated by spaces, null as
// an empty cell, numbers and booleans as the JSON form writes them (so both forms carry the
// same digits).
std::string csv_cell(const Json& value) {
  if (value.is_string()) return csv_field(value.get_ref<const std::string&>());
  if (value.is_null()) return {};
  if (value.is_array()) {
    std::string cell;
    for (const Json& item : value) {
      if (!cell.empty()) cell += ' ';
      cell += item.dump();
    }
    return cell;
  }
  return value.dump();
}

std::string without_line_feed(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

Json record_json(const ScanRecord& r) {
  Json j;
  j["path"] = r.path;  // written with U+FFFD for the bytes that are not UTF-8
  if (!is_utf8(r.path)) j["path_bytes"] = base64(r.path);
  if (!r.error.empty()) {
    j["error"] = r.error;
    return j;
  }
  const Analysis& a = r.analysis;
  j["format"] = format_name(r.format);
  j["width"] = r.width;
  j["height"] = r.height;
  j["score"] = a.score;
  j["verdict"] = verdict_name(verdict_of(a.score));
  j["smoothing"] = smoothing_name(a.grid.smoothing_flags);
  j["shift_x"] = a.grid.shift_x;
  j["shift_y"] = a.grid.shift_y;
  j["grid_score"] = a.grid.grid_score;
  j["horizontal_ratio"] = a.grid.horizontal_ratio;
  j["vertical_ratio"] = a.grid.vertical_ratio;
  j["colour_ratio"] = a.colour.colour_ratio;
  j["distinct_colours"] = a.colour.distinct_colours;
  if (r.pages.has_value()) j["pages"] = *r.pages;
  if (r.webp_lossy.has_value()) j["webp_lossy"] = *r.webp_lossy;
  if (r.jpeg_file.has_value()) add_jpeg_file_fields(j, *r.jpeg_file);
  if (r.history.has_value()) add_history_fields(*r.history, j);
  if (r.earlier_grid.has_value()) add_earlier_grid_fields(*r.earlier_grid, j);
  add_region_fields(r, j);
  add_map_field(r, j);
  return j;
}

ScanRecord error_record(std::string path, std::string error) {
  ScanRecord r;
  r.path = std::move(path);
  r.error = std::move(error);
  return r;
}

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::PPM:
      return "ppm";
    case ImageFormat::PNG:
      return "png";
    case ImageFormat::JPEG:
      return "jpeg";
    case ImageFormat::PGM:
      return "pgm";
    case ImageFormat::PAM:
      return "pam";
    case ImageFormat::TIFF:
      return "tiff";
    case ImageFormat::WEBP:
      return "webp";
    case ImageFormat::HEIF:
      return "heif";
    case ImageFormat::AVIF:
      return "avif";
    case ImageFormat::NONE:
      break;
  }
  return "";
}

const char* verdict_name(Verdict verdict) {
  return name_of(verdict);  // the library's word for it, so that records and the API agree
}

const char* smoothing_name(std::int32_t flags) {
  switch (flags & (SMOOTHING_HORIZONTAL | SMOOTHING_VERTICAL)) {
    case SMOOTHING_HORIZONTAL:
      return "horizontal";
    case SMOOTHING_VERTICAL:
      return "vertical";
    case SMOOTHING_HORIZONTAL | SMOOTHING_VERTICAL:
      return "both";
    default:
      return "none";
  }
}

std::string record_line(const ScanRecord& r) {
  if (!r.error.empty()) return r.error;
  return without_line_feed(format_verdict(r.analysis.score, r.analysis.grid.smoothing_flags,
                                          r.analysis.grid.shift_x, r.analysis.grid.shift_y));
}

std::string text_record(const ScanRecord& r) {
  std::string line = record_line(r);
  if (r.error.empty() && r.history.has_value()) {
    line += '\t';
    line += history_text(record_json(r));
  }
  line += '\t';
  line += escape_text_path(r.path);
  line += '\n';
  return line;
}

std::string jsonl_record(const ScanRecord& r) {
  std::string line = record_json(r).dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  return line;
}

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_header(bool history, bool map) {
  std::string line;
  for (const char* column : CSV_COLUMNS) {
    if (std::string_view(column) == "error" && history) {
      for (const char* h : HISTORY_ONLY_COLUMNS) line += std::string(h) + ',';
      for (const char* h : EARLIER_GRID_FIELDS) line += std::string(h) + ',';
      for (const char* h : REGION_COLUMNS) line += std::string(h) + ',';
      if (map) line += std::string(MAP_COLUMN) + ',';
    }
    line += column;
    line += ',';
  }
  line.back() = '\n';
  return line;
}

std::string csv_record(const ScanRecord& r, bool history, bool map) {
  const Json j = record_json(r);
  std::string line;
  const auto add_cell = [&](const char* column) {
    const auto it = j.find(column);
    if (it != j.end()) line += csv_cell(*it);
    line += ',';
  };
  // The regions' lists as JSON in their cells.
  const auto add_json_cell = [&](const char* column) {
    const auto it = j.find(column);
    if (it != j.end()) line += csv_field(region_csv_cell(*it));
    line += ',';
  };
  for (const char* column : CSV_COLUMNS) {
    if (std::string_view(column) == "error" && history) {
      for (const char* h : HISTORY_ONLY_COLUMNS) add_cell(h);  // empty in an error record
      for (const char* h : EARLIER_GRID_FIELDS) add_cell(h);   // empty but for JPEG files
      for (const char* h : REGION_COLUMNS) add_json_cell(h);
      if (map) add_json_cell(MAP_COLUMN);
    }
    add_cell(column);
  }
  line.back() = '\n';
  return line;
}

std::string format_record(RecordFormat format, const ScanRecord& record, bool history, bool map) {
  switch (format) {
    case RecordFormat::JSONL:
      return jsonl_record(record);
    case RecordFormat::CSV:
      return csv_record(record, history, map);
    case RecordFormat::TEXT:
      break;
  }
  return text_record(record);
}

std::string format_preamble(RecordFormat format, bool history, bool map) {
  return format == RecordFormat::CSV ? csv_header(history, map) : std::string();
}

}  // namespace ombrel::scan
