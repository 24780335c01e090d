// The pool on a thread of its own, and the bounded handoff between it and the consumer.
#include "scan_stream.hpp"

#include <exception>
#include <utility>

#include "colour/round_trip_map.hpp"
#include "scan/ordered_scan.hpp"

namespace ombrel::python {

ScanStream::ScanStream(std::vector<scan::ScanInput> inputs, std::size_t jobs, bool history)
    : inputs_(std::move(inputs)) {
  driver_ = std::thread([this, jobs, history] { run(jobs, history); });
}

ScanStream::~ScanStream() {
  close();
}

void ScanStream::run(std::size_t jobs, bool history) {
  const scan::RecordSink sink{
      [this](scan::ScanRecord&& r) {
        std::unique_lock guard(lock_);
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
  std::string failure;
  try {
    scan_in_order(inputs_, jobs, colour_model(), &budget_, sink, scan::ScanSettings{history});
  } catch (const std::exception& e) {
    failure = e.what();
  }
  {
    std::lock_guard guard(lock_);
    finished_ = true;
    failure_ = std::move(failure);
  }
  record_ready_.notify_all();
}

NextRecord ScanStream::next(scan::ScanRecord& record, std::chrono::milliseconds wait) {
  std::unique_lock guard(lock_);
  record_ready_.wait_for(guard, wait, [this] { return finished_ || !handoff_.empty(); });
  if (handoff_.empty()) return finished_ ? NextRecord::END : NextRecord::NOT_YET;
  record = std::move(handoff_.front());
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
  if (driver_.joinable()) driver_.join();
}

}  // namespace ombrel::python
