// The Lens launcher in process: the search for executables, the version
// probe, the argument vector handed to the interpreter, and the process
// replacement itself (in a forked child, with a fake interpreter that
// records what it was started with).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/lens/bytecode.hpp"
#include "cli/lens/fake_interpreter.hpp"
#include "lens/launch.hpp"
#include "lens/runtime_files.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::cli::lens {
namespace {
namespace launch_test {

namespace fs = std::filesystem;
using quorl::test::make_dir;
using quorl::test::mode_of;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::write_file;
using test::log_lines;
using test::Probe;
using test::recorded_arguments;
using test::write_fake_interpreter;

std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

// A canonical scratch directory with the places a launch looks at.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = canonical(temp_.path());
    make_dir(bin(), 0755);
    make_dir(tmp(), 0700);
    make_dir(dir_ + "/repo", 0755);
    fs::create_directory_symlink(dir_ + "/repo", dir_ + "/repo-link");
    fs::create_directory_symlink(tmp(), dir_ + "/tmp-link");
  }

  const std::string& dir() const { return dir_; }
  std::string bin() const { return dir_ + "/bin"; }
  std::string tmp() const { return dir_ + "/tmp"; }
  std::string probe_log() const { return dir_ + "/probes"; }

  // Settings that search `path` only (no fallbacks), give a probe
  // `deadline` and put runtime directories under `tmp()` through a link.
  LaunchSettings settings(std::optional<std::string> path,
                          std::chrono::milliseconds deadline = kProbeDeadline) const {
    LaunchSettings s;
    s.search.path_variable = std::move(path);
    s.search.fallback_directories = {};
    s.probe_deadline = deadline;
    s.runtime.temporary_directory = dir_ + "/tmp-link";
    return s;
  }

 private:
  quorl::test::TempDir temp_{"quorl-lens"};
  std::string dir_;
};

// ---- executables and the search ----

TEST_F(LaunchTest, ExecutableIsACanonicalRegularFileWithAnExecuteBit) {
  write_file(bin() + "/run", "#!/bin/sh\n", 0755);
  write_file(bin() + "/other-only", "#!/bin/sh\n", 0601);
  write_file(bin() + "/plain", "text\n", 0644);
  fs::create_symlink("run", bin() + "/link");
  fs::create_symlink("missing", bin() + "/dangling");
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {bin() + "/run", bin() + "/run"},
      {bin() + "/link", bin() + "/run"},
      {dir() + "/bin/../bin/run", bin() + "/run"},
      {bin() + "/other-only", bin() + "/other-only"},
      {bin() + "/plain", std::nullopt},
      {bin(), std::nullopt},
      {bin() + "/dangling", std::nullopt},
      {bin() + "/absent", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(executable(c.path), c.expected);
  }
}

