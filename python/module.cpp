// The ombrel module: analyse (arrays), analyse_file and scan, over the library and the
// scanner's own file reading, records and worker pool.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "array_input.hpp"
#include "base/failure_line.hpp"
#include "colour/round_trip_map.hpp"
#include "docs.hpp"
#include "errors.hpp"
#include "grid_map.hpp"
#include "record.hpp"
#include "scan/file_scan.hpp"
#include "scan/options.hpp"
#include "scan_stream.hpp"

namespace ombrel::python {

namespace py = pybind11;

namespace {

// ombrel-scan's limit on --jobs.
constexpr std::int64_t MAX_JOBS = 4096;
// How often a thread waiting for the next record of a scan looks for a KeyboardInterrupt.
constexpr auto SIGNAL_POLL_INTERVAL = std::chrono::milliseconds(100);

// The working tables of the calling thread, reused by every analysis it runs: the analysis's
// workspace, a file buffer and PNG rows, and the converted copy of an array.
struct ThreadScratch {
  scan::ScanWorkspace scan;
  ArrayScratch array;
};

ThreadScratch& thread_scratch() {
  thread_local ThreadScratch scratch;
  return scratch;
}

std::string type_name(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// The path as the bytes the file system takes, from str (encoded as os.fsencode does), bytes
// or os.PathLike.
std::string fs_path(const py::handle& path) {
  PyObject* bytes = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &bytes) == 0) throw py::error_already_set();
  const auto owned = py::reinterpret_steal<py::bytes>(bytes);
  return owned.cast<std::string>();
}

bool native_byte_order(const py::dtype& dtype) {
  const char order = dtype.byteorder();
  const char native = std::endian::native == std::endian::little ? '<' : '>';
  return order == '=' || order == '|' || order == native;
}

std::string shape_text(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(a.shape(i));
  }
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// Checks dtype, shape and size, and says where the samples lie.
ArrayLayout array_layout(const py::array& a) {
  const py::dtype dtype = a.dtype();
  if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2) ||
      !native_byte_order(dtype)) {
    throw py::type_error("expected an array of dtype uint8 or uint16 (native byte order), got " +
                         py::str(py::handle(dtype)).cast<std::string>());
  }
  const bool grey = a.ndim() == 2;
  if (!grey && !(a.ndim() == 3 && a.shape(2) == 3)) {
    throw py::value_error(
        "expected an array of shape (H, W, 3) or (H, W), got shape " + shape_text(a) +
        (a.ndim() == 3 && a.shape(2) == 4 ? "; for RGBA pass array[..., :3]" : ""));
  }
  if (a.shape(0) > MAX_DIMENSION || a.shape(1) > MAX_DIMENSION) {
    throw py::value_error("expected height and width of at most 65535, got shape " + shape_text(a));
  }
  ArrayLayout layout;
  layout.data = static_cast<const std::uint8_t*>(a.data());
  layout.height = a.shape(0);
  layout.width = a.shape(1);
  layout.channels = grey ? 1 : 3;
  layout.sample_bytes = static_cast<std::int32_t>(dtype.itemsize());
  layout.row_stride = a.strides(0);
  layout.pixel_stride = a.strides(1);
  layout.channel_stride = grey ? 0 : a.strides(2);
  return layout;
}

Record analyse_array(const py::object& object, bool history) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error("expected a NumPy array of dtype uint8 or uint16, got " +
                         type_name(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);  // held while the GIL is off
  const ArrayLayout layout = array_layout(array);
  scan::ScanRecord record;
  {
    py::gil_scoped_release released;
    ThreadScratch& scratch = thread_scratch();
    try {
      // The scanner's analysis (with the history, its --history analysis and regions) on the
      // view, in the thread's own workspace.
      scan::scan_view(rgb_view(layout, scratch.array), ImageFormat::NONE, colour_model(),
                      scratch.scan, record, scan::ScanSettings{history});
    } catch (const std::bad_alloc&) {
      throw AnalysisError{ErrorKind::OTHER, failure_line(Failure::NO_MEMORY), {}};
    }
  }
  return array_record(record);
}

