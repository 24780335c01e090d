// Progress bar and summary of a scan.
#include "scan/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>

namespace ombrel::scan {

namespace {

constexpr std::size_t BAR_WIDTH = 30;
constexpr std::size_t MIN_BAR_WIDTH = 10;  // a narrower bar says too little to be worth a place
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr std::uint64_t SECONDS_PER_MINUTE = 60;
constexpr std::uint64_t SECONDS_PER_HOUR = 3600;

// Carriage return, the line, then erase to the end of the terminal line.
void draw(std::FILE* out, const std::string& line) {
  // The line carries no line feed, so the explicit flush is what gets it to the terminal at once
  // if the stream is buffered.
  std::fprintf(out, "\r%s\x1b[K", line.c_str());
  std::fflush(out);
}

// Rounds to the nearest second by adding 0.5 before the cast cuts the fraction: 7.6 gives "0:08",
// 3725 gives "1:02:05". `seconds` must not be negative, since the cast is to an unsigned type.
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

// The width of the terminal behind `out`, asked at every redraw so that a resized window is
// followed.
std::size_t terminal_columns(std::FILE* out) {
  winsize size{};
  // A width of 0 is treated like a failed call, or there would be no room for any text.
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_COLUMNS;
}

std::string bar(std::size_t done, std::size_t total, std::size_t width) {
  // Division rounds down, so the bar is full only once `done` reaches `total`: 120 of 500 at width
  // 30 fills 7. `done` must not exceed `total`, because `width - filled` is unsigned.
  const std::size_t filled = total == 0 ? width : done * width / total;
  std::string line = "[";
  line.append(filled, '#');
  line.append(width - filled, '-');
  line += "]";
  return line;
}

std::string counts_text(std::size_t files, const ScanCounts& c) {
  char text[256];
  std::snprintf(text, sizeof text, "%zu file%s: %zu YES, %zu Maybe, %zu NO, %zu error%s", files,
                files == 1 ? "" : "s", c.yes, c.maybe, c.no, c.errors, c.errors == 1 ? "" : "s");
  std::string line = text;
  if (c.skipped > 0) {
    std::snprintf(text, sizeof text, "; %zu file%s skipped (not images)", c.skipped,
                  c.skipped == 1 ? "" : "s");
    line += text;
  }
  return line;
}

}  // namespace

ProgressMeter start_progress(std::FILE* err, std::FILE* records, bool wanted, std::size_t total) {
  ProgressMeter meter;
  // When this test fails, `out` stays null, and that alone turns the update, hide and finish calls
  // into no-ops.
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
  // `ever_drawn` lets the first bar through at once, as `last_draw` holds no real time until then.
  // A call that comes too early is dropped, not postponed.
  if (meter.ever_drawn && now - meter.last_draw < REDRAW_INTERVAL) return;
  const std::chrono::duration<double> elapsed = now - meter.start;
  draw(meter.out, progress_line(done, meter.total, elapsed.count(), terminal_columns(meter.out)));
  meter.last_draw = now;
  meter.ever_drawn = true;
  meter.visible = true;
}

void hide_progress(ProgressMeter& meter) {
  // With records going elsewhere the bar stays up and `visible` stays true, which leaves the
  // erasing to `finish_progress`.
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

std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds,
                          std::size_t columns) {
  char text[128];
  std::snprintf(text, sizeof text, " %zu/%zu files", done, total);
  std::string count = text;
  std::string rate = "  -- files/s";
  std::string left = "  --:-- left";
  if (done > 0 && elapsed_seconds > 0.0) {
    const double per_second = static_cast<double>(done) / elapsed_seconds;
    std::snprintf(text, sizeof text, "  %.1f files/s", per_second);
    rate = text;
    // Uses the average rate since the start: 120 of 500 files after 2.65 s is 45.3 files/s, so the
    // other 380 need about 8 s, "0:08".
    left = "  " + duration_text(static_cast<double>(total - done) / per_second) + " left";
  }
  // The last column stays free: a terminal may wrap a line that fills it.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const std::size_t text_size = count.size() + rate.size() + left.size();
  const std::size_t brackets = 2;
  // With 39 characters of text, 80 columns leave room for the full 30, 60 columns narrow the bar
  // to 18, and below 52 it is dropped.
  if (text_size + brackets + MIN_BAR_WIDTH <= room) {
    const std::size_t width = std::min(BAR_WIDTH, room - text_size - brackets);
    return bar(done, total, width) + count + rate + left;
  }
  std::string line = count.substr(1);  // no bar to keep apart from
  // Each part is tried on its own, so a rate that doesn't fit can still be followed by the shorter
  // time left.
  for (const std::string* part : {&rate, &left}) {
    if (line.size() + part->size() <= room) line += *part;
  }
  if (line.size() > room) line.resize(room);
  return line;
}

// The order of the tests matters: a skipped file counts neither as an error nor by verdict, and
// the verdict is read only when the record has no error.
void count_record(const ScanResult& result, ScanCounts& counts) {
  if (result.skipped) {
    ++counts.skipped;
    return;
  }
  if (!result.record.error.empty()) {
    ++counts.errors;
    return;
  }
  switch (result.record.analysis.verdict) {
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
  return "ombrel-scan: " + counts_text(files, c) + "\n";
}

std::string interrupted_summary_line(const ScanCounts& c, std::size_t inputs) {
  const std::size_t files = c.yes + c.maybe + c.no + c.errors;
  const std::size_t seen = files + c.skipped;
  // Skipped files were dealt with too, so they don't count as unscanned: 500 inputs with 120
  // records and 3 skipped leave 377. The comparison keeps the unsigned subtraction from wrapping.
  const std::size_t not_scanned = inputs > seen ? inputs - seen : 0;
  return "ombrel-scan: interrupted: " + counts_text(files, c) + "; " + std::to_string(not_scanned) +
         (not_scanned == 1 ? " file" : " files") + " not scanned\n";
}

}  // namespace ombrel::scan
