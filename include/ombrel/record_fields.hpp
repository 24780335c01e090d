// The fields of a file record, named once: one table, in the order of the JSON object, from
// which the JSON Lines object, the CSV header and rows, the text tokens and the Python
// module's attributes are all made; and the record as that JSON object. Its values are
// nlohmann-json's, whose headers a program including this one needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "ombrel/record.hpp"

namespace ombrel {

// Which scans have a field's CSV column (empty where a record lacks the field): every scan,
// those with --history, those with --map; LAST: every scan, as the last column; NONE for a
// field CSV has no column for.
enum class FieldColumn : std::uint8_t { NONE, ALWAYS, HISTORY, MAP, LAST };

// How a CSV cell writes the field: numbers and strings as they are, arrays as numbers
// separated by spaces; or the field's compact JSON (the regions' lists and objects).
enum class CellForm : std::uint8_t { PLAIN, JSON };

// Whether the text form has a name=value token for the field (the text of a record with a
// history): never; only in an image with a grid, when it has a value; whenever it has a
// value; or whenever the record has it, null written as "null".
enum class TextToken : std::uint8_t { NONE, WITH_GRID, WITH_VALUE, ALWAYS };

// One field. A name may have two rows, at the two places the JSON object can hold it (a JPEG
// file's own quality and steps come before the history's fields, the estimate from the pixels
// among them); `present` tells which one a record has, and both rows have one type. The CSV
// column and the text token of a name are those of its first row that has one.
struct RecordField {
  const char* name;
  // The attribute's type in the module's stub (python/ombrel/_ombrel.pyi), where every field
  // is Optional of it (None where it does not apply); nullptr: the module has none.
  const char* python_type;
  const char* description;  // one line
  bool (*present)(const FileRecord&);
  nlohmann::ordered_json (*value)(const FileRecord&);
  FieldColumn column;
  CellForm cell;
  TextToken token;
};

// The rows of the table, in order.
struct RecordFieldTable {
  const RecordField* rows = nullptr;
  std::size_t count = 0;
  const RecordField* begin() const noexcept { return rows; }
  const RecordField* end() const noexcept { return rows + count; }
  std::size_t size() const noexcept { return count; }
  const RecordField& operator[](std::size_t i) const noexcept { return rows[i]; }
};

RecordFieldTable record_fields() noexcept;

// The record as a JSON object: the fields of the table that the record has, in its order.
// Every form of a record, and the Python module's, is made from this one object.
nlohmann::ordered_json record_json(const FileRecord& record);

}  // namespace ombrel
