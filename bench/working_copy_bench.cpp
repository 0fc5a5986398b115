// The status of the repository-root working copy beside git's, each as the
// user would run it (one process a run), on the same tree with 1% of its
// files changed:
//
//   qz working-copy status   vs   git status
//
// and, on the same tree with three top-level entries changed (two of the
// ten top-level directories, each by one file, and a new top-level file),
// moving the root between the two states and registering it:
//
//   working-copy sync        vs   git checkout
//   working-copy attach      vs   git status (clean)
//
// Sync and attach are timed as library calls in this process, the
// repository opened included, since no command runs them yet; canonical
// main is moved to the other state by the history commands before each
// sync, untimed. A sync reads and hashes the whole root, then rewrites each
// changed top-level entry whole; git rewrites the changed files.
//
// Both run warm: each tool's copy of the tree is made and written back,
// the tool has recorded the tree (quorl: a Checkpoint and the working-copy
// record naming it; git: a commit, so its index holds every file's status),
// every hundredth file is changed, and one run reads everything into the
// page cache before five timed runs, whose median is shown. quorl reads and
// hashes every byte of the root where git trusts the status its index
// keeps, so this is the cost of that difference.
//
// The trees are generated: 10,000 files of about 100 MB, and 100,000 files
// of about 400 MB, ten top-level directories each, the changed files spread
// over all ten. The record is published through the library, as an attach
// would publish it.
//
// Usage: working_copy_bench [--small]   (only the 10,000-file tree; work
// files go under $TMPDIR or /tmp)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "id/id.hpp"
#include "repository/repository.hpp"
#include "shell.hpp"
#include "source_tree.hpp"
#include "id/typed_id.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync.hpp"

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
using quorl::bench::timed_call;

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

// The working-copy record of `root` naming `checkpoint`, bound to no main
// Event.
void attach(const fs::path& root, const std::string& checkpoint) {
  auto repo = quorl::repository::Repository::open(root.string());
  if (!repo) shell_failure(repo.error().message());
  const auto id = quorl::id::ObjectId::parse(checkpoint);
  if (!id) shell_failure(id.error().message());
  auto published =
      quorl::working_copy::publish_initial_record(*repo, repo->control_dir, {*id, std::nullopt});
  if (!published) shell_failure(published.error().message());
}

struct Figures {
  double quorl = 0;
  double git = 0;
  std::size_t quorl_changes = 0;
};

// The number of changed paths a status document lists.
std::size_t count_changes(const std::string& document) {
  std::size_t count = 0;
  for (std::size_t at = document.find("\"change\":"); at != std::string::npos; at = document.find("\"change\":", at + 1))
    ++count;
  return count;
}

