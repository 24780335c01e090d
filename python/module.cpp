// ombrel._ombrel, the compiled part of the ombrel package: analyse (arrays), analyse_file,
// scan and grid_map, over the library's public interface: its analysers, its scanning engine
// (the file reading, records and worker pool of ombrel-scan). The package's __init__.py wraps
// them in plain Python functions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "docs.hpp"
#include "errors.hpp"
#include "grid_map.hpp"
#include "ombrel/file_analysis.hpp"
#include "ombrel/scan_engine.hpp"
#include "ombrel/scan_inputs.hpp"
#include "record_object.hpp"
#include "scan_stream.hpp"

namespace ombrel::python {

namespace py = pybind11;

namespace {

// ombrel-scan's limit on --jobs, and the module's on threads.
constexpr std::int64_t MAX_JOBS = 4096;
// How often a thread waiting for the next record of a scan looks for a KeyboardInterrupt.
constexpr auto SIGNAL_POLL_INTERVAL = std::chrono::milliseconds(100);

// The working tables of the calling thread, reused by every analysis it runs: the scanner's
// for files, the library's analyser for arrays (with their converted copies) and the last
// vote map's cells.
struct ThreadScratch {
  FileScanner scan;
  FileAnalyser arrays;
  VoteMapRecord map;
};

// The working tables of threads that ended, for the threads that come next. Python code
// often starts a pool of threads for each batch (a ThreadPoolExecutor in a with block); each
// new thread built its tables anew and faulted in their pages (the colour bitmap alone is
// 2 MB), and eight threads doing so together slowed a batch of 500 images of 640 x 480 by
// 4-13 %. At most as many are kept as the process has CPUs: more threads than that run no
// faster. Never destroyed: a thread may end while the process exits.
class ScratchShelf {
 public:
  ScratchShelf() { kept_.reserve(limit_); }  // so that give_back never allocates

  std::unique_ptr<ThreadScratch> take() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (kept_.empty()) return std::make_unique<ThreadScratch>();
    std::unique_ptr<ThreadScratch> scratch = std::move(kept_.back());
    kept_.pop_back();
    return scratch;
  }

  void give_back(std::unique_ptr<ThreadScratch> scratch) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (kept_.size() < limit_) kept_.push_back(std::move(scratch));
  }

 private:
  const std::size_t limit_ = available_cpus();
  std::mutex lock_;
  std::vector<std::unique_ptr<ThreadScratch>> kept_;
};

ScratchShelf& scratch_shelf() {
  static ScratchShelf* shelf = new ScratchShelf;
  return *shelf;
}

// The calling thread's tables, taken from the shelf at its first analysis and put back when
// the thread ends.
struct ScratchLease {
  std::unique_ptr<ThreadScratch> scratch = scratch_shelf().take();
  ScratchLease() = default;
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  ~ScratchLease() { scratch_shelf().give_back(std::move(scratch)); }
};

ThreadScratch& thread_scratch() {
  thread_local ScratchLease lease;
  return *lease.scratch;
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
SampleView array_layout(const py::array& a) {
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
  SampleView layout;
  layout.data = static_cast<const std::uint8_t*>(a.data());
  layout.height = static_cast<std::int32_t>(a.shape(0));
  layout.width = static_cast<std::int32_t>(a.shape(1));
  layout.channels = grey ? 1 : 3;
  layout.sample_bytes = static_cast<std::int32_t>(dtype.itemsize());
  layout.row_stride = a.strides(0);
  layout.pixel_stride = a.strides(1);
  layout.channel_stride = grey ? 0 : a.strides(2);
  return layout;
}

// NumPy frees an array's memory when the array is resized (`a.resize(..., refcheck=False)`
// is allowed on an array that others refer to), which another thread may do while an analysis
// reads the memory without the GIL. It refuses to resize an array that a weak reference points
// at: a weak reference to the array that owns the memory (the end of the chain of bases that
// are arrays) is held while the analysis reads it. Memory that no array owns cannot be resized
// away; its owner is kept alive by the chain of bases, which `array` holds.
py::object hold_memory(const py::array& array) {
  PyObject* owner = array.ptr();
  for (;;) {
    PyObject* base = py::detail::array_proxy(owner)->base;
    if (base == nullptr || !py::isinstance<py::array>(base)) break;
    owner = base;
  }
  if ((py::detail::array_proxy(owner)->flags & py::detail::npy_api::NPY_ARRAY_OWNDATA_) == 0) {
    return py::none();
  }
  PyObject* ref = PyWeakref_NewRef(owner, nullptr);
  if (ref == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(ref);
}

// A thread count, 1 to MAX_JOBS; `name` is the argument's.
std::size_t count_in_range(const py::object& value, const char* name) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
    throw py::type_error(std::string("expected ") + name + " to be an int or None, got " +
                         type_name(value));
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow != 0 || n < 1 || n > MAX_JOBS) {
    throw py::value_error(std::string("expected ") + name + " between 1 and " +
                          std::to_string(MAX_JOBS) + ", got " +
                          py::repr(value).cast<std::string>());
  }
  return static_cast<std::size_t>(n);
}

