// A retained Workspace beside git and cp, each command as the user would run
// it (one process a run), on identical trees:
//
//   qz workspace status ID                      vs   git status
//   qz workspace status ID --entries changed        (1% of the files changed)
//   qz workspace create --run R                 vs   cp -a of the tree,
//                                                    git worktree add
//   qz checkpoint create --workspace ID         vs   git add -A && git commit
//                                                    (a fresh 1% change each)
//
// and under them the floor: every byte of the tree read once, by `cat` on
// one thread and by eight `cat`s side by side. Each figure is printed with
// its ratio to the comparison and the target that ratio is held to.
//
// The repository holds a Run whose base Checkpoint is the tree; its
// Workspace is created from it and 1% of its files are changed; git holds
// the same tree as one commit in a work tree with the same files changed.
// Every command is run once untimed (page cache warm, first-run costs paid)
// and then five times, the contenders of one comparison taking turns run by
// run, so that a busy machine weighs on each alike; the median of the five
// is shown. Whatever a run needs first (a fresh change for a capture, a new
// Run for a creation, the previous copy removed) is done before its clock
// starts, followed by `sync` so that no run pays for the previous one's
// writes.
//
// The trees are generated: 10,000 files of about 100 MB, and 100,000 files
// of about 400 MB, ten top-level directories each, the changed files spread
// over all ten.
//
// Usage: workspace_bench [--small | --large] [--create]   (only the
// 10,000-file or only the 100,000-file tree; with --create only the creation
// comparison; work files go under $TMPDIR or /tmp; QUORL_BENCH_QZ names
// another qz to measure; QUORL_BENCH_QZ_B names a second qz whose statuses
// and creations take turns with the first's in the same repository, for an
// A/B of two builds)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "shell.hpp"
#include "source_tree.hpp"
#include "turns.hpp"

namespace {

using quorl::bench::change_one_percent;
using quorl::bench::fresh_copy;
using quorl::bench::generate_tree;
using quorl::bench::json_string;
using quorl::bench::median;
using quorl::bench::quote;
using quorl::bench::run;
using quorl::bench::shell_failure;
using quorl::bench::Shape;
using quorl::bench::timed;
using quorl::bench::Contender;
using quorl::bench::take_turns;

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;

// The value of the first unsigned member `key` in a compact JSON document.
std::uint64_t json_count(const std::string& json, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const auto at = json.find(needle);
  if (at == std::string::npos) shell_failure("no `" + key + "` in " + json);
  return std::strtoull(json.c_str() + at + needle.size(), nullptr, 10);
}

// Every regular file below `root` read once: by one `cat`, or by eight side
// by side.
double read_floor(const fs::path& root, int processes) {
  const std::string command = "cd " + quote(root.string()) + " && find . -type f -print0 | xargs -0 -P " +
                              std::to_string(processes) + " -n 256 cat >/dev/null";
  std::vector<Contender> floor{{"floor", {}, [&](int) { return command; }}};
  take_turns(floor, kRepetitions);
  return floor[0].seconds;
}

// A repository at `root` (which holds the tree) with an Actor and the tree
// captured as the Checkpoint every Run starts from.
struct QuorlRepository {
  fs::path root;
  std::string in_root;  // the command prefix that runs qz there
  fs::path control;
  std::string actor;
  std::string base;
  int runs = 0;

  QuorlRepository(const fs::path& root, const std::string& qz)
      : root(root), in_root("cd " + quote(root.string()) + " && " + quote(qz)), control(root / ".quorl") {
    run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
    actor = json_string(run(in_root + " actor register --type agent --name bench --idempotency-key bench-actor"),
                        "actor_id");
    base = json_string(run(in_root + " checkpoint create --idempotency-key bench-base"), "checkpoint_id");
  }

  // A new Change and a Run of it on the base Checkpoint.
  std::string start_run() {
    const std::string key = "bench-" + std::to_string(runs++);
    const std::string change = json_string(
        run(in_root + " change create --actor " + actor + " --intent bench --idempotency-key " + key + "-change"),
        "change_id");
    return json_string(run(in_root + " run start --change " + change + " --actor " + actor + " --base-checkpoint " +
                           base + " --idempotency-key " + key + "-run"),
                       "run_id");
  }

