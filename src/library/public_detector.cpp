// The detector's own entries of the public interface: a PPM file analysed as ombrel-detect
// analyses it, and the verdict line of a record. They need neither libpng nor Highway, so that
// ombrel-detect, linked statically, runs on the public interface alone.
#include <cstdlib>
#include <new>

#include "colour/round_trip_map.hpp"
#include "library/image_analysis.hpp"
#include "library/parallel.hpp"
#include "library/public_records.hpp"
#include "ombrel/ombrel.hpp"
#include "verdict/score.hpp"

namespace ombrel {

AnalysisResult analyse_ppm_file(const std::string& path, std::size_t threads) {
  AnalysisResult r;
  try {
    Workspace workspace;
    const std::size_t cap = threads > 0 ? threads : thread_cap(std::getenv("OMBREL_THREADS"));
    const FileAnalysis a = analyse_image_file(path.c_str(), colour_model(), workspace, cap);
    r.failure = a.failure;
    if (a.failure == Failure::NONE) {
      r.record = analysis_record_of(a.analysis, a.geometry.width, a.geometry.height,
                                    ImageFormat::PPM);
    }
  } catch (const std::bad_alloc&) {
    r.failure = Failure::NO_MEMORY;
  }
  if (r.failure != Failure::NONE) r.message = failure_text(r.failure);
  return r;
}

std::string verdict_line(const AnalysisRecord& record) {
  std::string line = format_verdict(record.score, record.smoothing, record.shift_x, record.shift_y);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace ombrel
