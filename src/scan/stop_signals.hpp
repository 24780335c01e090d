// SIGINT and SIGTERM during a scan: the first asks it to stop at the next record boundary, so
// that every record written is whole and the summary says the scan was interrupted; a second
// one ends the process at once, as the signal's default action does.
#pragma once

namespace ombrel::scan {

// Installs the handlers for its lifetime and puts back the ones it found.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The first stop signal received since the handlers were installed, or 0.
int stop_signal_received();

}  // namespace ombrel::scan
