// The handlers of SIGINT and SIGTERM: a flag, read between records.
#include "scan/stop_signals.hpp"

#include <signal.h>

#include <array>
#include <csignal>

namespace ombrel::scan {

namespace {

constexpr std::array<int, 2> STOP_SIGNALS = {SIGINT, SIGTERM};

volatile std::sig_atomic_t received = 0;
std::array<struct sigaction, STOP_SIGNALS.size()> previous{};

void note_signal(int signal) {
  if (received == 0) received = signal;
}

}  // namespace

StopSignals::StopSignals() {
  received = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on; the handler is reset after its first run, so that a
  // second signal ends the process.
  action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_RESTART) | SA_RESETHAND);
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    ::sigaction(STOP_SIGNALS[i], nullptr, &previous[i]);
    // A signal ignored when the scan started (a background job of a shell script) stays so.
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(STOP_SIGNALS[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    ::sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
  }
}

int stop_signal_received() {
  return received;
}

}  // namespace ombrel::scan
