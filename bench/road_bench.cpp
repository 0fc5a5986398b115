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
// Then flatness, in two runs of its own, since carrying one repository to
// its 500th road takes most of an hour and none of that is a figure:
//
//   road_bench --grow DIR [--changes N]    (untimed; any processors)
//   road_bench --flatness DIR              (timed)
//
// The growth carries one repository through N roads (default 500) with no
// `sync` between steps, and after the 10th, 100th, 250th (those below N)
// and the Nth road keeps a copy of the whole repository (`cp -a`) beside
// where its road stands. It resumes where a stopped growth left off. The
// flatness run copies each kept repository once more (the copy is what is
// measured, so every run starts from the same kept state), takes one road on
// each copy untimed (the copy's files are new to every cache keyed by
// inode), then five roads on each copy taking turns, and prints each step's
// median per copy and the ratio of the latest to the 10th: work that grows
// with the history shows as that ratio.
//
// Usage: road_bench [--changes 0]   (the road beside git's; work files go
// under $TMPDIR or /tmp; QUORL_BENCH_QZ names another qz to measure. Run it
// under `taskset` to keep both sides on the same processors.)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Seconds of one command, run after a `sync` when `settle` is set so that
// no step pays for the previous one's writes; its output in `out`.
double step(const std::string& command, std::string* out, bool settle) {
  if (settle) run("sync");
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
  bool settle = true;
};

std::string in_root(const std::string& qz, const fs::path& root) {
  return "cd " + quote(root.string()) + " && " + quote(qz);
}

QuorlRoad quorl_repository(const std::string& qz, const fs::path& root) {
  QuorlRoad q;
  q.qz = qz;
  q.root = root;
  q.in_root = in_root(qz, root);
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
  const auto step = [&q](const std::string& command, std::string* output = nullptr) {
    return ::step(command, output, q.settle);
  };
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
  const auto step = [](const std::string& command) { return ::step(command, nullptr, true); };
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

const Shape kShape{3, 1000, 18'000, 500};

// Where a kept repository's road stands, beside it in `holder` (the
// repository is `holder/repo`): its Actor, the Checkpoint the next road
// starts from, and how many roads it has taken.
void save_road(const QuorlRoad& q, const fs::path& holder) {
  std::ofstream out(holder / "road");
  out << q.actor << '\n' << q.base << '\n' << q.roads << '\n';
  out.close();
  if (!out) shell_failure("cannot write " + (holder / "road").string());
}

QuorlRoad load_road(const std::string& qz, const fs::path& holder) {
  QuorlRoad q;
  q.qz = qz;
  q.root = holder / "repo";
  q.in_root = in_root(qz, q.root);
  std::ifstream in(holder / "road");
  if (!(in >> q.actor >> q.base >> q.roads)) shell_failure("cannot read " + (holder / "road").string());
  return q;
}

void copy_repository(const fs::path& from, const fs::path& holder) {
  fs::remove_all(holder);
  fs::create_directories(holder);
  run("cp -a " + quote(from.string()) + " " + quote((holder / "repo").string()));
}

// One repository carried through `changes` roads, a copy kept after the
// 10th, 100th and 250th (those below `changes`) and the last.
void grow(const std::string& qz, const fs::path& dir, int changes) {
  const fs::path growing = dir / "grow";
  fs::remove_all(growing);
  fs::create_directories(growing / "source");
  generate_tree(growing / "source", kShape);
  QuorlRoad q = quorl_repository(qz, fresh_copy(growing, growing / "source", "repo"));
  q.settle = false;
  const auto start = std::chrono::steady_clock::now();
  while (q.roads < changes) {
    quorl_road(q);
    if (q.roads == 10 || q.roads == 100 || q.roads == 250 || q.roads == changes) {
      const fs::path kept = dir / ("after-" + std::to_string(q.roads));
      copy_repository(q.root, kept);
      save_road(q, kept);
    }
    if (q.roads % 10 == 0) {
      std::printf("%d roads, %.0f s\n", q.roads,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      std::fflush(stdout);
    }
  }
  fs::remove_all(growing);
}

// The next road of every repository kept in `dir`, each on a fresh copy,
// step by step.
void flatness(const std::string& qz, const fs::path& dir) {
  std::vector<QuorlRoad> roads;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("after-", 0) != 0 || !fs::exists(entry.path() / "road")) continue;
    const fs::path measured = dir / ("measure-" + entry.path().filename().string().substr(6));
    copy_repository(entry.path() / "repo", measured);
    fs::copy_file(entry.path() / "road", measured / "road", fs::copy_options::overwrite_existing);
    roads.push_back(load_road(qz, measured));
  }
  if (roads.size() < 2) shell_failure("fewer than two repositories kept in " + dir.string() + " (run --grow first)");
  std::sort(roads.begin(), roads.end(), [](const QuorlRoad& a, const QuorlRoad& b) { return a.roads < b.roads; });
  std::vector<int> after;
  for (const QuorlRoad& q : roads) after.push_back(q.roads);
  run("sync");
  for (QuorlRoad& q : roads) quorl_road(q);
  std::vector<std::vector<Steps>> timed(roads.size());
  for (int n = 0; n < kRepetitions; ++n)
    for (std::size_t i = 0; i < roads.size(); ++i) timed[i].push_back(quorl_road(roads[i]));

  std::vector<Medians> m;
  for (const auto& t : timed) m.push_back(medians(t));
  std::printf("\nflatness: the next road of one repository after its Nth road, 5,000 files, 1%% edited "
              "(ms, medians of %d roads, turns taken)\n  %-36s",
              kRepetitions, "after road");
  for (int a : after) std::printf(" %8d", a);
  std::printf(" %8s\n", "last/1st");
  const auto row = [&m](const std::string& what, const auto& value) {
    std::printf("  %-36s", what.c_str());
    for (const Medians& x : m) std::printf(" %8.1f", value(x) * 1e3);
    std::printf(" %8.2f\n", value(m.back()) / value(m.front()));
  };
  for (std::size_t i = 0; i < kQuorlStepCount; ++i)
    row(std::string("qz ") + kQuorlSteps[i], [i](const Medians& x) { return x.steps[i]; });
  row("qz road, total", [](const Medians& x) { return x.total; });
  for (const QuorlRoad& q : roads) fs::remove_all(q.root.parent_path());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = quorl::bench::measured_program();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--grow" && (args.size() == 2 || (args.size() == 4 && args[2] == "--changes"))) {
    const int changes = args.size() == 4 ? std::atoi(args[3].c_str()) : 500;
    if (changes <= 10) shell_failure("--changes must be more than 10");
    grow(qz, args[1], changes);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--flatness") {
    flatness(qz, args[1]);
    return 0;
  }
  if (!args.empty() && args != std::vector<std::string>{"--changes", "0"})
    shell_failure("usage: road_bench [--changes 0] | --grow DIR [--changes N] | --flatness DIR");

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-road-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  const fs::path work = pattern;
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, kShape);

  QuorlRoad q = quorl_repository(qz, fresh_copy(work, source, "quorl"));
  GitRoad g = git_repository(work, fresh_copy(work, source, "git"));
  run("sync");
  quorl_road(q);
  git_road(g);

  Medians quorl, git;
  measure_turns(q, g, quorl, git);
  print_road("one Change's road, 5,000 files, 1% edited", quorl, git);
  fs::remove_all(work);
  return 0;
}
