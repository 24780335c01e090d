// The scanning engine: the files of a list (ombrel/scan_inputs.hpp) analysed on several worker
// threads, as ombrel-scan and the Python module's scan() analyse them, each file's result
// handed on in list order, the memory the workers hold together kept within a budget.
//
//   std::vector<ombrel::ScanInput> inputs;
//   ombrel::add_operand("photos", {}, inputs);
//   ombrel::MemoryBudget budget(ombrel::default_memory_budget());
//   const ombrel::ScanSink sink{
//       [](ombrel::ScanResult&& r) {
//         if (!r.skipped) std::fputs(ombrel::text_record(r.record).c_str(), stdout);
//         return true;  // false stops the scan
//       },
//       [](std::size_t) { return true; }};
//   ombrel::scan_in_order(inputs, ombrel::available_cpus(), &budget, sink);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/failure.hpp"
#include "ombrel/image_view.hpp"
#include "ombrel/record.hpp"
#include "ombrel/scan_inputs.hpp"

namespace ombrel {

// The memory a scan's workers may hold together. A worker reserves what a file will need before
// it allocates it, and waits while the budget is spent; waiters are served in turn, and a file
// needing more than the whole budget is analysed alone, once nothing else is held. One budget
// may serve scan after scan (or several scans at once).
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}

  // Blocks until `bytes` can be had (for a request beyond the limit: until nothing at all is
  // held), then holds them. False, holding nothing, once the budget is closed.
  bool acquire(std::size_t bytes);
  // Takes `bytes` more only if that fits now and nobody waits; never blocks.
  bool try_acquire(std::size_t bytes);
  void release(std::size_t bytes);
  // Whether some worker waits for memory: a worker holding more than its file needs gives it
  // back then.
  bool contended();
  // Wakes every waiter; acquire fails from now on (the scan is stopping).
  void close();

  std::size_t limit() const { return limit_; }
  std::size_t peak();  // the most held at once so far

 private:
  // Guards an invariant: `held_` is the sum of what the holders hold, and no request is granted
  // past the limit unless nothing else is held.
  std::mutex lock_;
  std::condition_variable changed_;
  const std::size_t limit_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to each waiter in turn
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
  bool closed_ = false;
};

// The default budget: half of the physical memory, or of the control group's limit when that
// is lower, so that a scan leaves room for the rest of the machine.
std::size_t default_memory_budget();

// The CPUs this process may run on (its affinity mask, which taskset sets), at least 1: the
// workers a scan runs on by default.
std::size_t available_cpus();

// A file a front end wrote of an image beside its record: where, or why it could not.
struct OutputFile {
  std::string path;   // empty when it was not written
  std::string error;  // empty when it was
};

// What a front end wrote of one image: its grid map and its thumbnail, each where one was to
// be written.
struct ImageOutputFiles {
  std::optional<OutputFile> map;
  std::optional<OutputFile> thumbnail;
};

// One input's result as a scan delivers it: its record, or nothing to write for an input the
// scan skipped (a file met in a directory walk whose first bytes are no image's, or one not
// scanned because the scan was stopping). With maps, the record's map_path is the map's path
// ("" when it was not written).
struct ScanResult {
  FileRecord record;
  bool skipped = false;
  ImageOutputFiles files;
};

// An analysed image as a worker hands it to the front end's outputs, valid during that call.
class ScannedImage {
 public:
  struct Parts;  // the analysis's own structures behind it
  explicit ScannedImage(const Parts& parts) noexcept : parts_(&parts) {}

  // The decoded pixels, 8-bit RGB or grey.
  const ImageView& pixels() const noexcept;
  // Its number in the scan's list of inputs, from 0.
  std::size_t input() const noexcept;
  // Whether it was analysed with the history (then it has a grid map).
  bool has_history() const noexcept;
  // Its grid map, as FileAnalyser::write_map draws it, to `out`, which is left open.
  // MAP_NOT_WRITTEN without the history, when the stream fails, or without libpng.
  Failure write_map(std::FILE* out) const;

