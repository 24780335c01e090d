// ombrel-scan end to end against what a hostile or unlucky user gives it: names that would
// split or forge records, damaged path lists, trees deeper than PATH_MAX, folders that can be
// listed but not searched, walks over folders of other files, signals, standard outputs that
// fail, a process limit, and PNG files built to exhaust memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/failure_line.hpp"
#include "png_fixtures.hpp"
#include "record_readers.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;

ProcessResult scan(std::vector<std::string> args, Limits limits = {}) {
  args.insert(args.begin(), OMBREL_SCAN_EXE);
  limits.capture_err = true;
  return run_guarded(args, limits);
}

std::string noise_ppm(int side, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Pixel> pixels;
  for (int i = 0; i < side * side; ++i) {
    pixels.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                      static_cast<std::uint8_t>(rng())});
  }
  return make_ppm(side, side, pixels);
}

// Every name here once split a record, forged one, or merged two files into one path. Each
// file gets exactly one record in every format, and its path reads back exactly.
TEST(HostileNames, OneRecordPerFileAndEveryPathReadsBack) {
  TempDir dir;
  const std::string forged =
      "x.ppm\n 9.999 ! YES, this looks like an Ombrel image, no smoothing.\tno-such-file.ppm";
  const std::vector<std::string> names = {
      "a-new\nline.ppm",     "b-" + forged,     "c-tab\there.ppm",   "d-cr\rhere.ppm",
      "e-back\\slash.ppm",   "\\f-leading.ppm", "g-\x1b[31mred.ppm", "h-\xff\xfe-latin.ppm",
      "i-quote\"comma,.ppm", "j-del\x7f.ppm",   "k-plain.ppm"};
  const std::string image = noise_ppm(16, 1);
  std::set<std::string> paths;
  for (const std::string& name : names) paths.insert(dir.write(name, image));
  const std::string root = dir.path.string();

  const ProcessResult text = scan({root});
  ASSERT_EQ(text.status, 0) << text.err;
  std::set<std::string> read_back;
  for (const auto& [line, written] : text_records(text.out)) {
    EXPECT_EQ(line.find("9.999"), std::string::npos) << written;
    read_back.insert(unescape_text_path(written));
  }
  EXPECT_EQ(lines_of(text.out).size(), names.size()) << text.out;
  EXPECT_EQ(read_back, paths);

  const ProcessResult csv = scan({"--format", "csv", root});
  const auto rows = parse_csv(csv.out);
  ASSERT_EQ(rows.size(), names.size() + 1) << csv.out;
  std::set<std::string> csv_paths;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].size(), rows[0].size());
    csv_paths.insert(rows[i][0]);
  }
  EXPECT_EQ(csv_paths, paths);

  const ProcessResult jsonl = scan({"--format", "jsonl", root});
  const auto lines = lines_of(jsonl.out);
  ASSERT_EQ(lines.size(), names.size());
  std::set<std::string> json_paths;
  for (const std::string& line : lines) {
    const auto j = nlohmann::json::parse(line);  // throws on invalid UTF-8
    const std::string path = j.at("path");
    if (j.contains("path_bytes")) {
      EXPECT_NE(path.find("\xef\xbf\xbd"), std::string::npos) << path;  // U+FFFD shown
      json_paths.insert(base64_decode(j.at("path_bytes").get<std::string>()));
    } else {
      json_paths.insert(path);
    }
  }
  EXPECT_EQ(json_paths, paths);
}

// A list written by find -print0 but read line by line holds NULs: never a truncated name.
TEST(HostileLists, AnEntryHoldingANulIsAnErrorRecord) {
  TempDir dir;
  const std::string a = dir.write("a.ppm", noise_ppm(8, 1));
  const std::string b = dir.write("b.ppm", noise_ppm(8, 2));
  const std::string message(failure_line(Failure::LIST_ENTRY_HOLDS_NUL));
  struct Case {
    std::string list;
    std::vector<std::pair<bool, std::string>> records;  // (analysed, path)
  };
  const Case cases[] = {
      {a + '\0' + b + '\0', {{false, a + '\0' + b + '\0'}}},
      {a + "\n" + b + '\0' + "tail\n" + b + "\n",
       {{true, a}, {false, b + '\0' + "tail"}, {true, b}}},
  };
  for (const Case& c : cases) {
    const ProcessResult r = scan({"--files-from", "-"}, {.input = c.list});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto records = text_records(r.out);
    ASSERT_EQ(records.size(), c.records.size()) << r.out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(unescape_text_path(records[i].second), c.records[i].second);
      if (c.records[i].first) {
        EXPECT_NE(records[i].first.find("NO,"), std::string::npos) << records[i].first;
      } else {
        EXPECT_EQ(records[i].first, message);
      }
    }
  }
}

