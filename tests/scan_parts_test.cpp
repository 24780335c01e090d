// The parts of ombrel-scan that make records safe and scans bounded, in process: path escaping
// and its JSON forms, format sniffing, the extension list, the progress line's width, the
// memory budget alone and under a whole scan.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "colour/round_trip_map.hpp"
#include "input/format_sniff.hpp"
#include "library/memory_budget.hpp"
#include "library/ordered_scan.hpp"
#include "library/path_escape.hpp"
#include "library/workspace_memory.hpp"
#include "ombrel/scan_inputs.hpp"
#include "record_readers.hpp"
#include "scan/grid_maps.hpp"
#include "scan/progress.hpp"
#include "scan/scan_outputs.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

TEST(TextPath, ControlCharactersAreEscapedAndMarked) {
  struct Case {
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {"photos/a.ppm", "photos/a.ppm"},
      {"", ""},
      {"caf\xc3\xa9 \xff.ppm", "caf\xc3\xa9 \xff.ppm"},  // bytes above 0x7F are no controls
      {"back\\slash.ppm", "back\\slash.ppm"},            // without a control character: as it is
      {"\\leading.ppm", "\\\\\\leading.ppm"},  // a leading backslash would read as the mark
      {"new\nline.ppm", "\\new\\nline.ppm"},
      {"tab\tcr\r.ppm", "\\tab\\tcr\\r.ppm"},
      {"both\\and\n", "\\both\\\\and\\n"},
      {std::string("nul\0x", 5), "\\nul\\000x"},
      {"\x01\x1b[31m\x7f", "\\\\001\\033[31m\\177"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_text_path(c.path), c.written) << c.written;
    EXPECT_EQ(unescape_text_path(escape_text_path(c.path)), c.path) << c.written;
  }
  // Random names: written without a control character, and read back exactly.
  std::mt19937 rng(5);
  for (int n = 0; n < 2000; ++n) {
    std::string path;
    for (auto i = rng() % 12; i > 0; --i) path += static_cast<char>(rng() % 256);
    const std::string written = escape_text_path(path);
    for (const char c : written) {
      ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << written;
    }
    ASSERT_EQ(unescape_text_path(written), path);
  }
}

TEST(JsonPath, Utf8IsToldFromOtherBytesAndBase64IsStandard) {
  struct Utf8Case {
    std::string bytes;
    bool valid;
  };
  const Utf8Case utf8[] = {
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x93\xb7", true},     // U+1F4F7
      {"\xff", false},                // never in UTF-8
      {"\xc0\xaf", false},            // an overlong '/'
      {"\xed\xa0\x80", false},        // a surrogate
      {"\xf4\x90\x80\x80", false},    // beyond U+10FFFF
      {"\xe2\x82", false},            // cut short
      {"ok\xe2\x82\xac\x80", false},  // a stray continuation byte
  };
  for (const Utf8Case& c : utf8) EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;

  // RFC 4648's test vectors, and bytes that are not text.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Sniff, FormatsAreToldByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    ImageFormat format;
  };
  const Case cases[] = {
      {"P6\n1 1\n255\n", ImageFormat::PPM},
      {std::string("\x89PNG\r\n\x1a\n", 8), ImageFormat::PNG},
      {"\xff\xd8\xff\xe0", ImageFormat::JPEG},
      {"\xff\xd8\xff", ImageFormat::JPEG},
      {"\xff\xd8", ImageFormat::NONE},
      {std::string("\x89PNG\r\n\x1a", 7), ImageFormat::NONE},
      {"P3\n1 1\n255\n", ImageFormat::NONE},
      {"P5", ImageFormat::PGM},
      {"P7\n", ImageFormat::PAM},
      {"P4", ImageFormat::NONE},
      {"#!/usr/bin/python3", ImageFormat::NONE},
      {"", ImageFormat::NONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_format(bytes_of(c.bytes)), c.format) << c.bytes;
  }
}

TEST(Walk, ExtensionListsAreLowerCaseWithoutDots) {
  EXPECT_EQ(parse_extensions("png,JPG,.jpeg"), (std::vector<std::string>{"png", "jpg", "jpeg"}));
  EXPECT_EQ(parse_extensions(",,Png,"), (std::vector<std::string>{"png"}));
  EXPECT_EQ(parse_extensions(""), std::vector<std::string>{});
}

