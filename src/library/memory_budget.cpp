// The scan-wide memory budget: reservations, waiting in turn, and the default share.
#include "library/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace ombrel {

namespace {

constexpr std::size_t DEFAULT_SHARE_DIVISOR = 2;  // half
// Where physical memory cannot be found: enough for a few large images at once.
constexpr std::size_t FALLBACK_MEMORY = std::size_t{4} << 30;
constexpr const char* CGROUP_MEMORY_LIMIT = "/sys/fs/cgroup/memory.max";

std::size_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return FALLBACK_MEMORY;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

// The memory limit of this process's control group (version 2), 0 when there is none.
std::size_t cgroup_memory_limit() {
  std::ifstream in(CGROUP_MEMORY_LIMIT);
  std::string value;
  if (!(in >> value) || value.empty() || value == "max") return 0;
  try {
    return static_cast<std::size_t>(std::stoull(value));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

bool MemoryBudget::acquire(std::size_t bytes) {
  std::unique_lock guard(lock_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.wait(guard, [&] {
    return closed_ ||
           (ticket == serving_ && (held_ == 0 || bytes <= limit_ - std::min(held_, limit_)));
  });
  ++serving_;
  changed_.notify_all();  // the next in turn may fit too
  if (closed_) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

bool MemoryBudget::try_acquire(std::size_t bytes) {
  std::lock_guard guard(lock_);
  if (closed_ || next_ticket_ != serving_ || held_ > limit_ || bytes > limit_ - held_) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void MemoryBudget::release(std::size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard guard(lock_);
    held_ -= std::min(bytes, held_);
  }
  changed_.notify_all();
}

bool MemoryBudget::contended() {
  std::lock_guard guard(lock_);
  return next_ticket_ != serving_;
}

void MemoryBudget::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::size_t MemoryBudget::peak() {
  std::lock_guard guard(lock_);
  return peak_;
}

void release_all(WorkerMemory& m) {
  if (m.budget != nullptr) m.budget->release(m.held);
  m.held = 0;
}

std::size_t default_memory_budget() {
  std::size_t memory = physical_memory();
  const std::size_t group = cgroup_memory_limit();
  if (group > 0) memory = std::min(memory, group);
  return memory / DEFAULT_SHARE_DIVISOR;
}

}  // namespace ombrel
