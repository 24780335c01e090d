// The public scanning engine, through ombrel/scan_engine.hpp alone: the ordered scan gives
// each input the record a single FileScanner gives it, in input order, whatever the number of
// workers; a sink that says stop gets nothing more; the front end's outputs see every analysed
// image on its worker, and nothing else.
#include "ombrel/scan_engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/record_forms.hpp"
#include "ombrel/scan_inputs.hpp"
#include "test_support.hpp"

namespace ombrel::testing {
namespace {

// A directory of small PPMs of varied sizes and content, a file that is no image and one that
// cannot be opened among them: inputs of every kind a scan meets.
std::vector<ScanInput> mixed_inputs(const TempDir& dir, int images) {
  std::vector<ScanInput> inputs;
  std::mt19937 rng(11);
  for (int i = 0; i < images; ++i) {
    const int side = 16 + static_cast<int>(rng() % 120);
    std::vector<Pixel> pixels;
    for (int p = 0; p < side * side; ++p) {
      const auto v = static_cast<std::uint8_t>((p / 8 + i) * 37);
      pixels.push_back({v, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(p)});
    }
    inputs.push_back({dir.write(std::to_string(i) + ".ppm", make_ppm(side, side, pixels)), {}});
    if (i == images / 2) {
      inputs.push_back({dir.write("notes.txt", "not an image\n"), {}, true});  // met in a walk
      inputs.push_back({(dir.path / "missing.ppm").string(), {}});
    }
  }
  return inputs;
}

// Every result delivered, until the sink has `limit` of them and says stop.
std::vector<ScanResult> scan_all(const std::vector<ScanInput>& inputs, std::size_t jobs,
                                 const ScanSettings& settings, ScanOutcome& outcome,
                                 std::size_t limit = SIZE_MAX) {
  std::vector<ScanResult> results;
  ScanSink sink;
  sink.deliver = [&](ScanResult&& r) {
    results.push_back(std::move(r));
    return results.size() < limit;
  };
  sink.tick = [](std::size_t) { return true; };
  MemoryBudget budget(default_memory_budget());
  outcome = scan_in_order(inputs, jobs, &budget, sink, settings);
  return results;
}

std::string form_of(const ScanResult& r) {
  return r.skipped ? "skipped " + r.record.path : jsonl_record(r.record);
}

TEST(ScanEngine, RecordsComeInInputOrderAsOneScannerGivesThem) {
  TempDir dir;
  const std::vector<ScanInput> inputs = mixed_inputs(dir, 40);
  for (const bool history : {false, true}) {
    ScanSettings settings;
    settings.history = history;
    std::vector<std::string> expected;
    FileScanner scanner;
    for (const ScanInput& input : inputs)
      expected.push_back(form_of(scanner.scan(input, settings)));
    EXPECT_NE(expected[21].find("skipped"), std::string::npos);
    EXPECT_NE(expected[22].find("\"error\""), std::string::npos);
    for (const std::size_t jobs : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
      SCOPED_TRACE("history " + std::to_string(history) + ", jobs " + std::to_string(jobs));
      ScanOutcome outcome;
      const std::vector<ScanResult> results = scan_all(inputs, jobs, settings, outcome);
      std::vector<std::string> got;
      for (const ScanResult& r : results) got.push_back(form_of(r));
      EXPECT_EQ(got, expected);
      EXPECT_FALSE(outcome.stopped);
      EXPECT_EQ(outcome.workers, std::min(jobs, inputs.size()));
    }
  }
}

TEST(ScanEngine, ASinkThatSaysStopGetsNothingMore) {
  TempDir dir;
  const std::vector<ScanInput> inputs = mixed_inputs(dir, 200);
  ScanOutcome outcome;
  const std::vector<ScanResult> results = scan_all(inputs, 4, {}, outcome, 5);
  EXPECT_EQ(results.size(), 5u);
  EXPECT_TRUE(outcome.stopped);
}

// Records what the workers' outputs were handed, and says it wrote one file per image.
struct OutputLog {
  std::mutex lock;
  std::map<std::size_t, std::pair<std::int32_t, std::int32_t>> sides;  // [input]: the pixels'
  std::set<std::thread::id> threads;
  std::size_t writers = 0;
  bool pixels_held = true;
};

class LoggingOutputs : public ImageOutputs {
 public:
  explicit LoggingOutputs(OutputLog& log) : log_(log) {}
  void write(const ScannedImage& image, ImageOutputFiles& files) override {
    const std::lock_guard guard(log_.lock);
    const ImageView& p = image.pixels();
    log_.sides[image.input()] = {p.width, p.height};
    log_.threads.insert(std::this_thread::get_id());
    if (p.pixels == nullptr) log_.pixels_held = false;
    files.thumbnail = OutputFile{std::to_string(image.input()) + ".jpg", {}};
    if (image.has_history()) files.map = OutputFile{{}, "no map here"};
  }

 private:
  OutputLog& log_;
};

TEST(ScanEngine, OutputsSeeEveryAnalysedImageOnItsWorkerAndNothingElse) {
  TempDir dir;
  const std::vector<ScanInput> inputs = mixed_inputs(dir, 30);
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with the history" : "without the history");
    OutputLog log;
    ScanSettings settings;
    settings.history = history;
    settings.outputs = [&log] {
      const std::lock_guard guard(log.lock);
      ++log.writers;
      return std::make_unique<LoggingOutputs>(log);
    };
    ScanOutcome outcome;
    const std::vector<ScanResult> results = scan_all(inputs, 3, settings, outcome);
    ASSERT_EQ(results.size(), inputs.size());
    std::map<std::size_t, std::pair<std::int32_t, std::int32_t>> analysed;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const ScanResult& r = results[i];
      const bool image = !r.skipped && r.record.error.empty();
      EXPECT_EQ(r.files.thumbnail.has_value(), image) << i;
      if (image) {
        analysed[i] = {r.record.analysis.width, r.record.analysis.height};
        EXPECT_EQ(r.files.thumbnail->path, std::to_string(i) + ".jpg");
      }
      EXPECT_EQ(r.files.map.has_value(), image && history) << i;
      EXPECT_EQ(r.record.map_path.has_value(), image && history) << i;
    }
    EXPECT_EQ(analysed.size(), inputs.size() - 2);
    EXPECT_EQ(log.sides, analysed);
    EXPECT_TRUE(log.pixels_held);             // a PPM's whole, which are otherwise read in bands
    EXPECT_EQ(log.writers, outcome.workers);  // one per worker
    EXPECT_LE(log.threads.size(), outcome.workers);
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
  }
}

}  // namespace
}  // namespace ombrel::testing
