// Scanning a list of files on several threads, with the records handed on in list order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "library/scan_record.hpp"
#include "ombrel/scan_engine.hpp"
#include "ombrel/scan_inputs.hpp"

namespace ombrel {

// The sink of the analyses' own records (the public ScanSink takes the public result). Both
// run on the calling thread: `deliver` once per input, in input order, as soon as that
// record and every one before it are done (skipped files too, marked so); `tick` after each
// group of deliveries and at least every tenth of a second while waiting, with the number
// delivered so far. Either returning false stops the scan: nothing more is delivered.
struct RecordSink {
  std::function<bool(ScanRecord&&)> deliver;
  std::function<bool(std::size_t delivered)> tick;
};

// Scans every input on `jobs` worker threads (at least one, at most one per input), each with
// its own workspace, all sharing `model` read-only and `budget` (none: unbounded). Workers run
// at most a fixed window of records ahead of the oldest undelivered one, so memory stays
// bounded whatever the list's length and however slow one file is. When fewer threads can be
// started than asked for (a process limit), the scan runs on those that could, or on the
// calling thread alone. With the settings' history every record gets the compression-history
// analysis and its regions too, and with their outputs each worker writes what they write of
// every image it analysed.
ScanOutcome scan_records_in_order(const std::vector<ScanInput>& inputs, std::size_t jobs,
                                  const ColourModel& model, MemoryBudget* budget,
                                  const RecordSink& sink, const ScanSettings& settings = {});

}  // namespace ombrel
