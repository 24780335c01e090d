// Fixtures shared by the tests: PPM files built byte by byte, temporary files, and runs of
// the built executable under a time limit and, if asked, a cap on its address space (a hang or
// an allocation sized from a header's numbers then fails the test instead of stalling it), a
// cap on its threads, a given standard input, a standard output that fails, or a signal.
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
  std::string err;  // with Limits::capture_err only
  int status = -1;  // the exit status; -1 when a signal ended the program, TIMED_OUT
  int signal = 0;   // the signal that ended it
  long max_rss_kb = 0;
};

inline constexpr bool SANITIZED = OMBREL_TEST_SANITIZED != 0;

// Where the program's standard output goes: a pipe read by the runner, /dev/full, nowhere (the
// descriptor closed), or a pipe nobody reads any more with SIGPIPE ignored (writes fail EPIPE).
enum class Output { CAPTURED, FULL, CLOSED, BROKEN_PIPE };

struct Limits {
  std::chrono::milliseconds time{std::chrono::seconds(60)};
  std::size_t address_space = 0;  // bytes; 0 leaves it unlimited
  bool unprivileged = false;      // run as nobody when the tests run as root
  rlim_t processes = 0;           // RLIMIT_NPROC, threads included (with unprivileged); 0: none
  std::optional<std::string> input = std::nullopt;  // standard input; none: the runner's own
  Output out = Output::CAPTURED;
  bool capture_err = false;   // standard error into ProcessResult::err, else the runner's own
  bool err_terminal = false;  // standard error a pseudo-terminal, captured into ProcessResult::err
  int signal = 0;             // sent once, when `signal_after` bytes of output have come
  std::size_t signal_after = 0;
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

namespace detail {

// A pseudo-terminal: the master, read by the runner, and the name of its slave, opened by the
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

// In the child: standard input, output and error as the limits want them. False on failure.
inline bool set_up_streams(const Limits& limits, const std::string& input_path, int out_pipe,
                           int err_pipe) {
  if (limits.input) {
    const int in = ::open(input_path.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) return false;
    ::close(in);
  }
  switch (limits.out) {
    case Output::CAPTURED:
    case Output::BROKEN_PIPE:
      if (::dup2(out_pipe, STDOUT_FILENO) < 0) return false;
      break;
    case Output::FULL: {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) return false;
      ::close(full);
      break;
    }
    case Output::CLOSED:
      ::close(STDOUT_FILENO);
      break;
  }
  if (limits.out == Output::BROKEN_PIPE) ::signal(SIGPIPE, SIG_IGN);  // kept across exec
  if (limits.capture_err && ::dup2(err_pipe, STDERR_FILENO) < 0) return false;
  return true;
}

}  // namespace detail

inline ProcessResult run_guarded(const std::vector<std::string>& args, const Limits& limits) {
  using Clock = std::chrono::steady_clock;
  ProcessResult r;
  // Argument and environment vectors are made before the fork: the child only execs.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> added = limits.environment;
  // The leak checker's own thread could not start under a thread cap either.
  if (limits.processes > 0) added.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  const auto replaced = [&](const char* entry) {
    for (const auto& e : added) {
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
  for (const auto& e : added) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string input_path;
  if (limits.input) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-input-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return r;
    ::close(fd);
    input_path = pattern;
    std::ofstream(input_path, std::ios::binary) << *limits.input;
  }
  int out_fds[2];
  int err_fds[2];
  if (::pipe(out_fds) != 0) return r;
  if (::pipe(err_fds) != 0) return r;
  detail::Terminal terminal;
  if (limits.err_terminal) {
    terminal = detail::open_terminal();
    if (terminal.slave_name.empty()) return r;
  }
  // Closed before the program starts, so that its very first write fails.
  if (limits.out == Output::BROKEN_PIPE) ::close(out_fds[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!detail::set_up_streams(limits, input_path, out_fds[1], err_fds[1])) ::_exit(125);
    if (limits.err_terminal) {
      const int slave = ::open(terminal.slave_name.c_str(), O_WRONLY | O_NOCTTY);
      if (slave < 0 || ::dup2(slave, STDERR_FILENO) < 0) ::_exit(125);
      ::close(slave);
      ::close(terminal.master);
    }
    if (limits.unprivileged && !become_nobody_if_root()) ::_exit(126);
    if (limits.address_space > 0) {
      const rlimit cap{limits.address_space, limits.address_space};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    if (limits.processes > 0) {
      const rlimit cap{limits.processes, limits.processes};
      ::setrlimit(RLIMIT_NPROC, &cap);
    }
    for (const int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) {
      if (fd != STDOUT_FILENO && fd != STDERR_FILENO) ::close(fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  // With a terminal, standard error is read from its master (which reports an error instead of
  // the end once the child is gone); the unused pipe is closed.
  int err_read = err_fds[0];
  if (limits.err_terminal) {
    ::close(err_fds[0]);
    err_read = terminal.master;
  }
  const Clock::time_point deadline = Clock::now() + limits.time;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  bool timed_out = false;
  bool signalled = false;
  std::array<char, 4096> buf;
  // What the runner reads: the output pipe when captured, the error pipe always (it ends when
  // the program does, whatever its standard output).
  std::vector<pollfd> readable;
  if (limits.out == Output::CAPTURED) readable.push_back({out_fds[0], POLLIN, 0});
  readable.push_back({err_read, POLLIN, 0});
  std::size_t open_streams = readable.size();
  while (open_streams > 0) {
    if (left() <= 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(readable.data(), readable.size(), static_cast<int>(left()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (pollfd& p : readable) {
      if (p.fd < 0 || p.revents == 0) continue;
      const ssize_t n = ::read(p.fd, buf.data(), buf.size());
      if (n <= 0) {  // closed: the program has ended or is ending
        p.fd = -1;
        --open_streams;
        continue;
      }
      std::string& text = p.fd == err_read ? r.err : r.out;
      text.append(buf.data(), static_cast<std::size_t>(n));
    }
    if (limits.signal != 0 && !signalled && r.out.size() >= limits.signal_after) {
      ::kill(pid, limits.signal);
      signalled = true;
    }
  }
  if (limits.out == Output::CAPTURED) ::close(out_fds[0]);
  ::close(err_read);
  if (!limits.capture_err && !limits.err_terminal) {
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);  // passed on as if inherited
    r.err.clear();
  }
  int status = 0;
  pid_t ended = 0;
  rusage usage{};
  while (!timed_out && (ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
    if (left() <= 0) timed_out = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!input_path.empty()) ::unlink(input_path.c_str());
  if (timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    r.status = TIMED_OUT;
    return r;
  }
  r.status = ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = ended == pid && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

// Runs `args` (argv[0] the program, no shell) with standard output captured, within a minute.
inline ProcessResult run_process(const std::vector<std::string>& args) {
  return run_guarded(args, Limits{});
}

}  // namespace ombrel::testing
