// One Change's whole road through a repository, step by step, beside the
// road a git user takes for the same work, on identical generated trees of
// 5,000 files (about 50 MB) with 1% of the files edited on the way:
//
//   qz change create                         |
//   qz run start                             |
//   qz workspace create --run R              |   git worktree add P -b B
//   (edit 1% of the Workspace's files)       |   (edit 1% of P's files)
//   qz checkpoint create --workspace W       |   git add -A && git commit
//   qz run complete R --candidate            |
//   qz change accept C --candidate R         |
//   qz working-copy sync                     |   git merge --ff-only B
//   qz workspace remove W                    |   git worktree remove P
//
// The repository root is an attached working copy, so the accepted result
// is brought into it by the sync, as git's merge brings the commit into the
// main work tree. Each road starts from the other's end: the next Change's
// Run starts on the Checkpoint just accepted, the next branch from the
// commit just merged. The edit is not timed (it is the user's work); every
// command is one process started from a shell, as a user runs it, after a
// `sync` so that no step pays for the previous one's writes.
//
// First one untimed road on each side (page cache warm, first-run costs
// paid), then five roads on each side taking turns (quorl, git, quorl, ...)
// so that a machine slowing down weighs on both alike; each step's median
// is printed, the total's median beside git's and their ratio.
//
// Then flatness: the same repositories carried on to their 500th road (the
// roads between are untimed), and five roads timed around the 10th and
// around the 500th, step by step, so that work growing with the history
// shows as the ratio of the two.
//
// Usage: road_bench [--changes N]   (N, default 500, is the later road of
// the flatness comparison; 0 skips it. Work files go under $TMPDIR or /tmp;
// QUORL_BENCH_QZ names another qz to measure. Run it under `taskset` to
// keep both sides on the same processors.)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "shell.hpp"
#include "source_tree.hpp"