TEST_F(LaunchTest, CandidatesAreDirectoryMajorCanonicalAndListedOnce) {
  // a: python3.12, python3 -> python3.12, python3.13 without execute bits,
  //    python3.11 a directory;
  // b: python3.11, python3 -> ../a/python3.12;
  // c: python3.
  const std::string a = dir() + "/a", b = dir() + "/b", c = dir() + "/c";
  for (const auto& d : {a, b, c}) make_dir(d, 0755);
  write_file(a + "/python3.12", "#!/bin/sh\n", 0755);
  fs::create_symlink("python3.12", a + "/python3");
  write_file(a + "/python3.13", "#!/bin/sh\n", 0644);
  make_dir(a + "/python3.11", 0755);
  write_file(b + "/python3.11", "#!/bin/sh\n", 0755);
  fs::create_symlink("../a/python3.12", b + "/python3");
  write_file(c + "/python3", "#!/bin/sh\n", 0755);
  const std::string_view fallback_c[] = {c};
  const std::string_view fallback_a[] = {a};

  // Relative and empty entries would name the working directory; it is
  // made `b` for the test, so that taking them would show.
  const fs::path saved = fs::current_path();
  fs::current_path(b);
  const std::string relative_b = "../b";

  const struct {
    std::string name;
    std::optional<std::string> path;
    std::span<const std::string_view> fallbacks;
    std::vector<std::string> expected;
  } cases[] = {
      {"PATH unset: only the fallbacks", std::nullopt, fallback_c, {c + "/python3"}},
      {"PATH before the fallbacks", a + ":" + b, fallback_c, {a + "/python3.12", b + "/python3.11", c + "/python3"}},
      {"relative and empty entries skipped", relative_b + "::.:" + c + ":", {}, {c + "/python3"}},
      {"an empty PATH searches no directory", "", fallback_c, {c + "/python3"}},
      {"a fallback already on PATH", a, fallback_a, {a + "/python3.12"}},
      {"a trailing slash", b + "/", {}, {b + "/python3.11", a + "/python3.12"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    SearchPlaces places;
    places.path_variable = row.path;
    places.fallback_directories = row.fallbacks;
    EXPECT_EQ(executable_candidates(kPythonNames, places), row.expected);
  }
  fs::current_path(saved);
}

// ---- the version probe ----

TEST_F(LaunchTest, ProbeAnswersFromTheExitStatusWithNullStreams) {
  const struct {
    Probe probe;
    bool passes;
  } cases[] = {{Probe::Pass, true}, {Probe::TooOld, false}, {Probe::Killed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.probe));
    std::filesystem::remove(probe_log());
    write_fake_interpreter(bin() + "/python3", c.probe, probe_log());
    EXPECT_EQ(supports_python_3_11(bin() + "/python3"), c.passes);
    EXPECT_EQ(log_lines(probe_log()),
              (std::vector<std::string>{bin() + "/python3", "/dev/null", "/dev/null", "/dev/null"}));
  }
  EXPECT_FALSE(supports_python_3_11(bin() + "/absent"));
  write_file(bin() + "/not-executable", "#!/bin/sh\nexit 0\n", 0644);
  EXPECT_FALSE(supports_python_3_11(bin() + "/not-executable"));
}

TEST_F(LaunchTest, AHangingProbeIsKilledAtItsDeadline) {
  EXPECT_EQ(kProbeDeadline, std::chrono::seconds(5));
  write_fake_interpreter(bin() + "/python3", Probe::Hang, probe_log());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(supports_python_3_11(bin() + "/python3", std::chrono::milliseconds(300)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The child is gone, not left running: no child of this process remains.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The candidates' probed paths in the log, in the order they were written.
std::vector<std::string> probed_paths(const std::string& log) {
  std::vector<std::string> probed;
  for (const std::string& line : log_lines(log))
    if (line != "/dev/null") probed.push_back(line);
  return probed;
}

TEST_F(LaunchTest, TheFirstPassingInterpreterIsTakenEachFileProbedOnce) {
  // python3.13 hangs, python3.12 is too old and python3 links to it,
  // python3.11 passes: all three probed (side by side, so in any order),
  // python3 never, since it is python3.12 again.
  write_fake_interpreter(bin() + "/python3.13", Probe::Hang, probe_log());
  write_fake_interpreter(bin() + "/python3.12", Probe::TooOld, probe_log());
  fs::create_symlink("python3.12", bin() + "/python3");
  write_fake_interpreter(bin() + "/python3.11", Probe::Pass, probe_log());
  auto prepared = prepare_launch({.repository_root = dir() + "/repo"}, settings(bin(), std::chrono::milliseconds(300)));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->argv.front(), bin() + "/python3.11");
  std::vector<std::string> probed = probed_paths(probe_log());
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, (std::vector<std::string>{bin() + "/python3.11", bin() + "/python3.12", bin() + "/python3.13"}));
  // No probe is left running or unreaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(LaunchTest, TheOrderOfTheCandidatesDecidesNotWhichProbeAnswersFirst) {
  // Each row: the probes of the PATH directories a, b, c, ... (python3 in each),
  // the one taken, and a bound on the time the search may take.
  const struct {
    std::string name;
    std::vector<Probe> probes;
    std::optional<std::string> taken;
    std::chrono::milliseconds bound;
  } cases[] = {
      {"a slow pass before a quick one", {Probe::SlowPass, Probe::Pass, Probe::Pass}, "a", std::chrono::seconds(5)},
      {"a quick pass before a slow one", {Probe::Pass, Probe::SlowPass, Probe::TooOld}, "a", std::chrono::seconds(5)},
      {"refusals, then a slow pass", {Probe::Killed, Probe::TooOld, Probe::SlowPass}, "c", std::chrono::seconds(5)},
      // Two hanging candidates cost one deadline (1 s), not two.
      {"two hang, the third passes", {Probe::Hang, Probe::Hang, Probe::Pass}, "c", std::chrono::milliseconds(1900)},
      {"every one refused", {Probe::TooOld, Probe::Hang, Probe::Killed}, std::nullopt, std::chrono::milliseconds(1900)},
      // More candidates than probes run at once: the later ones start as
      // the earlier are refused.
      {"the sixth passes",
       {Probe::TooOld, Probe::TooOld, Probe::Killed, Probe::TooOld, Probe::TooOld, Probe::Pass},
       "f",
       std::chrono::seconds(5)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string path;
    for (std::size_t i = 0; i < row.probes.size(); ++i) {
      const std::string directory = dir() + "/" + std::string(1, static_cast<char>('a' + i));
      fs::remove_all(directory);
      make_dir(directory, 0755);
      write_fake_interpreter(directory + "/python3", row.probes[i], probe_log());
      path += (i == 0 ? "" : ":") + directory;
    }
    const auto start = std::chrono::steady_clock::now();
    auto prepared = prepare_launch({.repository_root = dir() + "/repo"}, settings(path, std::chrono::seconds(1)));
    const auto took = std::chrono::steady_clock::now() - start;
    if (row.taken) {
      ASSERT_TRUE(prepared.has_value());
      EXPECT_EQ(prepared->argv.front(), dir() + "/" + *row.taken + "/python3");
    } else {
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error(), kPythonUnavailable);
    }
    EXPECT_LT(took, row.bound);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

TEST_F(LaunchTest, NoPassingInterpreterFailsAndLeavesNothing) {
  write_fake_interpreter(bin() + "/python3", Probe::TooOld, probe_log());
  make_dir(dir() + "/empty", 0755);
  // The runtime directory is made while the probes run: it goes again, and
  // the missing interpreter is reported before any other failure (here a
  // repository root that does not exist).
  for (const std::string& root : {dir() + "/repo", dir() + "/no-such-repo"}) {
    for (const std::optional<std::string>& path : {std::optional<std::string>(bin()),
                                                   std::optional<std::string>(dir() + "/empty"),
                                                   std::optional<std::string>()}) {
      auto prepared = prepare_launch({.repository_root = root}, settings(path));
      ASSERT_FALSE(prepared.has_value());
      EXPECT_EQ(prepared.error(), kPythonUnavailable);
      EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(kPythonUnavailable.code, "LENS_PYTHON_UNAVAILABLE");
  EXPECT_EQ(kPythonUnavailable.message, "QUORL Lens requires a Python 3.11 or newer interpreter on PATH.");
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

// ---- the argument vector ----

TEST_F(LaunchTest, TheArgumentVectorFollowsTheRequest) {
  write_fake_interpreter(bin() + "/python3.11", Probe::Pass, probe_log());
  make_dir(dir() + "/opener", 0755);
  write_file(dir() + "/opener/xdg-open", "#!/bin/sh\n", 0755);
  const std::string opener_path = bin() + ":" + dir() + "/opener";
  const std::string own = canonical("/proc/self/exe");
  const struct {
    std::string name;
    LaunchRequest request;
    std::string path;
    std::vector<std::string> tail;  // after "--port"
  } cases[] = {
      {"port 0 with an opener", {.repository_root = "", .port = 0}, opener_path, {"0", "--open-command", dir() + "/opener/xdg-open"}},
      {"port 65535, human", {.repository_root = "", .port = 65535, .human = true}, opener_path,
       {"65535", "--human", "--open-command", dir() + "/opener/xdg-open"}},
      {"no opener installed", {.repository_root = "", .port = 8080}, bin(), {"8080"}},
      {"--no-open", {.repository_root = "", .port = 1, .no_open = true}, opener_path, {"1", "--no-open"}},
      {"--no-open, human", {.repository_root = "", .no_open = true, .human = true}, opener_path, {"0", "--no-open", "--human"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchRequest request = c.request;
    const std::string root = dir() + "/repo-link";
    request.repository_root = root;
    // Every path the search looks at, to show --no-open searches no opener.
    std::vector<std::string> looked_at;
    unix_fs::fault::StopObservingReads stop;
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      if (step == unix_fs::fault::ReadStep::PathStat) looked_at.emplace_back(name);
    });
    auto prepared = prepare_launch(request, settings(c.path));
    unix_fs::fault::observe_reads({});
    ASSERT_TRUE(prepared.has_value());
    const std::string& runtime = prepared->runtime.path();
    EXPECT_TRUE(std::regex_match(runtime, std::regex(tmp() + "/quorl-lens-" + std::to_string(::getpid()) +
                                                     "-[0-9a-f]{32}")))
        << runtime;
    std::vector<std::string> expected = {bin() + "/python3.11",
                                         "-I",
                                         "-S",
                                         "-B",
                                         "-c",
                                         std::string(kPythonBootstrap),
                                         runtime,
                                         "--repository",
                                         dir() + "/repo",
                                         "--quorl",
                                         own,
                                         "--port"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(prepared->argv, expected);
    bool opener_searched = false;
    for (const std::string& path : looked_at) opener_searched |= path.ends_with("/xdg-open");
    EXPECT_EQ(opener_searched, !request.no_open);
  }
  // Each runtime directory went with its prepared launch.
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

TEST_F(LaunchTest, FailuresAfterTheInterpreterAreRuntimeFailuresAndLeaveNothing) {
  write_fake_interpreter(bin() + "/python3.11", Probe::Pass, probe_log());
  LaunchSettings missing_tmp = settings(bin());
  missing_tmp.runtime.temporary_directory = dir() + "/no-such-tmp";
  LaunchSettings failing_random = settings(bin());
  failing_random.runtime.random = [](std::span<std::uint8_t>) -> unix_fs::IoResult<void> {
    return std::unexpected(error::OsError::from_errno(EIO));
  };
  const struct {
    std::string name;
    std::string root;
    LaunchSettings settings;
  } cases[] = {
      {"repository root not canonicalizable", dir() + "/no-such-repo", settings(bin())},
      {"temporary directory not canonicalizable", dir() + "/repo", missing_tmp},
      {"random source failed", dir() + "/repo", failing_random},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_launch({.repository_root = c.root}, c.settings);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), kRuntimeUnavailable);
    EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
  }
  EXPECT_EQ(kRuntimeUnavailable.code, "LENS_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(kRuntimeUnavailable.message, "QUORL Lens could not prepare its private local runtime.");
}

// ---- the process replacement ----

// Starts launch() in a forked child whose PATH is `path` and TMPDIR
// `tmpdir`; the fake interpreter that replaces it ends it.
pid_t start_launch(const LaunchRequest& request, const std::string& path, const std::string& tmpdir) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    ::setenv("QUORL_LENS_TEST_MARK", "inherited", 1);
    const LaunchFailure failure = launch(request);
    ::_exit(failure == kRuntimeUnavailable ? 41 : 42);
  }
  return child;
}

// The exit status of a started launch.
int exit_status_of(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LaunchTest, TheProcessIsReplacedInTheRootDirectoryWithTheFilesInPlace) {
  const std::string record = dir() + "/record";
  write_fake_interpreter(bin() + "/python3.11", Probe::Pass, probe_log(), record);
  ASSERT_EQ(exit_status_of(start_launch({.repository_root = dir() + "/repo-link", .port = 4242, .no_open = true},
                                         bin(), dir() + "/tmp-link")),
            0);
  const std::vector<std::string> args = recorded_arguments(record);
  ASSERT_EQ(args.size(), 14u);
  const std::string runtime = args[6];
  const std::vector<std::string> expected = {bin() + "/python3.11",
                                             "-I",
                                             "-S",
                                             "-B",
                                             "-c",
                                             std::string(kPythonBootstrap),
                                             runtime,
                                             "--repository",
                                             dir() + "/repo",
                                             "--quorl",
                                             canonical("/proc/self/exe"),
                                             "--port",
                                             "4242",
                                             "--no-open"};
  EXPECT_EQ(args, expected);
  EXPECT_TRUE(std::regex_match(runtime, std::regex(tmp() + "/quorl-lens-[0-9]+-[0-9a-f]{32}"))) << runtime;
  EXPECT_EQ(read_file(record + ".cwd"), "/\n");
  EXPECT_EQ(read_file(record + ".mark"), "inherited");

  // The interpreter found its files as the launcher wrote them: 0700
  // directories, 0600 files, byte for byte the sources (and the bytecode
  // carried beside them), nothing else.
  EXPECT_EQ(mode_of(runtime), 0700);
  EXPECT_EQ(names_in(runtime), (std::vector<std::string>{"quorlhub", "web"}));
  std::size_t entries = 0;
  for (const char* sub : {"quorlhub", "quorlhub/__pycache__", "web"}) {
    EXPECT_EQ(mode_of(runtime + "/" + sub), 0700);
    entries += names_in(runtime + "/" + sub).size();
  }
  EXPECT_EQ(entries, runtime_files().size() + 1);  // and __pycache__ itself
  for (const RuntimeFile& file : runtime_files()) {
    SCOPED_TRACE(std::string(file.path));
    const std::string written = runtime + "/" + std::string(file.path);
    EXPECT_EQ(mode_of(written), 0600);
    EXPECT_EQ(read_file(written), file.bytes);
    if (!test::is_bytecode(file.path)) {
      EXPECT_EQ(file.bytes, read_file(std::string(QUORL_SOURCE_DIR) + "/cli/lens/" + std::string(file.path)));
    }
  }
  // The fake does not run the bootstrap, which would remove the directory.
  fs::remove_all(runtime);
}

TEST_F(LaunchTest, AReplacementThatFailsRemovesTheRuntimeDirectory) {
  // The interpreter passes its probe and is then taken away before the exec.
  write_fake_interpreter(bin() + "/python3.11", Probe::Pass, probe_log());
  auto prepared = prepare_launch({.repository_root = dir() + "/repo"}, settings(bin()));
  ASSERT_TRUE(prepared.has_value());
  const std::string runtime = prepared->runtime.path();
  ASSERT_EQ(mode_of(runtime), 0700);
  fs::remove(bin() + "/python3.11");
  const fs::path saved = fs::current_path();
  EXPECT_EQ(replace_process_with(std::move(*prepared)), kRuntimeUnavailable);
  fs::current_path(saved);
  EXPECT_EQ(mode_of(runtime), -1);
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{});
}

TEST_F(LaunchTest, TwoLaunchesAtOnceGetDistinctRuntimeDirectories) {
  const std::string first = dir() + "/first", second = dir() + "/second";
  make_dir(first, 0755);
  make_dir(second, 0755);
  // Each launch waits in its interpreter until both have started, so the
  // two runtime directories exist at the same time.
  const std::string script = "#!/bin/sh\n"
                             "[ $# -eq 5 ] && exit 0\n"
                             "printf '%s' \"$6\" > \"${0%/*}/runtime\"\n"
                             "n=0\n"
                             "while [ ! -e " + first + "/runtime ] || [ ! -e " + second + "/runtime ]; do\n"
                             "  n=$((n+1)); [ $n -gt 500 ] && exit 3; /bin/sleep 0.01\n"
                             "done\n"
                             "exit 0\n";
  write_file(first + "/python3.11", script, 0755);
  write_file(second + "/python3.11", script, 0755);
  const pid_t one = start_launch({.repository_root = dir() + "/repo", .no_open = true}, first, tmp());
  const pid_t two = start_launch({.repository_root = dir() + "/repo", .no_open = true}, second, tmp());
  EXPECT_EQ(exit_status_of(one), 0);
  EXPECT_EQ(exit_status_of(two), 0);
  const std::string a = read_file(first + "/runtime"), b = read_file(second + "/runtime");
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(names_in(tmp()).size(), 2u);
  fs::remove_all(a);
  fs::remove_all(b);
}

}  // namespace launch_test
}  // namespace
}  // namespace quorl::cli::lens
