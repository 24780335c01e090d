// Prints, for every image named on the command line, the detector's verdict line and the
// path, as ombrel-scan's text records do; built on the library's public interface alone.
#include <cstdio>
#include <ombrel/ombrel.hpp>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE...\n", argv[0]);
    return 2;
  }
  ombrel::Analyser analyser;  // keeps its tables from one image to the next
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const ombrel::AnalysisResult result = analyser.analyse_file(argv[i]);
    if (!result) {
      std::printf("%s\t%s\n", result.message.c_str(), argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s\t%s\n", ombrel::verdict_line(result.record).c_str(), argv[i]);
  }
  return status;
}
