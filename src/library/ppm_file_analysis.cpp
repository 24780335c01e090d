// A PPM file checked and analysed as its pixels are read.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <new>

#include "base/build_forms.hpp"
#include "input/header_scan.hpp"
#include "library/image_analysis.hpp"
#include "library/load.hpp"

namespace ombrel {

namespace {

// The straightforward form: the whole file in one buffer, then the checks and the analysis.
FileAnalysis analyse_loaded_file(const char* path, const ColourModel& model, Workspace& ws) {
  FileAnalysis r;
  LoadResult load = load_image_file(path);
  if (load.failure != Failure::NONE) {
    r.failure = load.failure;
    return r;
  }
  if (!has_ppm_magic(load.buffer.file())) {
    r.failure = Failure::UNSUPPORTED_FORMAT;
    return r;
  }
  const HeaderResult header = scan_header(load.buffer.file());
  r.failure = header.failure;
  r.geometry = header.geometry;
  if (r.failure != Failure::NONE) return r;
  const ImageGeometry& g = header.geometry;
  const ImageView rgb{load.buffer.data.get() + g.pixel_offset, g.width, g.height, g.stride};
  r.analysis = analyse_image(rgb, model, ws);
  return r;
}

// The checks in the order a whole-file reader makes them, from the header's bytes and the
// file's size alone; then the pixels, a band at a time.
FileAnalysis analyse_streamed_file(const char* path, const ColourModel& model, Workspace& ws,
                                   std::size_t thread_cap) {
  FileAnalysis r;
  const OpenedFile f = open_image_file(path);
  if (f.failure != Failure::NONE) {
    r.failure = f.failure;
    return r;
  }
  std::array<std::uint8_t, HEADER_WINDOW> start{};
  const std::size_t start_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(f.size, HEADER_WINDOW));
  r.failure = read_exactly(f.file.fd, 0, start.data(), start_bytes);
  if (r.failure != Failure::NONE) return r;
  const std::span<const std::uint8_t> header_bytes(start.data(), start_bytes);
  if (!has_ppm_magic(header_bytes)) {
    r.failure = Failure::UNSUPPORTED_FORMAT;
    return r;
  }
  const HeaderResult header = scan_header(header_bytes, f.size);
  r.failure = header.failure;
  r.geometry = header.geometry;
  if (r.failure != Failure::NONE) return r;

  r.failure = analyse_file_rows(f.file.fd, header.geometry, model, ws,
                                threads_for_image(r.geometry.width, r.geometry.height, thread_cap),
                                r.analysis);
  return r;
}

}  // namespace

Failure analyse_file_rows(int fd, const ImageGeometry& g, const ColourModel& model, Workspace& ws,
                          std::size_t threads, Analysis& analysis) {
  const RowSource rows = rows_in_file(fd, g);
  Failure failure = Failure::NONE;
  try {
    failure = analyse_rows(rows, model, ws, threads, analysis);
  } catch (const std::bad_alloc&) {
    // Each thread needs a stack and a heap arena of its own: under a cap on the address space
    // they may not fit where one thread's tables do.
    if (threads <= 1) throw;
    failure = analyse_rows(rows, model, ws, 1, analysis);
  }
  if (failure != Failure::NONE) return failure;
  // Every band was read in full, but at different times: a file that has shrunk since may have
  // handed the two passes different pixels, so it gets the read failure, not a verdict.
  struct stat info {};
  const std::uint64_t needed = g.pixel_offset + g.stride * static_cast<std::uint64_t>(g.height);
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < needed) {
    return Failure::READ_FAILED;
  }
  return Failure::NONE;
}

FileAnalysis analyse_image_file(const char* path, const ColourModel& model, Workspace& workspace,
                                std::size_t thread_cap) {
  try {
    if (STRAIGHTFORWARD_FORMS) return analyse_loaded_file(path, model, workspace);
    return analyse_streamed_file(path, model, workspace, thread_cap);
  } catch (const std::bad_alloc&) {
    FileAnalysis r;
    r.failure = Failure::NO_MEMORY;
    return r;
  }
}

}  // namespace ombrel
