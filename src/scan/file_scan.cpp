// One file of a scan: load, tell PPM, PNG and JPEG apart, decode, analyse.
#include "scan/file_scan.hpp"

#include <exception>
#include <new>

#include "input/header_scan.hpp"
#include "library/load.hpp"
#include "scan/errors.hpp"
#include "scan/jpeg_quality.hpp"

namespace ombrel::scan {

namespace {

// The size and format are set before either analysis runs, so they are in the record whatever the
// analysis finds. With history, scan_regions gets the same view and the history workspace as
// analyse_history left it.
void analyse_into(const ImageView& rgb, ImageFormat format, const ColourModel& model,
                  ScanWorkspace& workspace, ScanRecord& record) {
  record.format = format;
  record.width = rgb.width;
  record.height = rgb.height;
  record.analysis = analyse_image(rgb, model, workspace.analysis);
  if (workspace.with_history) {
    record.history = analyse_history(rgb, workspace.history);
    scan_regions(rgb, workspace.history, workspace.regions, workspace.maps, workspace.map_name,
                 record);
  }
}

}  // namespace

void scan_image_bytes(std::span<const std::uint8_t> file, const ColourModel& model,
                      ScanWorkspace& workspace, ScanRecord& record) {
  // The signatures are tried in turn and each match returns, with an error or an analysis, so the
  // last line is reached only by a file that none of them knows.
  if (has_ppm_magic(file)) {
    // The detector's acceptance rules and failure lines, unchanged.
    const HeaderResult header = scan_header(file);
    if (header.failure != Failure::NONE) {
      record.error = failure_line(header.failure);
      return;
    }
    const ImageGeometry& g = header.geometry;
    // The samples are not copied: the view points into the file's own bytes, pixel_offset bytes
    // in, so those bytes must stay in place until the analysis is done.
    const ImageView rgb{file.data() + g.pixel_offset, g.width, g.height, g.stride};
    analyse_into(rgb, ImageFormat::PPM, model, workspace, record);
    return;
  }
  if (has_png_signature(file)) {
    const PngResult png = decode_png(file, workspace.png);
    if (!png.error.empty()) {
      record.error = png.error;
      return;
    }
    analyse_into(png.rgb, ImageFormat::PNG, model, workspace, record);
    return;
  }
  if (has_jpeg_signature(file)) {
    const JpegResult jpeg = decode_jpeg(file, workspace.jpeg);
    if (!jpeg.error.empty()) {
      record.error = jpeg.error;
      return;
    }
    analyse_into(jpeg.rgb, ImageFormat::JPEG, model, workspace, record);
    // The quality comes from the coding that the decoder read in the file, not from the pixels.
    record.jpeg_file = JpegFileFields{jpeg.coding, file_ijg_quality(jpeg.coding)};
    return;
  }
  record.error = std::string(UNSUPPORTED_FORMAT);
}

ScanRecord scan_file(const std::string& path, const ColourModel& model, ScanWorkspace& workspace) {
  ScanRecord record;
  try {
    // Copying the path can itself run out of memory, so it is done inside the try.
    record.path = path;
    const Failure failure = load_image_file(path.c_str(), workspace.file);
    if (failure != Failure::NONE) {
      record.error = failure_line(failure);
      return record;
    }
    scan_image_bytes(workspace.file.file(), model, workspace, record);
  } catch (const std::bad_alloc&) {
    // bad_alloc is an exception too and must be caught first to keep its own line. The whole
    // record is replaced, so no format or size set before the throw stays in an error record.
    record = error_record(path, failure_line(Failure::NO_MEMORY));
  } catch (const std::exception&) {
    record = error_record(path, std::string(INTERNAL_ERROR));
  }
  return record;
}

}  // namespace ombrel::scan
