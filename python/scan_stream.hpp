// The scanner's worker pool behind an iterator: records in input order, handed over one at a
// time to a consumer that may be slow, may stop early, and waits without holding the GIL.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/memory_budget.hpp"
#include "scan/records.hpp"
#include "scan/walk.hpp"

namespace ombrel::python {

// Records the pool delivered that the consumer has not taken yet. The pool waits while this
// many are held, so a consumer that reads slowly bounds the memory a scan takes.
inline constexpr std::size_t HANDOFF_CAPACITY = 1024;

enum class NextRecord { RECORD, END, NOT_YET };

// Owns a thread that runs scan_in_order over `inputs` on `jobs` workers, with the history
// analysis when `history` is set. Touches no Python
// object, so every method may run without the GIL.
class ScanStream {
 public:
  ScanStream(std::vector<scan::ScanInput> inputs, std::size_t jobs, bool history);
  ScanStream(const ScanStream&) = delete;
  ScanStream& operator=(const ScanStream&) = delete;
  ~ScanStream();

  // The next record into `record`, or END after the last one; NOT_YET when none came within
  // `wait`. After END, `failure()` tells whether the pool itself broke down.
  NextRecord next(scan::ScanRecord& record, std::chrono::milliseconds wait);

  // Stops the pool (the files in progress are finished and dropped) and waits for it.
  void close();

  // Why the pool could not run to the end (no thread could be started, say); empty if it did.
  const std::string& failure() const { return failure_; }

 private:
  void run(std::size_t jobs, bool history);

  std::vector<scan::ScanInput> inputs_;
  // The workers wait for memory, as ombrel-scan's do, rather than hold more than this together.
  scan::MemoryBudget budget_{scan::default_memory_budget()};
  std::mutex lock_;
  std::condition_variable record_ready_;
  std::condition_variable space_free_;
  std::deque<scan::ScanRecord> handoff_;
  bool finished_ = false;  // the pool returned
  bool closing_ = false;   // the consumer went away
  std::string failure_;
  std::thread driver_;
};

}  // namespace ombrel::python
