// `qz fsck` over a repository of realistic size, beside `git fsck --full` on
// a git repository of the same files and bytes, and over the floor of the
// object files alone opened, read and BLAKE3-hashed on the program's thread
// pool (object_files.hpp), and on one thread. The check is also timed in
// this process, whole and its last step alone (the replay of the history,
// handed what the object pass verified, as the check hands it), to show
// where the time of the command goes.
//
// The quorl repository holds a history of N Events written through the
// append (history_writer.hpp) and two Checkpoints of a generated source tree
// (source_tree.hpp), captured by `qz checkpoint create`: the tree, then the
// same tree with every hundredth file changed. At 10,000 Events the tree is
// 10,000 files of about 100 MB; at 1,000 Events, 1,000 files of about 10 MB.
// The git twin commits the same two trees: checked once with every object
// loose (as `git add` leaves them), once after `git repack -a -d` (one
// pack, deltas resolved by the check). Both repositories are written back
// before any clock starts and every run reads a warm page cache. Whole
// processes from a shell, median of five runs each. The objects of the
// quorl store are compressed, so its object files hold fewer bytes than the
// trees.
//
// Usage: fsck_bench [parent directory] [sizes...]   (default /dev/shm when it
// exists, else /tmp; sizes 1,000 and 10,000)
//        fsck_bench --write <directory> <events>   (the repositories of one
//        size left in place under <directory>, for profiling by hand)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "bench_paths.hpp"
#include "fsck/fsck.hpp"
#include "ledger/load/load.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "shell.hpp"
#include "source_tree.hpp"

namespace {

using namespace quorl::bench;

constexpr int kRuns = 5;

double median_ms_of(const std::string& command) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) times.push_back(timed(command) * 1000);
  return median(times);
}

// Files and bytes of the regular files under `root`, .git and .quorl left
// out.
std::pair<std::size_t, std::uint64_t> tree_size(const fs::path& root) {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git" || it->path().filename() == ".quorl") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) {
      ++files;
      bytes += it->file_size();
    }
  }
  return {files, bytes};
}

std::uint64_t du_bytes(const fs::path& dir) {
  return std::stoull(run("du -sb " + quote(dir.string()) + " | cut -f1"));
}

// Writes, under `dir`, the generated tree (`source`), the quorl repository
// (`repo`: the history, then the tree captured twice) and its git twin
// (`git`: the same two trees committed, every object loose).
void write_repositories(const fs::path& dir, std::size_t size, const std::string& qz) {
  const fs::path source = dir / "source";
  fs::create_directories(source);
  generate_tree(source, Shape{size >= 10'000 ? 3 : 2, 1000, 18'000});

  const fs::path root = dir / "repo";
  fs::create_directories(root);
  {
    Writer writer(root.string());
    writer.write(size);
  }
  fresh_copy(dir, source, "repo");
  const std::string in_root = "cd " + quote(root.string()) + " && " + quote(qz);
  run(in_root + " checkpoint create --idempotency-key bench-tree >/dev/null");
  change_one_percent(root);
  run(in_root + " checkpoint create --idempotency-key bench-tree-changed >/dev/null");

  const fs::path git_root = fresh_copy(dir, source, "git");
  // No automatic collection: the objects stay loose, and no collection left
  // running in the background packs them under a timed check.
  const std::string git =
      "git -C " + quote(git_root.string()) + " -c gc.auto=0 -c user.name=Bench -c user.email=bench@example.invalid";
  run(git + " init -q && " + git + " add -A && " + git + " commit -q -m tree");
  change_one_percent(git_root);
  run(git + " add -A && " + git + " commit -q -m changed");
  run("sync");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string qz = QUORL_QZ_PATH;
  if (argc == 4 && std::string(argv[1]) == "--write") {
    fs::create_directories(argv[2]);
    write_repositories(fs::absolute(argv[2]), std::strtoull(argv[3], nullptr, 10), qz);
    return 0;
  }
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000});
  for (const std::size_t size : runs.sizes) {
    const fs::path dir = scratch_directory(runs.parent, "fsck");
    write_repositories(dir, size, qz);
    const fs::path source = dir / "source";
    const fs::path root = dir / "repo";
    const fs::path git_root = dir / "git";
    const std::string git = "git -C " + quote(git_root.string()) + " -c gc.auto=0";
    const auto [files, bytes] = tree_size(source);
    const ObjectFilesFloor floor = time_object_files(root.string(), kRuns);
    const ObjectFilesFloor one_thread = time_object_files(root.string(), kRuns, 1);
    const std::string qz_fsck = quote(qz) + " --repository " + quote(root.string()) + " fsck >/dev/null";
    const double quorl = median_ms_of(qz_fsck);
    const auto repo = must(quorl::repository::Repository::open_root(root.string()), "open");
    const double core = median_ms_in_process(kRuns, [&] {
      if (!must(quorl::fsck::fsck(repo), "fsck").issues.empty()) shell_failure("fsck found issues");
    });
    // The replay as the check runs it: handed what the object pass verified
    // (read again before each run, off the clock, since the replay spends it).
    std::vector<double> replay_times;
    for (int i = 0; i < kRuns; ++i) {
      ledger::VerifiedObjects handed = must(quorl::fsck::verified_for_replay(repo), "object pass");
      const auto start = std::chrono::steady_clock::now();
      if (!must(ledger::validate_authoritative_history(repo, &handed), "validate").empty())
        shell_failure("invalid history");
      replay_times.push_back(ms_since(start));
    }
    const double replay = median(std::move(replay_times));
    const double loose = median_ms_of(git + " fsck --full --no-progress >/dev/null 2>&1");
    const std::uint64_t loose_bytes = du_bytes(git_root / ".git" / "objects");
    run(git + " repack -a -d -q && " + git + " prune-packed && sync");
    const double packed = median_ms_of(git + " fsck --full --no-progress >/dev/null 2>&1");
    const std::uint64_t packed_bytes = du_bytes(git_root / ".git" / "objects");

    std::printf("\n%zu Events; tree of %zu files, %.1f MB, captured twice (1%% changed)\n", size, files,
                static_cast<double>(bytes) / 1e6);
    std::printf("  quorl store: %zu object files, %.1f MB; git objects: %.1f MB loose, %.1f MB packed\n", floor.files,
                static_cast<double>(floor.bytes) / 1e6, static_cast<double>(loose_bytes) / 1e6,
                static_cast<double>(packed_bytes) / 1e6);
    std::printf("  %-58s %10s %9s %12s %12s\n", "job (median of 5, whole process unless said)", "ms", "/ floor",
                "/ git loose", "/ git packed");
    auto row = [&](const std::string& job, double ms) {
      std::printf("  %-58s %10.1f %9.2f %12.2f %12.2f\n", job.c_str(), ms, ms / floor.median_ms, ms / loose,
                  ms / packed);
    };
    row("qz fsck", quorl);
    row("  the check alone, in process", core);
    row("    of which the history replay (handed the verified objects)", replay);
    row("floor: object files read + BLAKE3 on " + std::to_string(quorl::thread_pool::available_threads()) +
            " threads (in process)",
        floor.median_ms);
    row("  the same on one thread", one_thread.median_ms);
    row("git fsck --full, every object loose", loose);
    row("git fsck --full, one pack (git repack -a -d)", packed);
    std::fflush(stdout);
    fs::remove_all(dir);
  }
  return 0;
}
