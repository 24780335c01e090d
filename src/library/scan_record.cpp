// The forms of a file record: the detector's line with the path, JSON Lines, CSV.
#include "library/scan_record.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/failure_line.hpp"
#include "library/path_escape.hpp"
#include "library/public_records.hpp"
#include "ombrel/ombrel.hpp"
#include "ombrel/record_fields.hpp"

namespace ombrel {

namespace {

using Json = nlohmann::ordered_json;  // keeps the fields in the order they are set

// A CSV cell: strings quoted as needed, arrays as their numbers separated by spaces, null as
// an empty cell, numbers and booleans as the JSON form writes them (so both forms carry the
// same digits).
std::string csv_cell(const Json& value, CellForm form) {
  // Strings and nulls skip this branch and take the same form as in other cells. An array becomes
  // its JSON text, and its commas then make csv_field quote it: [1,2] is written as "[1,2]" with
  // the quotes.
  if (form == CellForm::JSON && !value.is_string() && !value.is_null()) {
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw.
    return csv_field(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (value.is_string()) return csv_field(value.get_ref<const std::string&>());
  if (value.is_null()) return {};
  if (value.is_array()) {
    std::string cell;
    for (const Json& item : value) {
      // Spaces keep the list free of commas, so [16,11] becomes 16 11 and needs no quoting.
      if (!cell.empty()) cell += ' ';
      cell += item.dump();
    }
    return cell;
  }
  return value.dump();
}

// The fields that have a CSV column, each name once (at its first row that has one), in the
// order of the columns.
const std::vector<const RecordField*>& csv_columns() {
  // Built once, on the first call. The list holds pointers into record_fields(), whose elements
  // must stay in place for as long as the columns are used.
  static const std::vector<const RecordField*> columns = [] {
    std::vector<const RecordField*> list;
    const RecordField* last = nullptr;
    for (const RecordField& f : record_fields()) {
      if (f.column == FieldColumn::NONE) continue;
      bool seen = false;
      // Names are compared by their text, since equal names in two rows may be different pointers.
      for (const RecordField* c : list) seen = seen || std::string_view(c->name) == f.name;
      if (seen) continue;
      if (f.column == FieldColumn::LAST) {
        // Held back until the loop ends, so its place in the table does not matter. If several
        // rows are marked LAST, the latest one wins.
        last = &f;
      } else {
        list.push_back(&f);
      }
    }
    if (last != nullptr) list.push_back(last);
    return list;
  }();
  return columns;
}

// csv_header and csv_record both filter through this test, which keeps the header and the cells
// aligned. A map column needs the history as well as the map.
bool has_column(const RecordField& f, const RecordColumns& columns) {
  switch (f.column) {
    case FieldColumn::HISTORY:
      return columns.history;
    case FieldColumn::MAP:
      return columns.history && columns.map;
    case FieldColumn::ALWAYS:
    case FieldColumn::LAST:
      return true;
    case FieldColumn::NONE:
      break;
  }
  return false;
}

// A text token's value: strings as they are, arrays as numbers separated by commas.
std::string token_value(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return value.dump();
  std::string text;
  for (const Json& n : value) {
    if (!text.empty()) text += ',';
    text += n.dump();
  }
  return text;
}

// The history's name=value tokens, in the order of the fields that have one, with the values
// the record holds under those names.
std::string history_text(const Json& record) {
  // A missing or null jpeg_grid compares unequal to true, so it counts as no grid found.
  const bool found = record.value("jpeg_grid", Json(nullptr)) == Json(true);
  std::string text;
  for (const RecordField& f : record_fields()) {
    if (f.token == TextToken::NONE) continue;
    const auto it = record.find(f.name);
    if (it == record.end()) continue;
    if (f.token == TextToken::WITH_GRID && !found) continue;
    // Only an ALWAYS token is written without a value, as name=null. A WITH_GRID token needs both
    // a found grid and a value.
    if (it->is_null() && f.token != TextToken::ALWAYS) continue;
    if (!text.empty()) text += ' ';
    text += f.name;
    text += '=';
    text += token_value(*it);
  }
  return text;
}

}  // namespace

Json record_json(const FileRecord& r) {
  Json j;
  for (const RecordField& f : record_fields()) {
    // A field that is not present gets no key at all, which differs from a key holding null. Rows
    // that share a name write to one key: it keeps its first position and takes the value of the
    // last row present.
    if (f.present(r)) j[f.name] = f.value(r);
  }
  return j;
}

Json record_json(const ScanRecord& r) {
  return record_json(file_record_of(r));
}

FileRecord file_record_of(const ScanRecord& r) {
  FileRecord f;
  f.path = r.path;
  f.failure = r.failure;
  f.error = r.error;
  // A failed file carries only its path and failure. The optional parts stay empty and the
  // analysis keeps its defaults, whatever the stages had stored before the failure.
  if (!r.error.empty()) return f;
  f.analysis = analysis_record_of(r.analysis, r.width, r.height, r.format);
  f.pages = r.pages;
  f.webp_lossy = r.webp_lossy;
  if (r.jpeg_file) f.jpeg_file = jpeg_file_record_of(r.jpeg_file->coding, r.jpeg_file->quality);
  if (r.history) f.history = history_record_of(*r.history);
  if (r.resampling) f.resampling = resampling_record_of(*r.resampling);
  if (r.earlier_grid) f.earlier_grid = earlier_grid_record_of(*r.earlier_grid);
  if (r.double_compression) {
    const DoubleCompressionFinding& d = *r.double_compression;
    f.double_compression =
        DoubleCompressionRecord{d.is_double, d.primary_quality, d.primary_luma_steps};
  }
  if (r.regions) {
    // The list is created before the loop, so a search that found no regions gives an empty list,
    // distinct from the absent list of a file without a search.
    f.regions.emplace();
    for (const GridRegion& g : *r.regions) f.regions->push_back(region_record_of(g));
  }
  f.regions_area = area_record_of(r.regions_area);
  if (r.files.map) f.map_path = r.files.map->path;
  return f;
}

ScanRecord error_record(std::string path, Failure failure) {
  ScanRecord r;
  r.path = std::move(path);
  fail(r, failure);
  return r;
}

// An empty line selects the failure's standard text. The text matters beyond display:
// file_record_of, record_line and text_record recognise a failed record by its non-empty error,
// not by the failure code.
void fail(ScanRecord& record, Failure failure, std::string line) {
  record.failure = failure;
  record.error = line.empty() ? failure_line(failure) : std::move(line);
}

std::string record_line(const FileRecord& r) {
  return r.error.empty() ? verdict_line(r.analysis) : r.error;
}

std::string text_record(const FileRecord& r) {
  std::string line = record_line(r);
  // The history is a middle column, present only for a file that succeeded and has one. The path
  // comes last in both cases, so a line has two or three tab-separated parts.
  if (r.error.empty() && r.history.has_value()) {
    line += '\t';
    line += history_text(record_json(r));
  }
  line += '\t';
  line += escape_text_path(r.path);
  line += '\n';
  return line;
}

std::string jsonl_record(const FileRecord& r) {
  // Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so each
  // record takes exactly one line.
  std::string line = record_json(r).dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  return line;
}

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    // A quote inside the value is doubled: a"b becomes "a""b". Commas and line breaks need only
    // the enclosing quotes.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_header(const RecordColumns& columns) {
  std::string line;
  for (const RecordField* f : csv_columns()) {
    if (!has_column(*f, columns)) continue;
    line += f->name;
    line += ',';
  }
  // The last column's comma becomes the line end. This relies on at least one column having been
  // written, as back() of an empty string is undefined.
  line.back() = '\n';
  return line;
}

std::string csv_record(const FileRecord& r, const RecordColumns& columns) {
  const Json j = record_json(r);
  std::string line;
  for (const RecordField* f : csv_columns()) {
    if (!has_column(*f, columns)) continue;
    const auto it = j.find(f->name);
    // A field absent from the record leaves its cell empty, but the comma still follows, so later
    // cells stay under their headings.
    if (it != j.end()) line += csv_cell(*it, f->cell);
    line += ',';
  }
  line.back() = '\n';
  return line;
}

std::string format_record(RecordFormat format, const FileRecord& record,
                          const RecordColumns& columns) {
  switch (format) {
    case RecordFormat::JSONL:
      return jsonl_record(record);
    case RecordFormat::CSV:
      return csv_record(record, columns);
    case RecordFormat::TEXT:
      // TEXT leaves the switch for the return below, which also serves any value outside the
      // enumerators.
      break;
  }
  return text_record(record);
}

// Only CSV has a header. Its columns must be the ones later passed to format_record, or headings
// and cells would not match.
std::string format_preamble(RecordFormat format, const RecordColumns& columns) {
  return format == RecordFormat::CSV ? csv_header(columns) : std::string();
}

// This and the overloads below convert through file_record_of first, so internal and public
// records are written by the same code. Each call converts anew.
std::string record_line(const ScanRecord& r) {
  return record_line(file_record_of(r));
}

std::string text_record(const ScanRecord& r) {
  return text_record(file_record_of(r));
}

std::string jsonl_record(const ScanRecord& r) {
  return jsonl_record(file_record_of(r));
}

std::string csv_record(const ScanRecord& r, const RecordColumns& columns) {
  return csv_record(file_record_of(r), columns);
}

std::string format_record(RecordFormat format, const ScanRecord& record,
                          const RecordColumns& columns) {
  return format_record(format, file_record_of(record), columns);
}

}  // namespace ombrel
