// Failures sorted into exception classes, and the classes themselves.
#include "errors.hpp"

namespace ombrel::python {

namespace py = pybind11;

namespace {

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

ErrorKind error_kind(Failure failure) {
  switch (failure) {
    case Failure::CANNOT_OPEN:
    case Failure::NOT_REGULAR_FILE:
    case Failure::READ_FAILED:
    case Failure::CANNOT_READ_DIRECTORY:
    case Failure::CANNOT_EXAMINE_ENTRY:
      return ErrorKind::UNREADABLE_FILE;
    // Not binary 8-bit RGB PPM, PNG or JPEG, larger than the detector takes, or a sound JPEG
    // coded in a way the decoder does not take.
    case Failure::UNSUPPORTED_FORMAT:
    case Failure::BAD_HEADER:
    case Failure::TOO_LARGE:
    case Failure::JPEG_UNSUPPORTED:
      return ErrorKind::UNSUPPORTED_FORMAT;
    case Failure::TRUNCATED:
    case Failure::PNG_DECODE_FAILED:
    case Failure::JPEG_DECODE_FAILED:
    case Failure::JPEG_TOO_MANY_SCANS:
    case Failure::BAD_VIEW:
      return ErrorKind::CORRUPT_DATA;
    case Failure::NONE:
    case Failure::NO_MEMORY:
    case Failure::PNG_NOT_BUILT:
    case Failure::LIST_ENTRY_HOLDS_NUL:
    case Failure::INTERNAL_ERROR:
    case Failure::MAP_NOT_WRITTEN:
      break;
  }
  return ErrorKind::OTHER;
}

AnalysisError file_error(Failure failure, const std::string& line, const std::string& path) {
  return {error_kind(failure), line, path};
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
