// ombrel-scan on JPEG files end to end: the record of the decoded pixels, the fields read from
// the file in JSON Lines and CSV, and hostile files under a time limit and address-space cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "history/ijg_quality.hpp"
#include "input/jpeg_input.hpp"
#include "jpeg_fixtures.hpp"
#include "png_fixtures.hpp"
#include "record_fields.hpp"
#include "record_readers.hpp"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string CJPEG = OMBREL_CJPEG;
const std::string DJPEG = OMBREL_DJPEG;

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

ProcessResult scan(std::vector<std::string> args) {
  args.insert(args.begin(), {OMBREL_SCAN_EXE, "-q"});
  return run_process(args);
}

// The part of a colour image from (dx, dy), width x height, as a PPM file.
std::string cropped_ppm(const Netpbm& image, int dx, int dy, int width, int height) {
  Netpbm cut{width, height, 3, {}};
  for (int y = dy; y < dy + height; ++y) {
    cut.samples += image.samples.substr(static_cast<std::size_t>(3 * (y * image.width + dx)),
                                        static_cast<std::size_t>(3 * width));
  }
  return as_ppm(cut);
}

Netpbm example_photo() {
  return parse_netpbm(read_file(fs::path(OMBREL_EXAMPLES_DIR) / "original.ppm"));
}

std::string cjpeg(const std::vector<std::string>& args, const std::string& ppm) {
  return run_tool(CJPEG, args, ppm);
}

// A JPEG file and the PPM of the pixels djpeg decodes from it give the same record, whatever
// the coding: the same text line and the same analysis fields.
TEST(JpegScan, RecordIsThatOfItsDecodedPixelsSavedAsPpm) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const std::string photo = as_ppm(example_photo());
  const Netpbm decoded_once =
      parse_netpbm(run_tool(DJPEG, {"-pnm"}, cjpeg({"-quality", "70"}, photo)));
  struct Case {
    const char* name;
    std::string jpeg;
  };
  const Case cases[] = {
      {"q75", cjpeg({"-quality", "75"}, photo)},
      {"q90-444-progressive", cjpeg({"-quality", "90", "-sample", "1x1", "-progressive"}, photo)},
      {"q60-grey", cjpeg({"-quality", "60", "-grayscale"}, photo)},
      {"q50-arithmetic", cjpeg({"-quality", "50", "-arithmetic"}, photo)},
      // Compressed, cropped by (3, 5) and compressed again: two grids in one image.
      {"q80-after-a-crop", cjpeg({"-quality", "80"}, cropped_ppm(decoded_once, 3, 5, 240, 176))},
  };
  TempDir dir;
  std::vector<std::string> jpegs, ppms;
  for (const Case& c : cases) {
    jpegs.push_back(dir.write(std::string(c.name) + ".jpg", c.jpeg));
    const Netpbm decoded = parse_netpbm(run_tool(DJPEG, {"-pnm"}, c.jpeg));
    ppms.push_back(dir.write(std::string(c.name) + ".ppm", as_ppm(decoded)));
  }
  const auto jpeg_text = lines_of(scan(jpegs).out);
  const auto ppm_text = lines_of(scan(ppms).out);
  std::vector<std::string> jsonl = {"--format", "jsonl"};
  std::vector<std::string> jpeg_args = jsonl, ppm_args = jsonl;
  jpeg_args.insert(jpeg_args.end(), jpegs.begin(), jpegs.end());
  ppm_args.insert(ppm_args.end(), ppms.begin(), ppms.end());
  const auto jpeg_json = lines_of(scan(jpeg_args).out);
  const auto ppm_json = lines_of(scan(ppm_args).out);
  ASSERT_EQ(jpeg_text.size(), std::size(cases));
  ASSERT_EQ(ppm_json.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(jpeg_text[i], ppm_text[i].substr(0, ppm_text[i].find('\t')) + '\t' + jpegs[i]);
    const Json j = Json::parse(jpeg_json[i]);
    const Json p = Json::parse(ppm_json[i]);
    EXPECT_EQ(j["format"], "jpeg");
    for (std::size_t k = 2; k < ANALYSED_FIELDS.size(); ++k) {
      EXPECT_EQ(j[ANALYSED_FIELDS[k]], p[ANALYSED_FIELDS[k]]) << ANALYSED_FIELDS[k];
    }
  }
  // The decoded JPEG files are found to be such, the last with the grid of its first
  // compression showing as well.
  for (const std::string& line : jpeg_text) EXPECT_NE(line.find(" ! YES,"), std::string::npos);
}