// 2,100 nested folders: the image at the bottom has a path of over 4,200 bytes.
struct DeepTree {
  TempDir dir;
  std::string image_path;
  explicit DeepTree(const std::string& image, int depth = 2100) {
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    image_path = dir.path.string();
    for (int i = 0; i < depth; ++i) {
      ::mkdirat(fd, "d", 0755);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      image_path += "/d";
    }
    const int file = ::openat(fd, "x.ppm", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0 && ::write(file, image.data(), image.size()) < 0) image_path.clear();
    ::close(file);
    ::close(fd);
    image_path += "/x.ppm";
  }
  ~DeepTree() { run_process({"/bin/rm", "-rf", (dir.path / "d").string()}); }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;
};

TEST(DeepPaths, FilesBeyondPathMaxAreAnalysed) {
  const std::string image = noise_ppm(24, 3);
  DeepTree tree(image);
  ASSERT_GT(tree.image_path.size(), static_cast<std::size_t>(PATH_MAX));
  TempDir shallow;
  const std::string expected = text_records(scan({shallow.write("x.ppm", image)}).out).at(0).first;

  for (const bool listed : {false, true}) {
    const ProcessResult r = listed ? scan({"--files-from", "-"}, {.input = tree.image_path + "\n"})
                                   : scan({tree.dir.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto records = text_records(r.out);
    ASSERT_EQ(records.size(), 1u) << r.err;
    EXPECT_EQ(records[0], std::make_pair(expected, tree.image_path));
  }
  const std::string missing = tree.image_path.substr(0, tree.image_path.size() - 5) + "y.ppm";
  const ProcessResult r = scan({missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(text_records(r.out).at(0), std::make_pair(failure_line(Failure::CANNOT_OPEN), missing));
}

// As nobody (under root the modes would not bind): a folder that can be listed but not
// searched gives an error record for every entry, never "0 files" and success.
TEST(Unreachable, EveryEntryOfAnUnsearchableFolderIsAnErrorRecord) {
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::group_exec);
  const std::string good = dir.write("a-good.ppm", noise_ppm(16, 1));
  fs::create_directories(dir.path / "b-listed" / "sub");
  dir.write("b-listed/inside.ppm", noise_ppm(16, 2));
  fs::permissions(dir.path / "b-listed", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  const ProcessResult r = scan({dir.path.string()}, {.unprivileged = true});
  fs::permissions(dir.path / "b-listed", fs::perms::owner_all);
  if (r.status == 127) GTEST_SKIP() << "nobody may not run the build in this folder";
  EXPECT_EQ(r.status, 1) << r.err;
  const auto records = text_records(r.out);
  ASSERT_EQ(records.size(), 3u) << r.out << r.err;
  EXPECT_EQ(records[0].second, good);
  // Where the listing gives the entries' types, the file fails to open and the folder to be
  // read; where it does not, neither can be examined.
  const std::set<std::string> file_lines = {failure_line(Failure::CANNOT_OPEN),
                                            failure_line(Failure::CANNOT_EXAMINE_ENTRY)};
  const std::set<std::string> folder_lines = {failure_line(Failure::CANNOT_READ_DIRECTORY),
                                              failure_line(Failure::CANNOT_EXAMINE_ENTRY)};
  EXPECT_EQ(records[1].second, (dir.path / "b-listed" / "inside.ppm").string());
  EXPECT_EQ(file_lines.count(records[1].first), 1u) << records[1].first;
  EXPECT_EQ(records[2].second, (dir.path / "b-listed" / "sub").string());
  EXPECT_EQ(folder_lines.count(records[2].first), 1u) << records[2].first;
}

// What a walk visits and what it skips, against explicit paths, which are never skipped.
TEST(WalkRules, SkippedHiddenExtensionsAndExplicitPaths) {
  TempDir dir;
  const std::string ppm = noise_ppm(16, 4);
  const std::string png = encode_png(random_png(16, 16, PNG_COLOR_TYPE_RGB, 8, false, 5));
  const std::string jpeg = "\xff\xd8\xff\xe0 not decoded yet";
  fs::create_directories(dir.path / ".git");
  fs::create_directories(dir.path / "sub");
  const std::map<std::string, std::string> files = {{"a.ppm", ppm},
                                                    {"b.png", png},
                                                    {"c.jpg", jpeg},
                                                    {"empty.ppm", ""},
                                                    {"notes.txt", "notes\n"},
                                                    {"renamed.png", ppm},
                                                    {"script.py", "#!/usr/bin/python3\n"},
                                                    {".hidden.ppm", ppm},
                                                    {".git/x.ppm", ppm},
                                                    {"sub/d.PNG", png},
                                                    {"sub/e.TXT", "e\n"}};
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
  const std::string root = dir.path.string();
  const auto at = [&](const std::string& name) { return root + "/" + name; };

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> records;  // relative paths, in order
    int status;
    int skipped;
  };
  const Case cases[] = {
      {{root}, {"a.ppm", "b.png", "c.jpg", "renamed.png", "sub/d.PNG"}, 1, 4},
      {{"--all", root},
       {"a.ppm", "b.png", "c.jpg", "empty.ppm", "notes.txt", "renamed.png", "script.py",
        "sub/d.PNG", "sub/e.TXT"},
       1,
       0},
      {{"--hidden", root},
       {".git/x.ppm", ".hidden.ppm", "a.ppm", "b.png", "c.jpg", "renamed.png", "sub/d.PNG"},
       1,
       4},
      {{"--ext", "png", root}, {"b.png", "renamed.png", "sub/d.PNG"}, 0, 0},
      {{"--ext", ".PPM,txt", root}, {"a.ppm"}, 0, 3},
      {{at("notes.txt"), at(".hidden.ppm"), at("empty.ppm")},
       {"notes.txt", ".hidden.ppm", "empty.ppm"},
       1,
       0},
      {{"--ext", "png", at("notes.txt")}, {"notes.txt"}, 1, 0},
      {{at("sub"), at(".git")}, {"sub/d.PNG", ".git/x.ppm"}, 0, 1},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const ProcessResult r = scan(c.args);
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    std::vector<std::string> paths;
    for (const auto& record : text_records(r.out)) paths.push_back(record.second);
    std::vector<std::string> expected;
    for (const std::string& name : c.records) expected.push_back(at(name));
    EXPECT_EQ(paths, expected) << shown;
    const std::string skipped = "; " + std::to_string(c.skipped) +
                                (c.skipped == 1 ? " file" : " files") + " skipped (not images)";
    EXPECT_EQ(r.err.find(skipped) != std::string::npos, c.skipped > 0) << shown << r.err;
  }
  // A list's entries are explicit too.
  const ProcessResult listed =
      scan({"--files-from", "-"}, {.input = at("notes.txt") + "\n" + at(".git/x.ppm") + "\n"});
  const auto records = text_records(listed.out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, failure_line(Failure::UNSUPPORTED_FORMAT));
  EXPECT_EQ(records[1].second, at(".git/x.ppm"));
  // The project's own examples folder holds scripts beside its inputs, the two PPMs.
  const ProcessResult examples = scan({OMBREL_EXAMPLES_DIR});
  EXPECT_EQ(examples.status, 0) << examples.err;
  EXPECT_EQ(text_records(examples.out).size(), 2u);
}

// A stop signal mid-scan: every record written is whole, the summary says how far the scan
// came, and the status tells which signal it was.
TEST(StopSignals, TheScanStopsAtARecordBoundary) {
  TempDir dir;
  const std::string image = dir.write("i.ppm", noise_ppm(16, 6));
  std::string list;
  for (int i = 0; i < 100000; ++i) list += image + '\n';
  for (const int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
    const ProcessResult r = scan({"-j", "2", "--format", "jsonl", "--files-from", "-"},
                                 {.input = list, .signal = signal, .signal_after = 1});
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const auto lines = lines_of(r.out);
    for (const std::string& line : lines) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    const std::string written = "ombrel-scan: interrupted: " + std::to_string(lines.size()) +
                                " file" + (lines.size() == 1 ? ": " : "s: ");
    const std::string rest = "; " + std::to_string(100000 - lines.size()) + " files not scanned\n";
    EXPECT_EQ(r.err.rfind(written, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), rest.size())), rest) << r.err;
    EXPECT_LT(lines.size(), 100000u);
  }
}

// A standard output that cannot be written: one line on standard error, the status of its own,
// no summary of records nobody received.
TEST(WriteFailures, StandardOutputFullClosedOrBroken) {
  TempDir dir;
  for (int i = 0; i < 3; ++i) dir.write(std::to_string(i) + ".ppm", noise_ppm(16, 7));
  const std::vector<std::vector<std::string>> runs = {
      {dir.path.string()}, {"--format", "csv", dir.path.string()}, {"--help"}, {"--version"}};
  for (const Output out : {Output::FULL, Output::CLOSED, Output::BROKEN_PIPE}) {
    for (const auto& args : runs) {
      const ProcessResult r = scan(args, {.out = out});
      EXPECT_EQ(r.status, 3) << args[0] << " " << static_cast<int>(out) << ": " << r.err;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("ombrel-scan: can't write to standard output: ", 0), 0u) << r.err;
    }
  }
}

