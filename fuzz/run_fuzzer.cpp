// Fuzz target: a whole run on arbitrary bytes, through the same entry the executable uses,
// with the file handed over by path (so its pixels are read in bands) and the printed output
// checked line by line; an image that gets a verdict gets the same one when its pixels are
// analysed in memory, on one thread and on three, and when its rows are read from the file on
// three threads (the census counted as the rows come, whatever the image's size).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/run.hpp"
#include "fuzz_target.hpp"
#include "input/header_scan.hpp"
#include "library/image_analysis.hpp"
#include "library/rows.hpp"
#include "run_outcome.hpp"
#include "verdict/score.hpp"

namespace {

using ombrel::fuzzing::require;

constexpr const char* PROGRAM = "ombrel-detect";

// One in-memory file for the whole process, rewritten for each input and opened by the run
// through its /proc path like any regular file.
int input_file() {
  static const int fd = ::memfd_create("ombrel-fuzz-input", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create");
  return fd;
}

void replace_contents(int fd, const std::uint8_t* data, std::size_t size) {
  require(::ftruncate(fd, 0) == 0, "ftruncate");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    require(n > 0, "pwrite");
    done += static_cast<std::size_t>(n);
  }
}

// The verdict line of the pixels in memory on `threads` threads.
std::string verdict_in_memory(const std::uint8_t* data, std::size_t size, std::size_t threads) {
  const ombrel::HeaderResult header = ombrel::scan_header({data, size});
  const ombrel::ImageGeometry& g = header.geometry;
  const ombrel::ImageView rgb{data + g.pixel_offset, g.width, g.height, g.stride};
  ombrel::Workspace workspace;
  ombrel::Analysis a;
  require(ombrel::analyse_rows(ombrel::rows_in_memory(rgb), ombrel::colour_model(), workspace,
                               threads, a) == ombrel::Failure::NONE,
          "an analysis in memory");
  return ombrel::format_verdict(a.score, a.grid.smoothing, a.grid.shift_x, a.grid.shift_y);
}

// The verdict line of the pixels read from the file `fd` in chunks of rows on `threads` threads.
std::string verdict_from_file(int fd, const std::uint8_t* data, std::size_t size,
                              std::size_t threads) {
  const ombrel::HeaderResult header = ombrel::scan_header({data, size});
  // One for the whole process, as the scanner keeps one per worker: its threads, bitmaps and
  // buffers carry over from input to input.
  static ombrel::Workspace workspace;
  ombrel::Analysis a;
  require(ombrel::analyse_rows(ombrel::rows_in_file(fd, header.geometry), ombrel::colour_model(),
                               workspace, threads, a) == ombrel::Failure::NONE,
          "an analysis of the file's rows");
  return ombrel::format_verdict(a.score, a.grid.smoothing, a.grid.shift_x, a.grid.shift_y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = input_file();
  replace_contents(fd, data, size);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = ::open_memstream(&text, &length);
  require(out != nullptr, "open_memstream");
  const char* argv[] = {PROGRAM, path.c_str(), nullptr};
  const int status = ombrel::run(2, argv, out);
  std::fclose(out);
  const bool valid = ombrel::fuzzing::is_valid_outcome(status, {text, length}, PROGRAM);
  if (!valid)
    std::fprintf(stderr, "status %d, output: %.*s\n", status, static_cast<int>(length), text);
  const std::string printed(text, length);
  std::free(text);
  require(valid, "one verdict line with status 0 or one fixed line with status 1");
  if (status == 0) {
    require(verdict_in_memory(data, size, 1) == printed, "the same verdict in memory");
    require(verdict_in_memory(data, size, 3) == printed, "the same verdict on three threads");
    require(verdict_from_file(fd, data, size, 3) == printed,
            "the same verdict from the file's rows on three threads");
  }
  return 0;
}