double measure_quorl(const fs::path& work, const fs::path& source, const std::string& qz, std::size_t& changes) {
  const fs::path root = fresh_copy(work, source, "quorl");
  const std::string in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  const std::string checkpoint =
      json_string(run(in_root + " checkpoint create --idempotency-key bench-capture"), "checkpoint_id");
  attach(root, checkpoint);
  change_one_percent(root);
  run("sync");
  const std::string status = in_root + " working-copy status";
  const std::string document = run(status);
  if (document.find("\"source_state\":\"dirty\"") == std::string::npos) shell_failure("not dirty: " + document);
  changes = count_changes(document);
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

// Makes `checkpoint` canonical main of the repository whose commands start
// with `in_root`, as the history commands do: a Change by `actor`, a Run on
// main's current target `base` completed with `checkpoint` as its
// candidate, and its acceptance. The main update Event.
std::string accept(const std::string& in_root, const std::string& actor, const std::string& base,
                   const std::string& checkpoint, const std::string& key) {
  const std::string change =
      json_string(run(in_root + " change create --actor " + actor + " --intent bench --idempotency-key " + key + "-c"),
                  "change_id");
  const std::string run_id = json_string(run(in_root + " run start --change " + change + " --actor " + actor +
                                             " --base-checkpoint " + base + " --idempotency-key " + key + "-r"),
                                         "run_id");
  run(in_root + " run complete " + run_id + " --checkpoint " + checkpoint + " --candidate --idempotency-key " + key +
      "-d >/dev/null");
  return json_string(run(in_root + " change accept " + change + " --candidate " + run_id + " --actor " + actor +
                         " --evaluated-not-recorded --criteria-not-recorded --evidence-not-recorded" +
                         " --rationales-not-recorded --idempotency-key " + key + "-a"),
                     "operation_id");
}

template <class T>
T parsed(quorl::Result<T> value) {
  if (!value) shell_failure(value.error().message());
  return *value;
}

struct MoveFigures {
  double sync = 0;
  double attach = 0;
};

// The root moved between the two states by sync, main moved first each
// time; then the record removed and the root attached afresh each time.
MoveFigures measure_quorl_moves(const fs::path& work, const fs::path& source, const std::string& qz) {
  namespace wc = quorl::working_copy;
  const fs::path root = fresh_copy(work, source, "quorl-moves");
  const std::string in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(quote(qz) + " init " + quote(root.string()) + " --idempotency-key bench >/dev/null");
  const std::string actor_text = json_string(
      run(in_root + " actor register --type agent --name bench --idempotency-key bench-actor"), "actor_id");
  const auto actor = parsed(quorl::history::ActorId::parse(actor_text));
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
        run(in_root + " checkpoint create" + parent + " --idempotency-key bench-state-" + std::to_string(n)),
        "checkpoint_id"));
  }
  // The root holds the first state: main is made that, and the root
  // attached to it.
  put(0);
  std::string event = accept(in_root, actor_text, states[0], states[0], "bench-0");
  {
    auto repo = parsed(quorl::repository::Repository::open(root.string()));
    parsed(wc::attach_working_copy_keyed(repo, actor, "attach-0", parsed(quorl::id::ObjectId::parse(states[0])),
                                         parsed(quorl::id::ObjectId::parse(event))));
  }
  run("sync");

  MoveFigures figures;
  std::vector<double> seconds;
  // Sync n moves the root to states[n], the other state; the first warms
  // the page cache.
  for (int n = 1; n <= kRepetitions + 1; ++n) {
    const std::string key = "bench-" + std::to_string(n);
    event = accept(in_root, actor_text, states[n - 1], states[n], key);
    const auto expected = parsed(quorl::id::ObjectId::parse(event));
    const double s = timed_call([&] {
      auto repo = parsed(quorl::repository::Repository::open(root.string()));
      parsed(wc::sync_working_copy_to_main_keyed(repo, actor, key, expected));
    });
    if (n > 1) seconds.push_back(s);
  }
  figures.sync = median(std::move(seconds));

  const auto checkpoint = parsed(quorl::id::ObjectId::parse(states.back()));
  const auto main_event = parsed(quorl::id::ObjectId::parse(event));
  seconds.clear();
  for (int n = 0; n <= kRepetitions; ++n) {
    fs::remove(root / ".quorl" / "working-copy");
    const std::string key = "attach-" + std::to_string(n + 1);
    const double s = timed_call([&] {
      auto repo = parsed(quorl::repository::Repository::open(root.string()));
      parsed(wc::attach_working_copy_keyed(repo, actor, key, checkpoint, main_event));
    });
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
  for (int n = 0; n <= kRepetitions; ++n) {
    const double s = timed(git + " checkout -q " + states[n % 2]);
    if (n > 0) seconds.push_back(s);
  }
  figures.sync = median(std::move(seconds));
  figures.attach = warm_median(git + " status >/dev/null");
  return figures;
}

void bench_generated(const Shape& shape, const std::string& label, const std::string& qz) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/quorl-working-copy-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) shell_failure("mkdtemp");
  const fs::path work = pattern;
  const fs::path source = work / "source";
  fs::create_directories(source);
  generate_tree(source, shape);
  Figures f;
  f.quorl = measure_quorl(work, source, qz, f.quorl_changes);
  f.git = measure_git(work, source);
  std::printf("\n%s, 1%% changed (medians of %d warm runs)\n", label.c_str(), kRepetitions);
  std::printf("  %-40s %9.3fs  (%zu changed paths)\n", "qz working-copy status", f.quorl, f.quorl_changes);
  std::printf("  %-40s %9.3fs\n", "git status", f.git);
  std::printf("  %-40s %9.2f\n", "quorl / git", f.quorl / f.git);
  std::fflush(stdout);
  const MoveFigures q = measure_quorl_moves(work, source, qz);
  const MoveFigures g = measure_git_moves(work, source);
  std::printf("\n%s, three top-level entries changed (medians of %d warm runs)\n", label.c_str(), kRepetitions);
  std::printf("  %-40s %9.3fs\n", "working-copy sync (library)", q.sync);
  std::printf("  %-40s %9.3fs\n", "git checkout", g.sync);
  std::printf("  %-40s %9.2f\n", "quorl / git", q.sync / g.sync);
  std::printf("  %-40s %9.3fs\n", "working-copy attach (library)", q.attach);
  std::printf("  %-40s %9.3fs\n", "git status (clean)", g.attach);
  std::printf("  %-40s %9.2f\n", "quorl / git", q.attach / g.attach);
  std::fflush(stdout);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  // The program measured: the one built beside this benchmark, unless
  // QUORL_BENCH_QZ names another (an older build, to compare).
  const char* other = std::getenv("QUORL_BENCH_QZ");
  const std::string qz = other != nullptr ? other : QUORL_QZ_PATH;
  const bool small = argc > 1 && std::string(argv[1]) == "--small";
  bench_generated(Shape{}, "generated tree (10,000 files, ~100 MB)", qz);
  if (!small) bench_generated(Shape{4, 500, 7'000}, "generated tree (100,000 files, ~400 MB)", qz);
  return 0;
}