std::vector<int> as_numbers(const JpegSteps& steps) {
  return std::vector<int>(steps.begin(), steps.end());
}

std::string joined(const JpegSteps& steps) {
  std::string s;
  for (const std::uint16_t v : steps) {
    if (!s.empty()) s += ' ';
    s += std::to_string(v);
  }
  return s;
}

// The fields read from the file, in JSON Lines and CSV; told by the file's bytes, whatever
// its name.
TEST(JpegScan, FileCodingFieldsInJsonLinesAndCsv) {
  JpegPlan colour;
  colour.width = 40;
  colour.height = 24;
  colour.samples = photo_samples(40, 24, 3, 5);
  JpegPlan grey_progressive = colour;
  grey_progressive.input = JCS_GRAYSCALE;
  grey_progressive.samples = photo_samples(40, 24, 1, 6);
  grey_progressive.quality = 30;
  grey_progressive.progressive = true;
  TempDir dir;
  const std::string a = dir.write("a.png", encode_jpeg(colour));
  const std::string b = dir.write("b", encode_jpeg(grey_progressive));
  const std::string c = dir.write("c.ppm", make_ppm(2, 1, {{1, 2, 3}, {4, 5, 6}}));

  const auto lines = lines_of(scan({"--format", "jsonl", a, b, c}).out);
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> jpeg_keys = ANALYSED_FIELDS;
  jpeg_keys.insert(jpeg_keys.end(), JPEG_FILE_FIELDS.begin(), JPEG_FILE_FIELDS.end());
  std::vector<std::vector<std::string>> keys;
  for (const std::string& line : lines) {
    const Json j = Json::parse(line);
    keys.emplace_back();
    for (const auto& item : j.items()) keys.back().push_back(item.key());
  }
  EXPECT_EQ(keys[0], jpeg_keys);
  EXPECT_EQ(keys[1], jpeg_keys);
  EXPECT_EQ(keys[2], ANALYSED_FIELDS);  // no JPEG fields for other files

  const Json ja = Json::parse(lines[0]);
  EXPECT_EQ(ja["format"], "jpeg");
  EXPECT_EQ(ja["jpeg_quality"], 75);
  EXPECT_EQ(ja["jpeg_quality_equivalent"], 75);
  EXPECT_EQ(ja["jpeg_luma_steps"].get<std::vector<int>>(), as_numbers(ijg_table(75, false)));
  EXPECT_EQ(ja["jpeg_chroma_steps"].get<std::vector<int>>(), as_numbers(ijg_table(75, true)));
  EXPECT_EQ(ja["jpeg_subsampling"], "4:2:0");
  EXPECT_EQ(ja["jpeg_progressive"], false);
  EXPECT_EQ(ja["jpeg_quality_source"], "file");
  const Json jb = Json::parse(lines[1]);
  EXPECT_EQ(jb["jpeg_quality"], 30);
  EXPECT_EQ(jb["jpeg_quality_equivalent"], 30);
  EXPECT_TRUE(jb["jpeg_chroma_steps"].is_null());
  EXPECT_EQ(jb["jpeg_subsampling"], "grey");
  EXPECT_EQ(jb["jpeg_progressive"], true);

  const auto rows = lines_of(scan({"--format", "csv", a, b, c}).out);
  ASSERT_EQ(rows.size(), 4u);
  const std::string tail_a = ",75,75," + joined(ijg_table(75, false)) + "," +
                             joined(ijg_table(75, true)) + ",4:2:0,false,file,";
  const std::string tail_b = ",30,30," + joined(ijg_table(30, false)) + ",,grey,true,file,";
  EXPECT_EQ(rows[1].substr(rows[1].size() - tail_a.size()), tail_a);
  EXPECT_EQ(rows[2].substr(rows[2].size() - tail_b.size()), tail_b);
  EXPECT_EQ(rows[3].substr(rows[3].size() - 8), ",,,,,,,,");
}

