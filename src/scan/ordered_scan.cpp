// Worker threads over a shared index, and a ring of finished records emptied in order.
#include "scan/ordered_scan.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "scan/file_scan.hpp"

namespace ombrel::scan {

namespace {

// Records a worker may finish ahead of the oldest undelivered one, per worker.
constexpr std::size_t WINDOW_PER_WORKER = 256;
constexpr auto TICK_INTERVAL = std::chrono::milliseconds(100);

// What the workers and the delivering thread share, all of it guarded by `lock`. Slot
// i % window holds record i from the time its worker finishes until it is delivered.
struct SharedQueue {
  std::mutex lock;
  std::condition_variable record_done;  // a worker filled a slot
  std::condition_variable slot_free;    // the delivering thread emptied slots
  std::size_t next_input = 0;           // the next index a worker takes
  std::size_t delivered = 0;            // records handed on so far
  bool stopped = false;                 // the sink asked to stop: no worker takes more input
  std::vector<ScanRecord> slots;
  std::vector<char> filled;
};

ScanRecord scan_input(const ScanInput& input, const ColourModel& model, ScanWorkspace& ws) {
  if (!input.error.empty()) return error_record(input.path, input.error);
  return scan_file(input.path, model, ws);
}

void work(const std::vector<ScanInput>& inputs, const ColourModel& model, bool history,
          const MapOutput* maps, SharedQueue& q) {
  ScanWorkspace workspace;
  workspace.with_history = history;
  workspace.maps = maps;
  const std::size_t window = q.slots.size();
  for (;;) {
    std::size_t i = 0;
    {
      std::unique_lock guard(q.lock);
      if (q.stopped || q.next_input >= inputs.size()) return;
      i = q.next_input++;
      q.slot_free.wait(guard, [&] { return q.stopped || i < q.delivered + window; });
      if (q.stopped) return;
    }
    if (maps != nullptr) workspace.map_name = maps->names[i];
    ScanRecord record = scan_input(inputs[i], model, workspace);
    {
      std::lock_guard guard(q.lock);
      q.slots[i % window] = std::move(record);
      q.filled[i % window] = 1;
    }
    q.record_done.notify_one();
  }
}

}  // namespace

void scan_in_order(const std::vector<ScanInput>& inputs, std::size_t jobs, const ColourModel& model,
                   const RecordSink& sink, bool history, const MapOutput* maps) {
  const std::size_t workers =
      std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(inputs.size(), 1));
  SharedQueue q;
  const std::size_t window = WINDOW_PER_WORKER * workers;
  q.slots.resize(window);
  q.filled.assign(window, 0);

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers && !inputs.empty(); ++w) {
    threads.emplace_back(work, std::cref(inputs), std::cref(model), history, maps, std::ref(q));
  }

  std::vector<ScanRecord> batch;
  std::unique_lock guard(q.lock);
  while (q.delivered < inputs.size()) {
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
    for (ScanRecord& r : batch) sink.deliver(std::move(r));
    sink.tick(next);
    const bool stop = sink.stop && sink.stop();
    guard.lock();
    if (stop) {
      q.stopped = true;
      q.slot_free.notify_all();
      break;
    }
  }
  guard.unlock();
  for (std::thread& t : threads) t.join();
}

}  // namespace ombrel::scan
