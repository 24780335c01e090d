// What this machine allows, to read the detector's thread-scaling figures against: copying a
// file's bytes out of the page cache, arithmetic that stays in the first-level cache, and
// starting threads, each on several thread counts.
//
//   ceilings ROUNDS THREADS[,THREADS...] FILE...
//
// Prints, one per line, the median over ROUNDS rounds (every configuration run once per round,
// in turn, so a busy moment slows each alike):
//   copy FILE-INDEX THREADS MS  pread of the file into a reused 256 KiB buffer per thread,
//                               one byte of each 64-byte line read; each thread its own
//                               contiguous share
//   copy-off-line FILE-INDEX 1 MS  the same on one thread, the buffer 16 bytes past a line
//   alu THREADS MS              a fixed amount of vector arithmetic on 4096 uint16 per
//                               thread, split evenly between the threads
//   start THREADS MS            starting THREADS - 1 threads that do nothing and joining them
// The copy and arithmetic threads are started once and woken for each run (as the detector's
// are), so their figures leave out the start, which the third line gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t BUFFER_BYTES = 256 * 1024;
constexpr std::size_t LINE_BYTES = 64;
constexpr int ALU_ELEMENTS = 4096;   // 8 KiB: stays in the first-level cache
constexpr long ALU_PASSES = 120000;  // the fixed work, split between the threads
// The buffers start on a page, as a large allocation does; the copy into one that starts 16
// bytes past a cache line (where malloc puts a block of this size) is timed beside them.
constexpr std::size_t BUFFER_ALIGNMENT = 4096;
constexpr std::size_t OFF_LINE_BYTES = 16;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One multiply, one shift and two adds per element; -O3 turns the inner loop into vector
// code, and the shift keeps the compiler from folding the passes together.
__attribute__((noinline)) void alu_passes(std::uint16_t* a, long passes) {
  for (long p = 0; p < passes; ++p) {
    for (int i = 0; i < ALU_ELEMENTS; ++i) {
      a[i] = static_cast<std::uint16_t>(a[i] * 40503u + (a[i] >> 3) + 1u);
    }
  }
}

// Per-thread state, a cache line apart from the next thread's.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
struct alignas(64) Lane {
  std::unique_ptr<unsigned char[], Free> buffer;
  std::uint16_t numbers[ALU_ELEMENTS];
  unsigned sink = 0;
};

// Threads started once, all woken for each run; the caller times from the wake to the end.
class Pool {
 public:
  explicit Pool(int threads)
      : lanes_(static_cast<std::size_t>(threads)), start_(threads + 1), end_(threads + 1) {
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
      lanes_[i].buffer.reset(static_cast<unsigned char*>(
          std::aligned_alloc(BUFFER_ALIGNMENT, BUFFER_BYTES + BUFFER_ALIGNMENT)));
      if (!lanes_[i].buffer) std::abort();
      std::fill_n(lanes_[i].buffer.get(), BUFFER_BYTES, static_cast<unsigned char>(i));
      std::fill_n(lanes_[i].numbers, ALU_ELEMENTS, static_cast<std::uint16_t>(i + 1));
      workers_.emplace_back([this, i] {
        for (;;) {
          start_.arrive_and_wait();
          if (stop_) return;
          job_(static_cast<int>(i), lanes_[i]);
          end_.arrive_and_wait();
        }
      });
    }
  }
  ~Pool() {
    stop_ = true;
    start_.arrive_and_wait();
    for (auto& w : workers_) w.join();
  }
  double run(std::function<void(int, Lane&)> job) {
    job_ = std::move(job);
    const auto start = Clock::now();
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    return ms_since(start);
  }
  int size() const { return static_cast<int>(lanes_.size()); }

 private:
  std::vector<Lane> lanes_;
  std::barrier<> start_, end_;
  std::function<void(int, Lane&)> job_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

