// Failure lines sorted into exception classes, and the classes themselves.
#include "errors.hpp"

#include <array>
#include <string_view>

#include "scan/errors.hpp"

namespace ombrel::python {

namespace py = pybind11;

namespace {

// The fixed lines whose kind is not corrupt data. Any other line comes from a decoder (libpng's
// message after "Can't decode the PNG file: ", for instance) and says the data is damaged.
struct FixedLine {
  std::string line;
  ErrorKind kind;
};

const std::array<FixedLine, 10>& fixed_lines() {
  static const std::array<FixedLine, 10> lines = {{
      {failure_line(Failure::CANNOT_OPEN), ErrorKind::UNREADABLE_FILE},
      {failure_line(Failure::NOT_REGULAR_FILE), ErrorKind::UNREADABLE_FILE},
      {failure_line(Failure::READ_FAILED), ErrorKind::UNREADABLE_FILE},
      {std::string(scan::CANNOT_READ_DIRECTORY), ErrorKind::UNREADABLE_FILE},
      {std::string(scan::UNSUPPORTED_FORMAT), ErrorKind::UNSUPPORTED_FORMAT},
      // A PPM that is not binary 8-bit RGB, or larger than the detector takes.
      {failure_line(Failure::BAD_HEADER), ErrorKind::UNSUPPORTED_FORMAT},
      {failure_line(Failure::TOO_LARGE), ErrorKind::UNSUPPORTED_FORMAT},
      {failure_line(Failure::TRUNCATED), ErrorKind::CORRUPT_DATA},
      {failure_line(Failure::NO_MEMORY), ErrorKind::OTHER},
      {std::string(scan::INTERNAL_ERROR), ErrorKind::OTHER},
  }};
  return lines;
}

// JPEG files that are sound but coded in a way the decoder does not take: CMYK or YCCK colour,
// other component counts (our own lines), 12-bit samples, and lossless or hierarchical coding
// (libjpeg's). libjpeg's other messages, "Unsupported marker type" among them, come from
// damaged data.
constexpr std::array<std::string_view, 3> UNSUPPORTED_JPEG_LINES = {
    "Can't decode the JPEG file: Unsupported colour space",
    "Can't decode the JPEG file: Unsupported JPEG data precision",
    "Can't decode the JPEG file: Unsupported JPEG process",
};

// The classes live as long as the process: they are created once, when the module is
// imported, and the translator may run until the interpreter ends.
struct ErrorClasses {
  py::handle base;
  py::handle unreadable_file;
  py::handle unsupported_format;
  py::handle corrupt_data;
};

ErrorClasses& error_classes() {
  static ErrorClasses classes;
  return classes;
}

py::handle new_class(py::module_& module, const char* name, const char* doc, py::handle base) {
  const std::string qualified = std::string("ombrel.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr);
  if (cls == nullptr) throw py::error_already_set();
  module.add_object(name, py::handle(cls));  // add_object takes a reference of its own
  return cls;
}

py::handle class_of(ErrorKind kind) {
  const ErrorClasses& c = error_classes();
  switch (kind) {
    case ErrorKind::UNREADABLE_FILE:
      return c.unreadable_file;
    case ErrorKind::UNSUPPORTED_FORMAT:
      return c.unsupported_format;
    case ErrorKind::CORRUPT_DATA:
      return c.corrupt_data;
    case ErrorKind::OTHER:
      break;
  }
  return c.base;
}

// Sets the Python error of `e`: the instance of its class with the line as its one argument
// and the path as an attribute.
void raise(const AnalysisError& e) {
  const py::handle cls = class_of(e.kind);
  try {
    py::object error = cls(py::str(e.line));
    if (e.path.empty()) {
      error.attr("path") = py::none();
    } else {
      const auto n = static_cast<Py_ssize_t>(e.path.size());
      error.attr("path") =
          py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(e.path.data(), n));
    }
    PyErr_SetObject(cls.ptr(), error.ptr());
  } catch (py::error_already_set& nested) {
    nested.restore();  // the exception of making the exception, a MemoryError say
  }
}

}  // namespace

ErrorKind error_kind(const std::string& line) {
  for (const FixedLine& f : fixed_lines()) {
    if (f.line == line) return f.kind;
  }
  // A layout a decoder does not take: the fixed line, then which.
  if (line.starts_with(std::string(scan::UNSUPPORTED_FORMAT) + ": ")) {
    return ErrorKind::UNSUPPORTED_FORMAT;
  }
  for (const std::string_view start : UNSUPPORTED_JPEG_LINES) {
    if (std::string_view(line).starts_with(start)) return ErrorKind::UNSUPPORTED_FORMAT;
  }
  return ErrorKind::CORRUPT_DATA;
}

AnalysisError file_error(const std::string& line, const std::string& path) {
  return {error_kind(line), line, path};
}

void add_error_classes(py::module_& module) {
  ErrorClasses& c = error_classes();
  c.base = new_class(module, "Error",
                     "A file could not be analysed. The message is the failure line that "
                     "ombrel-scan writes in the file's error record; the `path` attribute "
                     "names the file (None when there is none).",
                     PyExc_Exception);
  c.unreadable_file = new_class(module, "UnreadableFileError",
                                "The file does not exist, cannot be opened or read, or is not "
                                "a regular file.",
                                c.base);
  c.unsupported_format = new_class(module, "UnsupportedFormatError",
                                   "The file is neither a binary 8-bit PPM, a PNG nor a JPEG "
                                   "(the first bytes decide), is a JPEG of 12-bit samples, "
                                   "lossless or hierarchical coding or CMYK or YCCK colour, "
                                   "or is larger than 65535 pixels on a side.",
                                   c.base);
  c.corrupt_data = new_class(module, "CorruptDataError",
                             "The file's data is damaged: truncated pixel data, or a decoder's "
                             "complaint.",
                             c.base);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const AnalysisError& e) {
      raise(e);
    }
  });
}

}  // namespace ombrel::python