// The line never reaches the terminal's last column, whatever the counts: at 80 columns the
// line of a million files once took 83.
TEST(Progress, LineFitsTheTerminalWidth) {
  for (const std::size_t columns : {std::size_t{1}, std::size_t{20}, std::size_t{40},
                                    std::size_t{60}, std::size_t{80}, std::size_t{200}}) {
    for (const std::size_t total :
         {std::size_t{10}, std::size_t{300000}, std::size_t{1000000}, std::size_t{4000000000}}) {
      for (const double seconds : {0.0, 0.5, 30.0, 90000.0}) {
        const std::size_t done = total / 3;
        const std::string line = scan::progress_line(done, total, seconds, columns);
        EXPECT_LT(line.size(), std::max<std::size_t>(columns, 1)) << columns << ": " << line;
        if (columns >= 40) {
          EXPECT_NE(line.find(std::to_string(done) + "/" + std::to_string(total) + " files"),
                    std::string::npos)
              << line;
        }
      }
    }
  }
  // On 80 columns a million files still gets a bar, narrower.
  const std::string million = scan::progress_line(400000, 1000000, 3.0);
  EXPECT_EQ(million.front(), '[') << million;
  EXPECT_LE(million.size(), 79u) << million;
}

TEST(MapNames, TakenNamesAreSkippedWithoutCase) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> present;  // in the map directory before the scan
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"a/x.png", "b/x.png"}, {}, {"x.png.grid.png", "x.png-2.grid.png"}},
      {{"x.png"}, {"x.png.grid.png"}, {"x.png-2.grid.png"}},
      {{"x.png"}, {"X.PNG.GRID.PNG", "x.png-2.grid.png"}, {"x.png-3.grid.png"}},
      {{"a/x.png", "b/x.png"}, {"x.png-2.grid.png"}, {"x.png.grid.png", "x.png-3.grid.png"}},
      {{"x.png.grid.png", "x.png"},
       {"x.png.grid.png"},
       {"x.png.grid.png.grid.png", "x.png-2.grid.png"}},
  };
  for (const Case& c : cases) {
    std::vector<ScanInput> inputs;
    for (const std::string& path : c.inputs) inputs.push_back({path, {}});
    EXPECT_EQ(scan::unique_map_names(inputs, c.present), c.names) << c.inputs[0];
  }
}

// A name taken after the names were chosen (by another program, say) is not written over.
TEST(MapNames, ANameTakenSinceIsLeftAlone) {
  TempDir dir;
  scan::MapOutput maps;
  std::string problem;
  ASSERT_TRUE(scan::open_map_directory(dir.path.string(), maps, problem)) << problem;
  std::vector<std::string> present;
  ASSERT_TRUE(scan::map_directory_entries(maps, present, problem)) << problem;
  EXPECT_TRUE(present.empty());
  dir.write("late.grid.png", "theirs");
  std::filesystem::create_symlink("late.grid.png", dir.path / "link.grid.png");
  bool drawn = false;
  const auto draw = [&drawn](std::FILE*) {
    drawn = true;
    return Failure::NONE;
  };
  for (const char* name : {"late.grid.png", "link.grid.png"}) {
    EXPECT_EQ(scan::write_map_file(maps, name, draw),
              std::string(name) + " appeared in the map directory during the scan");
  }
  std::ifstream f(dir.path / "late.grid.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "theirs");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.grid.png"));
  EXPECT_FALSE(drawn);  // nothing was opened to draw into
  ASSERT_TRUE(scan::map_directory_entries(maps, present, problem)) << problem;
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, (std::vector<std::string>{"late.grid.png", "link.grid.png"}));
}

TEST(MemoryBudget, HoldersNeverExceedTheLimitAndALargeRequestRunsAlone) {
  constexpr std::size_t LIMIT = 1000;
  MemoryBudget budget(LIMIT);
  std::mutex lock;
  std::size_t held = 0;
  std::size_t holders = 0;
  bool over = false;
  bool large_not_alone = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<std::uint32_t>(t));
      for (int n = 0; n < 300; ++n) {
        // Now and then a request beyond the whole budget.
        const std::size_t bytes = rng() % 50 == 0 ? LIMIT * 2 : 1 + rng() % 400;
        ASSERT_TRUE(budget.acquire(bytes));
        {
          std::lock_guard guard(lock);
          if (bytes > LIMIT && holders > 0) large_not_alone = true;
          held += bytes;
          ++holders;
          if (bytes <= LIMIT && held > LIMIT) over = true;
        }
        std::this_thread::yield();
        {
          std::lock_guard guard(lock);
          held -= bytes;
          --holders;
        }
        budget.release(bytes);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(over);
  EXPECT_FALSE(large_not_alone);
  EXPECT_EQ(budget.peak(), LIMIT * 2);
}

