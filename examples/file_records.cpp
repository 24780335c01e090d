// Prints the record of every file named on the command line as ombrel-scan does: one JSON
// object a line (or with --csv, CSV with its header), and with --history first the
// compression history, the resampling and the regions in it; built on the library's public
// interface alone.
#include <cstdio>
#include <cstring>
#include <ombrel/file_analysis.hpp>
#include <ombrel/record_forms.hpp>

int main(int argc, char** argv) {
  ombrel::FileSettings settings;
  ombrel::RecordFormat format = ombrel::RecordFormat::JSONL;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--history") == 0) {
      settings.history = true;
    } else if (std::strcmp(argv[first], "--csv") == 0) {
      format = ombrel::RecordFormat::CSV;
    } else {
      break;
    }
  }
  if (first == argc) {
    std::fprintf(stderr, "usage: %s [--history] [--csv] FILE...\n", argv[0]);
    return 2;
  }
  ombrel::RecordColumns columns;
  columns.history = settings.history;
  std::fputs(ombrel::format_preamble(format, columns).c_str(), stdout);
  ombrel::FileAnalyser analyser;  // keeps its tables and buffers from one file to the next
  int status = 0;
  for (int i = first; i < argc; ++i) {
    const ombrel::FileRecord record = analyser.analyse_file(argv[i], settings);
    if (record.failure != ombrel::Failure::NONE) status = 1;
    std::fputs(ombrel::format_record(format, record, columns).c_str(), stdout);
  }
  return status;
}
