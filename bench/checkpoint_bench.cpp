// Capture, materialisation, inspection and comparison of a whole source tree,
// side by side with git doing the same jobs, each as the user would run it
// (one process a job):
//
//   capture:      qz checkpoint create       vs  git add -A && git write-tree
//   materialise:  qz checkpoint materialize  vs  git worktree add (of a commit
//                                                of that tree), and vs
//                                                git read-tree && git
//                                                checkout-index -a
//   show:         qz checkpoint show         vs  git cat-file -p (the commit)
//   diff:         qz diff (1% of the files   vs  git diff --stat
//                 changed)
//
// git runs twice: with its defaults (which never flush) and with every write
// flushed (`-c core.fsync=all -c core.fsyncMethod=fsync`), the nearer match
// to quorl, which always flushes. Every tool starts from a fresh repository
// holding its own copy of the tree; the copies are made, and written back,
// before the clock starts, so all tools read from a warm page cache and no
// tool's flushes pay for writing back the benchmark's own copies. Capture is
// timed once; every other job five times (each materialisation into a new
// directory, written back and removed between runs) and its median shown.
// The shell that starts each job is inside every figure.
//
// Capture and materialisation run once more each, every run preceded by
// 1 GB of unrelated data written and left unflushed on the same file system
// (a user's build or download beside the command), and are shown beside
// their quiet figures: a flush that waits for other programs' writes shows
// in the ratio.
//
// The tree is generated: 10,000 files of about 100 MB in all, in nested
// directories, a mix of text-like and incompressible content, some files
// executable, a few symbolic links; with --large also 100,000 files of about
// 400 MB. The diff changes every hundredth file. A directory given as the
// argument is measured as well (copied the same way, its top-level .git and
// .quorl left out).
//
// Usage: checkpoint_bench [--large] [directory]   (work files go under
// $TMPDIR or /tmp; use a real disk, since flushes on a memory file system
// cost nothing)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "dirty_data.hpp"
#include "shell.hpp"
#include "source_tree.hpp"

namespace {

using quorl::bench::change_one_percent;
using quorl::bench::fresh_copy;
using quorl::bench::generate_tree;
using quorl::bench::json_string;
using quorl::bench::median;
using quorl::bench::Shape;
using quorl::bench::quote;
using quorl::bench::run;
using quorl::bench::timed;

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "checkpoint_bench: %s\n", what.c_str());
  std::exit(1);
}

// The median of kRepetitions runs of `job(i)`; `after(i)` runs untimed
// after each (removing what the job wrote), then everything is written back.
double median_of(const std::function<double(int)>& job, const std::function<void(int)>& after = {}) {
  std::vector<double> seconds;
  for (int i = 0; i < kRepetitions; ++i) {
    seconds.push_back(job(i));
    if (after) after(i);
    run("sync");
  }
  return median(std::move(seconds));
}

struct Figures {
  double capture = 0;
  double materialise = 0;      // quorl; git worktree add
  double checkout_index = 0;   // git read-tree && git checkout-index -a
  double show = 0;             // quorl checkpoint show; git cat-file -p
  double diff = 0;
  // quorl only: the same jobs after 1 GB of unrelated unflushed writes.
  double capture_dirty = 0;
  double materialise_dirty = 0;
};

Figures measure_quorl(const fs::path& work, const fs::path& source, const std::string& qz) {
  const fs::path root = fresh_copy(work, source, "quorl");
  const std::string in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  std::string created;
  Figures f;
  f.capture = timed(in_root + " checkpoint create --idempotency-key bench-capture", &created);
  const std::string checkpoint = json_string(created, "checkpoint_id");
  auto out = [&](int i) { return work / ("quorl-out" + std::to_string(i)); };
  f.materialise = median_of(
      [&](int i) {
        return timed(in_root + " checkpoint materialize " + checkpoint + " " + quote(out(i).string()) +
                     " --idempotency-key bench-materialize-" + std::to_string(i) + " >/dev/null");
      },
      [&](int i) { fs::remove_all(out(i)); });
  f.materialise_dirty = median_of(
      [&](int i) {
        const quorl::bench::UnrelatedDirtyData unrelated(work.string());
        return timed(in_root + " checkpoint materialize " + checkpoint + " " + quote(out(i).string()) +
                     " --idempotency-key bench-materialize-dirty-" + std::to_string(i) + " >/dev/null");
      },
      [&](int i) { fs::remove_all(out(i)); });
  {
    const fs::path dirty_root = fresh_copy(work, source, "quorl-dirty");
    run(quote(qz) + " init " + quote(dirty_root.string()) + " --idempotency-key bench >/dev/null");
    const quorl::bench::UnrelatedDirtyData unrelated(work.string());
    f.capture_dirty = timed("cd " + quote(dirty_root.string()) + " && " + quote(qz) +
                            " checkpoint create --idempotency-key bench-capture >/dev/null");
  }
  f.show = median_of([&](int) { return timed(in_root + " checkpoint show " + checkpoint + " >/dev/null"); });
  change_one_percent(root);
  run("sync");
  const std::string changed =
      json_string(run(in_root + " checkpoint create --idempotency-key bench-capture-changed"), "checkpoint_id");
  f.diff = median_of([&](int) { return timed(in_root + " diff " + checkpoint + " " + changed + " >/dev/null"); });
  return f;
}

