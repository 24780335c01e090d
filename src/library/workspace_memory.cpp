// The memory one file's scan needs and what a worker's workspace holds.
#include "library/workspace_memory.hpp"

#include "base/build_forms.hpp"
#include "history/double_quantization.hpp"
#include "input/format_sniff.hpp"
#include "input/header_scan.hpp"
#include "input/jpeg_input.hpp"
#include "input/pnm_input.hpp"
#include "library/public_readers.hpp"
#include "verdict/streamed_census.hpp"

namespace ombrel {

namespace {

// The census of a small image keeps a 16-bit sample for each block-interior pixel it takes,
// at most two bytes a pixel; that of a larger one a bitmap of the colours seen instead. The
// difference profiles, their column sums and the trimming's slots keep a few 32-bit words per
// column and per row. The straightforward forms (the benchmark's baseline) hold the whole YCbCr
// image and one counter per colour on top.
constexpr std::size_t ANALYSIS_BYTES_PER_PIXEL = STRAIGHTFORWARD_FORMS ? 2 + 3 : 2;
constexpr std::size_t ANALYSIS_BYTES_PER_SIDE = 64;
constexpr std::size_t ANALYSIS_FIXED_BYTES =
    STRAIGHTFORWARD_FORMS ? sizeof(std::uint32_t) << 24 : 0;

std::size_t analysis_bytes(std::uint64_t width, std::uint64_t height) {
  return static_cast<std::size_t>(ANALYSIS_BYTES_PER_PIXEL * width * height +
                                  ANALYSIS_BYTES_PER_SIDE * (width + height)) +
         ANALYSIS_FIXED_BYTES + SEEN_COLOURS_BYTES;
}

template <typename Vector>
std::size_t bytes_of(const Vector& v) {
  return v.capacity() * sizeof(typename Vector::value_type);
}

// The band workers' buffers: a file's band, two YCbCr rows, column sums, census scratch.
std::size_t band_workers_bytes(const Workspace& a) {
  std::size_t bytes = 0;
  for (const BandWorker& w : a.workers) {
    bytes += w.band.capacity + bytes_of(w.ycc) + bytes_of(w.census.grouped.group_start) +
             bytes_of(w.census.grouped.low_bits) + bytes_of(w.census.row_samples) +
             bytes_of(w.census.group_counts) + bytes_of(w.census.group_sizes);
    for (const auto& c : w.columns) bytes += bytes_of(c);
  }
  return bytes;
}

// The double compression's estimate: counts and cumulative counts of each frequency
// examined, for a decode also those on its grid; and for a decode two strips of 8 rows of
// the history's area, their luma (4 bytes a pixel) and flags.
constexpr std::size_t DOUBLE_COMPRESSION_BYTES =
    4 * FREQUENCIES_EXAMINED * ESTIMATE_SPAN * sizeof(std::uint32_t);
constexpr std::size_t DOUBLE_STRIP_BYTES = 2 * 8 * MAX_AREA_SIDE * (sizeof(float) + 1);

}  // namespace

std::size_t memory_for_ppm_rows(const ImageGeometry& g) {
  const RowSource rows = rows_in_file(-1, g);
  return FIXED_SCAN_BYTES + band_buffer_bytes(rows, 1) +
         analysis_bytes(static_cast<std::uint64_t>(g.width), static_cast<std::uint64_t>(g.height));
}

std::size_t memory_before_reading(std::size_t file_size) {
  return file_size + FIXED_SCAN_BYTES;
}

std::size_t memory_needed(std::span<const std::uint8_t> file, const ScanSettings& settings) {
  const bool outputs = static_cast<bool>(settings.outputs);
  std::size_t need = memory_before_reading(file.size()) + (outputs ? settings.output_bytes : 0);
  const bool history = settings.history;
  const auto analysis_bytes = [history](std::uint64_t width, std::uint64_t height) {
    return ombrel::analysis_bytes(width, height) +
           (history ? history_bytes_needed(width, height) +
                          region_bytes_needed(width, height, MapCoverage::WHOLE_IMAGE) +
                          resampling_bytes_needed(width, height)
                    : 0);
  };
  // A detector's PPM without the history is read in bands, within the memory for those.
  const ImageFormat format = sniff_format(file);
  if (format == ImageFormat::NONE) return need;
  if (format == ImageFormat::PPM && !is_wide_ppm(file)) {
    const HeaderResult header = scan_header(file);
    if (header.failure != Failure::NONE) return need;
    if (!history && !outputs) return memory_for_ppm_rows(header.geometry);
  }
  const DecodeNeed decode = image_decode_need(file);
  need += decode.bytes + analysis_bytes(decode.width, decode.height);
  // With the history the double compression's scratch keeps its estimate, and a decode's
  // strip; a JPEG file's decode is kept while its coefficients are read again.
  if (history) need += DOUBLE_COMPRESSION_BYTES + DOUBLE_STRIP_BYTES;
  if (history && format == ImageFormat::JPEG) need += luma_coefficients_need(file);
  return need;
}

std::size_t workspace_bytes(const ScanWorkspace& ws) {
  std::size_t bytes = ws.file.capacity + bytes_of(ws.decoded.png.pixels) +
                      bytes_of(ws.decoded.png.rows) + bytes_of(ws.decoded.pnm.pixels) +
                      bytes_of(ws.decoded.pnm.scale) + bytes_of(ws.decoded.tiff.pixels) +
                      bytes_of(ws.decoded.tiff.block) + bytes_of(ws.decoded.tiff.jpeg_tables) +
                      bytes_of(ws.decoded.webp.pixels) + bytes_of(ws.decoded.heif.pixels) +
                      bytes_of(ws.decoded.heif.scale) + bytes_of(ws.decoded.jpeg.pixels) +
                      bytes_of(ws.decoded.jpeg.grey) + bytes_of(ws.decoded.jpeg.rows);
  const Workspace& a = ws.analysis;
  for (const auto& p : a.profiles.column) bytes += bytes_of(p);
  for (const auto& p : a.profiles.row) bytes += bytes_of(p);
  bytes += bytes_of(a.profile_pass.column_sums) + bytes_of(a.trim_slots.index) +
           bytes_of(a.trim_slots.heap) + bytes_of(a.census.grouped.group_start) +
           bytes_of(a.census.grouped.low_bits) + bytes_of(a.census.row_samples) +
           bytes_of(a.census.group_counts) + bytes_of(a.census.group_sizes) + bytes_of(a.ycc);
  if (ws.outputs != nullptr) bytes += ws.outputs->bytes_held();
  for (const BandWorker& w : a.workers) bytes += bytes_of(w.candidate_counters);
  for (const SeenColours& s : a.seen) bytes += s.words ? SEEN_COLOURS_BYTES : 0;
  if (a.census.counters) bytes += sizeof(std::uint32_t) << 24;  // one counter per colour
  const DoubleCompressionScratch& d = ws.double_compression;
  bytes += bytes_of(d.estimate.below) + bytes_of(d.estimate.tally) + bytes_of(d.on_grid.below) +
           bytes_of(d.on_grid.tally) + bytes_of(d.luma) + bytes_of(d.flags);
  return bytes + band_workers_bytes(a) + history_workspace_bytes(ws.history) +
         resampling_workspace_bytes(ws.resampling) +
         region_workspace_bytes(ws.regions.workspace, ws.regions.record);
}

void free_workspace(ScanWorkspace& workspace) {
  ImageOutputs* const outputs = workspace.outputs;
  workspace = ScanWorkspace{};
  workspace.outputs = outputs;
  if (outputs != nullptr) outputs->free_buffers();
}

}  // namespace ombrel
