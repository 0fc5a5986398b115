// `qz query regression` over real histories (default 10,000 Events, written
// by bench/history_writer.hpp, whose accepted Changes move canonical `main`):
// the first step of a search from the first to the last acceptance, and a
// step carrying a dozen observations (a bisect's depth at this size), each a
// whole `qz` process started from a shell. Beside them, on the same
// repository, the floor under every command that reads and verifies the
// whole history (bench/object_files.hpp), and what a git user runs for the
// same step: `git rev-list --bisect` over a repository with one commit per
// acceptance. Median of five runs each.
//
// Usage: regression_bench [parent directory] [sizes...]   (default /dev/shm
// when it exists, else /tmp). With QUORL_BENCH_KEEP set, the histories are
// left in place for profiling.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "bench_paths.hpp"
#include "git_history.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "regression/search.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

double median_ms(const std::string& command) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) times.push_back(1000 * timed(command));
  return median(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {10'000});
  for (std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "regression-bench");
    const std::string root = dir + "/repo";
    std::size_t events = 0;
    {
      Writer writer(root);
      writer.write(size);
      events = writer.size();
    }
    const quorl::repository::Repository repo = must(quorl::repository::Repository::open_root(root), "open");
    const quorl::regression::RegressionData data = must(quorl::regression::load_regression_data(repo), "load");
    const auto& acceptances = data.acceptances;
    if (acceptances.size() < 3) shell_failure("too few acceptances");
    const std::string good = acceptances.front().acceptance_event_id.to_string();
    const std::string bad = acceptances.back().acceptance_event_id.to_string();
    const std::string qz = "cd " + quote(root) + " && " + quote(QUORL_QZ_PATH);
    const std::string step = qz + " query regression --good-event " + good + " --bad-event " + bad;

    // A dozen observations as a bisect makes them: each the step's next
    // acceptance, passing in the lower half.
    std::string observed = step;
    const std::size_t n = acceptances.size();
    std::size_t low = 0;
    std::size_t high = n - 1;
    for (int i = 0; i < 12 && low + 1 < high; ++i) {
      const std::size_t mid = (low + high) / 2;
      const bool pass = i % 2 == 0;
      observed += " --observation " + quote(R"({"acceptance_event_id":")" +
                                            acceptances[mid].acceptance_event_id.to_string() + R"(","outcome":")" +
                                            (pass ? "pass" : "fail") + "\"}");
      (pass ? low : high) = mid;
    }

    const double first = median_ms(step + " > /dev/null");
    const double deeper = median_ms(observed + " > /dev/null");
    const ObjectFilesFloor floor = time_object_files(root, 5);
    const std::string git_dir = dir + "/git";
    write_git_history(git_dir, n);
    const std::string git = "git -C " + quote(git_dir);
    const std::string git_root = run(git + " rev-list --max-parents=0 main");
    const double git_step =
        median_ms(git + " rev-list --bisect main --not " + git_root.substr(0, git_root.find('\n')) + " > /dev/null");
    std::printf("%7zu Events, %zu acceptances:\n", events, n);
    std::printf("  qz query regression, first step                  %8.1f ms  (%.2fx the floor)\n", first,
                first / floor.median_ms);
    std::printf("  qz query regression, 12 observations              %8.1f ms  (%.2fx the floor)\n", deeper,
                deeper / floor.median_ms);
    std::printf("  floor: the %zu object files alone (%zu threads)  %8.1f ms\n", floor.files,
                quorl::thread_pool::available_threads(), floor.median_ms);
    std::printf("  git rev-list --bisect over %zu commits            %8.1f ms\n", n, git_step);
    std::fflush(stdout);
    if (std::getenv("QUORL_BENCH_KEEP") != nullptr) {
      std::printf("kept %s (good %s, bad %s)\n", dir.c_str(), good.c_str(), bad.c_str());
      continue;
    }
    std::filesystem::remove_all(dir);
  }
  return 0;
}
