// `qz operation log` and `qz operation show` as a caller runs them, over
// histories of a realistic mix (bench/history_writer.hpp) of growing size.
//
// Each figure is the median of five runs of the whole command, process start
// included. The log is timed from the start of history (the default page of
// 100, and a page of 1000) and from a cursor halfway through; show is timed
// for the last Event (whose cut is nearly the whole history) and for one
// halfway through.
//
// Usage: operation_bench [parent directory] [sizes...] (default 1000 10000
// 100000).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "ledger/lock/history_lock.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

constexpr int kRuns = 5;

double median_ms(const std::string& command) {
  std::vector<double> seconds;
  for (int i = 0; i < kRuns; ++i) seconds.push_back(timed(command));
  std::sort(seconds.begin(), seconds.end());
  return seconds[kRuns / 2] * 1000;
}

// The Event IDs of the history at `root` in causal order.
std::vector<std::string> causal_order(const std::string& root) {
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const auto lock = must(ledger::lock_repository_control_with(repo, false), "lock");
  const auto snapshot = must(ledger::load_history_locked(repo), "load");
  std::vector<std::string> out;
  for (const ObjectId& id : snapshot.order) out.push_back(id.to_string());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000, 100'000});
  const std::string qz = quote(QUORL_QZ_PATH);
  for (std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "operation-bench");
    const std::string root = dir + "/repo";
    Writer(root).write(size);
    const std::vector<std::string> order = causal_order(root);
    const std::string& middle = order[order.size() / 2];
    const std::string& last = order.back();
    const std::string in = qz + " --repository " + quote(root) + " operation ";

    std::printf("%7zu Events: log %.1f ms, log --limit 1000 %.1f ms, log --after <middle> %.1f ms; "
                "show <last> %.1f ms, show <middle> %.1f ms (medians of %d)\n",
                order.size(), median_ms(in + "log >/dev/null"), median_ms(in + "log --limit 1000 >/dev/null"),
                median_ms(in + "log --after " + middle + " >/dev/null"), median_ms(in + "show " + last + " >/dev/null"),
                median_ms(in + "show " + middle + " >/dev/null"), kRuns);
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
