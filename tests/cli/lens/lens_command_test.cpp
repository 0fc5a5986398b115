// `qz lens` end to end: the grammar's refusals, the repository it needs,
// how a failed launch is reported in both output modes, and the process
// replaced by an interpreter found on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands/command_fixture.hpp"
#include "cli/lens/fake_interpreter.hpp"
#include "dispatch/arms/lens.hpp"
#include "dispatch/command_line.hpp"
#include "dispatch/execute.hpp"
#include "dispatch/registry.hpp"
#include "lens/launch.hpp"
#include "support/mount_namespace.hpp"

namespace quorl::cli::command_test {
namespace {
namespace lens_command_test {

using lens::test::Probe;
using lens::test::recorded_arguments;
using lens::test::write_fake_interpreter;

// Run as `env NAME=value ... qz args`, so a test's variables reach the child alone and the test
// process keeps its own environment. The path is absolute, so a narrowed PATH cannot hide it.
const std::string kEnv = "/usr/bin/env";

// The table covers both ends of the port range, 0 and 65535, and both spellings, `--port N` and
// `--port=N`. The first two rows expect the same value, so leaving the option out equals asking
// for port 0.
TEST(LensGrammar, PortAndFlagParse) {
  const struct {
    std::vector<std::string> words;
    LensArguments expected;
  } cases[] = {
      {{"lens"}, {.no_open = false, .port = 0}},
      {{"lens", "--port", "0"}, {.no_open = false, .port = 0}},
      {{"lens", "--port", "65535"}, {.no_open = false, .port = 65535}},
      {{"lens", "--no-open", "--port=8080"}, {.no_open = true, .port = 8080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.words));
    const auto outcome = parse_command_line(c.words);
    // Fatal on purpose: the std::get below throws when the outcome holds another alternative,
    // which would end the whole test instead of naming the row that failed.
    ASSERT_TRUE(std::holds_alternative<grammar::ParsedCommandLine>(outcome));
    const auto& parsed = std::get<grammar::ParsedCommandLine>(outcome);
    EXPECT_TRUE(is_launched_by_entry(entry_of(parsed)));
    EXPECT_EQ(entry_of(parsed).identity, "lens");
    EXPECT_EQ(LensArguments::read(parsed.leaf()), c.expected);
  }
}

TEST(LensGrammar, HelpNamesBothOptionsAndTheDefaultPort) {
  const auto outcome = parse_command_line(std::vector<std::string>{"lens", "--help"});
  ASSERT_TRUE(std::holds_alternative<grammar::HelpRequest>(outcome));
  // Only a prefix is compared, ending just after `--repository <PATH>` and its padding. The
  // wording of that option and whatever follows it can change without touching this test, while
  // spacing and order before it cannot.
  EXPECT_TRUE(std::get<grammar::HelpRequest>(outcome).text.starts_with(
      "Launch the local visual inspector without changing authority or the registered root (requires Python 3.11+)\n"
      "\n"
      "Usage: quorl lens [OPTIONS]\n"
      "\n"
      "Options:\n"
      "      --no-open            Start the server without opening the system browser\n"
      "      --port <PORT>        Loopback port, or 0 to let the operating system choose an available port "
      "[default: 0]\n"
      "      --repository <PATH>  "))
      << std::get<grammar::HelpRequest>(outcome).text;
}

TEST(LensGrammar, DispatchingLensStopsTheProgram) {
  const auto outcome = parse_command_line(std::vector<std::string>{"lens"});
  const auto& parsed = std::get<grammar::ParsedCommandLine>(outcome);
  const GlobalOptions globals;
  // The statement runs in a child process, so the test program survives the abort. The child must
  // die and its standard error must match the text given.
  EXPECT_DEATH((void)execute(entry_of(parsed), parsed, globals), "Lens is dispatched before ordinary command output");
}

// Adds an initially empty `bin_` to the repository fixture. Tests put a fake interpreter there and
// make it the whole PATH of the child.
class LensCommandTest : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    bin_ = dir() + "/bin";
    test::make_dir(bin_, 0755);
  }

  // qz with `args`, run by env with the variables `env` set first.
  test::ProcessResult qz_with(const std::vector<std::string>& env, const std::vector<std::string>& args,
                              const std::string& cwd) const {
    // The order matters to env: it takes leading NAME=value words as assignments and the first
    // other word as the program. With PATH and TMPDIR set, the list reads PATH=..., TMPDIR=...,
    // kQz, then `args`.
    std::vector<std::string> words = env;
    words.push_back(kQz);
    words.insert(words.end(), args.begin(), args.end());
    test::RunOptions options;
    options.working_directory = cwd;
    return test::run_program(kEnv, words, options);
  }