std::string git_commit(const std::string& git, const std::string& tree) {
  const std::string commit =
      run("GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@b GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@b " + git +
          " commit-tree " + tree + " -m bench");
  return commit.substr(0, commit.find('\n'));
}

Figures measure_git(const fs::path& work, const fs::path& source, const std::string& flags, const std::string& name) {
  const fs::path root = fresh_copy(work, source, name);
  const std::string git = "git -C " + quote(root.string()) + " " + flags;
  run(git + " init -q");
  Figures f;
  std::string tree;
  f.capture = timed(git + " add -A && " + git + " write-tree", &tree);
  while (!tree.empty() && tree.back() == '\n') tree.pop_back();
  const std::string commit = git_commit(git, tree);
  auto out = [&](int i) { return work / (name + "-out" + std::to_string(i)); };
  f.materialise = median_of(
      [&](int i) {
        return timed(git + " worktree add -q --detach " + quote(out(i).string()) + " " + commit);
      },
      [&](int i) {
        fs::remove_all(out(i));
        run(git + " worktree prune");
      });
  // A separate index, so that the repository's own is left alone.
  auto index = [&](int i) { return work / (name + "-index" + std::to_string(i)); };
  f.checkout_index = median_of(
      [&](int i) {
        const std::string with_index = "GIT_INDEX_FILE=" + quote(index(i).string()) + " ";
        return timed(with_index + git + " read-tree " + tree + " && " + with_index + git +
                     " checkout-index -a --prefix=" + quote(out(i).string() + "/"));
      },
      [&](int i) {
        fs::remove_all(out(i));
        fs::remove(index(i));
      });
  f.show = median_of([&](int) { return timed(git + " cat-file -p " + commit + " >/dev/null"); });
  change_one_percent(root);
  std::string changed_tree = run(git + " add -A && " + git + " write-tree");
  while (!changed_tree.empty() && changed_tree.back() == '\n') changed_tree.pop_back();
  const std::string changed = git_commit(git, changed_tree);
  run("sync");
  f.diff = median_of([&](int) { return timed(git + " diff --stat " + commit + " " + changed + " >/dev/null"); });
  return f;
}

void report(const std::string& label, const Figures& quorl, const Figures& git_default, const Figures& git_fsync) {
  std::printf("\n%s (medians of %d runs; capture one run)\n", label.c_str(), kRepetitions);
  std::printf("  %-42s %9s %12s %14s %15s %16s\n", "quorl job / git job", "quorl", "git default", "git fsync=all",
              "quorl/git dflt", "quorl/git fsync");
  auto row = [](const char* job, double q, double d, double s) {
    std::printf("  %-42s %8.3fs %11.3fs %13.3fs %15.2f %16.2f\n", job, q, d, s, q / d, q / s);
  };
  row("capture / add -A && write-tree", quorl.capture, git_default.capture, git_fsync.capture);
  row("materialize / worktree add", quorl.materialise, git_default.materialise, git_fsync.materialise);
  row("materialize / read-tree && checkout-index -a", quorl.materialise, git_default.checkout_index,
      git_fsync.checkout_index);
  row("checkpoint show / cat-file -p", quorl.show, git_default.show, git_fsync.show);
  row("diff (1% changed) / diff --stat", quorl.diff, git_default.diff, git_fsync.diff);
  std::printf("\n  quorl with 1 GB of unrelated unflushed data written just before      quiet      dirty  dirty/quiet\n");
  std::printf("  %-66s %8.3fs %9.3fs %11.2f\n", "capture", quorl.capture, quorl.capture_dirty,
              quorl.capture_dirty / quorl.capture);
  std::printf("  %-66s %8.3fs %9.3fs %11.2f\n", "materialize", quorl.materialise, quorl.materialise_dirty,
              quorl.materialise_dirty / quorl.materialise);
}

void bench(const fs::path& source, const std::string& label, const std::string& qz) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-checkpoint-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  const fs::path work = pattern;
  const Figures quorl = measure_quorl(work, source, qz);
  const Figures git_default = measure_git(work, source, "", "git-default");
  const Figures git_fsync = measure_git(work, source, "-c core.fsync=all -c core.fsyncMethod=fsync", "git-fsync");
  report(label, quorl, git_default, git_fsync);
  fs::remove_all(work);
}

void bench_generated(const Shape& shape, const std::string& label, const std::string& qz) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-checkpoint-bench-tree-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  const fs::path generated = pattern;
  generate_tree(generated, shape);
  bench(generated, label, qz);
  fs::remove_all(generated);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = quorl::bench::measured_program();
  bool large = false;
  int arg = 1;
  if (arg < argc && std::string(argv[arg]) == "--large") {
    large = true;
    ++arg;
  }
  bench_generated(Shape{}, "generated tree (10,000 files, ~100 MB)", qz);
  if (large) bench_generated(Shape{4, 500, 7'000}, "generated tree (100,000 files, ~400 MB)", qz);
  if (arg < argc) bench(fs::absolute(argv[arg]), std::string("directory ") + argv[arg], qz);
  return 0;
}
