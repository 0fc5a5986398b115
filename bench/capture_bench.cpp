// Capture of a source tree as the keyed root capture does it: identify,
// identify again, then store, each pass timed, with the flushes of the store
// (of files, of directories and of the whole file system). The system calls
// of the read side are counted by the file layer's read observer in passes
// of their own, since the observer serialises the threads. Then the
// store pass alone over the unchanged tree, and over the tree with 1% of its
// files changed (medians of 5), and the whole `qz checkpoint create` in a
// fresh process over both, and over each naming the Checkpoint made before
// as its parent (medians of 5), at two sizes: 10,000 files
// (about 100 MB in 100 directories) and 100,000 files (about 400 MB in
// 1,000 directories). The command runs again, unchanged and 1% changed, each run
// preceded by a write-back of everything (quiet) or by 1 GB of unrelated
// data written and left unflushed on the same file system (dirty), the two
// alternating, so that a flush that waits for other programs' writes shows.
// QUORL_BENCH_QZ_VS names a second program measured in turns with the first
// (below), for a comparison of two builds in one run.
//
// For comparison it has git record the same trees (`git add -A` then
// `git write-tree`) in a fresh repository, fresh, unchanged and 1% changed,
// and commit the unchanged tree on the commit before (`git commit
// --allow-empty`, beside the command's unchanged capture over a parent) and
// the tree with another 1% changed (`git add -A && git commit`, beside the
// command's changed capture over a parent), with git's defaults and with
// `core.fsync=all`, timing only git's run.
// Last, the peak resident memory of the whole run.
//
// Usage: capture_bench [parent directory] [--small]  (default /tmp; use a
// real disk, since flushes on a memory file system cost nothing; --small
// runs the 10,000-file tree only)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <algorithm>
#include <optional>

#include "bench_paths.hpp"
#include "checkpoint/source/capture.hpp"
#include "error/error.hpp"
#include "repository/init.hpp"
#include "repository/repository.hpp"
#include "dirty_data.hpp"
#include "shell.hpp"
#include "unix_fs/fault.hpp"

namespace {

namespace fault = quorl::unix_fs::fault;
namespace checkpoint = quorl::checkpoint;
using quorl::bench::median;

struct Shape {
  int directories;
  int files_per_directory;
  int max_extra_bytes;  // each file holds 1 KiB plus up to this many bytes
};
constexpr Shape kSmall{100, 100, 18 * 1024};
constexpr Shape kLarge{1000, 100, 6 * 1024};
constexpr int kRepeats = 5;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string make_temp(const std::string& parent, const char* name) {
  std::string pattern = parent + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  return pattern;
}

// Files of text-like bytes (a small alphabet, so compression has some
// work), in dNN/fNNN.
std::uint64_t write_tree(const std::string& root, const Shape& shape) {
  std::mt19937_64 rng(7);
  std::uint64_t bytes = 0;
  std::string content;
  for (int d = 0; d < shape.directories; ++d) {
    const std::string dir = root + "/d" + std::to_string(d);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < shape.files_per_directory; ++f) {
      content.resize(1024 + rng() % shape.max_extra_bytes);
      for (char& c : content) c = "abcdefghij klmnop\n"[rng() % 18];
      FILE* out = std::fopen((dir + "/f" + std::to_string(f)).c_str(), "wb");
      std::fwrite(content.data(), 1, content.size(), out);
      std::fclose(out);
      bytes += content.size();
    }
  }
  return bytes;
}

// Appends a line to 1% of the files, a different 1% for each `round`.
void change_one_percent(const std::string& root, const Shape& shape, int round) {
  const int files = shape.directories * shape.files_per_directory;
  for (int i = round; i < files; i += 100) {
    const std::string path =
        root + "/d" + std::to_string(i / shape.files_per_directory) + "/f" + std::to_string(i % shape.files_per_directory);
    FILE* out = std::fopen(path.c_str(), "ab");
    std::fprintf(out, "changed in round %d\n", round);
    std::fclose(out);
  }
}

struct ReadSteps {
  std::uint64_t counts[8] = {};
  std::uint64_t total() const {
    std::uint64_t n = 0;
    for (auto c : counts) n += c;
    return n;
  }
};