  std::string bin_;
};

TEST_F(LensCommandTest, GrammarRefusalsAreUsageErrors) {
  // 65536 is one past the largest port. The other rows give a negative, non-numeric or empty port,
  // a repeated option, a value on a plain flag, a stray word, and an option lens does not take.
  const std::vector<std::vector<std::string>> cases = {
      {"lens", "--port", "65536"},      {"lens", "--port", "-1"},           {"lens", "--port", "x"},
      {"lens", "--port", ""},           {"lens", "--no-open", "--no-open"}, {"lens", "--no-open=true"},
      {"lens", "--port", "1", "--port", "2"}, {"lens", "extra"},             {"lens", "--limit", "1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    const auto machine = run(args);
    EXPECT_EQ(machine.exit_status, 2);
    const json doc = envelope(machine);
    // A refused command line is reported under `cli`, not `lens`, and exits with 2. Failures after
    // parsing, as in the tests below, carry `lens` and exit with 1.
    EXPECT_EQ(doc["command"], "cli");
    EXPECT_EQ(doc["error"]["code"], "CLI_USAGE");
    std::vector<std::string> human_args = args;
    // The output mode is a global option, so it goes in front of the subcommand.
    human_args.insert(human_args.begin(), "--human");
    const auto human = run(human_args);
    EXPECT_EQ(human.exit_status, 2);
    EXPECT_EQ(human.out, "");
    EXPECT_TRUE(human.err.starts_with("error: ")) << human.err;
  }
}

TEST_F(LensCommandTest, OutsideARepositoryItFailsUnderLens) {
  test::make_dir(dir() + "/outside", 0755);
  const json error = failure_error(qz({"lens", "--no-open"}, std::nullopt, dir() + "/outside"), "lens");
  EXPECT_EQ(error["code"], "REPOSITORY_NOT_FOUND");

  const auto human = qz({"--human", "lens"}, std::nullopt, dir() + "/outside");
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  EXPECT_TRUE(human.err.starts_with("error [REPOSITORY_NOT_FOUND]: ")) << human.err;
}

TEST_F(LensCommandTest, ALaunchFailureIsReportedWithItsFixedTextsAndEmptyDetails) {
  // An interpreter is found, but the temporary directory does not exist.
  write_fake_interpreter(bin_ + "/python3.11", Probe::Pass, dir() + "/probes");
  const std::vector<std::string> env = {"PATH=" + bin_, "TMPDIR=" + dir() + "/no-such-tmp"};
  const auto machine = qz_with(env, {"lens", "--no-open"}, root_);
  EXPECT_EQ(machine.exit_status, 1);
  EXPECT_EQ(machine.err, "");
  // Comparing the raw text rather than parsed JSON also pins the key order, the empty `details`
  // object and the single closing newline.
  EXPECT_EQ(machine.out,
            "{\"command\":\"lens\",\"error\":{\"code\":\"LENS_RUNTIME_UNAVAILABLE\",\"details\":{},\"message\":"
            "\"QUORL Lens could not prepare its private local runtime.\"},\"ok\":false,\"schema_version\":1}\n");

  const auto human = qz_with(env, {"--human", "lens", "--no-open"}, root_);
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err, "error [LENS_RUNTIME_UNAVAILABLE]: QUORL Lens could not prepare its private local runtime.\n");
}

TEST_F(LensCommandTest, TheEntryHandsTheInterpreterTheDiscoveredRootAndTheOutputMode) {
  const std::string record = dir() + "/record";
  write_fake_interpreter(bin_ + "/python3.11", Probe::Pass, dir() + "/probes", record);
  test::make_dir(dir() + "/tmp", 0700);
  test::make_dir(root_ + "/sub", 0755);
  const std::vector<std::string> env = {"PATH=" + bin_, "TMPDIR=" + dir() + "/tmp"};
  // The opener this machine offers, found where the launcher looks.
  lens::SearchPlaces places;
  places.path_variable = bin_;
  const auto openers = lens::executable_candidates(lens::kOpenerNames, places);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> tail;  // after "--port"
  } cases[] = {
      {{"lens", "--no-open"}, {"0", "--no-open"}},
      {{"--human", "lens", "--port", "65535", "--no-open"}, {"65535", "--no-open", "--human"}},
      {{"lens", "--port", "9"}, {"9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Started one level below the root, so the `--repository root_` expected below can only come
    // from discovery, not from the working directory as it stands.
    const auto result = qz_with(env, c.args, root_ + "/sub");
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> args = recorded_arguments(record);
    // Guards the indexing below, which reads args[6] and forms begin() + 12; a shorter record
    // would make those undefined behaviour.
    ASSERT_GE(args.size(), 12u);
    EXPECT_EQ(args[0], bin_ + "/python3.11");
    // Words 7 to 11 are the same in every case. Word 12 is the port value, where the case's own
    // tail begins.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 7, args.begin() + 12),
              (std::vector<std::string>{"--repository", root_, "--quorl", fs::canonical(kQz).string(), "--port"}));
    std::vector<std::string> tail = c.tail;
    // An opener is passed only when the browser may be opened and this machine has one. The third
    // case then grows from {"9"} to {"9", "--open-command", first opener}; with none found it
    // stays {"9"}.
    if (std::find(tail.begin(), tail.end(), "--no-open") == tail.end() && !openers.empty()) {
      tail.push_back("--open-command");
      tail.push_back(openers.front());
    }
    EXPECT_EQ(std::vector<std::string>(args.begin() + 12, args.end()), tail);
    // The interpreter runs in `/`, although qz was started in `/sub`.
    EXPECT_EQ(read_file(record + ".cwd"), "/\n");
    // Word 6 is the runtime directory. Once the interpreter has replaced qz, no destructor of qz
    // can run to remove it, so the test does, and the final check needs it gone.
    fs::remove_all(args[6]);
  }
  // Empty only if each launch left nothing in TMPDIR besides the directory removed above.
  EXPECT_EQ(test::names_in(dir() + "/tmp"), std::vector<std::string>{});
}

TEST_F(LensCommandTest, NoInterpreterAnywhereIsPythonUnavailable) {
  // PATH names an empty directory, and each fallback directory is hidden
  // under an empty file system in a mount namespace of the test's own, so
  // that no interpreter can be found whatever this machine has installed.
  test::make_dir(dir() + "/empty", 0755);
  const std::string root = root_;
  const std::string empty = dir() + "/empty";
  const auto answer = test::in_mount_namespace([&]() -> std::string {
    for (std::string_view fallback : lens::kFallbackDirectories) {
      // Mounting needs an existing directory, and a fallback that is absent has nothing to hide.
      if (fs::is_directory(std::string(fallback))) test::mount_tmpfs(std::string(fallback));
    }
    // Confirms the hiding worked before anything is launched. If it did not, this message fails
    // the comparison below and names the cause.
    for (std::string_view fallback : lens::kFallbackDirectories)
      for (std::string_view name : lens::kPythonNames)
        if (fs::exists(fs::path(fallback) / name)) return "an interpreter is still visible";
    ::setenv("PATH", empty.c_str(), 1);
    test::RunOptions options;
    options.working_directory = root;
    // Run directly rather than through `qz_with`, because kEnv itself disappears if a mount covers
    // /usr/bin. The PATH set above is inherited instead.
    const auto machine = test::run_program(kQz, {"lens", "--no-open"}, options);
    const auto human = test::run_program(kQz, {"--human", "lens", "--no-open"}, options);
    // The callback returns one string, so both runs are joined: status, output and errors of the
    // machine run, then of the human one. Stray text on either stream breaks the match.
    return std::to_string(machine.exit_status) + "\n" + machine.out + machine.err + std::to_string(human.exit_status) +
           "\n" + human.out + human.err;
  });
  // No value means the namespace could not be set up, which says nothing about qz, so the test is
  // skipped rather than failed.
  if (!answer) GTEST_SKIP() << "no mount namespace on this system";
  EXPECT_EQ(*answer,
            "1\n"
            "{\"command\":\"lens\",\"error\":{\"code\":\"LENS_PYTHON_UNAVAILABLE\",\"details\":{},\"message\":"
            "\"QUORL Lens requires a Python 3.11 or newer interpreter on PATH.\"},\"ok\":false,\"schema_version\":1}\n"
            "1\n"
            "error [LENS_PYTHON_UNAVAILABLE]: QUORL Lens requires a Python 3.11 or newer interpreter on PATH.\n");
}

}  // namespace lens_command_test
}  // namespace
}  // namespace quorl::cli::command_test
