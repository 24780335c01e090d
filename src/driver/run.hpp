// The detector's command line: one path in, one verdict line or one failure line out.
#pragma once

#include <cstdio>
#include <string>

namespace ombrel {

// What the detector prints when it has no file it can read as a PPM: its name and version,
// and how to start it (`program` is the name it was started by).
std::string usage_banner(const char* program);

// Analyses the PPM named by argv[1] (further arguments are ignored) and writes the verdict
// line to `out`. Returns the exit status: 0 after a verdict, 1 after a failure line or when the
// verdict line could not be written.
int run(int argc, const char* const* argv, std::FILE* out);

}  // namespace ombrel
