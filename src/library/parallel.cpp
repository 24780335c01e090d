// Threads for the shares of an analysis.
#include "library/parallel.hpp"

#include <sched.h>

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace ombrel {

namespace {

// More than any machine this runs on has; a larger OMBREL_THREADS is taken as this many.
constexpr std::size_t MAX_THREADS = 1024;

}  // namespace

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  std::vector<std::exception_ptr> errors(count);
  const auto guarded = [&](std::size_t k) {
    try {
      task(k);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> left_over;
  threads.reserve(count - 1);
  left_over.reserve(count - 1);
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      left_over.push_back(k);
    }
  }
  guarded(0);
  for (const std::size_t k : left_over) guarded(k);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

std::size_t available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::size_t thread_cap(const char* value) {
  if (value != nullptr && *value != '\0') {
    std::size_t n = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9'; ++p) {
      n = n * 10 + static_cast<std::size_t>(*p - '0');
      if (n > MAX_THREADS) n = MAX_THREADS;
    }
    if (*p == '\0' && n > 0) return n;
  }
  return available_cpus();
}

}  // namespace ombrel