  std::string create_workspace(const std::string& run_id, const std::string& key) const {
    return in_root + " workspace create --run " + run_id + " --idempotency-key " + key;
  }

  // The same creation by another qz.
  std::string create_workspace_by(const std::string& qz, const std::string& run_id, const std::string& key) const {
    return "cd " + quote(root.string()) + " && " + quote(qz) + " workspace create --run " + run_id +
           " --idempotency-key " + key;
  }

  fs::path workspace_root(const std::string& workspace) const { return control / "workspaces" / workspace / "root"; }
};

// A git work tree at `root` (which holds the tree) with the tree committed,
// no background maintenance running beside the timed runs.
struct GitRepository {
  std::string git;

  explicit GitRepository(const fs::path& root)
      : git("git -C " + quote(root.string()) + " -c gc.auto=0 -c maintenance.auto=false") {
    run(git + " init -q && " + commit());
  }

  std::string commit() const {
    return git + " add -A && GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b " +
           git + " commit -q -m x";
  }
};

void line(const std::string& what, double seconds) { std::printf("  %-48s %10.1f ms\n", what.c_str(), seconds * 1e3); }

void ratio(const std::string& what, double value) { std::printf("  %-48s %10.2f x\n", what.c_str(), value); }

void ratio(const std::string& what, double value, double target) {
  std::printf("  %-48s %10.2f x  (target <= %.1f x%s)\n", what.c_str(), value, target,
              value <= target ? "" : ", over");
}

// Each creation makes a whole tree beside the others: a Workspace of a new
// Run, a copy, a git work tree. The copies and work trees of earlier runs
// are removed before the next; the Workspaces stay, since a Workspace is
// removed by a command of its own.
void bench_creations(const fs::path& work, const fs::path& source, QuorlRepository& quorl, const GitRepository& git) {
  std::string next_run;
  const auto copy_of = [&](int n) { return work / ("copy-" + std::to_string(n)); };
  const auto worktree_of = [&](int n) { return work / ("worktree-" + std::to_string(n)); };
  std::vector<Contender> creations{
      {"qz workspace create", [&](int) { next_run = quorl.start_run(); },
       [&](int n) { return quorl.create_workspace(next_run, "bench-create-" + std::to_string(n)) + " >/dev/null"; }},
      {"cp -a", [&](int n) { if (n > 0) fs::remove_all(copy_of(n - 1)); },
       [&](int n) { return "cp -a " + quote(source.string()) + " " + quote(copy_of(n).string()); }},
      {"git worktree add",
       [&](int n) {
         if (n == 0) return;
         fs::remove_all(worktree_of(n - 1));
         run(git.git + " worktree prune");
       },
       [&](int n) { return git.git + " worktree add -q --detach " + quote(worktree_of(n).string()); }},
  };
  const char* other = std::getenv("QUORL_BENCH_QZ_B");
  std::string other_run;
  if (other != nullptr)
    creations.push_back({"qz workspace create (QUORL_BENCH_QZ_B)", [&](int) { other_run = quorl.start_run(); },
                         [&, qz = std::string(other)](int n) {
                           return quorl.create_workspace_by(qz, other_run, "bench-create-b-" + std::to_string(n)) +
                                  " >/dev/null";
                         }});
  take_turns(creations, kRepetitions);
  std::printf("\n  create, the whole tree\n");
  for (const Contender& c : creations) line(c.name, c.seconds);
  ratio("create: quorl / cp -a", creations[0].seconds / creations[1].seconds, 1.5);
  ratio("create: quorl / git worktree add", creations[0].seconds / creations[2].seconds, 1.5);
  if (other != nullptr) {
    ratio("create: B / cp -a", creations[3].seconds / creations[1].seconds);
    ratio("create: B / git worktree add", creations[3].seconds / creations[2].seconds);
    ratio("create: B / quorl", creations[3].seconds / creations[0].seconds);
  }
  std::fflush(stdout);
}

void bench_generated(const Shape& shape, const std::string& label, const std::string& qz, bool create_only) {
  const fs::path work = quorl::bench::work_directory("quorl-workspace-bench");
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, shape);

