// The detector's run: check, analyse, print.
#include "driver/run.hpp"

#include <cstdlib>
#include <new>

#include "library/analyse.hpp"
#include "library/parallel.hpp"
#include "ombrel/failure.hpp"
#include "verdict/score.hpp"

namespace ombrel {

int run(int argc, const char* const* argv, std::FILE* out) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "ombrel-detect";
  if (argc < 2) return report_failure(out, Failure::USAGE, program);

  // The file is checked, and its pixels read in bands, as the analysis goes; a working table
  // that cannot be allocated gets the memory line, not an abort or a verdict formed without it.
  FileAnalysis r;
  try {
    Workspace workspace;
    r = analyse_image_file(argv[1], colour_model(), workspace,
                           thread_cap(std::getenv("OMBREL_THREADS")));
  } catch (const std::bad_alloc&) {
    r.failure = Failure::NO_MEMORY;
  }
  if (r.failure != Failure::NONE) return report_failure(out, r.failure, program);
  const Analysis& a = r.analysis;
  print_verdict(out, a.score, a.grid.smoothing_flags, a.grid.shift_x, a.grid.shift_y);
  return 0;
}

}  // namespace ombrel
