// Running whole commands from a benchmark, as a user would from a shell:
// quoting, running (a failure ends the benchmark, since a figure for a failed
// job means nothing), timing them, and reading an identity back from an
// envelope.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_paths.hpp"

namespace quorl::bench {

[[noreturn]] inline void shell_failure(const std::string& what) {
  std::fprintf(stderr, "benchmark: %s\n", what.c_str());
  std::exit(1);
}

// The program measured: the one built beside the benchmarks, unless
// QUORL_BENCH_QZ names another (an older build, to compare).
inline std::string measured_program() {
  const char* other = std::getenv("QUORL_BENCH_QZ");
  return other != nullptr ? other : QUORL_QZ_PATH;
}

// `s` as one single-quoted shell word.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) shell_failure("cannot run: " + command);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  if (status != 0) shell_failure("failed (" + std::to_string(status) + "): " + command + "\n" + out);
  return out;
}

// Seconds the command took, shell start included.
inline double timed(const std::string& command, std::string* output = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  std::string out = run(command);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (output != nullptr) *output = std::move(out);
  return seconds;
}

// One run of a program started directly (no shell), in `dir`, its standard
// output written to `output` (a path; thrown away by default): its wall time
// and the peak resident memory of that one process, as the kernel accounted
// it.
struct DirectRun {
  double seconds = 0;
  double peak_mib = 0;
};

inline DirectRun run_direct(const std::string& dir, const std::vector<std::string>& argv,
                            const std::string& output = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Spawned, not forked: a fork copies the page tables of this process,
  // which has just written a whole history and holds hundreds of megabytes
  // at the larger sizes, and that copy would be timed as part of the command.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) shell_failure("cannot prepare: " + argv.front());
  if (::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) != 0 ||
      ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) != 0)
    shell_failure("cannot prepare: " + argv.front());
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args.front(), &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) shell_failure("cannot run: " + argv.front() + " in " + dir);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    shell_failure("failed: " + argv.front() + " in " + dir);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return DirectRun{seconds, usage.ru_maxrss / 1024.0};
}

// The figure to quote of several runs: their median.
inline double median(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// The value of the first string member `key` in a compact JSON envelope;
// enough for the few identities a benchmark reads back.
inline std::string json_string(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":\"";
  const auto at = json.find(needle);
  if (at == std::string::npos) shell_failure("no `" + key + "` in " + json);
  const auto start = at + needle.size();
  return json.substr(start, json.find('"', start) - start);
}

}  // namespace quorl::bench
