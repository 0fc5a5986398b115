// Stand-ins for the programs the Lens launcher looks for: shell scripts
// named like Python interpreters (and the browser opener) that answer the
// version probe as told and, when run with the bootstrap, record what they
// were started with instead of serving anything. Header-only, since the
// test build compiles only *_test.cpp files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.hpp"

namespace quorl::cli::lens::test {

// How a fake interpreter answers the version probe.
enum class Probe {
  Pass,      // exit status 0: Python 3.11 or newer
  SlowPass,  // exit status 0 after 300 ms
  TooOld,    // exit status 1
  Killed,  // ends by SIGKILL
  Hang,    // never answers
};

// Writes an executable fake interpreter at `path`; it needs no PATH. A
// probe (exactly five arguments: -I -S -B -c <program>) appends the script's path and the targets
// of its standard input, output and error to `probe_log`, one per line, and
// answers as `probe` says. Any other run writes its argument vector
// (argv[0] first, each followed by NUL) to `record`.args, its working
// directory to `record`.cwd and the variable QUORL_LENS_TEST_MARK to
// `record`.mark, then exits 0.
inline void write_fake_interpreter(const std::string& path, Probe probe, const std::string& probe_log,
                                   const std::string& record = "/dev/null") {
  std::string answer;
  switch (probe) {
    case Probe::Pass: answer = "exit 0"; break;
    case Probe::SlowPass: answer = "/bin/sleep 0.3; exit 0"; break;
    case Probe::TooOld: answer = "exit 1"; break;
    case Probe::Killed: answer = "kill -9 $$"; break;
    case Probe::Hang: answer = "exec /bin/sleep 60"; break;
  }
  const std::string script = "#!/bin/sh\n"
                             "if [ $# -eq 5 ]; then\n"
                             "  streams=$(/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                             "  printf '%s\\n%s\\n' \"$0\" \"$streams\" >> '" +
                             probe_log + "'\n  " + answer +
                             "\nfi\n"
                             "printf '%s\\0' \"$0\" \"$@\" > '" +
                             record + ".args'\n"
                             "pwd -P > '" +
                             record + ".cwd'\n"
                             "printf '%s' \"$QUORL_LENS_TEST_MARK\" > '" +
                             record + ".mark'\n"
                             "exit 0\n";
  quorl::test::write_file(path, script, 0755);
}

// The scripts' probe log as lines.
inline std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = quorl::test::read_file(path);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The NUL-separated argument vector a fake recorded.
inline std::vector<std::string> recorded_arguments(const std::string& record) {
  std::vector<std::string> args;
  const std::string text = quorl::test::read_file(record + ".args");
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace quorl::cli::lens::test
