// ombrel.Record: the fields of the scanner's JSON object for one image, as attributes and as
// a dict, and the verdict line.
#pragma once

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ombrel/record.hpp"

namespace ombrel::python {

// The record's JSON object with each value turned into its Python counterpart (the path
// decoded as os.fsdecode does, so that it opens the same file), and the line of its text form.
// A record the module makes holds its values in a tuple in the order of
// record_field_names(history), None where it has none: a tuple is filled in place, where a
// dict of the fields cost a third of the call on a small image, with the GIL held; the dict is
// made when it is asked for. A record made from a dict (Record(fields, line), or unpickled)
// keeps that dict, and `values` is null.
struct Record {
  pybind11::object values;  // a tuple; null for a record made from a dict
  bool history = false;
  pybind11::object fields;  // null for a record of `values`
  pybind11::str line;
};

// A record's values in the order of record_field_names(history), null where the record has
// none (the JPEG fields of another format, all but path and error on an error record), and
// its verdict line: the same values as its JSON Lines form, made without touching a Python
// object, so a thread may make them without the GIL.
struct RecordValues {
  std::vector<nlohmann::ordered_json> values;
  std::string line;
};

// `with_file` false: an array's record, with no file to name, so path and format stay null.
RecordValues record_values(const FileRecord& record, bool history, bool with_file);

// The Python record of those values (with the GIL).
Record python_record(const RecordValues& values, bool history);

// The fields of every record, with or without the history's, in order: the columns of the
// scanner's CSV form.
pybind11::tuple record_field_names(bool history);

// Adds the Record class to `module`; `fields_doc` describes the fields.
void add_record_class(pybind11::module_& module, const char* fields_doc);

}  // namespace ombrel::python
