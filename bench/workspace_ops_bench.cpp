// Keyed operations on a retained Workspace beside what a user would run with
// git and coreutils, each command as the user would run it (one process a
// run), on identical generated trees of 10,000 files (and 100,000 with
// --large):
//
//   restore of one file:
//     qz workspace restore ID --path P --checkpoint BASE   vs   git checkout HEAD -- P
//   restore of a directory of 1,000 files (every tenth edited):
//     qz workspace restore ID --path D --checkpoint BASE   vs   git checkout HEAD -- D
//   status right after each restore (untimed):
//     qz workspace status ID   (and with its stat cache ignored,
//                              QUORL_TEST_IGNORE_STAT_CACHE=1)   vs   git status
//   removal of a whole Workspace:
//     qz workspace remove ID --force                       vs   rm -rf of a cp -a copy
//   retention of twenty Workspaces of 1,000 files, one file changed in each:
//     qz workspace retention --inspect-source --measure-size
//                                  vs   git status --porcelain + du -s per work tree
//
// Before each restore, untimed, the path is edited on both sides, so every
// run has something to put back; before each removal a fresh Workspace (of a
// new Run) and a fresh copy are made. The removal carries its container
// through `tmp`, re-inspects every entry before it goes and syncs every
// emptied directory, which `rm -rf` does not do. Every command is run once
// untimed and then five times, the contenders of one comparison taking turns
// after a `sync`; the median of the five is shown with the ratio.
//
// Usage: workspace_ops_bench [--small | --large]   (work files go under
// $TMPDIR or /tmp; QUORL_BENCH_QZ names another qz to measure)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "shell.hpp"
#include "source_tree.hpp"
#include "turns.hpp"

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
using quorl::bench::Contender;
using quorl::bench::take_turns;

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;

void line(const std::string& what, double seconds) { std::printf("  %-52s %10.1f ms\n", what.c_str(), seconds * 1e3); }

void ratio(const std::string& what, double value) { std::printf("  %-52s %10.2f x\n", what.c_str(), value); }

// Appends a line to `path`, or to every tenth regular file below it.
void edit(const fs::path& path, int n) {
  const auto append = [n](const fs::path& file) {
    std::ofstream(file, std::ios::app) << "edited before run " << n << "\n";
  };
  if (!fs::is_directory(path)) return append(path);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size(); i += 10) append(files[i]);
}

// ---- restore ---------------------------------------------------------------

// A generated tree and its label, with one file and a 1,000-file directory
// of it.
struct Tree {
  Shape shape;
  const char* label;
  std::string file;
  std::string directory;
};

// A repository at `root` holding `source` as its base Checkpoint, with an
// Actor to start Runs.
struct Repository {
  std::string in_root;
  std::string actor;
  std::string base;
};

Repository repository_of(const std::string& qz, const fs::path& root) {
  Repository repo;
  repo.in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  repo.actor = json_string(
      run(repo.in_root + " actor register --type agent --name bench --idempotency-key bench-actor"), "actor_id");
  repo.base = json_string(run(repo.in_root + " checkpoint create --idempotency-key bench-base"), "checkpoint_id");
  return repo;
}

// The Workspace of a new Run on the base Checkpoint, keyed by `key`.
std::string new_workspace(const Repository& repo, const std::string& key) {
  const std::string change = json_string(run(repo.in_root + " change create --actor " + repo.actor +
                                             " --intent bench --idempotency-key " + key + "-change"),
                                         "change_id");
  const std::string run_id = json_string(run(repo.in_root + " run start --change " + change + " --actor " +
                                             repo.actor + " --base-checkpoint " + repo.base +
                                             " --idempotency-key " + key + "-run"),
                                         "run_id");
  return json_string(run(repo.in_root + " workspace create --run " + run_id + " --idempotency-key " + key + "-ws"),
                     "workspace_id");
}

const std::string kGit = "git -c gc.auto=0 -c maintenance.auto=false";

// `root` made a git repository with its files as one commit.
void commit_with_git(const fs::path& root) {
  const std::string git = kGit + " -C " + quote(root.string());
  run(git + " init -q && " + git + " add -A && GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b " +
      "GIT_COMMITTER_EMAIL=b@b " + git + " commit -q -m x");
}