// With a cap on the threads a user may run, the scan goes on with those it could start.
TEST(ThreadLimit, TheScanRunsOnTheThreadsThatCouldBeStarted) {
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (int i = 0; i < 5; ++i)
    dir.write(std::to_string(i) + ".ppm", noise_ppm(32, static_cast<std::uint32_t>(8 + i)));
  const ProcessResult free_run = scan({"-j", "4", dir.path.string()});
  const ProcessResult capped =
      scan({"-j", "4", dir.path.string()}, {.unprivileged = true, .processes = 1});
  if (capped.status == 127) GTEST_SKIP() << "nobody may not run the build in this folder";
  ASSERT_EQ(capped.signal, 0) << "ended by signal " << capped.signal;
  EXPECT_EQ(capped.status, 0) << capped.err;
  EXPECT_EQ(capped.out, free_run.out);
  EXPECT_NE(capped.err.find("worker threads could be started"), std::string::npos) << capped.err;
}

// The hostile PNG files at four jobs under a 1 GiB address-space cap: each gets its line, and
// the scan stays small. They once took 2.1 GB (a chunk claiming 2 GiB) and 3.15 GB (1-bit
// pixels claimed behind text padding) each.
TEST(HostilePngs, EachGetsItsLineWithinAFewMegabytes) {
  TempDir dir;
  std::string list;
  std::vector<HostilePng> cases = hostile_pngs();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    list += dir.write("hostile-" + std::to_string(i) + ".png", cases[i].file) + "\n";
  }
  Limits limits{.input = list};
  if (!SANITIZED) limits.address_space = std::size_t{1} << 30;
  const ProcessResult r = scan({"-j", "4", "--files-from", "-"}, limits);
  const auto records = text_records(r.out);
  ASSERT_EQ(records.size(), cases.size()) << r.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].error.empty()) {
      EXPECT_EQ(records[i].first.find("Can't"), std::string::npos) << cases[i].name;
    } else {
      EXPECT_EQ(records[i].first, cases[i].error) << cases[i].name;
    }
  }
  if (!SANITIZED) {
    EXPECT_LT(r.max_rss_kb, 200 * 1024) << "peak resident set, KiB";
  }
}

TEST(MaxMemory, SizesWithUnitsAndTheirRefusals) {
  TempDir dir;
  const std::string image = dir.write("i.ppm", noise_ppm(16, 9));
  const std::string expected = scan({image}).out;
  for (const char* size : {"64M", "1G", "512kb", "1"}) {
    const ProcessResult r = scan({"--max-memory", size, image});
    EXPECT_EQ(r.status, 0) << size << r.err;
    EXPECT_EQ(r.out, expected) << size;
  }
  for (const char* size : {"0", "-5", "lots", "3X"}) {
    const ProcessResult r = scan({"--max-memory", size, image});
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_EQ(r.out, "") << size;
  }
}

}  // namespace
}  // namespace ombrel::testing