void copy_share(int fd, std::size_t begin, std::size_t end, Lane& lane, std::size_t skew = 0) {
  unsigned char* buffer = lane.buffer.get() + skew;
  unsigned sum = 0;
  for (std::size_t at = begin; at < end;) {
    const std::size_t want = std::min(BUFFER_BYTES, end - at);
    const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
    if (got <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); i += LINE_BYTES) {
      sum += buffer[i];
    }
    at += static_cast<std::size_t>(got);
  }
  lane.sink += sum;
}

double start_threads(int threads) {
  const auto start = Clock::now();
  std::vector<std::thread> started;
  for (int i = 1; i < threads; ++i) started.emplace_back([] {});
  for (auto& t : started) t.join();
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS THREADS[,THREADS...] FILE...\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  std::vector<int> counts;
  {
    std::istringstream in(argv[2]);
    std::string part;
    while (std::getline(in, part, ',')) counts.push_back(std::max(1, std::atoi(part.c_str())));
  }
  struct File {
    int fd;
    std::size_t size;
  };
  std::vector<File> files;
  for (int i = 3; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      std::fprintf(stderr, "ceilings: cannot read %s\n", argv[i]);
      return 1;
    }
    files.push_back({fd, static_cast<std::size_t>(st.st_size)});
  }

  std::vector<std::unique_ptr<Pool>> pools;
  for (int n : counts) pools.push_back(std::make_unique<Pool>(n));
  auto copy_job = [](const File& f, int threads) {
    return [f, threads](int i, Lane& lane) {
      const std::size_t share =
          (f.size + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
      const std::size_t begin = std::min(f.size, share * static_cast<std::size_t>(i));
      copy_share(f.fd, begin, std::min(f.size, begin + share), lane);
    };
  };
  auto alu_job = [](int threads) {
    return [threads](int, Lane& lane) { alu_passes(lane.numbers, ALU_PASSES / threads); };
  };

  const std::size_t configs = counts.size();
  std::vector<std::vector<std::vector<double>>> copy(files.size(),
                                                     std::vector<std::vector<double>>(configs));
  std::vector<std::vector<double>> alu(configs), start(configs), off_line(files.size());
  // Round 0 is a warm-up: the page cache, the buffers, the first wake of every thread.
  for (int r = 0; r <= rounds; ++r) {
    for (std::size_t c = 0; c < configs; ++c) {
      Pool& pool = *pools[c];
      for (std::size_t f = 0; f < files.size(); ++f) {
        const double t = pool.run(copy_job(files[f], pool.size()));
        if (r > 0) copy[f][c].push_back(t);
      }
      if (c == 0) {
        for (std::size_t f = 0; f < files.size(); ++f) {
          const double t = pool.run([&files, f](int, Lane& lane) {
            copy_share(files[f].fd, 0, files[f].size, lane, OFF_LINE_BYTES);
          });
          if (r > 0 && pool.size() == 1) off_line[f].push_back(t);
        }
      }
      const double t = pool.run(alu_job(pool.size()));
      if (r > 0) alu[c].push_back(t);
      // Thread starts are short and vary: five per round.
      for (int k = 0; k < 5; ++k) {
        const double s = start_threads(counts[c]);
        if (r > 0) start[c].push_back(s);
      }
    }
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (std::size_t c = 0; c < configs; ++c) {
      std::printf("copy %zu %d %.3f\n", f, counts[c], median(copy[f][c]));
    }
  }
  for (std::size_t f = 0; f < files.size() && !off_line[f].empty(); ++f) {
    std::printf("copy-off-line %zu 1 %.3f\n", f, median(off_line[f]));
  }
  for (std::size_t c = 0; c < configs; ++c) std::printf("alu %d %.3f\n", counts[c], median(alu[c]));
  for (std::size_t c = 0; c < configs; ++c) {
    std::printf("start %d %.3f\n", counts[c], median(start[c]));
  }
  return 0;
}
