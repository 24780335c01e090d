// The public analyser: checks a view, brings grey to RGB, runs the analysis in its own
// workspace, and turns the result into the record that ombrel-scan writes.
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/failure_line.hpp"
#include "history/history.hpp"
#include "library/image_analysis.hpp"
#include "library/load.hpp"
#include "library/public_readers.hpp"
#include "library/public_records.hpp"
#include "ombrel/ombrel.hpp"
#include "verdict/score.hpp"

namespace ombrel {

namespace {

constexpr std::int32_t GREY_CHANNELS = 1;
constexpr std::int32_t RGB_CHANNELS = 3;

AnalysisResult analysis_failed(Failure failure, std::string message) {
  AnalysisResult r;
  r.failure = failure;
  r.message = std::move(message);
  return r;
}

AnalysisResult analysis_failed(Failure failure) {
  return analysis_failed(failure, failure_line(failure));
}

// A view the analysis can read without leaving its pixels: sides not negative, one or three
// channels, rows at least as long as their pixels, and every offset within 64 bits.
Failure check_view(const ImageView& v) {
  if (v.width < 0 || v.height < 0) return Failure::BAD_VIEW;
  if (v.channels != GREY_CHANNELS && v.channels != RGB_CHANNELS) return Failure::BAD_VIEW;
  if (v.width > MAX_DIMENSION || v.height > MAX_DIMENSION) return Failure::TOO_LARGE;
  if (v.width == 0 || v.height == 0) return Failure::NONE;
  const std::size_t row = static_cast<std::size_t>(v.channels) * static_cast<std::size_t>(v.width);
  if (v.pixels == nullptr || v.stride < row) return Failure::BAD_VIEW;
  if (v.stride > static_cast<std::size_t>(-1) / static_cast<std::size_t>(v.height)) {
    return Failure::BAD_VIEW;
  }
  return Failure::NONE;
}

// Each grey g becomes (g, g, g), rows back to back in `rgb`.
ImageView expand_grey(const ImageView& grey, std::vector<std::uint8_t>& rgb) {
  const auto width = static_cast<std::size_t>(grey.width);
  const auto height = static_cast<std::size_t>(grey.height);
  const std::size_t stride = RGB_CHANNELS * width;
  rgb.resize(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = grey.pixels + y * grey.stride;
    std::uint8_t* out = rgb.data() + y * stride;
    for (std::size_t x = 0; x < width; ++x, out += RGB_CHANNELS) {
      out[0] = out[1] = out[2] = in[x];
    }
  }
  return ImageView{rgb.data(), grey.width, grey.height, stride, RGB_CHANNELS};
}

// Runs `work` with the analyser's state, made on first use; a table that cannot be allocated
// on the way gives NO_MEMORY, never an exception or a record formed without it.
template <typename Result = AnalysisResult, typename State, typename Work>
Result with_state(std::unique_ptr<State>& state, Work&& work) {
  try {
    if (!state) state = std::make_unique<State>();
    return work(*state);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  Result r;
  r.failure = Failure::NO_MEMORY;
  r.message = failure_line(Failure::NO_MEMORY);
  return r;
}

}  // namespace

struct Analyser::State {
  Workspace analysis;
  FileBuffer file;                // analyse_file: the file's bytes, grown to the largest file
  PngScratch png;                 // analyse_file: a PNG's decoded rows
  std::vector<std::uint8_t> rgb;  // a grey image expanded to RGB
  HistoryWorkspace history;       // analyse_history

  // A grey view is read as it is: its exact luma is the grey, as for the same image in RGB.
  HistoryResult analyse_history(const ImageView& view) {
    HistoryResult r;
    r.failure = check_view(view);
    if (r.failure != Failure::NONE) {
      r.message = failure_line(r.failure);
      return r;
    }
    r.record = history_record_of(ombrel::analyse_history(view, history));
    return r;
  }

  AnalysisResult analyse(const ImageView& view, ImageFormat format) {
    const Failure failure = check_view(view);
    if (failure != Failure::NONE) return analysis_failed(failure);
    const ImageView rgb_view = view.channels == GREY_CHANNELS ? expand_grey(view, rgb) : view;
    AnalysisResult r;
    r.record = analysis_record_of(analyse_image(rgb_view, colour_model(), analysis), view.width,
                                  view.height, format);
    return r;
  }

  AnalysisResult analyse_bytes(std::span<const std::uint8_t> bytes) {
    const DecodedImage d = decode_image_bytes(bytes, png);
    if (d.failure != Failure::NONE) return analysis_failed(d.failure, d.message);
    return analyse(d.view, d.format);
  }

  AnalysisResult analyse_file(const std::string& path) {
    const Failure load = load_image_file(path.c_str(), file);
    if (load != Failure::NONE) return analysis_failed(load);
    return analyse_bytes(file.file());
  }
};

Analyser::Analyser() noexcept = default;
Analyser::~Analyser() = default;
Analyser::Analyser(Analyser&& other) noexcept = default;
Analyser& Analyser::operator=(Analyser&& other) noexcept = default;

AnalysisResult Analyser::analyse(const ImageView& image) {
  return with_state(state_, [&](State& s) { return s.analyse(image, ImageFormat::NONE); });
}

AnalysisResult Analyser::analyse(const Image& image) {
  return with_state(state_, [&](State& s) { return s.analyse(image.view, image.format); });
}

AnalysisResult Analyser::analyse_file(const std::string& path) {
  return with_state(state_, [&](State& s) { return s.analyse_file(path); });
}

AnalysisResult Analyser::analyse_bytes(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr && size > 0) return analysis_failed(Failure::BAD_VIEW);
  return with_state(
      state_, [&](State& s) { return s.analyse_bytes(std::span<const std::uint8_t>(data, size)); });
}

HistoryResult Analyser::analyse_history(const ImageView& image) {
  return with_state<HistoryResult>(state_, [&](State& s) { return s.analyse_history(image); });
}

}  // namespace ombrel
