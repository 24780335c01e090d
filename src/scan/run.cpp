// The scan's run sequence, one screen: parse, list, analyse in parallel, write in order.
#include "scan/run.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "colour/round_trip_map.hpp"
#include "library/load.hpp"
#include "scan/grid_maps.hpp"
#include "scan/options.hpp"
#include "scan/ordered_scan.hpp"
#include "scan/progress.hpp"
#include "scan/records.hpp"
#include "scan/walk.hpp"

namespace ombrel::scan {

namespace {

void write_text(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// The operands first, then the entries of the list. False when the list cannot be read.
bool collect_inputs(const ScanOptions& o, std::FILE* in, std::vector<ScanInput>& inputs,
                    std::string& problem) {
  for (const std::string& path : o.paths) add_operand(path, inputs);
  if (o.files_from.empty()) return true;
  std::string list;
  if (o.files_from == "-") {
    if (!read_whole_stream(in, list)) {
      problem = "can't read the path list from standard input";
      return false;
    }
  } else {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(o.files_from.c_str(), "rb"));
    if (!f || !read_whole_stream(f.get(), list)) {
      problem = "can't read the path list " + o.files_from;
      return false;
    }
  }
  for (std::string& path : split_path_list(list, o.null_separated ? '\0' : '\n')) {
    inputs.push_back({std::move(path), {}});
  }
  return true;
}

}  // namespace

int run_scan(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  const ParsedOptions parsed = parse_scan_options(argc, argv);
  if (parsed.finished) {
    write_text(out, parsed.out_text);
    write_text(err, parsed.err_text);
    return parsed.status;
  }
  const ScanOptions& o = parsed.options;
  std::vector<ScanInput> inputs;
  std::string problem;
  if (!collect_inputs(o, in, inputs, problem)) {
    write_text(err, "ombrel-scan: " + problem + "\n");
    return EXIT_USAGE;
  }

  MapOutput maps;
  const bool with_maps = !o.map_dir.empty();
  if (with_maps) {
    if (!open_map_directory(o.map_dir, maps, problem)) {
      write_text(err, "ombrel-scan: " + problem + "\n");
      return EXIT_USAGE;
    }
    maps.names = unique_map_names(inputs);
  }

  const ColourModel& model = colour_model();  // built once, before any worker shares it
  ProgressMeter meter = start_progress(err, out, !o.quiet, inputs.size());
  ScanCounts counts;
  std::size_t unwritten_maps = 0;
  write_text(out, format_preamble(o.format, o.history, with_maps));
  const RecordSink sink{
      [&](ScanRecord&& r) {
        count_record(r, counts);
        hide_progress(meter);
        if (r.map && !r.map->error.empty()) {
          ++unwritten_maps;
          write_text(err,
                     "ombrel-scan: can't write the map of " + r.path + ": " + r.map->error + "\n");
        }
        write_text(out, format_record(o.format, r, o.history, with_maps));
      },
      [&](std::size_t delivered) {
        std::fflush(out);  // records stream out as they are done, even into a pipe
        update_progress(meter, delivered);
      },
      {}};
  scan_in_order(inputs, o.jobs, model, sink, o.history, with_maps ? &maps : nullptr);
  finish_progress(meter);
  write_text(err, summary_line(counts));

  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    write_text(err,
               std::string("ombrel-scan: can't write the records: ") + std::strerror(errno) + "\n");
    return EXIT_SOME_FAILED;
  }
  return counts.errors > 0 || unwritten_maps > 0 ? EXIT_SOME_FAILED : EXIT_ALL_ANALYSED;
}

}  // namespace ombrel::scan