namespace {

using namespace quorl::bench;

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;

const char* const kQuorlSteps[] = {"change create",    "run start",         "workspace create",
                                   "checkpoint create --workspace", "run complete --candidate",
                                   "change accept",    "working-copy sync", "workspace remove"};
constexpr std::size_t kQuorlStepCount = std::size(kQuorlSteps);
const char* const kGitSteps[] = {"git worktree add", "git add -A && git commit", "git merge --ff-only",
                                 "git worktree remove"};
constexpr std::size_t kGitStepCount = std::size(kGitSteps);

using Steps = std::vector<double>;

// Seconds of one command run after a `sync`; its output in `out`.
double step(const std::string& command, std::string* out = nullptr) {
  run("sync");
  return timed(command, out);
}

// A quorl repository whose root is attached as its working copy, and where
// its road stands: the Checkpoint and main Event the next road starts from.
struct QuorlRoad {
  std::string qz;
  fs::path root;
  std::string in_root;
  std::string actor;
  std::string base;
  std::string main_event;
  int roads = 0;
};

QuorlRoad quorl_repository(const std::string& qz, const fs::path& root) {
  QuorlRoad q;
  q.qz = qz;
  q.root = root;
  q.in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  q.actor = json_string(run(q.in_root + " actor register --type agent --name bench --idempotency-key bench-actor"),
                        "actor_id");
  q.base = json_string(run(q.in_root + " checkpoint create --idempotency-key bench-base"), "checkpoint_id");
  run(q.in_root + " working-copy attach --actor " + q.actor + " --checkpoint " + q.base +
      " --idempotency-key bench-attach >/dev/null");
  return q;
}

// One road; each step's seconds, in the order of kQuorlSteps.
Steps quorl_road(QuorlRoad& q) {
  const std::string key = "road-" + std::to_string(q.roads++);
  Steps s;
  std::string out;
  s.push_back(step(q.in_root + " change create --actor " + q.actor + " --intent bench --idempotency-key " + key + "-c",
                   &out));
  const std::string change = json_string(out, "change_id");
  s.push_back(step(q.in_root + " run start --change " + change + " --actor " + q.actor + " --base-checkpoint " +
                       q.base + " --idempotency-key " + key + "-r",
                   &out));
  const std::string run_id = json_string(out, "run_id");
  s.push_back(step(q.in_root + " workspace create --run " + run_id + " --idempotency-key " + key + "-w", &out));
  const std::string workspace = json_string(out, "workspace_id");
  change_one_percent(q.root / ".quorl" / "workspaces" / workspace / "root");
  s.push_back(step(q.in_root + " checkpoint create --workspace " + workspace + " --idempotency-key " + key + "-k",
                   &out));
  const std::string result = json_string(out, "checkpoint_id");
  s.push_back(step(q.in_root + " run complete " + run_id + " --checkpoint " + result +
                   " --candidate --idempotency-key " + key + "-d >/dev/null"));
  s.push_back(step(q.in_root + " change accept " + change + " --candidate " + run_id + " --actor " + q.actor +
                       " --evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded" +
                       " --rationales-not-recorded --idempotency-key " + key + "-a",
                   &out));
  q.main_event = json_string(out, "operation_id");
  s.push_back(step(q.in_root + " working-copy sync --actor " + q.actor + " --expected-main-event " + q.main_event +
                   " --idempotency-key " + key + "-s >/dev/null"));
  s.push_back(step(q.in_root + " workspace remove " + workspace + " --idempotency-key " + key + "-x >/dev/null"));
  q.base = result;
  return s;
}

// The same files as one commit in a git repository, and its road count.
struct GitRoad {
  fs::path root;
  fs::path work;
  std::string git;
  int roads = 0;
};

const std::string kCommitter = "GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b ";

GitRoad git_repository(const fs::path& work, const fs::path& root) {
  GitRoad g;
  g.root = root;
  g.work = work;
  // No background maintenance: it would run beside the timed steps.
  g.git = "git -c gc.auto=0 -c maintenance.auto=false -C ";
  run(g.git + quote(root.string()) + " init -q -b main && " + g.git + quote(root.string()) + " add -A && " +
      kCommitter + g.git + quote(root.string()) + " commit -q -m base");
  return g;
}

Steps git_road(GitRoad& g) {
  const std::string branch = "road-" + std::to_string(g.roads++);
  const fs::path tree = g.work / ("git-" + branch);
  const std::string in_main = g.git + quote(g.root.string());
  Steps s;
  s.push_back(step(in_main + " worktree add -q -b " + branch + " " + quote(tree.string())));
  change_one_percent(tree);
  const std::string in_tree = g.git + quote(tree.string());
  s.push_back(step(in_tree + " add -A && " + kCommitter + in_tree + " commit -q -m " + branch));
  s.push_back(step(in_main + " merge -q --ff-only " + branch));
  s.push_back(step(in_main + " worktree remove " + quote(tree.string())));
  return s;
}

double total(const Steps& s) {
  double sum = 0;
  for (double x : s) sum += x;
  return sum;
}

// The median of each step over several roads, and of their totals.
struct Medians {
  Steps steps;
  double total = 0;
};

Medians medians(const std::vector<Steps>& roads) {
  Medians m;
  for (std::size_t i = 0; i < roads.front().size(); ++i) {
    std::vector<double> xs;
    for (const Steps& r : roads) xs.push_back(r[i]);
    m.steps.push_back(median(xs));
  }
  std::vector<double> totals;
  for (const Steps& r : roads) totals.push_back(total(r));
  m.total = median(totals);
  return m;
}

void line(const std::string& what, double seconds) { std::printf("  %-44s %10.1f ms\n", what.c_str(), seconds * 1e3); }

// Five roads on each side, taking turns.
void measure_turns(QuorlRoad& q, GitRoad& g, Medians& quorl, Medians& git) {
  std::vector<Steps> qs, gs;
  for (int n = 0; n < kRepetitions; ++n) {
    qs.push_back(quorl_road(q));
    gs.push_back(git_road(g));
  }
  quorl = medians(qs);
  git = medians(gs);
}

void print_road(const char* title, const Medians& quorl, const Medians& git) {
  std::printf("\n%s (medians of %d roads, turns taken)\n", title, kRepetitions);
  for (std::size_t i = 0; i < kQuorlStepCount; ++i) line(std::string("qz ") + kQuorlSteps[i], quorl.steps[i]);
  line("qz road, total", quorl.total);
  for (std::size_t i = 0; i < kGitStepCount; ++i) line(kGitSteps[i], git.steps[i]);
  line("git road, total", git.total);
  std::printf("  %-44s %10.2f x\n", "road: quorl / git", quorl.total / git.total);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* other = std::getenv("QUORL_BENCH_QZ");
  const std::string qz = other != nullptr ? other : QUORL_QZ_PATH;
  int changes = 500;
  if (argc == 3 && std::string(argv[1]) == "--changes")
    changes = std::atoi(argv[2]);
  else if (argc != 1)
    shell_failure("usage: road_bench [--changes N]");
  if (changes != 0 && changes < 10 + kRepetitions) shell_failure("--changes must be 0 or at least 15");

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-road-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  const fs::path work = pattern;
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, Shape{3, 1000, 18'000, 500});

  QuorlRoad q = quorl_repository(qz, fresh_copy(work, source, "quorl"));
  GitRoad g = git_repository(work, fresh_copy(work, source, "git"));
  run("sync");
  quorl_road(q);
  git_road(g);

  Medians quorl, git;
  measure_turns(q, g, quorl, git);
  print_road("one Change's road, 5,000 files, 1% edited", quorl, git);

  if (changes != 0) {
    // Roads 2 to 6 were timed above; the 10th is the middle of the next five.
    while (q.roads < 10 - kRepetitions / 2 - 1) quorl_road(q), git_road(g);
    Medians quorl10, git10;
    measure_turns(q, g, quorl10, git10);
    while (q.roads < changes - kRepetitions / 2 - 1) quorl_road(q), git_road(g);
    Medians quorl_late, git_late;
    measure_turns(q, g, quorl_late, git_late);
    std::printf("\nflatness: around the 10th and the %dth road of one repository (medians of %d roads)\n", changes,
                kRepetitions);
    std::printf("  %-44s %10s %10s %8s\n", "", "10th ms", "late ms", "late/10th");
    const auto row = [](const std::string& what, double early, double late) {
      std::printf("  %-44s %10.1f %10.1f %8.2f\n", what.c_str(), early * 1e3, late * 1e3, late / early);
    };
    for (std::size_t i = 0; i < kQuorlStepCount; ++i)
      row(std::string("qz ") + kQuorlSteps[i], quorl10.steps[i], quorl_late.steps[i]);
    row("qz road, total", quorl10.total, quorl_late.total);
    for (std::size_t i = 0; i < kGitStepCount; ++i) row(kGitSteps[i], git10.steps[i], git_late.steps[i]);
    row("git road, total", git10.total, git_late.total);
  }
  fs::remove_all(work);
  return 0;
}
