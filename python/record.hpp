// ombrel.Record: the fields of the scanner's JSON object for one image, as attributes and as
// a dict, and the verdict line.
#pragma once

#include <pybind11/pybind11.h>

#include "library/record_forms.hpp"

namespace ombrel::python {

// The record's JSON object with each value turned into its Python counterpart (the path
// decoded as os.fsdecode does, so that it opens the same file), and the line of its text form.
struct Record {
  pybind11::dict fields;
  pybind11::str line;
};

// The record of a scanned file, made from the same JSON object as its JSON Lines form: every
// field of record_field_names(history), in that order, None where the JSON object has none
// (the JPEG fields of another format, all but path and error on an error record).
Record file_record(const ScanRecord& record, bool history);

// The record of an array: the same fields, with no file to name, so path and format are None.
Record array_record(const ScanRecord& record, bool history);

// The fields of every record, with or without the history's, in order: the columns of the
// scanner's CSV form.
pybind11::tuple record_field_names(bool history);

// Adds the Record class to `module`; `fields_doc` describes the fields.
void add_record_class(pybind11::module_& module, const char* fields_doc);

}  // namespace ombrel::python