void bench_restore(const std::string& qz, const Tree& tree) {
  const fs::path work = quorl::bench::work_directory("quorl-workspace-ops-bench");
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, tree.shape);

  const fs::path quorl_root = fresh_copy(work, source, "quorl");
  const Repository repo = repository_of(qz, quorl_root);
  const std::string& in_root = repo.in_root;
  const std::string& base = repo.base;
  const std::string workspace = new_workspace(repo, "bench");
  const fs::path workspace_root = quorl_root / ".quorl" / "workspaces" / workspace / "root";

  const fs::path git_root = fresh_copy(work, source, "git");
  commit_with_git(git_root);
  const std::string git = kGit + " -C " + quote(git_root.string());
  run("sync");

  std::printf("\nrestore, %s (medians of %d warm runs, turns taken)\n", tree.label, kRepetitions);
  struct Case {
    const char* label;
    std::string path;
  };
  const Case cases[] = {{"one file", tree.file}, {"a directory of 1,000 files", tree.directory}};
  int keys = 0;
  for (const Case& c : cases) {
    std::vector<Contender> restores{
        {"qz workspace restore", [&](int n) { edit(workspace_root / c.path, n); },
         [&](int) {
           return in_root + " workspace restore " + workspace + " --path " + quote(c.path) + " --checkpoint " + base +
                  " --idempotency-key bench-restore-" + std::to_string(keys++) + " >/dev/null";
         }},
        {"git checkout HEAD -- path", [&](int n) { edit(git_root / c.path, n); },
         [&](int) { return git + " checkout HEAD -- " + quote(c.path); }},
    };
    take_turns(restores, kRepetitions);
    std::printf("\n  %s\n", c.label);
    for (const Contender& r : restores) line(r.name, r.seconds);
    ratio(std::string("restore ") + c.label + ": quorl / git", restores[0].seconds / restores[1].seconds);
    std::fflush(stdout);

    // The status each tool answers once the path is put back, the restore
    // itself untimed; quorl's also with its stat cache ignored by both.
    const auto restore_then = [&](const std::string& environment) {
      return [&, environment](int n) {
        edit(workspace_root / c.path, n);
        run("cd " + quote(quorl_root.string()) + " && " + environment + quote(qz) + " workspace restore " +
            workspace + " --path " + quote(c.path) + " --checkpoint " + base + " --idempotency-key bench-restore-" +
            std::to_string(keys++) + " >/dev/null");
      };
    };
    const std::string ignored = "QUORL_TEST_IGNORE_STAT_CACHE=1 ";
    std::vector<Contender> statuses{
        {"qz workspace status after the restore", restore_then(""),
         [&](int) { return in_root + " workspace status " + workspace + " >/dev/null"; }},
        {"  the same, stat cache ignored", restore_then(ignored),
         [&](int) {
           return "cd " + quote(quorl_root.string()) + " && " + ignored + quote(qz) + " workspace status " +
                  workspace + " >/dev/null";
         }},
        {"git status after the checkout",
         [&](int n) {
           edit(git_root / c.path, n);
           run(git + " checkout HEAD -- " + quote(c.path));
         },
         [&](int) { return git + " status >/dev/null"; }},
    };
    take_turns(statuses, kRepetitions);
    for (const Contender& r : statuses) line(r.name, r.seconds);
    ratio("status after: quorl / quorl without the cache", statuses[0].seconds / statuses[1].seconds);
    ratio("status after: quorl / git", statuses[0].seconds / statuses[2].seconds);
    std::fflush(stdout);
  }
  fs::remove_all(work);
}

// ---- removal ---------------------------------------------------------------

