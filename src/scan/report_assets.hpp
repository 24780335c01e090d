// The report's fixed files (its page, style sheet and script), compiled into the program
// from src/scan/report at build time.
#pragma once

#include <cstddef>
#include <span>

namespace ombrel::scan {

struct ReportAsset {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
};

std::span<const ReportAsset> report_assets();

}  // namespace ombrel::scan