py::array checked_array(const py::object& object) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error("expected a NumPy array of dtype uint8 or uint16, got " +
                         type_name(object));
  }
  return py::reinterpret_borrow<py::array>(object);  // held while the GIL is off
}

// The threads an analysis of an image may use: at most `threads`, and one for an image of
// fewer than a few megapixels, where starting threads costs more than they save; None (0): as
// ombrel-detect, the CPUs this process may use or OMBREL_THREADS.
std::size_t image_threads(const py::object& threads) {
  return threads.is_none() ? 0 : count_in_range(threads, "threads");
}

Record analyse_array(const py::object& object, bool history, const py::object& threads,
                     bool narrow) {
  const py::array array = checked_array(object);
  SampleView layout = array_layout(array);
  layout.narrow = narrow;
  const FileSettings settings{.history = history,
                              .regions = RegionArea::WHOLE_IMAGE,
                              .image_threads = image_threads(threads)};
  const py::object held = hold_memory(array);
  FileRecord record;
  RecordValues values;
  {
    py::gil_scoped_release released;
    record = thread_scratch().arrays.analyse_samples(layout, settings);
    if (record.failure == Failure::NONE) values = record_values(record, history, false);
  }
  if (record.failure != Failure::NONE) throw file_error(record.failure, record.error, {});
  return python_record(values, history);
}

py::dict grid_map_array(const py::object& object, bool narrow, const py::object& threads) {
  const py::array array = checked_array(object);
  SampleView layout = array_layout(array);
  layout.narrow = narrow;
  const std::size_t thread_count = image_threads(threads);
  const py::object held = hold_memory(array);
  ThreadScratch& scratch = thread_scratch();
  Failure failure = Failure::NONE;
  {
    py::gil_scoped_release released;
    failure = scratch.arrays.vote_map(layout, scratch.map, thread_count);
  }
  if (failure != Failure::NONE) throw file_error(failure, failure_text(failure), {});
  return grid_map_dict(scratch.map);
}

Record analyse_path(const py::object& path, bool history, const py::object& threads) {
  const std::string name = fs_path(path);
  ScanSettings settings;
  settings.history = history;
  // As for an array (0: as ombrel-detect), but the image's size is known only once the file
  // is read.
  settings.image_threads = image_threads(threads);
  ScanResult result;
  RecordValues values;
  {
    py::gil_scoped_release released;
    result = thread_scratch().scan.scan(ScanInput{name, Failure::NONE}, settings);
    if (result.record.error.empty()) values = record_values(result.record, history, true);
  }
  const FileRecord& record = result.record;
  if (!record.error.empty()) throw file_error(record.failure, record.error, name);
  return python_record(values, history);
}

// ombrel.scan's iterator. The stream is shared with any call of __next__ in progress, which
// holds it while the GIL is released, so close() on another thread cannot pull it away. The
// paths are taken from the caller's iterable as the pool wants them (with the GIL, on the
// thread that asks for a record), never all at once: the iterable may be endless.
struct ScanIterator {
  std::shared_ptr<ScanStream> stream;
  py::object paths;      // the iterator over the paths; None once it is exhausted
  bool pulling = false;  // a thread takes paths from it (it may release the GIL meanwhile)
  bool history = false;
  WalkRules rules;  // for the directories among the paths
};