void bench_removal(const std::string& qz, const Tree& tree) {
  const fs::path work = quorl::bench::work_directory("quorl-workspace-ops-bench");
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, tree.shape);
  const Repository repo = repository_of(qz, fresh_copy(work, source, "quorl"));

  std::string workspace;
  const fs::path copy = work / "copy";
  std::vector<Contender> removals{
      {"qz workspace remove --force",
       [&](int n) { workspace = new_workspace(repo, "bench-" + std::to_string(n)); },
       [&](int n) {
         return repo.in_root + " workspace remove " + workspace + " --force --idempotency-key bench-remove-" +
                std::to_string(n) + " >/dev/null";
       }},
      {"rm -rf of a cp -a copy", [&](int) { run("cp -a " + quote(source.string()) + " " + quote(copy.string())); },
       [&](int) { return "rm -rf " + quote(copy.string()); }},
  };
  take_turns(removals, kRepetitions);
  std::printf("\nremove, %s (medians of %d warm runs, turns taken)\n", tree.label, kRepetitions);
  for (const Contender& c : removals) line(c.name, c.seconds);
  ratio("remove: quorl / rm -rf", removals[0].seconds / removals[1].seconds);
  std::fflush(stdout);
  fs::remove_all(work);
}

// ---- retention -------------------------------------------------------------

void bench_retention(const std::string& qz) {
  constexpr int kWorkspaces = 20;
  const fs::path work = quorl::bench::work_directory("quorl-workspace-ops-bench");
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, Shape{2, 500, 7'000});

  const fs::path root = fresh_copy(work, source, "quorl");
  const Repository repo = repository_of(qz, root);
  for (int i = 0; i < kWorkspaces; ++i) {
    const std::string workspace = new_workspace(repo, "bench-" + std::to_string(i));
    edit(root / ".quorl" / "workspaces" / workspace / "root" / "pkg0" / "mod0" / "file0.txt", 0);
  }

  // The same files in twenty git work trees, one file changed in each.
  const fs::path git_main = fresh_copy(work, source, "git");
  commit_with_git(git_main);
  std::string git_facts;
  for (int i = 0; i < kWorkspaces; ++i) {
    const fs::path tree = work / ("git-tree-" + std::to_string(i));
    run(kGit + " -C " + quote(git_main.string()) + " worktree add -q " + quote(tree.string()));
    edit(tree / "pkg0" / "mod0" / "file0.txt", 0);
    git_facts += kGit + " -C " + quote(tree.string()) + " status --porcelain >/dev/null && du -s " +
                 quote(tree.string()) + " >/dev/null && ";
  }
  git_facts += "true";

  const std::string retention =
      repo.in_root + " workspace retention --inspect-source --measure-size --limit " + std::to_string(kWorkspaces);
  const std::string listed = run(retention);
  if (listed.find("\"source_state\":\"dirty\"") == std::string::npos) shell_failure("nothing dirty: " + listed);

  std::vector<Contender> listings{
      {"qz workspace retention --inspect-source --measure-size", nullptr,
       [&](int) { return retention + " >/dev/null"; }},
      {"git status --porcelain + du -s, per work tree", nullptr, [&](int) { return git_facts; }},
  };
  take_turns(listings, kRepetitions);
  std::printf("\nretention of %d Workspaces, 1,000 files each (medians of %d warm runs, turns taken)\n",
              kWorkspaces, kRepetitions);
  for (const Contender& c : listings) line(c.name, c.seconds);
  ratio("retention: quorl / (git status + du)", listings[0].seconds / listings[1].seconds);
  std::fflush(stdout);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = quorl::bench::measured_program();
  const std::string only = argc > 1 ? argv[1] : "";
  if (argc > 2 || (only != "" && only != "--small" && only != "--large"))
    shell_failure("usage: workspace_ops_bench [--small | --large]");
  std::vector<Tree> trees;
  if (only != "--large") trees.push_back({Shape{}, "generated tree (10,000 files, ~100 MB)", "pkg3/mod0/part0/file0.txt", "pkg3"});
  if (only != "--small")
    trees.push_back({Shape{4, 500, 7'000}, "generated tree (100,000 files, ~400 MB)",
                     "pkg3/mod0/part0/unit0/file0.txt", "pkg3/mod0"});
  for (const Tree& tree : trees) {
    bench_restore(qz, tree);
    bench_removal(qz, tree);
  }
  bench_retention(qz);
  return 0;
}
