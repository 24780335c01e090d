// Threads for the shares of an analysis.
#include "library/parallel.hpp"

#include <sched.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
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

struct ThreadTeam::Shared {
  std::mutex mutex;
  std::condition_variable start;     // a new run, or the end
  std::condition_variable finished;  // the last thread of a run is done
  std::vector<std::thread> threads;  // thread i runs task i + 1
  const std::function<void(std::size_t)>* task = nullptr;
  std::vector<std::exception_ptr> errors;
  std::size_t count = 0;
  std::size_t pending = 0;       // threads not done with the current run
  std::uint64_t generation = 0;  // runs begun
  bool stop = false;

  void work(std::size_t k) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      start.wait(lock, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      if (k < count) {
        lock.unlock();
        try {
          (*task)(k);
        } catch (...) {
          errors[k] = std::current_exception();
        }
        lock.lock();
      }
      if (--pending == 0) finished.notify_one();
    }
  }

  ~Shared() {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    start.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

ThreadTeam::ThreadTeam() : shared_(std::make_unique<Shared>()) {}
ThreadTeam::~ThreadTeam() = default;
ThreadTeam::ThreadTeam(ThreadTeam&&) noexcept = default;
ThreadTeam& ThreadTeam::operator=(ThreadTeam&&) noexcept = default;

void ThreadTeam::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (!shared_) shared_ = std::make_unique<Shared>();  // a team moved from
  Shared& s = *shared_;
  {
    const std::lock_guard lock(s.mutex);
    s.task = &task;
    s.count = count;
    s.errors.assign(count, nullptr);
    // Threads started before any run of this one: each waits for the generation below.
    while (s.threads.size() + 1 < count) {
      try {
        s.threads.emplace_back([&s, k = s.threads.size() + 1] { s.work(k); });
      } catch (const std::system_error&) {
        break;
      }
    }
    s.pending = s.threads.size();
    ++s.generation;
  }
  s.start.notify_all();
  try {
    task(0);
  } catch (...) {
    s.errors[0] = std::current_exception();
  }
  for (std::size_t k = s.threads.size() + 1; k < count; ++k) {
    try {
      task(k);
    } catch (...) {
      s.errors[k] = std::current_exception();
    }
  }
  std::unique_lock lock(s.mutex);
  s.finished.wait(lock, [&] { return s.pending == 0; });
  for (const std::exception_ptr& e : s.errors) {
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
