// Worker threads over a shared index, and a ring of finished records emptied in order.
#include "library/ordered_scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "library/file_scan.hpp"

namespace ombrel {

namespace {

// Records a worker may finish ahead of the oldest undelivered one, per worker.
constexpr std::size_t WINDOW_PER_WORKER = 256;
constexpr auto TICK_INTERVAL = std::chrono::milliseconds(100);

// What the workers and the delivering thread share, all of it guarded by `lock`. Slot
// i % window holds record i from the time its worker finishes until it is delivered.
struct SharedQueue {
  std::mutex lock;
  std::condition_variable record_done;  // a worker filled a slot
  std::condition_variable slot_free;    // the delivering thread emptied slots, or stopped
  std::size_t next_input = 0;           // the next index a worker takes
  std::size_t delivered = 0;            // records handed on so far
  bool stopping = false;                // no worker takes another input
  std::atomic<bool> abandon{false};     // set with `stopping`: decodes in progress give up
  std::vector<ScanRecord> slots;
  std::vector<char> filled;
};

ScanRecord scan_input(const ScanInput& input, const ColourModel& model, ScanWorkspace& ws,
                      WorkerMemory& memory, const ScanSettings& settings, std::size_t i) {
  if (input.failure != Failure::NONE) return error_record(input.path, input.failure);
  ScanRecord record = scan_file(input, model, ws, memory, settings, i);
  settle_memory(ws, memory);
  return record;
}

// Takes the next input, once its slot in the window is free. A worker about to wait gives its
// memory back first: the file it waits behind may be waiting for that memory. False when the
// inputs are done or the scan stops.
bool take_input(SharedQueue& q, std::size_t count, ScanWorkspace& ws, WorkerMemory& memory,
                std::size_t& i) {
  const std::size_t window = q.slots.size();
  std::unique_lock guard(q.lock);
  if (q.stopping || q.next_input >= count) return false;
  i = q.next_input++;
  if (i >= q.delivered + window) {
    guard.unlock();
    give_back_memory(ws, memory);
    guard.lock();
    q.slot_free.wait(guard, [&] { return q.stopping || i < q.delivered + window; });
  }
  return !q.stopping;
}

// A worker's outputs for this scan, made when it starts (none without). A worker whose
// outputs cannot be made (no memory for them) still scans its files, their results then
// holding no outputs' files.
std::unique_ptr<ImageOutputs> make_outputs(const ScanSettings& settings) {
  try {
    return settings.outputs ? settings.outputs() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void work(const std::vector<ScanInput>& inputs, const ColourModel& model, MemoryBudget* budget,
          const ScanSettings& settings, SharedQueue& q) {
  const std::unique_ptr<ImageOutputs> outputs = make_outputs(settings);
  ScanWorkspace workspace;
  workspace.outputs = outputs.get();
  WorkerMemory memory{budget, 0};
  const std::size_t window = q.slots.size();
  std::size_t i = 0;
  while (take_input(q, inputs.size(), workspace, memory, i)) {
    ScanRecord record = scan_input(inputs[i], model, workspace, memory, settings, i);
    {
      std::lock_guard guard(q.lock);
      q.slots[i % window] = std::move(record);
      q.filled[i % window] = 1;
    }
    q.record_done.notify_one();
  }
  give_back_memory(workspace, memory);
}

// Without worker threads: the calling thread scans and delivers each input in turn.
ScanOutcome scan_alone(const std::vector<ScanInput>& inputs, const ColourModel& model,
                       MemoryBudget* budget, const RecordSink& sink, const ScanSettings& settings) {
  const std::unique_ptr<ImageOutputs> outputs = make_outputs(settings);
  ScanWorkspace workspace;
  workspace.outputs = outputs.get();
  WorkerMemory memory{budget, 0};
  ScanOutcome outcome;
  for (std::size_t i = 0; i < inputs.size() && !outcome.stopped; ++i) {
    outcome.stopped = !sink.deliver(scan_input(inputs[i], model, workspace, memory, settings, i)) ||
                      !sink.tick(i + 1);
  }
  give_back_memory(workspace, memory);
  return outcome;
}

void stop_workers(SharedQueue& q, MemoryBudget* budget) {
  {
    std::lock_guard guard(q.lock);
    q.stopping = true;
  }
  q.abandon.store(true, std::memory_order_relaxed);
  q.slot_free.notify_all();
  if (budget != nullptr) budget->close();  // a worker waiting for memory gives up
}

}  // namespace

ScanOutcome scan_records_in_order(const std::vector<ScanInput>& inputs, std::size_t jobs,
                                  const ColourModel& model, MemoryBudget* budget,
                                  const RecordSink& sink, const ScanSettings& settings) {
  const std::size_t workers =
      std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(inputs.size(), 1));
  SharedQueue q;
  const std::size_t window = WINDOW_PER_WORKER * workers;
  q.slots.resize(window);
  q.filled.assign(window, 0);

  // The workers' decodes give up as soon as the scan stops.
  ScanSettings worker_settings = settings;
  worker_settings.stop = &q.abandon;
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers && !inputs.empty(); ++w) {
    try {
      threads.emplace_back(work, std::cref(inputs), std::cref(model), budget,
                           std::cref(worker_settings), std::ref(q));
    } catch (const std::system_error&) {
      break;  // a process limit: the threads started so far do the work
    } catch (const std::bad_alloc&) {
      break;  // no memory for one more thread's state: likewise
    }
  }
  if (threads.empty()) return scan_alone(inputs, model, budget, sink, settings);

  ScanOutcome outcome;
  outcome.workers = threads.size();
  std::vector<ScanRecord> batch;
  std::unique_lock guard(q.lock);
  while (q.delivered < inputs.size() && !outcome.stopped) {
    q.record_done.wait_for(guard, TICK_INTERVAL,
                           [&] { return q.filled[q.delivered % window] != 0; });
    batch.clear();
    std::size_t next = q.delivered;
    while (next < inputs.size() && q.filled[next % window] != 0) {
      batch.push_back(std::move(q.slots[next % window]));
      q.slots[next % window] = ScanRecord{};
      q.filled[next % window] = 0;
      ++next;
    }
    q.delivered = next;
    guard.unlock();
    if (!batch.empty()) q.slot_free.notify_all();
    for (ScanRecord& r : batch) {
      if (!sink.deliver(std::move(r))) {
        outcome.stopped = true;
        break;
      }
    }
    if (!outcome.stopped && !sink.tick(next)) outcome.stopped = true;
    guard.lock();
  }
  guard.unlock();
  if (outcome.stopped) stop_workers(q, budget);
  for (std::thread& t : threads) t.join();
  return outcome;
}

}  // namespace ombrel