// Hands the stream as many paths as it wants. An item that is not a path, or an iterable
// that raises, stops the scan and raises.
void feed(ScanIterator& it) {
  if (it.pulling || it.paths.is_none() || !it.stream) return;
  const std::shared_ptr<ScanStream> stream = it.stream;
  std::size_t wanted = stream->inputs_wanted();
  if (wanted == 0) return;
  it.pulling = true;
  const py::object paths = it.paths;  // close() on another thread may drop it.paths meanwhile
  std::vector<ScanInput> inputs;
  bool last = false;
  try {
    for (; wanted > 0; --wanted) {
      PyObject* item = PyIter_Next(paths.ptr());
      if (item == nullptr) {
        if (PyErr_Occurred() != nullptr) throw py::error_already_set();
        last = true;
        break;
      }
      const std::string path = fs_path(py::reinterpret_steal<py::object>(item));
      // A directory is walked as ombrel-scan walks its operands, without the GIL.
      py::gil_scoped_release released;
      add_operand(path, it.rules, inputs);
    }
  } catch (...) {
    it.pulling = false;
    it.paths = py::none();
    it.stream.reset();
    {
      py::gil_scoped_release released;
      stream->close();
    }
    throw;
  }
  it.pulling = false;
  if (last) it.paths = py::none();
  stream->add_inputs(std::move(inputs), last);
}

Record next_record(ScanIterator& it) {
  for (;;) {
    feed(it);
    const std::shared_ptr<ScanStream> stream = it.stream;
    if (!stream) throw py::stop_iteration();
    ScanResult result;
    RecordValues values;
    NextRecord next = NextRecord::NOT_YET;
    {
      py::gil_scoped_release released;
      next = stream->next(result, SIGNAL_POLL_INTERVAL);
      if (next == NextRecord::RECORD) values = record_values(result.record, it.history, true);
    }
    if (next == NextRecord::RECORD) return python_record(values, it.history);
    if (next == NextRecord::END) {
      it.stream.reset();
      if (!stream->failure().empty()) throw AnalysisError{ErrorKind::OTHER, stream->failure(), {}};
      throw py::stop_iteration();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

void close_scan(ScanIterator& it) {
  it.paths = py::none();
  const std::shared_ptr<ScanStream> stream = std::move(it.stream);
  if (!stream) return;
  py::gil_scoped_release released;
  stream->close();
}

std::size_t job_count(const py::object& jobs) {
  if (jobs.is_none()) return available_cpus();
  return count_in_range(jobs, "jobs");
}

// The scan starts at once on the first paths; the rest are taken as the records are.
std::unique_ptr<ScanIterator> start_scan(const py::object& paths, const py::object& jobs,
                                         bool history, bool hidden, bool all_files,
                                         const std::string& extensions) {
  if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths) ||
      py::hasattr(paths, "__fspath__")) {
    throw py::type_error("expected an iterable of paths, got one path: pass [path]");
  }
  const std::size_t workers = job_count(jobs);
  auto it = std::make_unique<ScanIterator>();
  it->paths = py::iter(paths);
  it->history = history;
  it->rules.hidden = hidden;
  it->rules.all_files = all_files;
  it->rules.extensions = parse_extensions(extensions);
  it->stream = std::make_shared<ScanStream>(workers, history);
  feed(*it);
  return it;
}

}  // namespace

}  // namespace ombrel::python

PYBIND11_MODULE(_ombrel, m) {
  namespace py = pybind11;
  using namespace ombrel::python;
  m.doc() = "The compiled part of the ombrel package; use the package's own functions.";
  m.attr("__version__") = OMBREL_VERSION;
  add_error_classes(m);
  add_record_class(m, RECORD_DOC);
  m.attr("FIELDS") = record_field_names(false);
  m.attr("HISTORY_FIELDS") = record_field_names(true);

  py::class_<ScanIterator>(m, "ScanIterator",
                           py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)),
                           "The records of ombrel.scan(), in input order. close() (or leaving a "
                           "with block) stops the workers.")
      .def(py::init([]() -> std::unique_ptr<ScanIterator> {
        throw py::type_error("ScanIterator objects come from ombrel.scan()");
      }))
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &next_record)
      .def("close", &close_scan, "Stops the scan; the records not yet taken are dropped.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](ScanIterator& it, const py::args&) { close_scan(it); });

  // The public functions are the package's Python wrappers of these, documented there.
  // narrow: uint16 samples that hold 8-bit values, checked to be at most 255 by the caller.
  m.def("analyse", &analyse_array, py::arg("array"), py::arg("history"), py::arg("threads"),
        py::arg("narrow"));
  m.def("analyse_file", &analyse_path, py::arg("path"), py::arg("history"), py::arg("threads"));
  m.def("scan", &start_scan, py::arg("paths"), py::arg("jobs"), py::arg("history"),
        py::arg("hidden"), py::arg("all_files"), py::arg("extensions"));
  m.def("grid_map", &grid_map_array, py::arg("array"), py::arg("narrow"), py::arg("threads"));
}