TEST(MemoryBudget, WaitersAreServedInTurnAndReleasedWhenClosed) {
  MemoryBudget budget(100);
  ASSERT_TRUE(budget.acquire(80));
  EXPECT_TRUE(budget.try_acquire(20));
  EXPECT_FALSE(budget.try_acquire(1));  // full
  std::atomic<int> large_got{0};
  std::thread large([&] { large_got = budget.acquire(90) ? 1 : -1; });
  while (!budget.contended()) std::this_thread::yield();
  budget.release(20);
  // Room for 20 now, but a waiter comes first: nobody may take it past the waiter.
  EXPECT_FALSE(budget.try_acquire(10));
  budget.release(80);
  large.join();
  EXPECT_EQ(large_got, 1);
  std::thread blocked([&] { large_got = budget.acquire(50) ? 1 : -1; });
  while (!budget.contended()) std::this_thread::yield();
  budget.close();
  blocked.join();
  EXPECT_EQ(large_got, -1);
}

// Whole scans under budgets too small for more than one file at a time, and smaller than any
// file: the records are those of an unbounded scan, no two files' memory was held together
// beyond the budget, and a file larger than the budget was scanned alone. With the history
// analysis too, whose workspace the budget counts (a decoded JPEG among the files, so that
// its steps are read), and with the maps, whose regions over the whole image it counts,
// each written under its own name even when its worker gave its memory back on the way.
TEST(MemoryBudget, AScanWithinABudgetGivesTheSameRecords) {
  for (const int mode : {0, 1, 2}) {
    const bool history = mode > 0, with_maps = mode == 2;
    SCOPED_TRACE(!history ? "without the history" : with_maps ? "with maps" : "with the history");
    TempDir dir;
    std::vector<ScanInput> inputs;
    std::size_t largest = 0;  // what the largest file needs
    scan::MapOutput maps;
    const ScanSettings settings =
        scan::scan_settings(history, with_maps ? &maps : nullptr, nullptr);
    std::mt19937 rng(3);
    for (int i = 0; i < 24; ++i) {
      const int side = 64 + static_cast<int>(rng() % 400);
      std::vector<Pixel> pixels;
      for (int p = 0; p < side * side; ++p) {
        pixels.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(p),
                          static_cast<std::uint8_t>(p >> 8)});
      }
      const std::string file = make_ppm(side, side, pixels);
      largest = std::max(largest, memory_needed(bytes_of(file), settings));
      inputs.push_back({dir.write(std::to_string(i) + ".ppm", file), {}});
    }
    std::ifstream example(std::string(OMBREL_EXAMPLES_DIR) + "/decoded-q75.ppm", std::ios::binary);
    const std::string decoded{std::istreambuf_iterator<char>(example), {}};
    largest = std::max(largest, memory_needed(bytes_of(decoded), settings));
    inputs.push_back({dir.write("decoded.ppm", decoded), {}});
    std::string problem;
    if (with_maps) {
      ASSERT_TRUE(scan::open_map_directory((dir.path / "maps").string(), maps, problem));
      maps.names = scan::unique_map_names(inputs);
    }
    const auto run = [&](MemoryBudget* budget) {
      if (with_maps) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path / "maps")) {
          std::filesystem::remove(entry.path());
        }
      }
      std::vector<std::string> records;
      const RecordSink sink{[&](ScanRecord&& r) {
                              records.push_back(text_record(r));
                              return true;
                            },
                            [](std::size_t) { return true; }};
      scan_records_in_order(inputs, 6, colour_model(), budget, sink, settings);
      if (with_maps) {
        std::size_t written = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path / "maps")) {
          written += entry.is_regular_file() ? 1u : 0u;
        }
        EXPECT_EQ(written, inputs.size());  // every file's map, however often memory went back
      }
      return records;
    };
    const std::vector<std::string> unbounded = run(nullptr);
    ASSERT_EQ(unbounded.size(), inputs.size());
    EXPECT_EQ(unbounded.back().find("jpeg_grid=true") != std::string::npos, history);
    // Room for one large file and a small one at a time.
    MemoryBudget tight(largest + largest / 2);
    EXPECT_EQ(run(&tight), unbounded);
    EXPECT_LE(tight.peak(), tight.limit());
    MemoryBudget tiny(1);
    EXPECT_EQ(run(&tiny), unbounded);
    EXPECT_LE(tiny.peak(), largest);  // alone: never two files' worth at once
  }
}

}  // namespace
}  // namespace ombrel::testing
