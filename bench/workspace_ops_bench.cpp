// Operations on a retained Workspace beside the plain file-system commands
// that do the same to a copy of its tree, each command as the user would
// run it (one process a run), on identical trees:
//
//   qz workspace remove ID --force     vs   rm -rf of a copy of the tree
//
// The repository holds a Run whose base Checkpoint is the tree. Before each
// timed run, untimed, a fresh Workspace is created from it (for a new Run)
// and a fresh `cp -a` of the tree is made, then `sync`, so that no run pays
// for the writes of its preparation. Every command is run once untimed and
// then five times, the contenders taking turns run by run; the median is
// shown with its ratio to the comparison. The removal carries its container through `tmp`, re-inspects every
// entry before it goes and syncs every emptied directory, which `rm -rf`
// does not do.
//
// The tree is generated: 10,000 files of about 100 MB in ten top-level
// directories.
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

void line(const std::string& what, double seconds) { std::printf("  %-48s %10.1f ms\n", what.c_str(), seconds * 1e3); }

void ratio(const std::string& what, double value) { std::printf("  %-48s %10.2f x\n", what.c_str(), value); }

void bench_removal(const std::string& qz) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-workspace-ops-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  const fs::path work = pattern;
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, Shape{});

  const fs::path root = fresh_copy(work, source, "quorl");
  const std::string in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  const std::string actor =
      json_string(run(in_root + " actor register --type agent --name bench --idempotency-key bench-actor"),
                  "actor_id");
  const std::string base = json_string(run(in_root + " checkpoint create --idempotency-key bench-base"),
                                       "checkpoint_id");
  // A Workspace of a new Run for each removal.
  const auto new_workspace = [&](int n) {
    const std::string key = "bench-" + std::to_string(n);
    const std::string change = json_string(
        run(in_root + " change create --actor " + actor + " --intent bench --idempotency-key " + key + "-change"),
        "change_id");
    const std::string run_id = json_string(run(in_root + " run start --change " + change + " --actor " + actor +
                                               " --base-checkpoint " + base + " --idempotency-key " + key + "-run"),
                                           "run_id");
    return json_string(run(in_root + " workspace create --run " + run_id + " --idempotency-key " + key + "-ws"),
                       "workspace_id");
  };

  std::string workspace;
  const fs::path copy = work / "copy";
  std::vector<Contender> removals{
      {"qz workspace remove --force", [&](int n) { workspace = new_workspace(n); },
       [&](int n) {
         return in_root + " workspace remove " + workspace + " --force --idempotency-key bench-remove-" +
                std::to_string(n) + " >/dev/null";
       }},
      {"rm -rf of a cp -a copy", [&](int) { run("cp -a " + quote(source.string()) + " " + quote(copy.string())); },
       [&](int) { return "rm -rf " + quote(copy.string()); }},
  };
  take_turns(removals);
  std::printf("\ngenerated tree (10,000 files, ~100 MB), medians of %d warm runs, turns taken\n", kRepetitions);
  std::printf("\n  remove, the whole tree\n");
  for (const Contender& c : removals) line(c.name, c.seconds);
  ratio("remove: quorl / rm -rf", removals[0].seconds / removals[1].seconds);
  std::fflush(stdout);
  fs::remove_all(work);
}

}  // namespace

int main() {
  const char* other = std::getenv("QUORL_BENCH_QZ");
  bench_removal(other != nullptr ? other : QUORL_QZ_PATH);
  return 0;
}
