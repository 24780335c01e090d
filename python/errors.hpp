// The module's exceptions: ombrel.Error and one subclass per kind of failure, each carrying
// the failure line of the scanner's error record as its message.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "ombrel/failure.hpp"

namespace ombrel::python {

enum class ErrorKind { OTHER, UNREADABLE_FILE, UNSUPPORTED_FORMAT, CORRUPT_DATA };

// The exception class of a failure.
ErrorKind error_kind(Failure failure);

// Thrown (with or without the GIL) when a file cannot be analysed; turned into the Python
// exception of its kind, with the line as its message.
struct AnalysisError {
  ErrorKind kind = ErrorKind::OTHER;
  std::string line;
  std::string path;  // the file's, as the file system takes it; empty when there is none
};

// The error of a failed file, from its record's failure and line. The exception's `path`
// attribute gives the path (os.fsdecode'd), None when empty.
AnalysisError file_error(Failure failure, const std::string& line, const std::string& path);

// Creates the exception classes in `module` and the translation of AnalysisError to them.
void add_error_classes(pybind11::module_& module);

}  // namespace ombrel::python
