// The memory a scan's workers may hold together. A worker reserves what a file will need before
// it allocates it, and waits while the budget is spent; waiters are served in turn, and a file
// needing more than the whole budget is analysed alone, once nothing else is held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ombrel::scan {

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

// What one worker holds of the budget: all of it is given back, never part.
struct WorkerMemory {
  MemoryBudget* budget = nullptr;  // none: unbounded
  std::size_t held = 0;
};

// Makes the worker hold at least `bytes`: at once if it does already or the rest fits, else
// after `before_waiting` has given back what the worker holds (its buffers freed) and the
// whole amount was waited for. False when the budget closed meanwhile.
template <typename Release>
bool hold_at_least(WorkerMemory& m, std::size_t bytes, Release before_waiting) {
  if (m.budget == nullptr || bytes <= m.held) return true;
  if (m.budget->try_acquire(bytes - m.held)) {
    m.held = bytes;
    return true;
  }
  before_waiting();
  m.budget->release(m.held);
  m.held = 0;
  if (!m.budget->acquire(bytes)) return false;
  m.held = bytes;
  return true;
}

void release_all(WorkerMemory& m);

// The default budget: half of the physical memory, or of the control group's limit when that
// is lower, so that a scan leaves room for the rest of the machine.
std::size_t default_memory_budget();

}  // namespace ombrel::scan
