// The README's "First steps" are run as written, against the program built
// here, so the page a newcomer reads first cannot drift from the program.
//
// The block is taken from the README itself and run by bash with -e, -u and
// pipefail, one command after another, in a home directory of its own. The
// one command that does not end by itself, `qz lens`, which serves until it
// is interrupted, is run without opening a browser until it has printed its
// start-up document, then interrupted.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace {
namespace readme_test {

namespace fs = std::filesystem;
using quorl::test::read_file;

// The first ```sh block after the heading `section`, without its fences.
std::string shell_block(std::string_view page, std::string_view section) {
  const std::size_t heading = page.find("\n" + std::string(section) + "\n");
  if (heading == std::string_view::npos) return {};
  const std::size_t open = page.find("\n```sh\n", heading);
  if (open == std::string_view::npos) return {};
  const std::size_t body = open + 7;
  const std::size_t close = page.find("\n```\n", body - 1);
  if (close == std::string_view::npos) return {};
  return std::string(page.substr(body, close + 1 - body));
}

// What the road a person takes must show: each step of one Change, from a
// new repository to the root holding `main`.
const std::vector<std::string_view> kRoad = {
    "qz init",
    "qz actor register",
    "qz checkpoint create --idempotency-key",
    "qz working-copy attach",
    "qz change create",
    "qz run start",
    "qz workspace create",
    "qz workspace show",
    "--track",
    "qz checkpoint create --workspace",
    "qz run complete",
    "--candidate",
    "qz change accept",
    "qz working-copy sync",
    "qz workspace remove",
    "qz log",
    "qz explain main.rs",
    "qz lens",
};

// Run before the block: the program built here stands for `qz`, and `qz lens`
// is stopped once it serves.
constexpr std::string_view kPrelude = R"(set -euo pipefail
qz() {
  if [ "${1-}" = lens ]; then
    shift
    command qz lens --no-open "$@" > "$HOME/lens.out" &
    local pid=$!
    local tries=0
    until grep -q '"ok":true' "$HOME/lens.out" 2>/dev/null; do
      tries=$((tries + 1))
      if [ "$tries" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || true
    grep -q '"ok":true' "$HOME/lens.out"
    return
  fi
  command qz "$@"
}
set -x
)";

TEST(ReadmeFirstSteps, TheBlockShowsEveryStepOfTheRoad) {
  const std::string block = shell_block(read_file(fs::path(QUORL_SOURCE_DIR) / "README.md"), "## First steps");
  ASSERT_FALSE(block.empty()) << "README.md has no ```sh block under \"## First steps\"";
  for (std::string_view step : kRoad) EXPECT_NE(block.find(step), std::string::npos) << step;
}

TEST(ReadmeFirstSteps, EveryCommandOfTheBlockSucceedsAndTheRootEndsOnMain) {
  const std::string block = shell_block(read_file(fs::path(QUORL_SOURCE_DIR) / "README.md"), "## First steps");
  ASSERT_FALSE(block.empty());
  quorl::test::TempDir home("quorl-readme");
  const fs::path script = fs::path(home.path()) / "first-steps.sh";
  quorl::test::write_file(script, std::string(kPrelude) + block);

  const fs::path qz_dir = fs::path(QUORL_QZ_PATH).parent_path();
  const std::string path = qz_dir.string() + ":/usr/local/bin:/usr/bin:/bin";
  quorl::test::RunOptions options;
  options.working_directory = home.path();
  const auto run = quorl::test::run_program(
      "/usr/bin/env", {"-i", "HOME=" + home.path(), "PATH=" + path, "LANG=C.UTF-8", "bash", script.string()},
      options);
  ASSERT_EQ(run.exit_status, 0) << "the last command bash traced is the one that failed:\n" << run.err;

  // The root holds what was accepted, and says so.
  const fs::path root = fs::path(home.path()) / "hello";
  EXPECT_EQ(read_file(root / "main.rs"), "fn main() { println!(\"hello\"); }\n");
  EXPECT_EQ(read_file(root / "README.md"), "# hello\n");
  EXPECT_NE(run.out.find("source=clean | canonical=current | recovery=none"), std::string::npos) << run.out;
  // The Workspace is gone, and the inspector answered.
  EXPECT_TRUE(fs::is_empty(root / ".quorl" / "workspaces")) << run.out;
  EXPECT_NE(read_file(fs::path(home.path()) / "lens.out").find("\"read_only\":true"), std::string::npos);
}

}  // namespace readme_test
}  // namespace
