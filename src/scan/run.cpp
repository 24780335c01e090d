// The scan's run sequence, one screen: parse, list, analyse in parallel, write in order.
#include "scan/run.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "ombrel/record_forms.hpp"
#include "ombrel/scan_engine.hpp"
#include "ombrel/scan_inputs.hpp"
#include "scan/grid_maps.hpp"
#include "scan/options.hpp"
#include "scan/output.hpp"
#include "scan/progress.hpp"
#include "scan/report.hpp"
#include "scan/scan_outputs.hpp"
#include "scan/stop_signals.hpp"

namespace ombrel::scan {

namespace {

// Closes the path list's stream.
struct StreamCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads a whole stream into `list`. False on a read error.
bool read_whole_stream(std::FILE* in, std::string& list) {
  constexpr std::size_t CHUNK = 1 << 16;
  std::array<char, CHUNK> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) list.append(buffer.data(), n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart. What was read
  // before an error stays in `list`.
  return std::ferror(in) == 0;
}

// The operands first, then the entries of the list. False when the list cannot be read.
bool collect_inputs(const ScanOptions& o, std::FILE* in, std::vector<ScanInput>& inputs,
                    std::string& problem) {
  // The order matters beyond the output: an input's position in `inputs` is the number that names
  // its thumbnail and map in a report.
  for (const std::string& path : o.paths) add_operand(path, o.walk, inputs);
  if (o.files_from.empty()) return true;
  std::string list;
  if (o.files_from == "-") {
    if (!read_whole_stream(in, list)) {
      problem = "can't read the path list from standard input";
      return false;
    }
  } else {
    std::unique_ptr<std::FILE, StreamCloser> f(std::fopen(o.files_from.c_str(), "rb"));
    if (!f || !read_whole_stream(f.get(), list)) {
      problem = "can't read the path list " + escape_text_path(o.files_from);
      return false;
    }
  }
  // With NUL as the separator, a path that itself contains a line feed stays one entry.
  add_list_entries(list, o.null_separated ? '\0' : '\n', inputs);
  return true;
}

// --help, --version or a usage error: its text, and a failure to write it is a failure.
int finish_early(const ParsedOptions& parsed, OutputStream& out, std::FILE* err) {
  write_message(err, parsed.err_text);
  if (!write_out(out, parsed.out_text) || !flush_out(out)) {
    write_message(err, write_error_line(out));
    // Only a run that would have succeeded changes its status here; a usage error keeps its own.
    return parsed.status == EXIT_ALL_ANALYSED ? EXIT_WRITE_FAILED : parsed.status;
  }
  return parsed.status;
}

// With 0 of 8 started, the note says that the scan ran on the main thread; with 3 of 8, that it
// ran on those.
std::string threads_note(std::size_t started, std::size_t wanted) {
  return "ombrel-scan: " + std::to_string(started) + " of " + std::to_string(wanted) +
         " worker threads could be started; the scan ran on " +
         (started == 0 ? std::string("the main thread") : "those") + "\n";
}

}  // namespace

int run_scan(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  const ParsedOptions parsed = parse_scan_options(argc, argv);
  OutputStream records{out, 0};
  if (parsed.finished) return finish_early(parsed, records, err);
  // Done before the inputs are collected and a report directory is touched, so an output that
  // can't be opened ends the run with both left alone.
  if (!open_for_writing(records)) {
    write_message(err, write_error_line(records));
    return EXIT_WRITE_FAILED;
  }
  const ScanOptions& o = parsed.options;
  std::vector<ScanInput> inputs;
  std::string problem;
  if (!collect_inputs(o, in, inputs, problem)) {
    write_message(err, "ombrel-scan: " + problem + "\n");
    return EXIT_USAGE;
  }

  MapOutput maps;
  ReportOutput report;
  const bool with_report = !o.report_dir.empty();
  // The report shows the grid maps of --history, written into its own folder.
  const bool with_maps = !o.map_dir.empty() || (with_report && o.history);
  if (with_report) {
    if (!open_report(o.report_dir, report, o.history ? &maps : nullptr, problem)) {
      write_message(err, "ombrel-scan: " + problem + "\n");
      return EXIT_USAGE;
    }
    if (with_maps) {
      // These names must follow the input number, because add_report_record rebuilds the same name
      // from the index alone: the third input's map is 2.grid.png.
      for (std::size_t i = 0; i < inputs.size(); ++i) maps.names.push_back(report_map_name(i));
    }
  } else if (with_maps) {
    std::vector<std::string> present;
    if (!open_map_directory(o.map_dir, maps, problem) ||
        !map_directory_entries(maps, present, problem)) {
      write_message(err, "ombrel-scan: " + problem + "\n");
      return EXIT_USAGE;
    }
    maps.names = unique_map_names(inputs, present);  // never a name already in the directory
  }

  const ScanSettings settings =
      scan_settings(o.history, with_maps ? &maps : nullptr, with_report ? &report : nullptr);
  const RecordColumns columns{.history = o.history, .map = with_maps};
  const StopSignals signals;
  MemoryBudget budget(o.max_memory);
  ProgressMeter meter = start_progress(err, out, !o.quiet, inputs.size());
  ScanCounts counts;
  std::size_t unwritten_maps = 0;
  std::size_t unwritten_thumbnails = 0;
  std::size_t next_index = 0;  // the input number of the next record delivered
  // The result is not checked here; records.error is examined once, after the scan.
  write_out(records, format_preamble(o.format, columns));
  const ScanSink sink{
      [&](ScanResult&& r) {
        // A result that arrives after a signal is dropped before it is counted or numbered, so
        // next_index stays the number of results taken, which the report gives as its scanned
        // inputs.
        if (stop_signal_received() != 0) return false;
        // Advanced for skipped inputs too, since the number must stay the position in `inputs`. If
        // input 1 of 0, 1, 2 is skipped, the last still gets 2, matching 2.jpg and 2.grid.png.
        // This relies on results arriving one at a time in input order: next_index, the counts and
        // the report are changed here without a lock.
        const std::size_t index = next_index++;
        count_record(r, counts);
        if (r.skipped) return true;
        hide_progress(meter);
        const std::string& path = r.record.path;
        // A map that could not be written does not hold back the record; it is reported now and
        // raises the exit status at the end. Thumbnails are treated alike.
        if (r.files.map && !r.files.map->error.empty()) {
          ++unwritten_maps;
          write_message(err, "ombrel-scan: can't write the map of " + escape_text_path(path) +
                                 ": " + r.files.map->error + "\n");
        }
        if (r.files.thumbnail && !r.files.thumbnail->error.empty()) {
          ++unwritten_thumbnails;
          write_message(err, "ombrel-scan: can't write the thumbnail of " + escape_text_path(path) +
                                 ": " + r.files.thumbnail->error + "\n");
        }
        // Added before the write to standard output, so a record whose write there fails can still
        // be in the report.
        if (with_report) add_report_record(report, index, r);
        return write_out(records, format_record(o.format, r.record, columns));
      },
      [&](std::size_t delivered) {
        // The flush comes before the signal test, so records already written are pushed out even
        // when the scan is about to stop.
        const bool written = flush_out(records);  // records stream out as they are done
        update_progress(meter, delivered);
        return written && stop_signal_received() == 0;
      }};
  const ScanOutcome outcome = scan_in_order(inputs, o.jobs, &budget, sink, settings);
  finish_progress(meter);
  flush_out(records);
  bool report_written = true;
  if (with_report) {
    // Stopped early (a signal, or standard output failing): the report holds the records
    // delivered, and says the scan did not finish.
    const ReportSummary summary{inputs.size(), next_index, outcome.stopped, o.history};
    // Runs before the return for a failed output below, so that the report's record file is closed
    // and its summary written in that case as well.
    const std::string reason = finish_report(report, summary);
    if (!reason.empty()) {
      report_written = false;
      write_message(err, "ombrel-scan: the report in " + escape_text_path(o.report_dir) +
                             " is incomplete: " + reason + "\n");
    }
  }
  // A failed output outranks a signal and failures of single files, and no summary line follows
  // it.
  if (records.error != 0) {
    write_message(err, write_error_line(records));
    return EXIT_WRITE_FAILED;
  }
  // More jobs than inputs is no shortage: with 8 jobs and 3 inputs, 3 workers are enough and no
  // note is printed.
  const std::size_t wanted = std::min(o.jobs, inputs.size());
  if (outcome.workers < wanted) write_message(err, threads_note(outcome.workers, wanted));
  if (const int signal = stop_signal_received(); signal != 0) {
    write_message(err, interrupted_summary_line(counts, inputs.size()));
    // The signal's number is added to the base, so the caller can tell which one stopped the scan,
    // even when some files had failed.
    return EXIT_SIGNAL_BASE + signal;
  }
  write_message(err, summary_line(counts));
  // A map, a thumbnail or a report that could not be written is enough for EXIT_SOME_FAILED, even
  // with no error among the records.
  return counts.errors > 0 || unwritten_maps > 0 || unwritten_thumbnails > 0 || !report_written
             ? EXIT_SOME_FAILED
             : EXIT_ALL_ANALYSED;
}

}  // namespace ombrel::scan
