// Running the shares of one analysis on several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ombrel {

// Threads kept from one run to the next: the passes of an analysis (and the analyses of one
// workspace) start each thread once, instead of once per pass. Starting and joining ten
// threads costs about 0.4 ms here, a few percent of a large image's analysis per pass; waking
// parked ones a tenth of that.
class ThreadTeam {
 public:
  ThreadTeam();
  ~ThreadTeam();  // stops and joins the threads
  ThreadTeam(ThreadTeam&&) noexcept;
  ThreadTeam& operator=(ThreadTeam&&) noexcept;

  // Runs task(0) .. task(count - 1): task 0 on the calling thread, each other one on a team
  // thread of its own (started when first needed, all before task 0 begins: a thread started
  // while the others fault in their buffers waits on them, and was seen to start 10 ms late),
  // and any whose thread could not be started on the calling thread after task 0 (a process at
  // its thread limit still gets its analysis). Returns when all have finished and rethrows the
  // first exception a task threw. One run at a time.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The CPUs this process may run on (its affinity mask, which taskset sets), at least 1.
std::size_t available_cpus();

// The threads an analysis may use: `value` (OMBREL_THREADS) when it is a whole number from 1
// on, else the available CPUs.
std::size_t thread_cap(const char* value);

}  // namespace ombrel
