// Fixtures shared by the tests: PPM files built byte by byte, temporary files, and runs of
// the built executable under a time limit and, if asked, a cap on its address space (a hang or
// an allocation sized from a header's numbers then fails the test instead of stalling it).
#pragma once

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
#include <string>
#include <string_view>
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
  int status = -1;
};

inline constexpr bool SANITIZED = OMBREL_TEST_SANITIZED != 0;

struct Limits {
  std::chrono::milliseconds time{std::chrono::seconds(60)};
  std::size_t address_space = 0;           // bytes; 0 leaves it unlimited
  bool unprivileged = false;               // run as nobody when the tests run as root
  std::vector<std::string> environment{};  // NAME=VALUE entries added to the program's environment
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

inline ProcessResult run_guarded(const std::vector<std::string>& args, const Limits& limits) {
  using Clock = std::chrono::steady_clock;
  ProcessResult r;
  // Argument and environment vectors are made before the fork: the child only execs.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  const auto replaced = [&](const char* entry) {
    for (const auto& e : limits.environment) {
      const std::size_t name = e.find('=') + 1;
      if (std::string_view(entry).substr(0, name) == std::string_view(e).substr(0, name)) {
        return true;
      }
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) envp.push_back(*e);
  }
  for (const auto& e : limits.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (limits.unprivileged && !become_nobody_if_root()) ::_exit(126);
    if (limits.address_space > 0) {
      const rlimit cap{limits.address_space, limits.address_space};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  const Clock::time_point deadline = Clock::now() + limits.time;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  bool timed_out = false;
  std::array<char, 4096> buf;
  pollfd readable{fds[0], POLLIN, 0};
  while (true) {
    if (left() <= 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(&readable, 1, static_cast<int>(left()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buf.data(), buf.size());
    if (n <= 0) break;  // the output is closed: the program has ended or is ending
    r.out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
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
