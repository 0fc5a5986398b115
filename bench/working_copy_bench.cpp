// The repository-root working copy beside git, each command as the user
// would run it (one process a run), on the same tree:
//
//   qz working-copy status   vs   git status     (1% of the files changed)
//   qz working-copy sync     vs   git checkout   (three top-level entries:
//                                                 two of the ten top-level
//                                                 directories, each by one
//                                                 file, and a new file)
//   qz working-copy attach   vs   git status     (the clean tree)
//   qz working-copy status   vs   git status     (right after the sync or
//                                                 checkout; quorl also with
//                                                 its stat cache ignored,
//                                                 QUORL_TEST_IGNORE_STAT_CACHE=1)
//
// and under them the floor: every byte of the tree read once, by `cat` on
// one thread and by eight `cat`s side by side. quorl reads and hashes every
// tracked byte where git trusts the status its index keeps, so the floor is
// what no status or sync of quorl can go below; a sync reads the root once
// as it proves it clean (its later comparisons, before it publishes, before
// and after it moves the changed entries and for the status it reports,
// take what that reading and its own writing found), so its figure is shown
// against the floor too.
//
// Everything runs warm: each tool's copy of the tree is made and written
// back, the tool has recorded the tree (quorl: a Checkpoint and the
// working-copy record naming it; git: a commit, so its index holds every
// file's status), and one untimed run reads everything into the page cache
// before five timed runs, whose median is shown. Before each sync canonical
// main is moved to the other state by the history commands, untimed; before
// each attach the record is removed, untimed.
//
// The trees are generated: 10,000 files of about 100 MB, and 100,000 files
// of about 400 MB, ten top-level directories each, the changed files spread
// over all ten.
//
// Usage: working_copy_bench [--small]   (only the 10,000-file tree; work
// files go under $TMPDIR or /tmp)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "shell.hpp"
#include "source_tree.hpp"

