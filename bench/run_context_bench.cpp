// `run context --run R` at document versions 1 and 3 over a whole history,
// beside the floor under every command that reads and verifies the whole
// history (object_files.hpp: the object files alone opened, read and
// hashed, as lifecycle_bench prints it).
//
// For each size (default 1,000 and 10,000 Events) a history of the
// realistic mix of history_writer.hpp is written; the newest completed Run
// is the subject. Both versions are timed in this process (median of 5) and
// as a user runs them, a whole `qz run context` process spawned directly
// in the repository (shell.hpp run_direct: no shell of its own is timed
// with it), the two versions alternating in one
// loop so that both meet the same load (median of 5). Ratios to the floor
// are printed beside them.
//
// Usage: run_context_bench [parent directory] [sizes...]   (default
// /dev/shm when it exists, else /tmp)
#include <cstdio>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "run_context/query.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

void bench_size(const std::string& parent, std::size_t events) {
  const std::string dir = scratch_directory(parent, "run-context");
  const std::string root = dir + "/repo";
  {
    Writer writer(root);
    writer.write(events);
  }
  const std::string qz = "cd " + quote(root) + " && " + quote(QUORL_QZ_PATH);
  const std::string run_id =
      json_string(run(qz + " run list --status completed --limit 1 --order newest-first"), "run_id");

  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const quorl::run_context::RunContextRequest request{.targets = {},
                                                      .path_scopes = {},
                                                      .tags = {},
                                                      .operation = std::nullopt,
                                                      .attempt_limit = 20,
                                                      .overlap_limit = 50,
                                                      .subject = must(quorl::history::RunId::parse(run_id), "run id")};
  const double v1_in_process = median_ms_in_process(5, [&] {
    (void)must(quorl::run_context::query_run_context(repo, request), "run context v1");
  });
  const double v3_in_process = median_ms_in_process(5, [&] {
    (void)must(quorl::run_context::query_run_context_v3(repo, request, {}), "run context v3");
  });
  std::vector<double> v1, v3;
  const auto context = [&](const char* version) {
    return 1000 * run_direct(root, {QUORL_QZ_PATH, "run", "context", "--run", run_id, "--document-version", version})
                      .seconds;
  };
  for (int i = 0; i < 5; ++i) {
    v1.push_back(context("1"));
    v3.push_back(context("3"));
  }
  const double v1_process = median(std::move(v1));
  const double v3_process = median(std::move(v3));
  const ObjectFilesFloor floor = time_object_files(root, 5);

  std::printf("%7zu Events: the %zu object files alone %.1f ms; in process v1 %.1f ms (%.2fx), v3 %.1f ms (%.2fx); "
              "qz run context v1 %.1f ms (%.2fx), v3 %.1f ms (%.2fx) (medians of 5)\n",
              events, floor.files, floor.median_ms, v1_in_process, v1_in_process / floor.median_ms, v3_in_process,
              v3_in_process / floor.median_ms, v1_process, v1_process / floor.median_ms, v3_process,
              v3_process / floor.median_ms);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000});
  for (const std::size_t events : runs.sizes) bench_size(runs.parent, events);
  return 0;
}