// One capture pass, timed. An observed pass also counts the read-side steps;
// the observer serialises every step of every thread, so only passes
// without it give the figures compared with git.
double pass(const quorl::repository::Repository& repo, const char* name, bool identify_only,
            std::uint64_t files, bool observed = false) {
  ReadSteps steps;
  if (observed)
    fault::observe_reads([&](fault::ReadStep step, std::string_view) { ++steps.counts[static_cast<int>(step)]; });
  fault::reset_counts();
  const auto start = std::chrono::steady_clock::now();
  auto outcome = checkpoint::capture_checkpoint_from_directory(repo, repo.root_dir, repo.root, std::nullopt,
                                                               {.identify_only = identify_only});
  const double seconds = seconds_since(start);
  fault::observe_reads({});
  if (!outcome) die(outcome.error().message());
  std::printf("%-18s %7.3f s  written %6lu reused %6lu  ", name, seconds, outcome->stats.objects_written,
              outcome->stats.objects_reused);
  if (observed) {
    const auto per_file = [&](std::initializer_list<fault::ReadStep> which) {
      std::uint64_t n = 0;
      for (fault::ReadStep step : which) n += steps.counts[static_cast<int>(step)];
      return static_cast<double>(n) / static_cast<double>(files);
    };
    std::printf("read-side steps per file %.2f (lstat %.2f, fstat %.2f, open %.2f, read %.2f, list %.3f)  ",
                static_cast<double>(steps.total()) / static_cast<double>(files), per_file({fault::ReadStep::Lstat}),
                per_file({fault::ReadStep::FileStat, fault::ReadStep::DirStat}),
                per_file({fault::ReadStep::OpenRegular, fault::ReadStep::OpenDir}), per_file({fault::ReadStep::Read}),
                per_file({fault::ReadStep::List}));
  }
  std::printf("write steps %lu, file fsyncs %lu, directory fsyncs %lu, file-system flushes %lu\n",
              fault::calls(fault::Op::Any), fault::calls(fault::Op::SyncFile), fault::calls(fault::Op::SyncDir),
              fault::calls(fault::Op::SyncFs));
  return seconds;
}

void git(const std::string& parent, const Shape& shape, const char* options, const char* name) {
  const std::string dir = make_temp(parent, "quorl-capture-bench-git");
  write_tree(dir, shape);
  // No automatic gc or maintenance: a commit would start one detached,
  // packing and deleting loose objects beside the timed runs and beside the
  // removal of the directory below, which then fails on a vanished file.
  if (std::system(("git init -q " + dir + " && git -C " + dir + " config gc.auto 0 && git -C " + dir +
                   " config maintenance.auto false")
                      .c_str()) != 0)
    return;
  const std::string command =
      "cd " + dir + " && git" + options + " add -A && git" + options + " write-tree > /dev/null";
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    return rc == 0 ? seconds_since(start) : -1.0;
  };
  const double fresh = timed();
  std::vector<double> unchanged, changed, committed;
  for (int i = 0; i < kRepeats; ++i) unchanged.push_back(timed());
  // What a capture over a parent compares with: a commit of the unchanged
  // tree on the one before.
  const std::string commit = "cd " + dir + " && git" + options + " add -A && git" + options +
                             " -c user.name=b -c user.email=b@b commit -q --allow-empty -m c > /dev/null";
  if (std::system(commit.c_str()) != 0) return;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(commit.c_str()) != 0) return;
    committed.push_back(seconds_since(start));
  }
  for (int i = 0; i < kRepeats; ++i) {
    change_one_percent(dir, shape, i);
    changed.push_back(timed());
  }
  // What a capture of a changed tree over a parent compares with: a commit
  // of the tree with another 1% changed on the commit before.
  const std::string changed_commit = "cd " + dir + " && git" + options + " add -A && git" + options +
                                     " -c user.name=b -c user.email=b@b commit -q -m c > /dev/null";
  std::vector<double> changed_committed;
  for (int i = 0; i < kRepeats; ++i) {
    change_one_percent(dir, shape, kRepeats + i);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(changed_commit.c_str()) != 0) return;
    changed_committed.push_back(seconds_since(start));
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "%-18s fresh %7.3f s  unchanged %7.3f s  unchanged commit %7.3f s  1%% changed %7.3f s  1%% changed commit "
      "%7.3f s\n",
      name, fresh, median(unchanged), median(committed), median(changed), median(changed_committed));
}

