// The forms ombrel-scan writes a file record in, each made from the one table of fields
// (ombrel/record_fields.hpp): the detector's line with the path, one JSON object a line, CSV.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ombrel/record.hpp"

namespace ombrel {

enum class RecordFormat : std::uint8_t { TEXT, JSONL, CSV };

// The columns a CSV has beyond those of every record: the history's and the regions' (records
// analysed with the history), and with them the map's (records whose maps were asked for).
struct RecordColumns {
  bool history = false;
  bool map = false;
};

// The detector's verdict line without its line feed, or an error record's failure line.
std::string record_line(const FileRecord& record);

// record_line, a tab, the path (escaped where it holds a control character, as sha256sum and
// `ls -b` mark such names), a line feed; with a history, its name=value tokens and a tab come
// before the path.
std::string text_record(const FileRecord& record);

// The JSON object on one line, and a line feed. Bytes of a path that are not UTF-8 become
// U+FFFD in `path`, and `path_bytes`, right after it, then holds the path's exact bytes in
// base64.
std::string jsonl_record(const FileRecord& record);

// The header row, and one row per record with the same fields as the JSON object plus
// `error`, quoted where RFC 4180 requires it. The history's and the regions' columns come
// before `error`, and the map's after them, all empty in an error record.
std::string csv_header(const RecordColumns& columns = {});
std::string csv_record(const FileRecord& record, const RecordColumns& columns = {});

// The path as a text record writes it, and as ombrel-scan names a file in its messages. A path
// holding a control character (bytes 0x01 to 0x1F and 0x7F; a NUL can only come from a damaged
// list), or starting with a backslash, gets a backslash in front, as sha256sum marks such
// names, and then C escapes as `ls -b` writes them: \\ for a backslash, \t, \n and \r, and a
// backslash with three octal digits for any other control character. Any other path is
// written as it is, byte for byte.
std::string escape_text_path(std::string_view path);

// One CSV cell: quoted (its quotes doubled) where it holds a comma, a quote or a line break.
std::string csv_field(std::string_view value);

// The record in the chosen format, and what comes before the first record (CSV's header).
std::string format_record(RecordFormat format, const FileRecord& record,
                          const RecordColumns& columns = {});
std::string format_preamble(RecordFormat format, const RecordColumns& columns = {});

}  // namespace ombrel
