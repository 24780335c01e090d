// The detector's run: check, analyse, print.
#include "driver/run.hpp"

#include "ombrel/ombrel.hpp"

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
  const AnalysisResult r = analyse_ppm_file(argv[1]);
  if (!r) return report_failure(out, r.failure, program);
  const std::string line = verdict_line(r.record) + '\n';
  std::fwrite(line.data(), 1, line.size(), out);
  // A verdict that cannot be written (standard output full or closed) is a failure, not a
  // success nobody sees; there is nowhere left to say so.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return 1;
  return 0;
}

}  // namespace ombrel
