// Fixtures of the tests of the formats beyond PPM, PNG and JPEG: the example picture's corners,
// files made by the formats' own tools, and the scanner's record of a file in memory.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "colour/round_trip_map.hpp"
#include "jpeg_fixtures.hpp"
#include "library/file_scan.hpp"
#include "library/scan_record.hpp"

namespace ombrel::testing {

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A corner of the decoded JPEG example (a picture with a block grid, so that a record that
// differs in any field shows), from column `left` on.
inline Netpbm example_corner(int width, int height, int left = 0) {
  const Netpbm full =
      parse_netpbm(file_bytes(std::filesystem::path(OMBREL_EXAMPLES_DIR) / "decoded-q75.ppm"));
  Netpbm corner{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    corner.samples += full.samples.substr(static_cast<std::size_t>(3 * (y * full.width + left)),
                                          static_cast<std::size_t>(3 * width));
  }
  return corner;
}

// Runs `args`, where "IN<n>" stands for a file named names[n] holding inputs[n] and "OUT" for
// a file named `out_name` that the tool writes (tools tell formats by names); that file's
// bytes, empty when the tool is missing or wrote none. A failure status alone does not count:
// ImageMagick ends with one after some warnings, the file written all the same.
inline std::string made_by(std::vector<std::string> args, const std::vector<std::string>& inputs,
                           const std::vector<std::string>& names, const std::string& out_name) {
  if (args.empty() || args[0].empty()) return {};
  TempDir dir;
  const std::string out = (dir.path / out_name).string();
  for (std::string& a : args) {
    if (a == "OUT") a = out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (a == "IN" + std::to_string(i)) a = dir.write(names[i], inputs[i]);
    }
  }
  run_process(args);
  return file_bytes(out);
}

// A tool that reads standard input and writes standard output; that output, empty when it fails.
inline std::string filtered(const std::string& tool, std::vector<std::string> args,
                            const std::string& input) {
  if (tool.empty()) return {};
  args.insert(args.begin(), tool);
  Limits limits;
  limits.input = input;
  const ProcessResult r = run_guarded(args, limits);
  return r.status == 0 ? r.out : std::string();
}

// The scanner's record of a file held in memory, as JSON.
inline nlohmann::ordered_json scan_json(const std::string& file, bool history = false) {
  ScanWorkspace ws;
  ScanSettings settings;
  settings.history = history;
  ScanRecord record;
  scan_image_bytes(bytes_of(file), colour_model(), ws, record, settings);
  return record_json(record);
}

// The record without the fields that name the file, its format and what only its format has.
inline nlohmann::ordered_json pixel_fields(nlohmann::ordered_json j) {
  for (const char* name : {"path", "format", "pages", "webp_lossy"}) j.erase(name);
  return j;
}

// The scanner's failure line for `file`: one line, and `expected` whole, or its start when it
// ends in ": " (a decoder's own message follows there). Empty when the file was analysed.
inline std::string expect_failure_line(const std::string& file, const std::string& expected) {
  const nlohmann::ordered_json j = scan_json(file);
  EXPECT_TRUE(j.contains("error")) << j.dump().substr(0, 200);
  if (!j.contains("error")) return {};
  const std::string line = j["error"];
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(line.starts_with(expected)) << line;
  } else {
    EXPECT_EQ(line, expected);
  }
  EXPECT_EQ(line.find('\n'), std::string::npos);
  return line;
}

}  // namespace ombrel::testing
