// One file's analysis: decode, analyse, then the history's stages and a JPEG file's own.
#include "library/analysis_sequence.hpp"

#include <cstdlib>
#include <functional>
#include <vector>

#include "history/earlier_grid_decision.hpp"
#include "library/jpeg_quality.hpp"
#include "library/parallel.hpp"
#include "library/rows.hpp"

namespace ombrel {

namespace {

// The most threads an image could use, to ask whether it uses more than one before the CPUs
// are counted.
constexpr std::size_t ANY_THREADS = 4096;

}  // namespace

std::size_t image_thread_cap(const FileSettings& settings, std::int32_t width,
                             std::int32_t height) {
  if (settings.image_threads != 0) return settings.image_threads;
  if (threads_for_image(width, height, ANY_THREADS) == 1) return 1;
  return thread_cap(std::getenv("OMBREL_THREADS"));
}

void analyse_regions_on_threads(const ImageView& image, const History& history,
                                MapCoverage coverage, std::size_t threads, FileWorkspace& ws) {
  TileThreads tile_threads;
  if (threads > 1) {
    tile_threads.count = threads;
    tile_threads.run = [&ws](std::size_t count, const std::function<void(std::size_t)>& task) {
      ws.analysis.team.run(count, task);
    };
  }
  analyse_regions(image, history, coverage, true, ws.history, ws.regions.workspace,
                  ws.regions.record, tile_threads);
}

void analyse_file_regions(const ImageView& image, RegionArea area, std::size_t threads,
                          FileWorkspace& ws, ScanRecord& record) {
  const MapCoverage coverage =
      area == RegionArea::WHOLE_IMAGE ? MapCoverage::WHOLE_IMAGE : MapCoverage::HISTORY_AREA;
  analyse_regions_on_threads(image, *record.history, coverage, threads, ws);
  record.regions = ws.regions.record.regions;
  record.regions_area = ws.regions.record.map.area;
}

void analyse_file_view(const ImageView& rgb, ImageFormat format, const ColourModel& model,
                       FileWorkspace& ws, ScanRecord& record, const FileSettings& settings) {
  record.format = format;
  record.width = rgb.width;
  record.height = rgb.height;
  const std::size_t threads =
      threads_for_image(rgb.width, rgb.height, image_thread_cap(settings, rgb.width, rgb.height));
  if (threads == 1) {
    record.analysis = analyse_image(rgb, model, ws.analysis);
  } else {
    analyse_rows(rows_in_memory(rgb), model, ws.analysis, threads, record.analysis);
  }
  if (settings.history) {
    record.history = analyse_history(rgb, ws.history);
    // A JPEG file's own coefficients tell it better (analyse_file_bytes).
    if (format != ImageFormat::JPEG) {
      record.double_compression =
          decoded_double_compression(rgb, *record.history, ws.double_compression);
    }
    record.resampling = analyse_resampling(rgb, ws.resampling);
    analyse_file_regions(rgb, settings.regions, threads, ws, record);
  }
}

ImageView analyse_file_bytes(std::span<const std::uint8_t> file, const ColourModel& model,
                             FileWorkspace& ws, ScanRecord& record, const FileSettings& settings) {
  const DecodedImage d = decode_image_bytes(file, ws.decoded, settings.stop);
  if (d.stopped) {
    record.skipped = true;  // the caller is stopping: this record is not written
    return {};
  }
  if (d.failure != Failure::NONE) {
    fail(record, d.failure, d.message);
    return {};
  }
  analyse_file_view(d.view, d.format, model, ws, record, settings);
  record.pages = d.pages;
  record.webp_lossy = d.webp_lossy;
  if (!d.jpeg_coding) return d.view;
  record.jpeg_file = JpegFileFields{*d.jpeg_coding, file_ijg_quality(*d.jpeg_coding)};
  if (!record.history) return d.view;
  // A JPEG file's own blocks start at its first column and row; a TIFF's strips start at the
  // first row, its tiles (multiples of 16 pixels) on the blocks' grid.
  record.earlier_grid = earlier_grid_test(*record.history, 0, 0);
  // A JPEG file's coefficients (not a TIFF's strips) tell whether it was saved twice; a grey
  // file's levels are its luma as they are, a colour file's are weighed from its RGB.
  if (d.format != ImageFormat::JPEG) return d.view;
  const std::vector<std::uint8_t>& grey = ws.decoded.jpeg.grey;
  const ImageView luma_source = d.jpeg_coding->has_chroma
                                    ? d.view
                                    : ImageView{grey.data(), d.view.width, d.view.height,
                                                static_cast<std::size_t>(d.view.width), 1};
  record.double_compression = jpeg_double_compression(file, luma_source, ws.double_compression);
  return d.view;
}

}  // namespace ombrel
