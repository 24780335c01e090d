// ombrel-scan --report end to end: what it writes, into which folders it writes at all, the
// record file's JSON under hostile names, the thumbnails' size, an interrupted scan's report.
// (The page itself is tested in a browser: report_browser_test.py.)
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "ombrel/record_fields.hpp"
#include "scan/thumbnail.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

ProcessResult scan(std::vector<std::string> args, Limits limits = {}) {
  args.insert(args.begin(), OMBREL_SCAN_EXE);
  limits.capture_err = true;
  return run_guarded(args, limits);
}

std::string noise_ppm(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Pixel> pixels;
  for (int i = 0; i < width * height; ++i) {
    pixels.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                      static_cast<std::uint8_t>(rng())});
  }
  return make_ppm(width, height, pixels);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The JSON value a script file assigns: `window.NAME = VALUE;` after its first line.
Json script_value(const fs::path& file, const std::string& name) {
  const std::string text = read_file(file);
  const std::string start = "window." + name + " = ";
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << file;
  if (at == std::string::npos) return nullptr;
  std::string value = text.substr(at + start.size());
  while (!value.empty() && (value.back() == '\n' || value.back() == ';')) value.pop_back();
  return Json::parse(value);
}

// The entries of the record file: one line `ombrel_record('TEXT');` each, TEXT an entry's
// JSON in a single-quoted script string (its backslashes and quotes escaped).
Json record_entries(const fs::path& file) {
  const std::string start = "ombrel_record('";
  const std::string end = "');";
  Json entries = Json::array();
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(start)) continue;
    EXPECT_TRUE(line.ends_with(end)) << line;
    std::string json;
    for (std::size_t i = start.size(); i + end.size() < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
        EXPECT_TRUE(line[i] == '\\' || line[i] == '\'') << line;
      }
      json += line[i];
    }
    entries.push_back(Json::parse(json));
  }
  return entries;
}

// A baseline JPEG file's width and height, from its SOF0 segment.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(const std::string& jpeg) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    if (byte(at) != 0xFF) break;
    const std::size_t length = std::size_t{byte(at + 2)} << 8 | byte(at + 3);
    if (byte(at + 1) == 0xC0) {
      return {std::uint32_t{byte(at + 7)} << 8 | byte(at + 8),
              std::uint32_t{byte(at + 5)} << 8 | byte(at + 6)};
    }
    at += 2 + length;
  }
  return {0, 0};
}

// Thumbnails of images of each shape, one workspace for all (its compressor kept from one
// to the next, grey and colour in turn): the size, each pixel the mean of its box, an image
// that fits copied as it is, and a JPEG file of that size and channel count.
TEST(Report, ThumbnailsAreBoxMeans) {
  struct Case {
    std::int32_t width, height, channels;
    scan::ThumbnailSize size;
  };
  const Case cases[] = {
      {640, 480, 3, {256, 192}}, {1000, 3, 1, {256, 1}}, {3, 1000, 3, {1, 256}},
      {200, 100, 1, {200, 100}}, {1, 1, 3, {1, 1}},      {257, 257, 3, {256, 256}},
  };
  scan::Thumbnail t;
  for (const Case& c : cases) {
    // Four quarters of their own values: a box within one has its mean, one across them a
    // mean between.
    const auto value = [&](std::int32_t x, std::int32_t y, std::int32_t k) {
      return static_cast<std::uint8_t>((2 * x < c.width ? 40 : 200) + (2 * y < c.height ? 0 : 30) +
                                       k * 5);
    };
    const std::size_t stride = static_cast<std::size_t>(c.width * c.channels) + 5;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(c.height));
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        for (std::int32_t k = 0; k < c.channels; ++k) {
          pixels[static_cast<std::size_t>(y) * stride +
                 static_cast<std::size_t>(x * c.channels + k)] = value(x, y, k);
        }
      }
    }
    const ImageView image{pixels.data(), c.width, c.height, stride, c.channels};
    scan::make_thumbnail(image, t);
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_EQ(t.size.width, c.size.width) << name;
    ASSERT_EQ(t.size.height, c.size.height) << name;
    const bool copied = c.size.width == c.width && c.size.height == c.height;
    // The value of the box's first and last pixels, which hold its least and greatest.
    const auto box = [](std::int32_t i, std::int32_t count, std::int32_t length) {
      const std::int32_t begin = i * length / count;
      return std::pair{begin, std::max(begin, (i + 1) * length / count - 1)};
    };
    for (std::int32_t y = 0; y < t.size.height; ++y) {
      const auto [y0, y1] = box(y, t.size.height, c.height);
      for (std::int32_t x = 0; x < t.size.width; ++x) {
        const auto [x0, x1] = box(x, t.size.width, c.width);
        for (std::int32_t k = 0; k < c.channels; ++k) {
          const int got =
              t.pixels[static_cast<std::size_t>((y * t.size.width + x) * c.channels + k)];
          const std::string at = name + " at " + std::to_string(x) + "," + std::to_string(y);
          if (copied) {
            ASSERT_EQ(got, value(x, y, k)) << at;
          } else {
            ASSERT_GE(got, value(x0, y0, k)) << at;
            ASSERT_LE(got, value(x1, y1, k)) << at;
          }
        }
      }
    }
    ASSERT_TRUE(scan::encode_thumbnail_jpeg(t)) << name;
    const std::string jpeg(reinterpret_cast<const char*>(t.jpeg.data()), t.jpeg_size);
    const auto [width, height] = jpeg_size(jpeg);
    EXPECT_EQ(width, static_cast<std::uint32_t>(c.size.width)) << name;
    EXPECT_EQ(height, static_cast<std::uint32_t>(c.size.height)) << name;
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos) << name;
    EXPECT_EQ(static_cast<int>(jpeg[sof + 9]), c.channels) << name;
    EXPECT_TRUE(jpeg.ends_with("\xFF\xD9")) << name;
  }
}