// A file with tables that are no IJG quality's has no jpeg_quality, but the quality whose
// table is nearest to its luminance table: the q 50 table scaled by 1.1 (rounded) is about
// quality 45 (scale 5000 / 45 = 111 %).
TEST(JpegScan, OtherTablesGetAnEquivalentQuality) {
  if (CJPEG.empty()) GTEST_SKIP() << "cjpeg is not installed";
  std::string text;
  for (const bool chroma : {false, true}) {
    const JpegSteps table = ijg_table(50, chroma);
    for (std::size_t i = 0; i < table.size(); ++i) {
      text += std::to_string((table[i] * 11 + 5) / 10) + (i % 8 == 7 ? "\n" : " ");
    }
  }
  TempDir dir;
  const std::string tables = dir.write("tables.txt", text);
  const std::string file = dir.write(
      "scaled.jpg", cjpeg({"-qtables", tables, "-qslots", "0,1,1"}, as_ppm(example_photo())));
  for (const char* history : {"", "--history"}) {
    std::vector<std::string> args = {"--format", "jsonl", file};
    if (*history) args.insert(args.begin(), history);
    const Json j = Json::parse(lines_of(scan(args).out).at(0));
    EXPECT_TRUE(j["jpeg_quality"].is_null()) << history;
    ASSERT_TRUE(j["jpeg_quality_equivalent"].is_number()) << history;
    EXPECT_NEAR(j["jpeg_quality_equivalent"].get<int>(), 45, 1) << history;
  }
}

// A file claiming the largest size over a few kilobytes ends in its error record at once, in
// a process that could not even hold the pixels it claims; damaged files next to it too.
// With --history a JPEG file keeps the quality and steps of its own tables (source "file"),
// while its decode saved as PPM gets them estimated from the pixels (source "pixels"); the
// grid of both is found at the origin.
TEST(JpegScan, HistoryOfAFileAndOfItsDecode) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const std::string jpeg = cjpeg({"-quality", "85"}, as_ppm(example_photo()));
  TempDir dir;
  const std::string file = dir.write("q85.jpg", jpeg);
  const std::string decode =
      dir.write("q85.ppm", as_ppm(parse_netpbm(run_tool(DJPEG, {"-pnm"}, jpeg))));
  const auto lines = lines_of(scan({"--history", "--format", "jsonl", file, decode}).out);
  ASSERT_EQ(lines.size(), 2u);
  const Json from_file = Json::parse(lines[0]), from_pixels = Json::parse(lines[1]);
  Json table = Json::array();
  for (std::uint16_t s : ijg_table(85, false)) table.push_back(s);
  EXPECT_EQ(from_file["jpeg_quality_source"], "file");
  EXPECT_EQ(from_file["jpeg_quality"], 85);
  EXPECT_EQ(from_file["jpeg_quality_range"], Json::array({85, 85}));
  EXPECT_EQ(from_file["jpeg_quality_confident"], true);
  EXPECT_EQ(from_file["jpeg_luma_steps"], table);
  EXPECT_EQ(from_pixels["jpeg_quality_source"], "pixels");
  EXPECT_EQ(from_pixels["jpeg_quality"], 85);
  for (const Json* j : {&from_file, &from_pixels}) {
    EXPECT_EQ((*j)["jpeg_grid"], true);
    EXPECT_EQ((*j)["jpeg_grid_x"], 0);
    EXPECT_EQ((*j)["jpeg_grid_y"], 0);
    EXPECT_EQ((*j)["jpeg_grid_test"], "zeros");
    EXPECT_GT((*j)["jpeg_blocks"].get<int>(), 100);
  }
  // The estimated steps agree with the file's wherever they are determined.
  for (std::size_t f = 0; f < 64; ++f) {
    const int step = from_pixels["jpeg_luma_steps"][f];
    if (step != 0) {
      EXPECT_EQ(step, table[f].get<int>()) << "frequency " << f;
    }
  }
}