  QuorlRepository quorl(fresh_copy(work, source, "quorl"), qz);
  const std::string workspace =
      json_string(run(quorl.create_workspace(quorl.start_run(), "bench-workspace")), "workspace_id");
  const fs::path workspace_root = quorl.workspace_root(workspace);
  const fs::path git_root = fresh_copy(work, source, "git");
  GitRepository git(git_root);
  change_one_percent(workspace_root);
  change_one_percent(git_root);
  run("sync");

  std::printf("\n%s (medians of %d warm runs, turns taken)\n", label.c_str(), kRepetitions);
  if (create_only) {
    bench_creations(work, source, quorl, git);
    fs::remove_all(work);
    return;
  }
  const double floor = read_floor(source, 1);
  const double floor_parallel = read_floor(source, 8);
  line("floor: every file read by one cat", floor);
  line("floor: every file read by eight cats", floor_parallel);
  std::fflush(stdout);

  const std::string status = quorl.in_root + " workspace status " + workspace;
  const std::string page = status + " --entries changed";
  const std::string summary = run(status);
  if (summary.find("\"capture_state\":\"dirty\"") == std::string::npos) shell_failure("not dirty: " + summary);
  const std::string entries = run(page);
  if (entries.find("\"entries\":[{") == std::string::npos) shell_failure("no page of entries: " + entries);
  std::vector<Contender> statuses{
      {"qz workspace status", {}, [&](int) { return status + " >/dev/null"; }},
      {"qz workspace status --entries changed", {}, [&](int) { return page + " >/dev/null"; }},
      {"git status", {}, [&](int) { return git.git + " status >/dev/null"; }},
  };
  // The same status by a second qz, in the same repository and turns.
  const char* other = std::getenv("QUORL_BENCH_QZ_B");
  if (other != nullptr)
    statuses.push_back({"qz workspace status (QUORL_BENCH_QZ_B)", {}, [&, qz = std::string(other)](int) {
                          return "cd " + quote(quorl.root.string()) + " && " + quote(qz) + " workspace status " +
                                 workspace + " >/dev/null";
                        }});
  take_turns(statuses, kRepetitions);
  std::printf("\n  status, 1%% of the files changed (%llu changed paths)\n",
              static_cast<unsigned long long>(json_count(summary, "changed")));
  for (const Contender& c : statuses) line(c.name, c.seconds);
  ratio("status: quorl / git", statuses[0].seconds / statuses[2].seconds, 3);
  ratio("status page: quorl / git", statuses[1].seconds / statuses[2].seconds, 3);
  ratio("status: quorl / floor (eight cats)", statuses[0].seconds / floor_parallel);
  if (other != nullptr) {
    ratio("status: B / git", statuses[3].seconds / statuses[2].seconds);
    ratio("status: B / quorl", statuses[3].seconds / statuses[0].seconds);
  }
  std::fflush(stdout);

  bench_creations(work, source, quorl, git);

  // Every capture records a change: 1% of the files is changed afresh
  // before each run, on both sides.
  std::vector<Contender> captures{
      {"qz checkpoint create --workspace", [&](int) { change_one_percent(workspace_root); },
       [&](int n) {
         return quorl.in_root + " checkpoint create --workspace " + workspace + " --idempotency-key bench-capture-" +
                std::to_string(n) + " >/dev/null";
       }},
      {"git add -A && git commit", [&](int) { change_one_percent(git_root); }, [&](int) { return git.commit(); }},
  };
  take_turns(captures, kRepetitions);
  std::printf("\n  capture, 1%% of the files changed afresh each run\n");
  for (const Contender& c : captures) line(c.name, c.seconds);
  ratio("capture: quorl / git", captures[0].seconds / captures[1].seconds, 2);
  ratio("capture: quorl / floor (eight cats)", captures[0].seconds / floor_parallel);
  std::fflush(stdout);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = quorl::bench::measured_program();
  std::string only;
  bool create_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--create") {
      create_only = true;
    } else if ((arg == "--small" || arg == "--large") && only.empty()) {
      only = arg;
    } else {
      shell_failure("usage: workspace_bench [--small | --large] [--create]");
    }
  }
  if (only != "--large") bench_generated(Shape{}, "generated tree (10,000 files, ~100 MB)", qz, create_only);
  if (only != "--small") bench_generated(Shape{4, 500, 7'000}, "generated tree (100,000 files, ~400 MB)", qz, create_only);
  return 0;
}
