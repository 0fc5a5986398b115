// The status of the repository-root working copy beside git's, each as the
// user would run it (one process a run), on the same tree with 1% of its
// files changed:
//
//   qz working-copy status   vs   git status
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
#include "working_copy/formats.hpp"
#include "working_copy/storage.hpp"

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
