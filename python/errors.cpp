// Failures sorted into exception classes, and the classes themselves.
#include "errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrel::python {

namespace py = pybind11;

namespace {

// The classes live as long as the process: they are created once, when the module is
// imported, and the translator may run until the interpreter ends.
struct ErrorClasses {
  py::handle base;
  py::handle unreadable_file;
  // UnreadableFileError and the OSError subclass that Python raises for the same errno.
  py::handle missing_file;   // ENOENT: FileNotFoundError
  py::handle no_permission;  // EACCES, EPERM: PermissionError
  py::handle directory;      // EISDIR: IsADirectoryError
  py::handle unsupported_format;
  py::handle corrupt_data;
};

ErrorClasses& error_classes() {
  static ErrorClasses classes;
  return classes;
}

py::handle new_class(py::module_& module, const char* name, const char* doc, py::handle base,
                     py::handle dict = py::handle()) {
  const std::string qualified = std::string("ombrel.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), dict.ptr());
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
    case ErrorKind::NO_MEMORY:
      return PyExc_MemoryError;
    case ErrorKind::OTHER:
      break;
  }
  return c.base;
}

// Why a file cannot be read, as the errno Python would raise for it: the failure lines do not
// keep it, so the path is examined again. 0 when there is none (a FIFO, or the file became
// readable meanwhile).
int unreadable_errno(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

py::handle unreadable_class(int error) {
  const ErrorClasses& c = error_classes();
  switch (error) {
    case ENOENT:
      return c.missing_file;
    case EACCES:
    case EPERM:
      return c.no_permission;
    case EISDIR:
      return c.directory;
    default:
      return c.unreadable_file;
  }
}

// Sets the Python error of `e`: the instance of its class with the line as its one argument
// and the path as an attribute; an unreadable file's also has OSError's errno, strerror and
// filename.
void raise(const AnalysisError& e) {
  py::handle cls = class_of(e.kind);
  const int code =
      e.kind == ErrorKind::UNREADABLE_FILE && !e.path.empty() ? unreadable_errno(e.path) : 0;
  if (e.kind == ErrorKind::UNREADABLE_FILE) cls = unreadable_class(code);
  if (e.kind == ErrorKind::NO_MEMORY) {
    PyErr_SetString(cls.ptr(), e.line.c_str());  // MemoryError takes no path attribute
    return;
  }
  try {
    py::object instance = cls(py::str(e.line));
    if (e.path.empty()) {
      instance.attr("path") = py::none();
    } else {
      const auto n = static_cast<Py_ssize_t>(e.path.size());
      instance.attr("path") =
          py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(e.path.data(), n));
    }
    if (e.kind == ErrorKind::UNREADABLE_FILE) {
      instance.attr("errno") = code == 0 ? py::object(py::none()) : py::object(py::int_(code));
      instance.attr("strerror") = code == 0 ? py::str(e.line) : py::str(std::strerror(code));
      instance.attr("filename") = instance.attr("path");
    }
    PyErr_SetObject(cls.ptr(), instance.ptr());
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
    // Not a format the readers take, a layout of one that its decoder does not take (the line
    // says which), larger than the detector takes, or a sound JPEG coded in a way the decoder
    // does not take.
    case Failure::UNSUPPORTED_FORMAT:
    case Failure::BAD_HEADER:
    case Failure::TOO_LARGE:
    case Failure::JPEG_UNSUPPORTED:
      return ErrorKind::UNSUPPORTED_FORMAT;
    case Failure::PNM_DECODE_FAILED:
    case Failure::TIFF_DECODE_FAILED:
    case Failure::WEBP_DECODE_FAILED:
    case Failure::HEIF_DECODE_FAILED:
    case Failure::TRUNCATED:
    case Failure::PNG_DECODE_FAILED:
    case Failure::JPEG_DECODE_FAILED:
    case Failure::JPEG_TOO_MANY_SCANS:
    case Failure::BAD_VIEW:
      return ErrorKind::CORRUPT_DATA;
    case Failure::NO_MEMORY:
      return ErrorKind::NO_MEMORY;
    case Failure::NONE:
    case Failure::PNG_NOT_BUILT:
    case Failure::LIST_ENTRY_HOLDS_NUL:
    case Failure::INTERNAL_ERROR:
    case Failure::MAP_NOT_WRITTEN:
      break;
  }
  return ErrorKind::OTHER;
}

AnalysisError memory_error() {
  return {ErrorKind::NO_MEMORY, failure_text(Failure::NO_MEMORY), {}};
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
  // An OSError too, with errno, strerror and filename, whose message stays the failure line
  // (OSError's own would format the errno and the name into it).
  py::dict message_only;
  message_only["__str__"] = py::handle(PyExc_BaseException).attr("__str__");
  c.unreadable_file = new_class(module, "UnreadableFileError",
                                "The file does not exist, cannot be opened or read, or is not "
                                "a regular file. An OSError: errno, strerror and filename say "
                                "why (errno None for a file that is not a regular file), and "
                                "the subclasses MissingFileError, FilePermissionError and "
                                "DirectoryGivenError are FileNotFoundError, PermissionError "
                                "and IsADirectoryError as well.",
                                py::make_tuple(c.base, py::handle(PyExc_OSError)), message_only);
  c.missing_file = new_class(module, "MissingFileError", "The file does not exist (ENOENT).",
                             py::make_tuple(c.unreadable_file, py::handle(PyExc_FileNotFoundError)),
                             message_only);
  c.no_permission =
      new_class(module, "FilePermissionError", "The file may not be read (EACCES, EPERM).",
                py::make_tuple(c.unreadable_file, py::handle(PyExc_PermissionError)), message_only);
  c.directory = new_class(
      module, "DirectoryGivenError", "A directory was given where a file was expected (EISDIR).",
      py::make_tuple(c.unreadable_file, py::handle(PyExc_IsADirectoryError)), message_only);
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
