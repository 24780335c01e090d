// Running the shares of one analysis on several threads.
#pragma once

#include <cstddef>
#include <functional>

namespace ombrel {

// Runs task(0) .. task(count - 1): task 0 on the calling thread, each other one on a thread of
// its own, and on the calling thread after task 0 any whose thread could not be started (a
// process at its thread limit still gets its analysis). Returns when all have finished and
// rethrows the first exception a task threw.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

// The CPUs this process may run on (its affinity mask, which taskset sets), at least 1.
std::size_t available_cpus();

// The threads an analysis may use: `value` (OMBREL_THREADS) when it is a whole number from 1
// on, else the available CPUs.
std::size_t thread_cap(const char* value);

}  // namespace ombrel
