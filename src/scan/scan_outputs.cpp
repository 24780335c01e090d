// The scan's outputs of an image: its map into the map directory, its thumbnail into the
// report's, each worker with its own thumbnail buffers and compressor.
#include "scan/scan_outputs.hpp"

#include <cstdint>
#include <memory>

#include "scan/thumbnail.hpp"

namespace ombrel::scan {

namespace {

// The report's thumbnail: its pixels, a row of sums, and what libjpeg holds while it writes
// them (far less than a megabyte for 256 x 256).
constexpr std::size_t THUMBNAIL_BYTES = std::size_t{THUMBNAIL_SIDE} * THUMBNAIL_SIDE * 3 +
                                        std::size_t{MAX_DIMENSION} * 3 * sizeof(std::uint32_t) +
                                        (std::size_t{1} << 20);

template <typename Vector>
std::size_t bytes_of(const Vector& v) {
  return v.capacity() * sizeof(typename Vector::value_type);
}

class ScanOutputs : public ImageOutputs {
 public:
  ScanOutputs(const MapOutput* maps, const ReportOutput* report) : maps_(maps), report_(report) {}

  void write(const ScannedImage& image, ImageOutputFiles& files) override {
    if (maps_ != nullptr && image.has_history()) files.map = write_scan_map(image, *maps_);
    if (report_ != nullptr) {
      files.thumbnail = OutputFile{};
      files.thumbnail->error =
          write_report_thumbnail(*report_, image.input(), image.pixels(), thumbnail_);
      if (files.thumbnail->error.empty()) {
        files.thumbnail->path = std::string(REPORT_THUMBS) + "/" + thumbnail_name(image.input());
      }
    }
  }

  std::size_t bytes_held() const override {
    return bytes_of(thumbnail_.pixels) + bytes_of(thumbnail_.row_sums) +
           bytes_of(thumbnail_.column_samples) + bytes_of(thumbnail_.row_samples) +
           bytes_of(thumbnail_.jpeg);
  }

  void free_buffers() override { thumbnail_ = Thumbnail{}; }

 private:
  const MapOutput* maps_;
  const ReportOutput* report_;
  Thumbnail thumbnail_;  // with the report: the thumbnail's buffers
};

}  // namespace

ScanSettings scan_settings(bool history, const MapOutput* maps, const ReportOutput* report) {
  ScanSettings settings;
  settings.history = history;
  if (maps == nullptr && report == nullptr) return settings;
  settings.outputs = [maps, report] { return std::make_unique<ScanOutputs>(maps, report); };
  settings.output_bytes = report != nullptr ? THUMBNAIL_BYTES : 0;
  return settings;
}

}  // namespace ombrel::scan
