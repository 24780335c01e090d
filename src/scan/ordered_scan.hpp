// Scanning a list of files on several threads, with the records handed on in list order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "scan/grid_maps.hpp"
#include "scan/records.hpp"
#include "scan/walk.hpp"

namespace ombrel::scan {

// Both run on the calling thread: `deliver` once per input, in input order, as soon as that
// record and every one before it are done; `tick` after each group of deliveries and at
// least every tenth of a second while waiting, with the number delivered so far.
// `stop`, when set, is asked after each tick: true ends the scan early, the workers taking no
// further input and the records not yet delivered dropped (a consumer that went away).
struct RecordSink {
  std::function<void(ScanRecord&&)> deliver;
  std::function<void(std::size_t delivered)> tick;
  std::function<bool()> stop;
};

// Scans every input on `jobs` worker threads (at least one, at most one per input), each with
// its own workspace, all sharing `model` read-only. Workers run at most a fixed window of
// records ahead of the oldest undelivered one, so memory stays bounded whatever the list's
// length and however slow one file is. Returns when every record was delivered, or when the
// sink asked to stop and the files in progress are done. With `history` every record gets
// the compression-history analysis and its regions too, and with `maps` (which names a map
// for every input) its grid map is written.
void scan_in_order(const std::vector<ScanInput>& inputs, std::size_t jobs, const ColourModel& model,
                   const RecordSink& sink, bool history = false, const MapOutput* maps = nullptr);

}  // namespace ombrel::scan
