// Runs several commands in turn, one run of each per round, and prints the median wall time of
// each in milliseconds, one per line: a figure taken while the machine is as busy for every
// command alike, which a run of one command after the other does not give on a shared machine.
//
//   interleave ROUNDS 'COMMAND ...' 'COMMAND ...' ...
//
// A command is split at spaces (no quoting) and run without a shell, its output discarded;
// NAME=VALUE words at its start go to its environment.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<std::string> environment;
  std::vector<std::string> words;
};

Command parse(const std::string& line) {
  Command c;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const bool assignment = c.words.empty() && word.find('=') != std::string::npos;
    (assignment ? c.environment : c.words).push_back(word);
  }
  return c;
}

double run_once(const Command& c) {
  std::vector<char*> argv, envp;
  for (const auto& w : c.words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : c.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "interleave: %s did not run\n", argv[0]);
    std::exit(2);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS 'COMMAND ...' ...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<Command> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(parse(argv[i]));
  std::vector<std::vector<double>> times(commands.size());
  for (const Command& c : commands) run_once(c);  // warm-up: page cache, binaries
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < commands.size(); ++i) times[i].push_back(run_once(commands[i]));
  }
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    std::printf("%.3f\n", t[t.size() / 2]);
  }
  return 0;
}