// Uniform noise, the same on every machine: busy enough for every block to keep its zeros.
Netpbm noise_image(int width, int height) {
  Netpbm p{width, height, 3, std::string(static_cast<std::size_t>(3 * width * height), '\0')};
  std::uint64_t state = 12345;
  for (char& c : p.samples) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  return p;
}

// A picture compressed at quality 60, cropped by (3, 5) and saved again at 90 shows its first
// grid at column 5 and row 3 in JSON Lines, CSV and text; a single compression shows none; a
// PPM has no such fields.
TEST(JpegScan, EarlierGridOfACropBetweenTwoCompressions) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const Netpbm first = parse_netpbm(
      run_tool(DJPEG, {"-pnm"}, cjpeg({"-quality", "60"}, as_ppm(noise_image(259, 261)))));
  ASSERT_EQ(first.width, 259);
  TempDir dir;
  const std::string twice =
      dir.write("twice.jpg", cjpeg({"-quality", "90"}, cropped_ppm(first, 3, 5, 256, 256)));
  const std::string once =
      dir.write("once.jpg", cjpeg({"-quality", "90"}, as_ppm(noise_image(256, 256))));
  const std::string ppm = dir.write("decode.ppm", as_ppm(first));
  const auto lines = lines_of(scan({"--history", "--format", "jsonl", twice, once, ppm}).out);
  ASSERT_EQ(lines.size(), 3u);
  const Json t = Json::parse(lines[0]), o = Json::parse(lines[1]), p = Json::parse(lines[2]);
  EXPECT_EQ(t["jpeg_earlier_grid"], true);
  EXPECT_EQ(t["jpeg_earlier_grid_x"], 5);
  EXPECT_EQ(t["jpeg_earlier_grid_y"], 3);
  EXPECT_LT(t["jpeg_earlier_grid_log10_nfa"].get<double>(), -1.0);
  EXPECT_NE(o["jpeg_earlier_grid"], true);
  EXPECT_TRUE(o["jpeg_earlier_grid_x"].is_null());
  EXPECT_FALSE(p.contains("jpeg_earlier_grid"));
  // The JSON members follow the history's, in the order of their CSV columns.
  std::vector<std::string> keys;
  for (const auto& item : t.items()) keys.push_back(item.key());
  const auto earlier = std::find(keys.begin(), keys.end(), EARLIER_GRID_FIELDS.front());
  ASSERT_LE(earlier + 4, keys.end());
  EXPECT_EQ(*(earlier - 1), "jpeg_blocks");
  EXPECT_EQ(std::vector<std::string>(earlier, earlier + 4), EARLIER_GRID_FIELDS);

  const auto csv = lines_of(scan({"--history", "--format", "csv", twice, ppm}).out);
  ASSERT_EQ(csv.size(), 3u);
  const std::string header = csv[0];
  EXPECT_NE(header.find(",jpeg_blocks,jpeg_earlier_grid,jpeg_earlier_grid_x,jpeg_earlier_grid_y,"
                        "jpeg_earlier_grid_log10_nfa,"),
            std::string::npos)
      << header;
  EXPECT_NE(csv[1].find(",true,5,3,"), std::string::npos) << csv[1];
  EXPECT_NE(csv[2].find(",,,,,"), std::string::npos) << csv[2];  // the PPM's: empty cells

  const auto text = scan({"--history", twice}).out;
  EXPECT_NE(text.find("jpeg_earlier_grid=true jpeg_earlier_grid_x=5 jpeg_earlier_grid_y=3 "
                      "jpeg_earlier_grid_log10_nfa="),
            std::string::npos)
      << text;
}

