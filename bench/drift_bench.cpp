// `run drift` over a whole history, beside the floor under every command
// that reads and verifies the whole history (object_files.hpp: the object
// files alone opened, read and hashed, as lifecycle_bench prints it).
//
// For each size (default 10,000 Events) a history of the realistic mix of
// history_writer.hpp is written, then the newest completed Run (a Lease, Evidence, a
// Candidate result) is analysed: in this process (the load, the replay, the
// data set, the diff and the matching; median of 5) and as a user runs it,
// a whole `qz run drift` process started from a shell (median of 5). The
// ratios to the floor are printed beside them.
//
// Usage: drift_bench [parent directory] [sizes...]   (default /dev/shm
// when it exists, else /tmp). With QUORL_BENCH_KEEP set, the histories are
// left in place for profiling.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "drift/query.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

void bench_size(const std::string& parent, std::size_t events) {
  const std::string dir = scratch_directory(parent, "drift");
  const std::string root = dir + "/repo";
  {
    Writer writer(root);
    writer.write(events);
  }
  const std::string qz = "cd " + quote(root) + " && " + quote(QUORL_QZ_PATH);
  const std::string run_id = json_string(run(qz + " run list --status completed --limit 1 --order newest-first"), "run_id");

  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const auto run = must(quorl::history::RunId::parse(run_id), "run id");
  const double in_process = median_ms_in_process(5, [&] {
    const auto report = must(quorl::drift::query_run_drift(repo, run, std::nullopt, 100), "drift");
    if (report.summary.changed_paths == 0) shell_failure("the analysed Run changed nothing");
  });
  std::vector<double> whole;
  for (int i = 0; i < 5; ++i) whole.push_back(1000 * timed(qz + " run drift " + run_id + " > /dev/null"));
  const double process = median(std::move(whole));
  const ObjectFilesFloor floor = time_object_files(root, 5);

  std::printf("%7zu Events: the %zu object files alone %.1f ms; query_run_drift in process %.1f ms (%.2fx); "
              "qz run drift %.1f ms (%.2fx) (medians of 5)\n",
              events, floor.files, floor.median_ms, in_process, in_process / floor.median_ms, process,
              process / floor.median_ms);
  std::fflush(stdout);
  if (std::getenv("QUORL_BENCH_KEEP") != nullptr) {
    std::printf("kept %s (run %s)\n", dir.c_str(), run_id.c_str());
    return;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {10'000});
  for (const std::size_t events : runs.sizes) bench_size(runs.parent, events);
  return 0;
}
