// Workspace operations beside what a user would run with git and coreutils,
// each command as the user would run it (one process a run). Each section is
// a function of its own, run in turn by main.
//
// Retention: twenty retained Workspaces of a 1,000-file tree, each with one
// file changed, listed whole with their source inspected and their size
// measured by one command,
//
//   qz workspace retention --inspect-source --measure-size --limit 20
//
// beside the same facts asked of twenty git work trees holding the same
// files, one `git status --porcelain` and one `du -s` per work tree, in one
// shell. Every command is run once untimed (page cache warm) and then five
// times, the two taking turns run by run; the median of the five is shown
// with the ratio between them.
//
// Usage: workspace_ops_bench   (work files go under $TMPDIR or /tmp;
// QUORL_BENCH_QZ names another qz to measure)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell.hpp"
#include "source_tree.hpp"

namespace {

using quorl::bench::fresh_copy;
using quorl::bench::generate_tree;
using quorl::bench::json_string;
using quorl::bench::median;
using quorl::bench::quote;
using quorl::bench::run;
using quorl::bench::shell_failure;
using quorl::bench::Shape;
using quorl::bench::timed;

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;

fs::path work_directory(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  return pattern;
}

// The medians of `commands` run in turns, after one untimed run each.
std::vector<double> take_turns(const std::vector<std::string>& commands) {
  std::vector<std::vector<double>> seconds(commands.size());
  for (int n = 0; n <= kRepetitions; ++n) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const double s = timed(commands[c]);
      if (n > 0) seconds[c].push_back(s);
    }
  }
  std::vector<double> medians;
  for (auto& runs : seconds) medians.push_back(median(std::move(runs)));
  return medians;
}

void line(const std::string& what, double seconds) { std::printf("  %-52s %10.1f ms\n", what.c_str(), seconds * 1e3); }

// ---- retention ----

void bench_retention(const std::string& qz) {
  constexpr int kWorkspaces = 20;
  const fs::path work = work_directory("workspace-retention-bench");
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, Shape{2, 500, 7'000});

  const fs::path root = fresh_copy(work, source, "quorl");
  const std::string in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  const std::string actor =
      json_string(run(in_root + " actor register --type agent --name bench --idempotency-key actor"), "actor_id");
  const std::string base = json_string(run(in_root + " checkpoint create --idempotency-key base"), "checkpoint_id");
  for (int i = 0; i < kWorkspaces; ++i) {
    const std::string key = "bench-" + std::to_string(i);
    const std::string change = json_string(
        run(in_root + " change create --actor " + actor + " --intent bench --idempotency-key " + key + "-change"),
        "change_id");
    const std::string run_id = json_string(run(in_root + " run start --change " + change + " --actor " + actor +
                                               " --base-checkpoint " + base + " --idempotency-key " + key + "-run"),
                                           "run_id");
    const std::string workspace = json_string(
        run(in_root + " workspace create --run " + run_id + " --idempotency-key " + key + "-workspace"),
        "workspace_id");
    run("echo changed >> " + quote((root / ".quorl" / "workspaces" / workspace / "root" / "pkg0" / "mod0" /
                                   "file0.txt").string()) +
        "");
  }

  // The same files in twenty git work trees, one file changed in each.
  const fs::path git_main = fresh_copy(work, source, "git");
  const std::string git = "git -c gc.auto=0 -c maintenance.auto=false";
  run(git + " -C " + quote(git_main.string()) + " init -q && " + git + " -C " + quote(git_main.string()) +
      " add -A && GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b " + git +
      " -C " + quote(git_main.string()) + " commit -q -m x");
  std::string git_facts;
  for (int i = 0; i < kWorkspaces; ++i) {
    const fs::path tree = work / ("git-tree-" + std::to_string(i));
    run(git + " -C " + quote(git_main.string()) + " worktree add -q " + quote(tree.string()));
    run("echo changed >> " + quote((tree / "pkg0" / "mod0" / "file0.txt").string()) + "");
    git_facts += git + " -C " + quote(tree.string()) + " status --porcelain >/dev/null && du -s " +
                 quote(tree.string()) + " >/dev/null && ";
  }
  git_facts += "true";
  run("sync");

  const std::string retention =
      in_root + " workspace retention --inspect-source --measure-size --limit " + std::to_string(kWorkspaces);
  const std::string listed = run(retention);
  if (listed.find("\"source_state\":\"dirty\"") == std::string::npos) shell_failure("nothing dirty: " + listed);

  std::printf("\nretention of %d Workspaces, 1,000 files each (medians of %d warm runs, turns taken)\n",
              kWorkspaces, kRepetitions);
  const std::vector<double> seconds = take_turns({retention + " >/dev/null", git_facts});
  line("qz workspace retention --inspect-source --measure-size", seconds[0]);
  line("git status --porcelain + du -s, per work tree", seconds[1]);
  std::printf("  %-52s %10.2f x\n", "ratio", seconds[0] / seconds[1]);
  std::fflush(stdout);
  fs::remove_all(work);
}

}  // namespace

int main() {
  // The program measured: the one built beside this benchmark, unless
  // QUORL_BENCH_QZ names another (an older build, to compare).
  const char* other = std::getenv("QUORL_BENCH_QZ");
  const std::string qz = other != nullptr ? other : QUORL_QZ_PATH;
  bench_retention(qz);
  return 0;
}
