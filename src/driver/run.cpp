// The detector's run: load, check, analyse, print.
#include "driver/run.hpp"

#include <new>

#include "input/header_scan.hpp"
#include "library/analyse.hpp"
#include "library/load.hpp"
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

  LoadResult load = load_image_file(argv[1]);
  if (load.failure != Failure::NONE) return report_failure(out, load.failure, program);
  FileBuffer& buffer = load.buffer;
  if (!has_ppm_magic(buffer.file())) {
    return report_failure(out, Failure::UNSUPPORTED_FORMAT, program);
  }
  const HeaderResult header = scan_header(buffer.file());
  if (header.failure != Failure::NONE) return report_failure(out, header.failure, program);

  const ImageGeometry& g = header.geometry;
  const ImageView rgb{buffer.data.get() + g.pixel_offset, g.width, g.height, g.stride};
  // The working tables are allocated on the way; one that cannot be gets the memory line,
  // not an abort or a verdict formed without it.
  Analysis a;
  try {
    Workspace workspace;
    a = analyse_image(rgb, colour_model(), workspace);
  } catch (const std::bad_alloc&) {
    return report_failure(out, Failure::NO_MEMORY, program);
  }
  print_verdict(out, a.score, a.grid.smoothing_flags, a.grid.shift_x, a.grid.shift_y);
  // A verdict that cannot be written (standard output full or closed) is a failure, not a
  // success nobody sees; there is nowhere left to say so.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) return 1;
  return 0;
}

}  // namespace ombrel
