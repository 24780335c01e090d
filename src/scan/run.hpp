// The run of ombrel-scan: options, inputs, parallel analysis, records, summary.
#pragma once

#include <cstdio>

namespace ombrel::scan {

// Scans what the command line names, reading a --files-from list of "-" from `in`, writing
// the records to `out` and the progress bar and summary to `err`. Returns the exit status.
int run_scan(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace ombrel::scan