void run(const std::string& parent, const Shape& shape) {
  const std::string dir = make_temp(parent, "quorl-capture-bench");
  auto made = quorl::repository::Repository::init_idempotent_internal(dir, "bench", std::nullopt);
  if (!made) die(made.error().message());
  const quorl::repository::Repository& repo = made->outcome.repository;
  const std::uint64_t files = static_cast<std::uint64_t>(shape.directories) * shape.files_per_directory;
  const std::uint64_t bytes = write_tree(dir, shape);
  std::printf("%lu files, %.1f MB in %d directories\n", files, bytes / 1e6, shape.directories);
  pass(repo, "identify observed", true, files, true);
  const auto start = std::chrono::steady_clock::now();
  pass(repo, "identify", true, files);
  pass(repo, "identify again", true, files);
  const double stored = pass(repo, "store", false, files);
  std::printf("%-18s %7.3f s\n", "root capture", seconds_since(start));
  std::vector<double> unchanged, changed;
  for (int i = 0; i < kRepeats; ++i) unchanged.push_back(pass(repo, "store unchanged", false, files));
  pass(repo, "unchanged observed", false, files, true);
  for (int i = 0; i < kRepeats; ++i) {
    change_one_percent(dir, shape, i);
    changed.push_back(pass(repo, "store 1% changed", false, files));
  }
  std::printf("%-18s fresh %7.3f s  unchanged %7.3f s  1%% changed %7.3f s\n", "quorl store", stored,
              median(unchanged), median(changed));
  // What a caller waits for: the whole keyed command in a fresh process,
  // which verifies every object it meets once in that process.
  //
  // The program measured: the one built beside this benchmark, unless
  // QUORL_BENCH_QZ names another. QUORL_BENCH_QZ_VS names a second program
  // (an older build) measured in turns with it on the same tree: each run of
  // the one is followed by a run of the other, each with a key of its own
  // and, for a changed tree, a 1% change of its own, so that both see the
  // same machine; both are printed, and their ratio taken pair by pair.
  const char* chosen = std::getenv("QUORL_BENCH_QZ");
  const char* vs = std::getenv("QUORL_BENCH_QZ_VS");
  std::vector<std::string> programs{chosen != nullptr ? chosen : QUORL_QZ_PATH};
  if (vs != nullptr) programs.emplace_back(vs);
  const auto command_of = [&](std::size_t program) {
    return "cd " + quorl::bench::quote(dir) + " && " + quorl::bench::quote(programs[program]) +
           " checkpoint create --idempotency-key bench-" + std::to_string(program) + "-";
  };
  // Figures of each program, in the order taken.
  using Figures = std::vector<std::vector<double>>;
  const auto figures = [&] { return Figures(programs.size()); };
  int round = kRepeats;
  const auto changed_round = [&] { change_one_percent(dir, shape, round++); };
  Figures command_unchanged = figures(), command_changed = figures();
  for (int i = 0; i < kRepeats; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p)
      command_unchanged[p].push_back(
          quorl::bench::timed(command_of(p) + "unchanged-" + std::to_string(i) + " >/dev/null"));
  // Unchanged over a parent, as `git commit --allow-empty` records an
  // unchanged tree: each run names the Checkpoint its program made last as
  // the parent, so that it makes a new Checkpoint instead of finding one
  // stored, as the runs above without a parent do after the first. Each
  // program's chain starts from a base of its own, a capture of the tree
  // with one file only that program adds (removed again at once): a
  // Checkpoint's identity follows from its tree and parent, so chains from
  // one shared base would be one chain, and the second program of each pair
  // would only find what the first had just stored.
  Figures command_over_parent = figures();
  std::vector<std::string> last_made(programs.size());
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const std::filesystem::path marker = std::filesystem::path(dir) / (".capture-bench-base-" + std::to_string(p));
    quorl::bench::run("printf %s " + std::to_string(p) + " > " + quorl::bench::quote(marker.string()));
    last_made[p] = quorl::bench::json_string(quorl::bench::run(command_of(p) + "parent-base"), "checkpoint_id");
    std::filesystem::remove(marker);
    // One untimed run over that base, so that every timed run's parent
    // holds the very tree it captures.
    last_made[p] = quorl::bench::json_string(
        quorl::bench::run(command_of(p) + "parent-settled --parent " + last_made[p]), "checkpoint_id");
  }
  for (int i = 0; i < kRepeats; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      std::string output;
      command_over_parent[p].push_back(quorl::bench::timed(
          command_of(p) + "over-parent-" + std::to_string(i) + " --parent " + last_made[p], &output));
      last_made[p] = quorl::bench::json_string(output, "checkpoint_id");
    }
  for (int i = 0; i < kRepeats; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      changed_round();
      command_changed[p].push_back(quorl::bench::timed(command_of(p) + "changed-" + std::to_string(i) + " >/dev/null"));
    }
  // 1% changed over a parent, as `git commit` records a changed tree on
  // the commit before: each program's chain goes on from the Checkpoint it
  // made last, with a 1% change of its own before each run.
  Figures command_changed_over_parent = figures();
  for (std::size_t p = 0; p < programs.size(); ++p)
    last_made[p] = quorl::bench::json_string(
        quorl::bench::run(command_of(p) + "changed-parent-settled --parent " + last_made[p]), "checkpoint_id");
  for (int i = 0; i < kRepeats; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      changed_round();
      std::string output;
      command_changed_over_parent[p].push_back(quorl::bench::timed(
          command_of(p) + "changed-over-parent-" + std::to_string(i) + " --parent " + last_made[p], &output));
      last_made[p] = quorl::bench::json_string(output, "checkpoint_id");
    }
  // The median of the ratios of program 0 to program 1, pair by pair.
  const auto paired = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
    return median(ratios);
  };
  const auto label = [&](const char* name, std::size_t program) {
    std::string text(name);
    if (programs.size() > 1) text.append(program == 0 ? " (A)" : " (B)");
    return text;
  };
  for (std::size_t p = 0; p < programs.size(); ++p)
    std::printf(
        "%-18s unchanged %7.3f s  unchanged over a parent %7.3f s  1%% changed %7.3f s  1%% changed over a parent "
        "%7.3f s\n",
        label("qz checkpoint create", p).c_str(), median(command_unchanged[p]), median(command_over_parent[p]),
        median(command_changed[p]), median(command_changed_over_parent[p]));
  if (programs.size() > 1)
    std::printf(
        "%-18s unchanged %7.3f   unchanged over a parent %7.3f   1%% changed %7.3f   1%% changed over a parent %7.3f   "
        "(pair by pair; A = %s, B = %s)\n",
        "A/B", paired(command_unchanged[0], command_unchanged[1]),
        paired(command_over_parent[0], command_over_parent[1]), paired(command_changed[0], command_changed[1]),
        paired(command_changed_over_parent[0], command_changed_over_parent[1]), programs[0].c_str(),
        programs[1].c_str());
  // Quiet and dirty runs alternate, so that both see the same machine.
  Figures quiet_unchanged = figures(), quiet_changed = figures(), dirty_unchanged = figures(),
          dirty_changed = figures();
  int key = 0;
  auto timed_after = [&](std::size_t program, bool dirty, const std::string& kind) {
    quorl::bench::run("sync");
    std::optional<quorl::bench::UnrelatedDirtyData> unrelated;
    if (dirty) unrelated.emplace(parent);
    return quorl::bench::timed(command_of(program) + kind + "-" + std::to_string(key++) + " >/dev/null");
  };
  round = std::max(round, 2 * kRepeats);
  for (int i = 0; i < kRepeats; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      quiet_unchanged[p].push_back(timed_after(p, false, "quiet-unchanged"));
      dirty_unchanged[p].push_back(timed_after(p, true, "dirty-unchanged"));
    }
  for (int i = 0; i < kRepeats; ++i)
    for (std::size_t p = 0; p < programs.size(); ++p) {
      changed_round();
      quiet_changed[p].push_back(timed_after(p, false, "quiet-changed"));
      changed_round();
      dirty_changed[p].push_back(timed_after(p, true, "dirty-changed"));
    }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("%-18s unchanged %7.3f s  1%% changed %7.3f s  (after sync)\n", label("qz quiet", p).c_str(),
                median(quiet_unchanged[p]), median(quiet_changed[p]));
    std::printf(
        "%-18s unchanged %7.3f s  1%% changed %7.3f s  (1 GB unrelated dirty data)  dirty/quiet %.2f, %.2f\n",
        label("qz dirty", p).c_str(), median(dirty_unchanged[p]), median(dirty_changed[p]),
        median(dirty_unchanged[p]) / median(quiet_unchanged[p]), median(dirty_changed[p]) / median(quiet_changed[p]));
  }
  std::filesystem::remove_all(dir);
  // The figures so far are out before git's runs start.
  std::fflush(stdout);
  git(parent, shape, "", "git defaults");
  git(parent, shape, " -c core.fsync=all -c core.fsyncMethod=fsync", "git fsync=all");
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent = "/tmp";
  bool small = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--small")
      small = true;
    else
      parent = argv[i];
  }
  run(parent, kSmall);
  if (!small) run(parent, kLarge);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of the quorl passes %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
