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

// A process that may run on this many CPUs or fewer (taskset) moves each of the team's threads
// to a CPU of its own when a run begins, and lets the scheduler move it on from there: pinned
// to few CPUs, a second thread may otherwise stay on the first one's CPU for a whole pass; on
// many, the scheduler's own choice is better, as the CPU a thread is moved to may be busy.
// Measurements: doc/performance.md ("Why the detector's thresholds are where they are").
constexpr std::size_t PLACED_MAX_CPUS = 4;
// On more CPUs, a thread that finds itself on the caller's CPU as its task begins is moved off
// it, to a CPU the scheduler picks among the others: woken by the caller, a thread lands on
// the caller's CPU, and may stay there for the whole pass, both at half speed.

// The CPU for the team's thread k (from 1): the k-th CPU of `allowed` after the caller's,
// cyclically, or -1 when the process may run on one CPU only.
int placement_cpu(const cpu_set_t& allowed, int caller, std::size_t k) {
  const auto n = static_cast<std::size_t>(CPU_COUNT(&allowed));
  if (n < 2) return -1;
  std::size_t steps = (k - 1) % n + 1;
  std::size_t c = caller >= 0 ? static_cast<std::size_t>(caller) : 0;
  while (steps > 0) {
    c = (c + 1) % CPU_SETSIZE;
    if (CPU_ISSET(c, &allowed)) --steps;
  }
  return static_cast<int>(c);
}

}  // namespace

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
  int caller_cpu = -1;           // where the current run's caller was as it began
  bool stop = false;

  void work(std::size_t k, int cpu, const cpu_set_t& allowed) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      start.wait(lock, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      if (k < count) {
        const int caller = caller_cpu;
        lock.unlock();
        if (cpu >= 0) {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(static_cast<std::size_t>(cpu), &one);
          ::sched_setaffinity(0, sizeof(one), &one);
          ::sched_setaffinity(0, sizeof(allowed), &allowed);
        } else if (caller >= 0 && ::sched_getcpu() == caller && CPU_COUNT(&allowed) > 1) {
          cpu_set_t others = allowed;
          CPU_CLR(static_cast<std::size_t>(caller), &others);
          ::sched_setaffinity(0, sizeof(others), &others);
          ::sched_setaffinity(0, sizeof(allowed), &allowed);
        }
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
  // One task runs where it is called, as task 0 always does: without the team's lock and the
  // affinity mask, whose system call cost 0.6 us here, a seventh of the Python module's whole
  // call on a small image (each image too small for threads makes two such runs).
  if (count == 1) {
    task(0);
    return;
  }
  if (!shared_) shared_ = std::make_unique<Shared>();  // a team moved from
  Shared& s = *shared_;
  {
    const std::lock_guard lock(s.mutex);
    s.task = &task;
    s.count = count;
    s.errors.assign(count, nullptr);
    // Threads started before any run of this one: each waits for the generation below.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool place = ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 &&
                       static_cast<std::size_t>(CPU_COUNT(&allowed)) <= PLACED_MAX_CPUS;
    const int caller = ::sched_getcpu();
    s.caller_cpu = caller;
    while (s.threads.size() + 1 < count) {
      const std::size_t k = s.threads.size() + 1;
      const int cpu = place ? placement_cpu(allowed, caller, k) : -1;
      try {
        s.threads.emplace_back([&s, k, cpu, allowed] { s.work(k, cpu, allowed); });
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
