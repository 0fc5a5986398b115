// Keyed operations on a retained Workspace beside git, each command as the
// user would run it (one process a run), on identical 10,000-file trees:
//
//   restore of one file:
//     qz workspace restore ID --path P --checkpoint BASE   vs   git checkout HEAD -- P
//   restore of a directory of 1,000 files (every tenth edited):
//     qz workspace restore ID --path D --checkpoint BASE   vs   git checkout HEAD -- D
//
// The repository holds a Run whose base Checkpoint is the tree and its
// Workspace; git holds the same tree as one commit. Before each run, untimed,
// the path is edited on both sides, so every run has something to put back.
// Every command is run once untimed and then five times, the contenders of
// one comparison taking turns; the median of the five is shown.
//
// Usage: workspace_ops_bench   (work files go under $TMPDIR or /tmp;
// QUORL_BENCH_QZ names another qz to measure)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

struct Contender {
  std::string name;
  std::function<void(int)> prepare;
  std::function<std::string(int)> command;
  double seconds = 0;
};

void take_turns(std::vector<Contender>& contenders) {
  std::vector<std::vector<double>> seconds(contenders.size());
  for (int n = 0; n <= kRepetitions; ++n) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      if (contenders[c].prepare) contenders[c].prepare(n);
      run("sync");
      const double s = timed(contenders[c].command(n));
      if (n > 0) seconds[c].push_back(s);
    }
  }
  for (std::size_t c = 0; c < contenders.size(); ++c) contenders[c].seconds = median(std::move(seconds[c]));
}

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

void bench_restore(const std::string& qz) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-workspace-ops-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  const fs::path work = pattern;
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, Shape{});

  const fs::path quorl_root = fresh_copy(work, source, "quorl");
  const std::string in_root = "cd " + quote(quorl_root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(quorl_root.string()) + " --idempotency-key bench >/dev/null");
  const std::string actor =
      json_string(run(in_root + " actor register --type agent --name bench --idempotency-key bench-actor"), "actor_id");
  const std::string base = json_string(run(in_root + " checkpoint create --idempotency-key bench-base"), "checkpoint_id");
  const std::string change = json_string(
      run(in_root + " change create --actor " + actor + " --intent bench --idempotency-key bench-change"), "change_id");
  const std::string run_id = json_string(run(in_root + " run start --change " + change + " --actor " + actor +
                                             " --base-checkpoint " + base + " --idempotency-key bench-run"),
                                         "run_id");
  const std::string workspace =
      json_string(run(in_root + " workspace create --run " + run_id + " --idempotency-key bench-ws"), "workspace_id");
  const fs::path workspace_root = quorl_root / ".quorl" / "workspaces" / workspace / "root";

  const fs::path git_root = fresh_copy(work, source, "git");
  const std::string git = "git -C " + quote(git_root.string()) + " -c gc.auto=0 -c maintenance.auto=false";
  run(git + " init -q && " + git + " add -A && GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b " +
      "GIT_COMMITTER_EMAIL=b@b " + git + " commit -q -m x");
  run("sync");

  std::printf("\nrestore, generated tree (10,000 files; medians of %d warm runs, turns taken)\n", kRepetitions);
  struct Case {
    const char* label;
    std::string path;
  };
  const Case cases[] = {{"one file", "pkg3/mod0/part0/file0.txt"}, {"a directory of 1,000 files", "pkg3"}};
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
    take_turns(restores);
    std::printf("\n  %s\n", c.label);
    for (const Contender& r : restores) line(r.name, r.seconds);
    ratio(std::string("restore ") + c.label + ": quorl / git", restores[0].seconds / restores[1].seconds);
    std::fflush(stdout);
  }
  fs::remove_all(work);
}

}  // namespace

int main() {
  // The program measured: the one built beside this benchmark, unless
  // QUORL_BENCH_QZ names another (an older build, to compare).
  const char* other = std::getenv("QUORL_BENCH_QZ");
  const std::string qz = other != nullptr ? other : QUORL_QZ_PATH;
  bench_restore(qz);
  return 0;
}
