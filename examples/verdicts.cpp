// Prints, for every image named on the command line, the detector's verdict line and the
// path, as ombrel-scan's text records do; built on the library's public interface alone.
// With --history first, the compression history's grid and quality come between them.
#include <cstdio>
#include <cstring>
#include <ombrel/ombrel.hpp>
#include <string>

namespace {

// A few of the history's fields, as ombrel-scan --history names them.
std::string history_text(const ombrel::HistoryRecord& h) {
  if (!h.jpeg_grid) return "jpeg_grid=null";
  if (!*h.jpeg_grid) return "jpeg_grid=false";
  std::string text = "jpeg_grid=true jpeg_grid_x=" + std::to_string(h.grid_x) +
                     " jpeg_grid_y=" + std::to_string(h.grid_y) +
                     " jpeg_grid_test=" + ombrel::name_of(h.test);
  if (h.quality) text += " jpeg_quality=" + std::to_string(*h.quality);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool history = argc > 1 && std::strcmp(argv[1], "--history") == 0;
  const int first = history ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--history] IMAGE...\n", argv[0]);
    return 2;
  }
  ombrel::Analyser analyser;  // keeps its tables from one image to the next
  int status = 0;
  for (int i = first; i < argc; ++i) {
    if (!history) {
      const ombrel::AnalysisResult result = analyser.analyse_file(argv[i]);
      if (!result) {
        std::printf("%s\t%s\n", result.message.c_str(), argv[i]);
        status = 1;
        continue;
      }
      std::printf("%s\t%s\n", ombrel::verdict_line(result.record).c_str(), argv[i]);
      continue;
    }
    // Both analyses read the same pixels, read once.
    const ombrel::ReadResult image = ombrel::read_image_file(argv[i]);
    if (!image) {
      std::printf("%s\t%s\n", image.message.c_str(), argv[i]);
      status = 1;
      continue;
    }
    const ombrel::AnalysisResult result = analyser.analyse(image.image);
    const ombrel::HistoryResult h = analyser.analyse_history(image.image.view);
    if (!result || !h) {
      std::printf("%s\t%s\n", (result ? h.message : result.message).c_str(), argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s\t%s\t%s\n", ombrel::verdict_line(result.record).c_str(),
                history_text(h.record).c_str(), argv[i]);
  }
  return status;
}
