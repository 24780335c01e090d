// Prints the record of every file named on the command line, directories walked, as
// `ombrel-scan --format jsonl` does: the files analysed on every CPU this process may use,
// within half the memory, the records in the order of the list; with --history first the
// compression history, the resampling and the regions in them. Built on the library's public
// interface alone.
#include <cstdio>
#include <cstring>
#include <ombrel/record_forms.hpp>
#include <ombrel/scan_engine.hpp>
#include <ombrel/scan_inputs.hpp>
#include <vector>

int main(int argc, char** argv) {
  ombrel::ScanSettings settings;
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--history") == 0) {
    settings.history = true;
    ++first;
  }
  if (first == argc) {
    std::fprintf(stderr, "usage: %s [--history] PATH...\n", argv[0]);
    return 2;
  }
  std::vector<ombrel::ScanInput> inputs;
  for (int i = first; i < argc; ++i) ombrel::add_operand(argv[i], ombrel::WalkRules{}, inputs);

  int status = 0;
  ombrel::ScanSink sink;
  sink.deliver = [&status](ombrel::ScanResult&& result) {
    if (result.skipped) return true;  // met in a walk, not an image: no record
    if (result.record.failure != ombrel::Failure::NONE) status = 1;
    return std::fputs(ombrel::jsonl_record(result.record).c_str(), stdout) >= 0;
  };
  sink.tick = [](std::size_t) { return std::fflush(stdout) == 0; };
  ombrel::MemoryBudget budget(ombrel::default_memory_budget());
  ombrel::scan_in_order(inputs, ombrel::available_cpus(), &budget, sink, settings);
  return status;
}
