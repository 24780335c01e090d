// The pool on a thread of its own, the inputs handed to it list by list, and the bounded
// handoff between it and the consumer.
#include "scan_stream.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace ombrel::python {

// The list size grows with the workers up to a cap: 4 jobs give 8192 inputs, 32 or more give
// 65536, and 0 jobs count as 1.
ScanStream::ScanStream(std::size_t jobs, bool history)
    : list_size_(std::min(INPUTS_PER_WORKER * std::max<std::size_t>(jobs, 1), MAX_LIST_INPUTS)) {
  driver_ = std::thread([this, jobs, history] { run(jobs, history); });
}

ScanStream::~ScanStream() {
  // Joins the driver before the members it uses are destroyed; destroying a joinable std::thread
  // would end the process.
  close();
}

std::size_t ScanStream::inputs_wanted() {
  std::lock_guard guard(lock_);
  // add_inputs enforces no limit, so waiting_ may exceed list_size_; this test keeps the unsigned
  // subtraction from wrapping.
  if (last_input_ || closing_ || waiting_.size() >= list_size_) return 0;
  return list_size_ - waiting_.size();
}

void ScanStream::add_inputs(std::vector<ScanInput>&& inputs, bool last) {
  {
    std::lock_guard guard(lock_);
    waiting_.insert(waiting_.end(), std::make_move_iterator(inputs.begin()),
                    std::make_move_iterator(inputs.end()));
    last_input_ = last_input_ || last;
  }
  inputs_ready_.notify_one();
}

void ScanStream::run(std::size_t jobs, bool history) {
  const ScanSink sink{
      [this](ScanResult&& r) {
        if (r.skipped) return true;  // met in a directory walk, not an image: no record
        std::unique_lock guard(lock_);
        // Blocks the scan while the handoff is full; closing_ is in the condition so that close()
        // can release it.
        space_free_.wait(guard, [this] { return closing_ || handoff_.size() < HANDOFF_CAPACITY; });
        if (closing_) return false;  // the consumer went away: the scan stops
        handoff_.push_back(std::move(r));
        guard.unlock();
        record_ready_.notify_one();
        return true;
      },
      [this](std::size_t) {
        std::lock_guard guard(lock_);
        return !closing_;
      }};
  ScanSettings settings;
  settings.history = history;
  std::string failure;
  std::vector<ScanInput> list;
  try {
    for (;;) {
      {
        std::unique_lock guard(lock_);
        inputs_ready_.wait(guard, [this] { return closing_ || last_input_ || !waiting_.empty(); });
        // After the last input, what still waits is scanned first; only an empty waiting_ ends the
        // loop.
        if (closing_ || waiting_.empty()) break;
        list.swap(waiting_);
        waiting_.clear();
      }
      if (scan_in_order(list, jobs, &budget_, sink, settings).stopped) break;
      list.clear();
    }
  } catch (const std::exception& e) {
    // An exception leaving the thread's function would call std::terminate, so its text is kept
    // for failure().
    failure = e.what();
  }
  {
    std::lock_guard guard(lock_);
    // Set together under the lock, so a consumer that got END can read failure_ without locking.
    finished_ = true;
    failure_ = std::move(failure);
  }
  record_ready_.notify_all();
}

NextRecord ScanStream::next(ScanResult& result, std::chrono::milliseconds wait) {
  std::unique_lock guard(lock_);
  record_ready_.wait_for(guard, wait, [this] { return finished_ || !handoff_.empty(); });
  // Records still held are delivered before END, even when the pool has finished.
  if (handoff_.empty()) return finished_ ? NextRecord::END : NextRecord::NOT_YET;
  result = std::move(handoff_.front());
  handoff_.pop_front();
  guard.unlock();
  space_free_.notify_one();
  return NextRecord::RECORD;
}

void ScanStream::close() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  space_free_.notify_all();
  inputs_ready_.notify_all();
  // Joined with the lock released, since the driver needs it to finish; a repeated call finds
  // nothing to join.
  if (driver_.joinable()) driver_.join();
}

}  // namespace ombrel::python