py::dict grid_map_array(const py::object& object) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error("expected a NumPy array of dtype uint8 or uint16, got " +
                         type_name(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  const ArrayLayout layout = array_layout(array);
  ThreadScratch& scratch = thread_scratch();
  try {
    ImageView rgb;
    {
      py::gil_scoped_release released;
      rgb = rgb_view(layout, scratch.array);
    }
    return grid_map_of(rgb, scratch.scan);
  } catch (const std::bad_alloc&) {
    throw AnalysisError{ErrorKind::OTHER, failure_line(Failure::NO_MEMORY), {}};
  }
}

Record analyse_path(const py::object& path, bool history) {
  const std::string name = fs_path(path);
  scan::ScanRecord record;
  {
    py::gil_scoped_release released;
    scan::WorkerMemory unbounded;  // one file at a time on this thread
    scan::ScanWorkspace& workspace = thread_scratch().scan;
    record = scan::scan_file(scan::ScanInput{name, Failure::NONE}, colour_model(), workspace,
                             unbounded, scan::ScanSettings{history});
  }
  if (!record.error.empty()) throw file_error(record.failure, record.error, name);
  return file_record(record);
}

// ombrel.scan's iterator. The stream is shared with any call of __next__ in progress, which
// holds it while the GIL is released, so close() on another thread cannot pull it away.
struct ScanIterator {
  std::shared_ptr<ScanStream> stream;
};

Record next_record(ScanIterator& it) {
  for (;;) {
    const std::shared_ptr<ScanStream> stream = it.stream;
    if (!stream) throw py::stop_iteration();
    scan::ScanRecord record;
    NextRecord next = NextRecord::NOT_YET;
    {
      py::gil_scoped_release released;
      next = stream->next(record, SIGNAL_POLL_INTERVAL);
    }
    if (next == NextRecord::RECORD) return file_record(record);
    if (next == NextRecord::END) {
      it.stream.reset();
      if (!stream->failure().empty()) throw AnalysisError{ErrorKind::OTHER, stream->failure(), {}};
      throw py::stop_iteration();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

void close_scan(ScanIterator& it) {
  const std::shared_ptr<ScanStream> stream = std::move(it.stream);
  if (!stream) return;
  py::gil_scoped_release released;
  stream->close();
}

std::size_t job_count(const py::object& jobs) {
  if (jobs.is_none()) return scan::available_cores();
  if (!py::isinstance<py::int_>(jobs) || py::isinstance<py::bool_>(jobs)) {
    throw py::type_error("expected jobs to be an int or None, got " + type_name(jobs));
  }
  const auto n = jobs.cast<long long>();
  if (n < 1 || n > MAX_JOBS) {
    throw py::value_error("expected jobs between 1 and 4096, got " + std::to_string(n));
  }
  return static_cast<std::size_t>(n);
}

ScanIterator start_scan(const py::object& paths, const py::object& jobs, bool history) {
  if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths) ||
      py::hasattr(paths, "__fspath__")) {
    throw py::type_error("expected an iterable of paths, got one path: pass [path]");
  }
  const std::size_t workers = job_count(jobs);
  std::vector<scan::ScanInput> inputs;
  for (const py::handle path : py::iter(paths)) inputs.push_back({fs_path(path), {}});
  return ScanIterator{std::make_shared<ScanStream>(std::move(inputs), workers, history)};
}

}  // namespace

}  // namespace ombrel::python

PYBIND11_MODULE(ombrel, m) {
  namespace py = pybind11;
  using namespace ombrel::python;
  // The docstrings open with signatures of their own, in the terms of the stubs.
  py::options options;
  options.disable_function_signatures();
  m.doc() = MODULE_DOC;
  m.attr("__version__") = OMBREL_VERSION;
  add_error_classes(m);
  add_record_class(m, RECORD_DOC);

  py::class_<ScanIterator>(m, "ScanIterator",
                           "The records of ombrel.scan(), in input order. close() (or leaving a "
                           "with block) stops the workers.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &next_record)
      .def("close", &close_scan, "Stops the scan; the records not yet taken are dropped.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](ScanIterator& it, const py::args&) { close_scan(it); });

  m.def("analyse", &analyse_array, ANALYSE_DOC, py::arg("array"), py::arg("history") = false);
  m.def("analyse_file", &analyse_path, ANALYSE_FILE_DOC, py::arg("path"),
        py::arg("history") = false);
  m.def("scan", &start_scan, SCAN_DOC, py::arg("paths"), py::arg("jobs") = py::none(),
        py::arg("history") = false);
  m.def("grid_map", &grid_map_array, GRID_MAP_DOC, py::arg("array"));
}
