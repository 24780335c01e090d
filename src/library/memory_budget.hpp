// What one worker of a scan holds of the memory budget (ombrel/scan_engine.hpp), and taking
// more of it.
#pragma once

#include <cstddef>

#include "ombrel/scan_engine.hpp"

namespace ombrel {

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

}  // namespace ombrel
