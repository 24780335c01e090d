// The detector's command line: one path in, one verdict line or one failure line out.
#pragma once

#include <cstdio>

namespace ombrel {

// Analyses the PPM named by argv[1] (further arguments are ignored) and writes the verdict
// line to `out`. Returns the exit status: 0 after a verdict, 1 after a failure line or when the
// verdict line could not be written.
int run(int argc, const char* const* argv, std::FILE* out);

}  // namespace ombrel
