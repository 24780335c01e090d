// The detector's run: load, check, analyse, print.
#include "driver/run.hpp"

#include <new>

#include "input/header_scan.hpp"
#include "library/analyse.hpp"
#include "library/load.hpp"
#include "ombrel/failure.hpp"
#include "verdict/score.hpp"

namespace ombrel {

int run(int argc, const char* const* argv, std::FILE* out) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "ombrel-detect";
  if (argc < 2) return report_failure(out, Failure::USAGE, program);

  LoadResult load = load_image_file(argv[1]);
  if (load.failure != Failure::NONE) return report_failure(out, load.failure, program);
  FileBuffer& buffer = load.buffer;
  if (!has_ppm_magic(buffer.file())) return report_failure(out, Failure::USAGE, program);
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
