// The scanner's worker pool behind an iterator: inputs taken in as the consumer hands them
// over, records in input order handed over one at a time to a consumer that may be slow, may
// stop early, and waits without holding the GIL.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/scan_engine.hpp"
#include "ombrel/scan_inputs.hpp"

namespace ombrel::python {

// Records the pool delivered that the consumer has not taken yet. The pool waits while this
// many are held, so a consumer that reads slowly bounds the memory a scan takes.
inline constexpr std::size_t HANDOFF_CAPACITY = 1024;

// The inputs the pool takes at once, per worker, and in all: it scans them as one list, then
// the next. Each list starts the workers and their workspaces anew, which took about 9 ms
// here (ombrel.scan(jobs=1) ran 15-20% slower than ombrel-scan -j 1 with lists of 64 files
// of 640 x 480, as fast with 2048); few enough that an endless iterable is read only that
// far ahead (a few MB of paths).
inline constexpr std::size_t INPUTS_PER_WORKER = 2048;
inline constexpr std::size_t MAX_LIST_INPUTS = 65536;

enum class NextRecord { RECORD, END, NOT_YET };

// Owns a thread that runs scan_in_order on `jobs` workers (with the history analysis when
// `history` is set) over the inputs given to add_inputs, a list at a time. Touches no Python
// object, so every method may run without the GIL.
class ScanStream {
 public:
  ScanStream(std::size_t jobs, bool history);
  ScanStream(const ScanStream&) = delete;
  ScanStream& operator=(const ScanStream&) = delete;
  ~ScanStream();

  // How many more inputs the pool would take now: it keeps one list in progress and one
  // waiting.
  std::size_t inputs_wanted();
  // Appends inputs to those waiting; `last` says no more will come.
  void add_inputs(std::vector<ScanInput>&& inputs, bool last);

  // The next record into `record`, or END after the last one; NOT_YET when none came within
  // `wait`. After END, `failure()` tells whether the pool itself broke down.
  NextRecord next(ScanResult& result, std::chrono::milliseconds wait);

  // Stops the pool (the files in progress are finished and dropped) and waits for it.
  void close();

  // Why the pool could not run to the end (no thread could be started, say); empty if it did.
  const std::string& failure() const { return failure_; }

 private:
  void run(std::size_t jobs, bool history);

  const std::size_t list_size_;
  // The workers wait for memory, as ombrel-scan's do, rather than hold more than this together.
  MemoryBudget budget_{default_memory_budget()};
  std::mutex lock_;
  std::condition_variable record_ready_;
  std::condition_variable space_free_;
  std::condition_variable inputs_ready_;
  std::vector<ScanInput> waiting_;  // inputs not yet in a list the pool scans
  bool last_input_ = false;         // add_inputs said no more will come
  std::deque<ScanResult> handoff_;
  bool finished_ = false;  // the pool returned
  bool closing_ = false;   // the consumer went away
  std::string failure_;
  std::thread driver_;
};

}  // namespace ombrel::python