 private:
  const Parts* parts_;
};

// A front end's outputs of each image beside its record (a grid map file, a thumbnail), written
// on the worker thread that analysed the image: one object per worker and scan, made by the
// settings' `outputs` when the worker starts, so that its buffers serve image after image.
class ImageOutputs {
 public:
  ImageOutputs() = default;
  ImageOutputs(const ImageOutputs&) = delete;
  ImageOutputs& operator=(const ImageOutputs&) = delete;
  virtual ~ImageOutputs() = default;

  // Called for every image analysed (never for an error record or a skipped input).
  virtual void write(const ScannedImage& image, ImageOutputFiles& files) = 0;
  // The bytes its buffers hold now, which the memory budget counts with the worker's.
  virtual std::size_t bytes_held() const { return 0; }
  // Frees its buffers: the worker gives its memory back.
  virtual void free_buffers() {}
};

// What a scan runs on each file, one struct for every call.
struct ScanSettings {
  // The compression history, the resampling and the regions (over the whole image), a JPEG
  // file's earlier grid and double compression: the record's history fields.
  bool history = false;
  // The most threads the analysis of one large image starts: 1 for a scan's workers, which
  // each analyse a file of their own; more for one file at a time; 0 as ombrel-detect:
  // OMBREL_THREADS, else the CPUs this process may run on.
  std::size_t image_threads = 1;
  // Makes each worker's outputs, on the worker's thread as it starts (several workers at once);
  // none: the scan writes nothing beside the records. With them every image is decoded whole,
  // a PPM's pixels too, which are otherwise read in bands.
  std::function<std::unique_ptr<ImageOutputs>()> outputs{};
  // The most the outputs allocate for one image, reserved in the budget with its file's memory.
  std::size_t output_bytes = 0;
  // Set while a file is scanned: a JPEG decode in progress is abandoned and the input comes
  // back skipped (none: never). scan_in_order uses a flag of its own, set when it stops.
  const std::atomic<bool>* stop = nullptr;
};

// Both run on the calling thread: `deliver` once per input, in input order, as soon as that
// result and every one before it are done (skipped inputs too, marked so); `tick` after each
// group of deliveries and at least every tenth of a second while waiting, with the number
// delivered so far. Either returning false stops the scan: the workers drop the files in
// progress and nothing more is delivered.
struct ScanSink {
  std::function<bool(ScanResult&&)> deliver;
  std::function<bool(std::size_t delivered)> tick;
};

struct ScanOutcome {
  std::size_t workers = 0;  // threads that could be started; 0: the calling thread scanned
  bool stopped = false;     // the sink stopped the scan before the last input
};

// Scans every input on `jobs` worker threads (at least one, at most one per input), each with
// working tables of its own, all within `budget` (none: unbounded). Workers run at most a fixed
// window of inputs ahead of the oldest undelivered one, so memory stays bounded whatever the
// list's length and however slow one file is. When fewer threads can be started than asked for
// (a process limit), the scan runs on those that could, or on the calling thread alone. Never
// throws for a file: whatever goes wrong with one becomes its error record.
ScanOutcome scan_in_order(const std::vector<ScanInput>& inputs, std::size_t jobs,
                          MemoryBudget* budget, const ScanSink& sink,
                          const ScanSettings& settings = {});

// Scans one input at a time on the calling thread as a scan's worker scans it (the same rules
// of reading, the same record), with no budget and no outputs; keeps its working tables and
// file buffer from one file to the next. One per thread.
class FileScanner {
 public:
  FileScanner() noexcept;  // allocates nothing until the first file
  ~FileScanner();
  FileScanner(FileScanner&& other) noexcept;
  FileScanner& operator=(FileScanner&& other) noexcept;
  FileScanner(const FileScanner&) = delete;
  FileScanner& operator=(const FileScanner&) = delete;

  ScanResult scan(const ScanInput& input, const ScanSettings& settings = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ombrel
