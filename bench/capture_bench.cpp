// Capture of a source tree as the keyed root capture does it: identify,
// identify again, then store, each pass timed, with the flushes of the store
// (of files, of directories and of the whole file system). The system calls
// of the read side are counted by the file layer's read observer in passes
// of their own, since the observer serialises the threads. Then the
// store pass alone over the unchanged tree, and over the tree with 1% of its
// files changed (medians of 5), and the whole `qz checkpoint create` in a
// fresh process over both (medians of 5), at two sizes: 10,000 files (about
// 100 MB in 100 directories) and 100,000 files (about 400 MB in 1,000
// directories). The command runs again, unchanged and 1% changed, each run
// preceded by a write-back of everything (quiet) or by 1 GB of unrelated
// data written and left unflushed on the same file system (dirty), the two
// alternating, so that a flush that waits for other programs' writes shows.
//
// For comparison it has git record the same trees (`git add -A` then
// `git write-tree`) in a fresh repository, fresh, unchanged and 1% changed,
// with git's defaults and with `core.fsync=all`, timing only git's run.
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
  if (std::system(("git init -q " + dir).c_str()) != 0) return;
  const std::string command =
      "cd " + dir + " && git" + options + " add -A && git" + options + " write-tree > /dev/null";
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    return rc == 0 ? seconds_since(start) : -1.0;
  };
  const double fresh = timed();
  std::vector<double> unchanged, changed;
  for (int i = 0; i < kRepeats; ++i) unchanged.push_back(timed());
  for (int i = 0; i < kRepeats; ++i) {
    change_one_percent(dir, shape, i);
    changed.push_back(timed());
  }
  std::filesystem::remove_all(dir);
  std::printf("%-18s fresh %7.3f s  unchanged %7.3f s  1%% changed %7.3f s\n", name, fresh, median(unchanged),
              median(changed));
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
  std::vector<double> command_unchanged, command_changed;
  // The program measured: the one built beside this benchmark, unless
  // QUORL_BENCH_QZ names another (an older build, to compare).
  const char* other = std::getenv("QUORL_BENCH_QZ");
  const std::string command = "cd " + quorl::bench::quote(dir) + " && " +
                              quorl::bench::quote(other != nullptr ? other : QUORL_QZ_PATH) +
                              " checkpoint create --idempotency-key bench-";
  for (int i = 0; i < kRepeats; ++i)
    command_unchanged.push_back(quorl::bench::timed(command + "unchanged-" + std::to_string(i) + " >/dev/null"));
  for (int i = 0; i < kRepeats; ++i) {
    change_one_percent(dir, shape, kRepeats + i);
    command_changed.push_back(quorl::bench::timed(command + "changed-" + std::to_string(i) + " >/dev/null"));
  }
  std::printf("%-18s unchanged %7.3f s  1%% changed %7.3f s\n", "qz checkpoint create", median(command_unchanged),
              median(command_changed));
  // Quiet and dirty runs alternate, so that both see the same machine.
  std::vector<double> quiet_unchanged, quiet_changed, dirty_unchanged, dirty_changed;
  int key = 0;
  auto timed_after = [&](bool dirty, const std::string& kind) {
    quorl::bench::run("sync");
    std::optional<quorl::bench::UnrelatedDirtyData> unrelated;
    if (dirty) unrelated.emplace(parent);
    return quorl::bench::timed(command + kind + "-" + std::to_string(key++) + " >/dev/null");
  };
  for (int i = 0; i < kRepeats; ++i) {
    quiet_unchanged.push_back(timed_after(false, "quiet-unchanged"));
    dirty_unchanged.push_back(timed_after(true, "dirty-unchanged"));
  }
  for (int i = 0; i < kRepeats; ++i) {
    change_one_percent(dir, shape, 2 * kRepeats + 2 * i);
    quiet_changed.push_back(timed_after(false, "quiet-changed"));
    change_one_percent(dir, shape, 2 * kRepeats + 2 * i + 1);
    dirty_changed.push_back(timed_after(true, "dirty-changed"));
  }
  std::printf("%-18s unchanged %7.3f s  1%% changed %7.3f s  (after sync)\n", "qz quiet", median(quiet_unchanged),
              median(quiet_changed));
  std::printf("%-18s unchanged %7.3f s  1%% changed %7.3f s  (1 GB unrelated dirty data)  dirty/quiet %.2f, %.2f\n",
              "qz dirty", median(dirty_unchanged), median(dirty_changed),
              median(dirty_unchanged) / median(quiet_unchanged), median(dirty_changed) / median(quiet_changed));
  std::filesystem::remove_all(dir);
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
