// Fixtures shared by the tests: PPM files built byte by byte, temporary files, and runs of
// the built executables under a time limit and, if asked, a cap on its address space (a hang or
// an allocation sized from a header's numbers then fails the test instead of stalling it).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The sanitizers reserve terabytes of address space for their shadow memory, so no address
// space cap can be set on a sanitized program.
#if defined(__SANITIZE_ADDRESS__)
#define OMBREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OMBREL_TEST_SANITIZED 1
#endif
#endif
#ifndef OMBREL_TEST_SANITIZED
#define OMBREL_TEST_SANITIZED 0
#endif

namespace ombrel::testing {

struct Pixel {
  std::uint8_t r, g, b;
};

// A P6 file with the plain header "P6\n<w> <h>\n255\n" and the given pixels, row by row.
inline std::string make_ppm(int width, int height, const std::vector<Pixel>& pixels) {
  std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (const Pixel& p : pixels) {
    s.push_back(static_cast<char>(p.r));
    s.push_back(static_cast<char>(p.g));
    s.push_back(static_cast<char>(p.b));
  }
  return s;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A directory of its own for each test, removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string write(const std::string& name, const std::string& bytes) const {
    const auto file = path / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
};

struct ProcessResult {
  std::string out;
  std::string err;  // only when asked for (ProcessIo::capture_err or err_terminal)
  int status = -1;
};

inline constexpr bool SANITIZED = OMBREL_TEST_SANITIZED != 0;

struct Limits {
  std::chrono::milliseconds time{std::chrono::seconds(60)};
  std::size_t address_space = 0;  // bytes; 0 leaves it unlimited
  bool unprivileged = false;      // run as nobody when the tests run as root
};

// The user and group nobody: the tests that need a file its reader may not open run the
// program as nobody when they themselves run as root, as CI does.
inline constexpr uid_t NOBODY = 65534;

// In a child before exec: gives up root, so that file modes bind. Returns false on failure.
inline bool become_nobody_if_root() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
}

// The status of a run that was killed at its time limit.
inline constexpr int TIMED_OUT = -2;

// What a run gets and gives besides its arguments. By default standard input and standard
// error are the test's own, so that a sanitizer's report reaches the test log.
struct ProcessIo {
  std::optional<std::string> input;  // the bytes of standard input
  bool capture_err = false;          // standard error into ProcessResult::err
  bool err_terminal = false;         // standard error a pseudo-terminal, captured as well
};

// A pseudo-terminal: the master, read by the test, and the name of its slave, opened by the
// child alone, so that the master sees the end when the child is gone.
struct Terminal {
  int master = -1;
  std::string slave_name;
};

inline Terminal open_terminal() {
  Terminal t;
  t.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0) return t;
  t.slave_name = ::ptsname(t.master);
  return t;
}

// Runs `args` (argv[0] the program, no shell) with standard output captured, killed when it
// outlives limits.time; both outputs are drained while it runs, so it never blocks on them.
inline ProcessResult run_guarded(const std::vector<std::string>& args, const Limits& limits,
                                 const ProcessIo& io = {}) {
  using Clock = std::chrono::steady_clock;
  ProcessResult r;
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (::pipe(out_pipe) != 0) return r;
  const bool capture_err = io.capture_err || io.err_terminal;
  Terminal terminal;
  if (io.err_terminal) {
    terminal = open_terminal();
    if (terminal.slave_name.empty()) return r;
  } else if (capture_err && ::pipe(err_pipe) != 0) {
    return r;
  }
  std::FILE* input = nullptr;
  if (io.input) {
    input = std::tmpfile();
    if (input == nullptr) return r;
    std::fwrite(io.input->data(), 1, io.input->size(), input);
    std::fflush(input);
    std::rewind(input);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (input != nullptr) ::dup2(::fileno(input), STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (io.err_terminal) {
      ::dup2(::open(terminal.slave_name.c_str(), O_WRONLY | O_NOCTTY), STDERR_FILENO);
    } else if (capture_err) {
      ::dup2(err_pipe[1], STDERR_FILENO);
    }
    if (limits.unprivileged && !become_nobody_if_root()) ::_exit(126);
    if (limits.address_space > 0) {
      const rlimit cap{limits.address_space, limits.address_space};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], terminal.master}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (input != nullptr) std::fclose(input);
  ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  const Clock::time_point deadline = Clock::now() + limits.time;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  bool timed_out = false;
  std::array<char, 4096> buf;
  // Standard output, and standard error when it is captured; each is read until it closes
  // (a pseudo-terminal's master reports an error instead once the child is gone).
  std::array<pollfd, 2> streams = {
      pollfd{out_pipe[0], POLLIN, 0},
      pollfd{io.err_terminal ? terminal.master : err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&r.out, &r.err};
  const auto open_streams = [&] {
    return (streams[0].fd >= 0 ? 1 : 0) + (streams[1].fd >= 0 ? 1 : 0);
  };
  while (open_streams() > 0) {
    if (left() <= 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(left()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t n = ::read(streams[i].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ::close(streams[i].fd);  // the stream is closed: the program has ended or is ending
      streams[i].fd = -1;
    }
  }
  for (const pollfd& p : streams) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  pid_t ended = 0;
  while (!timed_out && (ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (left() <= 0) timed_out = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    r.status = TIMED_OUT;
    return r;
  }
  r.status = ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs `args` (argv[0] the program, no shell) with standard output captured, within a minute.
inline ProcessResult run_process(const std::vector<std::string>& args) {
  return run_guarded(args, Limits{});
}

}  // namespace ombrel::testing
