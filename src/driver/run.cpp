// The detector's run: check, analyse, print.
#include "driver/run.hpp"

#include <cstdlib>
#include <new>

#include "input/header_scan.hpp"
#include "library/image_analysis.hpp"
#include "library/parallel.hpp"
#include "ombrel/failure.hpp"
#include "ombrel/version.hpp"
#include "verdict/score.hpp"

namespace ombrel {

namespace {

// The detector has always answered a missing argument, a file it cannot open and a file that
// does not start with "P6" alike: with its usage banner.
int report_usage(std::FILE* out, const char* program) {
  const std::string banner = usage_banner(program);
  std::fwrite(banner.data(), 1, banner.size(), out);
  return 1;
}

// Prints the failure's line, or the banner for a file it cannot open or read as a PPM, and
// returns the exit status 1.
int report_failure(std::FILE* out, Failure failure, const char* program) {
  if (failure == Failure::CANNOT_OPEN || failure == Failure::UNSUPPORTED_FORMAT) {
    return report_usage(out, program);
  }
  std::fputs(failure_text(failure), out);
  std::fputc('\n', out);
  return 1;
}

}  // namespace

std::string usage_banner(const char* program) {
  std::string banner = "Detector for Ombrels, ver. ";
  banner += version();
  banner += ".re\nTo check a 24-bit image in PPM format:  ";
  banner += program;
  banner += " <filename>\n";
  return banner;
}

int run(int argc, const char* const* argv, std::FILE* out) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "ombrel-detect";
  if (argc < 2) return report_usage(out, program);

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
  print_verdict(out, a.score, a.grid.smoothing, a.grid.shift_x, a.grid.shift_y);
  // A verdict that cannot be written (standard output full or closed) is a failure, not a
  // success nobody sees; there is nowhere left to say so.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return 1;
  return 0;
}

}  // namespace ombrel