namespace {

using quorl::bench::change_one_percent;
using quorl::bench::change_top_level_entries;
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

// The median of kRepetitions timed runs of `command`, after one untimed run
// that warms the page cache.
double warm_median(const std::string& command) {
  run(command);
  std::vector<double> seconds;
  for (int i = 0; i < kRepetitions; ++i) seconds.push_back(timed(command));
  return median(std::move(seconds));
}

// Every regular file below `root` read once, its control directories left
// out: by one `cat`, or by eight side by side.
double read_floor(const fs::path& root, int processes) {
  return warm_median("cd " + quote(root.string()) +
                     " && find . \\( -name .quorl -o -name .git \\) -prune -o -type f -print0 | xargs -0 -P " +
                     std::to_string(processes) + " -n 256 cat >/dev/null");
}

// A repository made at `root` with an Actor registered: the command prefix
// that runs qz there, and the Actor.
struct QuorlRoot {
  std::string in_root;
  std::string actor;
};

QuorlRoot init_quorl(const fs::path& root, const std::string& qz) {
  QuorlRoot made{"cd " + quote(root.string()) + " && " + quote(qz), ""};
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  made.actor = json_string(
      run(made.in_root + " actor register --type agent --name bench --idempotency-key bench-actor"), "actor_id");
  return made;
}

struct Figures {
  double quorl = 0;
  double git = 0;
  double floor = 0;
  double floor_parallel = 0;
  std::size_t quorl_changes = 0;
};

// The number of changed paths a status document lists.
std::size_t count_changes(const std::string& document) {
  std::size_t count = 0;
  for (std::size_t at = document.find("\"change\":"); at != std::string::npos; at = document.find("\"change\":", at + 1))
    ++count;
  return count;
}

double measure_quorl(const fs::path& work, const fs::path& source, const std::string& qz, Figures& f) {
  const fs::path root = fresh_copy(work, source, "quorl");
  const QuorlRoot repo = init_quorl(root, qz);
  const std::string checkpoint =
      json_string(run(repo.in_root + " checkpoint create --idempotency-key bench-capture"), "checkpoint_id");
  run(repo.in_root + " working-copy attach --actor " + repo.actor + " --checkpoint " + checkpoint +
      " --idempotency-key bench-attach >/dev/null");
  change_one_percent(root);
  run("sync");
  const std::string status = repo.in_root + " working-copy status";
  const std::string document = run(status);
  if (document.find("\"source_state\":\"dirty\"") == std::string::npos) shell_failure("not dirty: " + document);
  f.quorl_changes = count_changes(document);
  f.floor = read_floor(root, 1);
  f.floor_parallel = read_floor(root, 8);
  return warm_median(status + " >/dev/null");
}

double measure_git(const fs::path& work, const fs::path& source) {
  const fs::path root = fresh_copy(work, source, "git");
  // No background maintenance: it would run beside the timed runs.
  const std::string git = "git -C " + quote(root.string()) + " -c gc.auto=0 -c maintenance.auto=false";
  run(git + " init -q && " + git + " add -A && GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b " +
      "GIT_COMMITTER_EMAIL=b@b " + git + " commit -q -m bench");
  change_one_percent(root);
  run("sync");
  return warm_median(git + " status >/dev/null");
}

// Makes `checkpoint` canonical main of the repository, as the history
// commands do: a Change by the Actor, a Run on main's current target `base`
// completed with `checkpoint` as its candidate, and its acceptance. The
// main update Event.
std::string accept(const QuorlRoot& repo, const std::string& base, const std::string& checkpoint,
                   const std::string& key) {
  const std::string& in_root = repo.in_root;
  const std::string change = json_string(
      run(in_root + " change create --actor " + repo.actor + " --intent bench --idempotency-key " + key + "-c"),
      "change_id");
  const std::string run_id = json_string(run(in_root + " run start --change " + change + " --actor " + repo.actor +
                                             " --base-checkpoint " + base + " --idempotency-key " + key + "-r"),
                                         "run_id");
  run(in_root + " run complete " + run_id + " --checkpoint " + checkpoint + " --candidate --idempotency-key " + key +
      "-d >/dev/null");
  return json_string(run(in_root + " change accept " + change + " --candidate " + run_id + " --actor " + repo.actor +
                         " --evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded" +
                         " --rationales-not-recorded --idempotency-key " + key + "-a"),
                     "operation_id");
}

struct MoveFigures {
  double sync = 0;
  double attach = 0;
  // The status right after each sync (git: after each checkout), and
  // quorl's with its stat cache ignored.
  double status_after = 0;
  double status_after_ignored = 0;
};

// The root moved between the two states by `qz working-copy sync`, main
// moved first each time; then the record removed and the root attached
// afresh by `qz working-copy attach` each time.
MoveFigures measure_quorl_moves(const fs::path& work, const fs::path& source, const std::string& qz) {
  const fs::path root = fresh_copy(work, source, "quorl-moves");
  const QuorlRoot repo = init_quorl(root, qz);
  // The changed top-level entries of each state wait beside the root, so
  // that the root is put in either state by renames. A candidate must
  // descend from its base, so the Checkpoints form one chain: states[n]
  // holds state n % 2 and has states[n - 1] as its parent.
  const fs::path side[2] = {work / "quorl-side-0", work / "quorl-side-1"};
  fs::create_directories(side[0]);
  fs::create_directories(side[1]);
  run("cp -a " + quote((root / "pkg0").string()) + " " + quote((root / "pkg1").string()) + " " +
      quote(side[1].string()));
  change_top_level_entries(side[1]);
  int held = 0;
  const auto put = [&](int state) {
    if (state == held) return;
    for (const char* name : {"pkg0", "pkg1", "NOTES.txt"}) {
      if (fs::exists(root / name)) fs::rename(root / name, side[held] / name);
      if (fs::exists(side[state] / name)) fs::rename(side[state] / name, root / name);
    }
    held = state;
  };
  std::vector<std::string> states;
  for (int n = 0; n <= kRepetitions + 1; ++n) {
    put(n % 2);
    const std::string parent = n == 0 ? "" : " --parent " + states.back();
    states.push_back(json_string(
        run(repo.in_root + " checkpoint create" + parent + " --idempotency-key bench-state-" + std::to_string(n)),
        "checkpoint_id"));
  }
  // The root holds the first state: main is made that, and the root
  // attached to it.
  put(0);
  std::string event = accept(repo, states[0], states[0], "bench-0");
  const auto attach = [&](const std::string& checkpoint, const std::string& key) {
    return repo.in_root + " working-copy attach --actor " + repo.actor + " --checkpoint " + checkpoint +
           " --expected-main-event " + event + " --idempotency-key " + key + " >/dev/null";
  };
  run(attach(states[0], "attach-0"));
  run("sync");

  MoveFigures figures;
  std::vector<double> seconds;
  std::vector<double> after;
  std::vector<double> after_ignored;
  const std::string status = repo.in_root + " working-copy status >/dev/null";
  const std::string ignored = "cd " + quote(root.string()) + " && QUORL_TEST_IGNORE_STAT_CACHE=1 " + quote(qz) +
                              " working-copy status >/dev/null";
  // Sync n moves the root to states[n], the other state; the first warms
  // the page cache. After each, the status with and without the cache the
  // sync left, taking turns at going first.
  for (int n = 1; n <= kRepetitions + 1; ++n) {
    const std::string key = "bench-" + std::to_string(n);
    event = accept(repo, states[n - 1], states[n], key);
    const double s = timed(repo.in_root + " working-copy sync --actor " + repo.actor + " --expected-main-event " +
                           event + " --idempotency-key " + key + " >/dev/null");
    run("sync");
    double with_cache = 0;
    double without_cache = 0;
    if (n % 2 == 0) {
      with_cache = timed(status);
      without_cache = timed(ignored);
    } else {
      without_cache = timed(ignored);
      with_cache = timed(status);
    }
    if (n > 1) {
      seconds.push_back(s);
      after.push_back(with_cache);
      after_ignored.push_back(without_cache);
    }
  }
  figures.sync = median(std::move(seconds));
  figures.status_after = median(std::move(after));
  figures.status_after_ignored = median(std::move(after_ignored));

  seconds.clear();
  for (int n = 0; n <= kRepetitions; ++n) {
    fs::remove(root / ".quorl" / "working-copy");
    const double s = timed(attach(states.back(), "attach-" + std::to_string(n + 1)));
    if (n > 0) seconds.push_back(s);
  }
  figures.attach = median(std::move(seconds));
  return figures;
}

// The same moves by git: checkouts between the two commits, then the status
// of the clean tree.
MoveFigures measure_git_moves(const fs::path& work, const fs::path& source) {
  const fs::path root = fresh_copy(work, source, "git-moves");
  const std::string git = "git -C " + quote(root.string()) +
                          " -c gc.auto=0 -c maintenance.auto=false -c advice.detachedHead=false";
  const std::string commit = "GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b " +
                             git + " commit -q -m bench";
  run(git + " init -q && " + git + " add -A && " + commit);
  const auto head = [&] {
    const std::string out = run(git + " rev-parse HEAD");
    return out.substr(0, out.find('\n'));
  };
  std::string states[2];
  states[0] = head();
  change_top_level_entries(root);
  run(git + " add -A && " + commit);
  states[1] = head();
  run("sync");

  MoveFigures figures;
  std::vector<double> seconds;
  std::vector<double> after;
  for (int n = 0; n <= kRepetitions; ++n) {
    const double s = timed(git + " checkout -q " + states[n % 2]);
    run("sync");
    const double status = timed(git + " status >/dev/null");
    if (n > 0) {
      seconds.push_back(s);
      after.push_back(status);
    }
  }
  figures.sync = median(std::move(seconds));
  figures.status_after = median(std::move(after));
  figures.attach = warm_median(git + " status >/dev/null");
  return figures;
}

void line(const char* what, double seconds) { std::printf("  %-44s %9.3fs\n", what, seconds); }
void ratio(const char* what, double value) { std::printf("  %-44s %9.2f\n", what, value); }

void bench_generated(const Shape& shape, const std::string& label, const std::string& qz) {
  const fs::path work = quorl::bench::work_directory("quorl-working-copy-bench");
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, shape);
  Figures f;
  f.quorl = measure_quorl(work, source, qz, f);
  f.git = measure_git(work, source);
  std::printf("\n%s, 1%% changed (medians of %d warm runs)\n", label.c_str(), kRepetitions);
  std::printf("  %-44s %9.3fs  (%zu changed paths)\n", "qz working-copy status", f.quorl, f.quorl_changes);
  line("git status", f.git);
  line("floor: every file read by one cat", f.floor);
  line("floor: every file read by eight cats", f.floor_parallel);
  ratio("status: quorl / git", f.quorl / f.git);
  ratio("status: quorl / floor (eight cats)", f.quorl / f.floor_parallel);
  std::fflush(stdout);
  const MoveFigures q = measure_quorl_moves(work, source, qz);
  const MoveFigures g = measure_git_moves(work, source);
  std::printf("\n%s, three top-level entries changed (medians of %d warm runs)\n", label.c_str(), kRepetitions);
  line("qz working-copy sync", q.sync);
  line("git checkout", g.sync);
  ratio("sync: quorl / git", q.sync / g.sync);
  ratio("sync: quorl / floor (eight cats)", q.sync / f.floor_parallel);
  line("qz working-copy status after the sync", q.status_after);
  line("  the same, stat cache ignored", q.status_after_ignored);
  line("git status after the checkout", g.status_after);
  ratio("status after: quorl / quorl without the cache", q.status_after / q.status_after_ignored);
  ratio("status after: quorl / git", q.status_after / g.status_after);
  line("qz working-copy attach (clean tree)", q.attach);
  line("git status (clean tree)", g.attach);
  ratio("attach: quorl / git", q.attach / g.attach);
  ratio("attach: quorl / floor (eight cats)", q.attach / f.floor_parallel);
  std::fflush(stdout);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = quorl::bench::measured_program();
  const bool small = argc > 1 && std::string(argv[1]) == "--small";
  bench_generated(Shape{}, "generated tree (10,000 files, ~100 MB)", qz);
  if (!small) bench_generated(Shape{4, 500, 7'000}, "generated tree (100,000 files, ~400 MB)", qz);
  return 0;
}