// Which folders the report writes into, and what it leaves of what was there.
TEST(Report, WritesOnlyIntoItsOwnFolders) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& report)> prepare;
    int status;
    std::vector<std::string> kept;  // files of the user's still there afterwards
  };
  const auto user_file = [](const fs::path& p) { std::ofstream(p) << "the user's\n"; };
  const std::vector<Case> cases = {
      {"missing, parents too", [](const fs::path&) {}, 0, {}},
      {"empty", [](const fs::path& r) { fs::create_directories(r); }, 0, {}},
      {"a user's folder",
       [&](const fs::path& r) {
         fs::create_directories(r);
         user_file(r / "index.html");
       },
       2,
       {"index.html"}},
      {"a link to an empty folder",
       [](const fs::path& r) {
         fs::create_directories(r.parent_path() / "elsewhere");
         fs::create_directory_symlink(r.parent_path() / "elsewhere", r);
       },
       2,
       {}},
      {"a marker that is a link",
       [&](const fs::path& r) {
         fs::create_directories(r);
         user_file(r.parent_path() / "marker");
         fs::create_symlink(r.parent_path() / "marker", r / ".ombrel-report");
       },
       2,
       {".ombrel-report"}},
      {"an earlier report, a user's file beside it",
       [&](const fs::path& r) {
         fs::create_directories(r / "thumbs");
         std::ofstream(r / ".ombrel-report") << "ombrel-scan report\n";
         user_file(r / "index.html");
         user_file(r / "thumbs" / "7.jpg");  // an input the new report does not have
         user_file(r / "notes.txt");
       },
       0,
       {"notes.txt"}},
      {"an earlier report whose thumbnail folder holds a user's file",
       [&](const fs::path& r) {
         fs::create_directories(r / "thumbs");
         std::ofstream(r / ".ombrel-report") << "ombrel-scan report\n";
         user_file(r / "thumbs" / "holiday.jpg");
       },
       2,
       {"thumbs/holiday.jpg"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string image = dir.write("a.ppm", noise_ppm(40, 30, 1));
    const fs::path report = dir.path / "out" / "report";
    fs::create_directories(report.parent_path());
    c.prepare(report);
    const ProcessResult r = scan({"--report", report.string(), image});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    for (const std::string& kept : c.kept) {
      EXPECT_EQ(read_file(report / kept), "the user's\n") << c.name << ": " << kept;
    }
    if (c.status != 0) {
      EXPECT_NE(r.err.find("can't write the report into"), std::string::npos) << c.name;
      EXPECT_TRUE(r.out.empty()) << c.name;
      continue;
    }
    for (const char* name :
         {".ombrel-report", "index.html", "report.css", "report.js", "data.js", "summary.js"}) {
      EXPECT_TRUE(fs::is_regular_file(report / name)) << c.name << ": " << name;
    }
    EXPECT_TRUE(fs::is_regular_file(report / "thumbs" / "0.jpg")) << c.name;
    EXPECT_FALSE(fs::exists(report / "thumbs" / "7.jpg")) << c.name;
    // The second run replaces the first's report.
    const ProcessResult again = scan({"--report", report.string(), image});
    EXPECT_EQ(again.status, 0) << c.name << ": " << again.err;
  }
}

// The records under hostile names: the record file is JSON holding the records of standard
// output, each with its thumbnail, its map and the rows of the field table it has.
TEST(Report, HoldsTheRecordsAndTheFieldTable) {
  TempDir dir;
  const std::string names[] = {"<img src=x onerror=alert(1)>.ppm", "\"quote's\"\\.ppm",
                               std::string("bytes-\xff\xfe.ppm"), "</script>.ppm"};
  fs::create_directories(dir.path / "in" / "<");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const fs::path p = dir.path / "in" / (i == 3 ? "<" : "") / (i == 3 ? "script>.ppm" : names[i]);
    std::ofstream(p, std::ios::binary) << noise_ppm(300 + static_cast<int>(i) * 100, 90, 2);
  }
  const std::string broken = dir.write("broken.png", "\x89PNG\r\n\x1a\nno more");
  const fs::path report = dir.path / "report";
  const ProcessResult r = scan({"--history", "--format", "jsonl", "--report", report.string(),
                                (dir.path / "in").string(), broken});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<Json> records;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
  const Json entries = record_entries(report / "data.js");
  const Json summary = script_value(report / "summary.js", "OMBREL_SUMMARY");
  ASSERT_EQ(entries.size(), records.size());
  const auto fields = record_fields();
  ASSERT_EQ(summary["fields"].size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(summary["fields"][i]["name"], fields[i].name);
    EXPECT_EQ(summary["fields"][i]["description"], fields[i].description);
  }
  EXPECT_EQ(summary["interrupted"], false);
  EXPECT_EQ(summary["inputs"], records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& e = entries[i];
    EXPECT_EQ(e["input"], i);
    // The report's record is the record on standard output, its map's path apart.
    Json record = records[i];
    EXPECT_EQ(e["record"], record) << i;
    // The layout names exactly the rows whose names the record has.
    std::set<std::string> named;
    for (const Json& row : summary["layouts"][e["layout"].get<std::size_t>()]) {
      named.insert(fields[row.get<std::size_t>()].name);
    }
    std::set<std::string> has;
    for (const auto& [name, value] : record.items()) has.insert(name);
    EXPECT_EQ(named, has) << i;
    if (record.contains("error")) {
      EXPECT_FALSE(e.contains("thumbnail")) << i;
      continue;
    }
    const auto [width, height] = jpeg_size(read_file(report / e["thumbnail"].get<std::string>()));
    EXPECT_LE(std::max(width, height), 256u) << i;
    EXPECT_EQ(width, std::min<std::uint32_t>(record["width"].get<std::uint32_t>(), 256)) << i;
    EXPECT_TRUE(fs::is_regular_file(report / e["map"].get<std::string>())) << i;
    EXPECT_EQ((report / e["map"].get<std::string>()).string(), record["jpeg_grid_map"]) << i;
  }
}

// A report of an interrupted scan is whole for the records written and says it is partial.
TEST(Report, OfAnInterruptedScanSaysSo) {
  TempDir dir;
  const std::string image = dir.write("i.ppm", noise_ppm(16, 16, 3));
  std::string list;
  constexpr int INPUTS = 100000;
  for (int i = 0; i < INPUTS; ++i) list += image + '\n';
  const fs::path report = dir.path / "report";
  const ProcessResult r =
      scan({"-j", "2", "--format", "jsonl", "--report", report.string(), "--files-from", "-"},
           {.input = list, .signal = SIGINT, .signal_after = 1});
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  const Json entries = record_entries(report / "data.js");
  const Json summary = script_value(report / "summary.js", "OMBREL_SUMMARY");
  EXPECT_EQ(summary["interrupted"], true);
  EXPECT_EQ(summary["inputs"], INPUTS);
  EXPECT_LT(summary["scanned"].get<int>(), INPUTS);
  EXPECT_EQ(summary["records"], entries.size());
  std::size_t written = 0;
  for (const char c : r.out) written += c == '\n' ? 1 : 0;
  EXPECT_EQ(entries.size(), written);
}

}  // namespace
}  // namespace ombrel::testing
