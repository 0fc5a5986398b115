// The program with and without its memo of the files one command has read
// (QUORL_TEST_IGNORE_COMMAND_FILES=1): one Change's road through a
// Workspace, the root synced to it and the Workspace removed, answers the
// same, step by step, and leaves the same root. Two repositories walk the
// road, one with the switch; identities and times differ between them by
// construction, so the documents are compared with those masked, and the
// content-addressed Trees (the root's, in the sync's status) are not (bare
// digests are, which the keyed records and Events decide).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace command_files_test {

// Identities of records and Events (never of Trees or Blobs, which only
// content decides), Workspace IDs, the paths that carry them, and times.
std::string masked(std::string text) {
  static const std::regex ids(
      R"re((actor|change|run|event|checkpoint|selection-decision|local-operation|working-copy-operation):v1:b3:[0-9a-f]{64})re");
  static const std::regex workspaces(R"re(workspace:v1:[0-9a-f]{32})re");
  static const std::regex encoded(R"re("bytes_base64":"[^"]*")re");
  static const std::regex times(R"re("(nanoseconds|seconds)":[0-9]+)re");
  static const std::regex digests(R"re("([a-z_]+)":"[0-9a-f]{64}")re");
  text = std::regex_replace(text, digests, "\"$1\":D");
  text = std::regex_replace(text, ids, "$1:ID");
  text = std::regex_replace(text, workspaces, "workspace:ID");
  text = std::regex_replace(text, encoded, "\"bytes_base64\":B");
  return std::regex_replace(text, times, "\"$1\":T");
}

class CommandFilesRoad : public CommandTest {
 protected:
  // The road in a new repository at `root`: each step's exit status and
  // masked output, then the root's files.
  std::vector<std::string> road(const std::string& root) const {
    init_repository(root, "repo");
    write_file(root + "/main.c", "int main() {}\n");
    test::make_dir(root + "/src");
    for (int i = 0; i < 20; ++i) write_file(root + "/src/f" + std::to_string(i) + ".c", "int f" + std::to_string(i) + ";\n");
    // Enough files that the sync's staging of `big` outlasts a timestamp
    // tick, so the files it wrote first are known to its later comparisons
    // from the writing, and the last ones are read.
    test::make_dir(root + "/big");
    for (int i = 0; i < 400; ++i)
      write_file(root + "/big/b" + std::to_string(i), std::string(2000 + i, static_cast<char>('a' + i % 26)));
    std::vector<std::string> steps;
    const auto step = [&](const std::vector<std::string>& args) {
      const test::ProcessResult r = qz(args, std::nullopt, root);
      steps.push_back(masked(joined(args)) + " -> " + std::to_string(r.exit_status) + " " + masked(r.out) +
                      masked(r.err));
      return r.exit_status == 0 ? envelope(r)["data"] : json();
    };
    const std::string actor =
        step({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"})["actor_id"];
    const std::string base = step({"checkpoint", "create", "--idempotency-key", "base"})["checkpoint_id"];
    step({"working-copy", "attach", "--actor", actor, "--checkpoint", base, "--idempotency-key", "attach"});
    const std::string change =
        step({"change", "create", "--actor", actor, "--intent", "road", "--idempotency-key", "c"})["change_id"];
    const std::string run = step({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
                                  "--idempotency-key", "r"})["run_id"];
    const std::string workspace = step({"workspace", "create", "--run", run, "--idempotency-key", "w"})["workspace_id"];
    const std::string workspace_root = root + "/.quorl/workspaces/" + workspace + "/root";
    write_file(workspace_root + "/src/f3.c", "int f3 = 3;\n");
    write_file(workspace_root + "/src/new.c", "int fresh;\n");
    write_file(workspace_root + "/big/b7", "changed\n");
    const std::string result =
        step({"checkpoint", "create", "--workspace", workspace, "--idempotency-key", "k"})["checkpoint_id"];
    step({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", "d"});
    const std::string main_event = step({"change", "accept", change, "--candidate", run, "--actor", actor,
                                         "--evaluated-not-recorded", "--criteria-not-recorded",
                                         "--evidence-not-recorded", "--rationales-not-recorded",
                                         "--idempotency-key", "acc"})["operation_id"];
    step({"working-copy", "sync", "--actor", actor, "--expected-main-event", main_event, "--idempotency-key", "s"});
    step({"working-copy", "status"});
    step({"workspace", "remove", workspace, "--idempotency-key", "x"});
    step({"workspace", "remove", workspace, "--idempotency-key", "x"});
    steps.push_back(test::root_state(root));
    return steps;
  }
};

TEST_F(CommandFilesRoad, SyncAndRemovalAnswerTheSameWithoutTheMemo) {
  // One path for both, since documents show it.
  const std::vector<std::string> with = road(dir() + "/repo");
  std::filesystem::remove_all(dir() + "/repo");
  ::setenv("QUORL_TEST_IGNORE_COMMAND_FILES", "1", 1);
  const std::vector<std::string> without = road(dir() + "/repo");
  ::unsetenv("QUORL_TEST_IGNORE_COMMAND_FILES");
  ASSERT_EQ(with.size(), without.size());
  for (std::size_t i = 0; i < with.size(); ++i) {
    const auto apart = std::mismatch(with[i].begin(), with[i].end(), without[i].begin(), without[i].end());
    EXPECT_EQ(with[i], without[i]) << "apart from " << with[i].substr(
        static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, apart.first - with[i].begin() - 80)), 200);
  }
  EXPECT_NE(with.back().find("int f3 = 3;"), std::string::npos) << with.back();
}

}  // namespace command_files_test
}  // namespace
}  // namespace quorl::cli::command_test
