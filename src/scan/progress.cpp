// Progress bar and summary of a scan.
#include "scan/progress.hpp"

#include <unistd.h>

#include <cinttypes>

namespace ombrel::scan {

namespace {

constexpr std::size_t BAR_WIDTH = 30;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr std::uint64_t SECONDS_PER_MINUTE = 60;
constexpr std::uint64_t SECONDS_PER_HOUR = 3600;

// Carriage return, the line, then erase to the end of the terminal line.
void draw(std::FILE* out, const std::string& line) {
  std::fprintf(out, "\r%s\x1b[K", line.c_str());
  std::fflush(out);
}

std::string duration_text(double seconds) {
  const auto s = static_cast<std::uint64_t>(seconds + 0.5);
  char text[64];
  if (s >= SECONDS_PER_HOUR) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / SECONDS_PER_HOUR,
                  s % SECONDS_PER_HOUR / SECONDS_PER_MINUTE, s % SECONDS_PER_MINUTE);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, s / SECONDS_PER_MINUTE,
                  s % SECONDS_PER_MINUTE);
  }
  return text;
}

}  // namespace

ProgressMeter start_progress(std::FILE* err, std::FILE* records, bool wanted, std::size_t total) {
  ProgressMeter meter;
  if (wanted && total > 1 && ::isatty(::fileno(err)) == 1) {
    meter.out = err;
    meter.shares_screen = ::isatty(::fileno(records)) == 1;
  }
  meter.total = total;
  meter.start = ProgressClock::now();
  return meter;
}

void update_progress(ProgressMeter& meter, std::size_t done) {
  if (meter.out == nullptr) return;
  const ProgressClock::time_point now = ProgressClock::now();
  if (meter.ever_drawn && now - meter.last_draw < REDRAW_INTERVAL) return;
  const std::chrono::duration<double> elapsed = now - meter.start;
  draw(meter.out, progress_line(done, meter.total, elapsed.count()));
  meter.last_draw = now;
  meter.ever_drawn = true;
  meter.visible = true;
}

void hide_progress(ProgressMeter& meter) {
  if (meter.out == nullptr || !meter.visible || !meter.shares_screen) return;
  draw(meter.out, "");
  meter.visible = false;
}

void finish_progress(ProgressMeter& meter) {
  if (meter.out == nullptr || !meter.visible) return;
  draw(meter.out, "");
  meter.visible = false;
  meter.out = nullptr;
}

std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds) {
  const std::size_t filled = total == 0 ? BAR_WIDTH : done * BAR_WIDTH / total;
  std::string line = "[";
  line.append(filled, '#');
  line.append(BAR_WIDTH - filled, '-');
  line += "]";
  char text[128];
  std::snprintf(text, sizeof text, " %zu/%zu files", done, total);
  line += text;
  if (done > 0 && elapsed_seconds > 0.0) {
    const double rate = static_cast<double>(done) / elapsed_seconds;
    std::snprintf(text, sizeof text, "  %.1f files/s", rate);
    line += text;
    line += "  " + duration_text(static_cast<double>(total - done) / rate) + " left";
  } else {
    line += "  -- files/s  --:-- left";
  }
  return line;
}

void count_record(const ScanRecord& record, ScanCounts& counts) {
  if (!record.error.empty()) {
    ++counts.errors;
    return;
  }
  switch (verdict_of(record.analysis.score)) {
    case Verdict::YES:
      ++counts.yes;
      break;
    case Verdict::MAYBE:
      ++counts.maybe;
      break;
    case Verdict::NO:
      ++counts.no;
      break;
  }
}

std::string summary_line(const ScanCounts& c) {
  const std::size_t files = c.yes + c.maybe + c.no + c.errors;
  char text[256];
  std::snprintf(text, sizeof text,
                "ombrel-scan: %zu file%s: %zu YES, %zu Maybe, %zu NO, %zu error%s\n", files,
                files == 1 ? "" : "s", c.yes, c.maybe, c.no, c.errors, c.errors == 1 ? "" : "s");
  return text;
}

}  // namespace ombrel::scan