// With --history, a photo saved once at 80 is no double compression; saved at 50, decoded and
// saved at 80 it is, with the first quality near 50 and steps of that save's table where they
// show, in JSON Lines, CSV and text alike. A PNG of the first save's decode (a lossless file)
// is told from its pixels: saved once. Without --history no file has these fields.
TEST(JpegScan, DoubleCompressionOfJpegFiles) {
  if (CJPEG.empty() || DJPEG.empty()) GTEST_SKIP() << "cjpeg or djpeg is not installed";
  const Netpbm photo = example_photo();
  const std::string first_save =
      run_tool(DJPEG, {"-pnm"}, cjpeg({"-quality", "50"}, as_ppm(photo)));
  TempDir dir;
  const std::string once = dir.write("once.jpg", cjpeg({"-quality", "80"}, as_ppm(photo)));
  const std::string twice = dir.write("twice.jpg", cjpeg({"-quality", "80"}, first_save));
  const Netpbm decode = parse_netpbm(first_save);
  PngPlan plan{decode.width, decode.height, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
  for (const char c : decode.samples) plan.samples.push_back(static_cast<std::uint8_t>(c));
  const std::string png = dir.write("decode.png", encode_png(plan));

  const auto lines = lines_of(scan({"--history", "--format", "jsonl", once, twice, png}).out);
  ASSERT_EQ(lines.size(), 3u);
  const Json o = Json::parse(lines[0]), t = Json::parse(lines[1]), p = Json::parse(lines[2]);
  EXPECT_EQ(o["jpeg_double"], false);
  EXPECT_TRUE(o["jpeg_primary_quality"].is_null());
  EXPECT_TRUE(o["jpeg_primary_luma_steps"].is_null());
  ASSERT_EQ(t["jpeg_double"], true);
  // Neighbouring IJG qualities differ only in a few large steps, which a small photo's few
  // hundred blocks seldom show.
  constexpr int QUALITY_TOLERANCE = 3;
  ASSERT_TRUE(t["jpeg_primary_quality"].is_number_integer());
  EXPECT_LE(std::abs(t["jpeg_primary_quality"].get<int>() - 50), QUALITY_TOLERANCE);
  const Json& steps = t["jpeg_primary_luma_steps"];
  ASSERT_EQ(steps.size(), 64u);
  const QuantSteps table = ijg_table(50, false);
  int shown = 0;
  for (std::size_t f = 0; f < table.size(); ++f) {
    if (steps[f] == 0) continue;
    ++shown;
    EXPECT_EQ(steps[f], table[f]) << "frequency " << f;
  }
  EXPECT_GE(shown, 2);
  // The PNG of the first save's decode is a picture saved once, told from its pixels.
  EXPECT_EQ(p["format"], "png");
  EXPECT_EQ(p["jpeg_double"], false);
  EXPECT_TRUE(p["jpeg_primary_luma_steps"].is_null());
  // The members follow the earlier grid's, in the order of their CSV columns.
  std::vector<std::string> keys;
  for (const auto& item : t.items()) keys.push_back(item.key());
  const auto first = std::find(keys.begin(), keys.end(), DOUBLE_COMPRESSION_FIELDS.front());
  ASSERT_LE(first + 3, keys.end());
  EXPECT_EQ(*(first - 1), EARLIER_GRID_FIELDS.back());
  EXPECT_EQ(std::vector<std::string>(first, first + 3), DOUBLE_COMPRESSION_FIELDS);
  EXPECT_FALSE(
      Json::parse(lines_of(scan({"--format", "jsonl", twice}).out)[0]).contains("jpeg_double"));

  const auto csv = lines_of(scan({"--history", "--format", "csv", once, twice, png}).out);
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_NE(csv[0].find(",jpeg_earlier_grid_log10_nfa,jpeg_double,jpeg_primary_quality,"
                        "jpeg_primary_luma_steps,"),
            std::string::npos)
      << csv[0];
  const std::string quality = t["jpeg_primary_quality"].dump();
  EXPECT_NE(csv[1].find(",false,,,"), std::string::npos) << csv[1];
  EXPECT_NE(csv[2].find(",true," + quality + ","), std::string::npos) << csv[2];

  const auto text = lines_of(scan({"--history", once, twice}).out);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_NE(text[0].find(" jpeg_double=false\t"), std::string::npos) << text[0];
  EXPECT_NE(text[1].find(" jpeg_double=true jpeg_primary_quality=" + quality +
                         " jpeg_primary_luma_steps="),
            std::string::npos)
      << text[1];
}

TEST(JpegScan, HostileFilesEndInErrorRecordsWithinLimits) {
  JpegPlan plan;
  plan.width = 64;
  plan.height = 48;
  plan.samples = photo_samples(64, 48, 3, 9);
  plan.progressive = true;
  std::string bomb = encode_jpeg(plan);
  const std::size_t sof = bomb.find("\xFF\xC2");
  ASSERT_NE(sof, std::string::npos);
  for (const std::size_t at : {sof + 5, sof + 7}) {  // height, width: 65500
    bomb[at] = static_cast<char>(0xFF);
    bomb[at + 1] = static_cast<char>(0xDC);
  }
  const std::string good = encode_jpeg(plan);
  TempDir dir;
  const std::vector<std::string> paths = {
      dir.write("1-bomb.jpg", bomb), dir.write("2-good.jpg", good),
      dir.write("3-truncated.jpg", good.substr(0, good.size() / 2)),
      dir.write("4-soi.jpg", "\xFF\xD8\xFF")};
  Limits limits;
  limits.time = std::chrono::seconds(20);
  if (!SANITIZED) limits.address_space = std::size_t{1} << 30;  // 12.9 GB of RGB claimed
  std::vector<std::string> args = {OMBREL_SCAN_EXE, "-q", "-j", "1"};
  args.insert(args.end(), paths.begin(), paths.end());
  const ProcessResult r = run_guarded(args, limits);
  EXPECT_EQ(r.status, 1);
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const std::string decode = "Can't decode the JPEG file: ";
  EXPECT_EQ(lines[0],
            decode + "Not enough image data for the size in the frame header\t" + paths[0]);
  EXPECT_EQ(lines[1].find("\t" + paths[1]), lines[1].size() - paths[1].size() - 1);
  EXPECT_EQ(lines[1].rfind(decode, 0), std::string::npos);
  EXPECT_EQ(lines[2], decode + "Premature end of JPEG file\t" + paths[2]);
  EXPECT_EQ(lines[3], decode + "Premature end of JPEG file\t" + paths[3]);
}

// SIGINT while a large JPEG file is decoded: the decode is abandoned at once, the file is not
// scanned, and the scan ends with status 130 in a fraction of the time the file's decode and
// analysis take (it once ran both to the end first: 5.5 to 6.5 s for a file of many scans).
TEST(JpegScan, AStopSignalAbandonsTheDecodeInProgress) {
  JpegPlan plan;
  plan.width = 8192;
  plan.height = 8192;
  plan.input = JCS_GRAYSCALE;
  plan.samples.assign(std::size_t{8192} * 8192, 0);
  for (std::size_t i = 0; i < plan.samples.size(); ++i) {
    plan.samples[i] = static_cast<std::uint8_t>((i * 7 + (i >> 13) * 3) & 0xFF);
  }
  plan.progressive = true;
  TempDir dir;
  const std::string small = dir.write("0-small.ppm", make_ppm(2, 1, {{1, 2, 3}, {4, 5, 6}}));
  const std::string large = dir.write("1-large.jpg", encode_jpeg(plan));
  plan.samples.clear();
  const auto timed = [](const std::vector<std::string>& args, Limits limits) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_guarded(args, limits);
    return std::pair{r, std::chrono::steady_clock::now() - start};
  };
  const auto [whole, whole_time] = timed({OMBREL_SCAN_EXE, "-q", "-j", "1", large}, {});
  ASSERT_EQ(whole.status, 0);
  const auto [stopped, stopped_time] =
      timed({OMBREL_SCAN_EXE, "-j", "1", small, large, large},
            {.capture_err = true, .signal = SIGINT, .signal_after = 1});
  EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
  EXPECT_EQ(lines_of(stopped.out).size(), 1u) << stopped.out;
  EXPECT_NE(stopped.err.find("; 2 files not scanned\n"), std::string::npos) << stopped.err;
  EXPECT_LT(stopped_time * 2, whole_time)
      << std::chrono::duration<double>(stopped_time).count() << " s after the signal, "
      << std::chrono::duration<double>(whole_time).count() << " s for the whole file";
}

}  // namespace
}  // namespace ombrel::testing
