// `qz query select` over whole histories, beside the floor under every
// command that reads and verifies the whole history (object_files.hpp: the
// object files alone opened, read and hashed, as lifecycle_bench prints it).
//
// For each size (default 1,000 and 10,000 Events; 100,000 when asked) a
// history of the realistic mix of history_writer.hpp is written, then a
// whole `qz query select` process is timed from a shell (median of 5) for:
// the first page of the Runs of one Change (limit 50); the second page of
// every Run (limit 50), continued from the cursor its first page returned;
// and a version 2 query naming one Run exactly, which the sparse load
// answers. The ratios to the floor are printed beside them. Each timed
// `qz` is spawned directly in the repository (shell.hpp run_direct), as a
// user's shell starts it: the start of a shell of its own is not timed as
// part of the command.
//
// Usage: agent_query_bench [parent directory] [sizes...]   (default /dev/shm
// when it exists, else /tmp)
#include <cstdio>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "object_files.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

// The median of five runs of `qz query select --selector <selector> --limit
// 50 [arguments]` in `root`, in milliseconds.
double median_select_ms(const std::string& root, const std::string& selector,
                        const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> argv = {QUORL_QZ_PATH, "query", "select", "--selector", selector, "--limit", "50"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) times.push_back(1000 * run_direct(root, argv).seconds);
  return median(std::move(times));
}

void bench_size(const std::string& parent, std::size_t events) {
  const std::string dir = scratch_directory(parent, "agent-query");
  const std::string root = dir + "/repo";
  {
    Writer writer(root);
    writer.write(events);
  }
  const std::string qz = "cd " + quote(root) + " && " + quote(QUORL_QZ_PATH);
  const std::string newest = run(qz + " run list --limit 1 --order newest-first");
  const std::string run_id = json_string(newest, "run_id");
  const std::string change_id = json_string(newest, "change_id");
  const std::string runs_of_change =
      R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"run","change_ids":[")" +
      change_id + R"("]},"relations":[]})";
  const std::string exact_run =
      R"({"language":"quorl.selector","version":2,"at":{"kind":"current"},"select":{"kind":"run","run_ids":[")" +
      run_id + R"("]},"relations":[]})";
  const std::string select = qz + " query select --selector ";

  const double first = median_select_ms(root, runs_of_change);
  const std::string every_run =
      R"({"language":"quorl.selector","version":1,"at":{"kind":"current"},"select":{"kind":"run"},"relations":[]})";
  const std::string page_one = run(select + quote(every_run) + " --limit 50");
  double continued = -1;
  if (page_one.find("\"next_cursor\":\"") != std::string::npos)
    continued = median_select_ms(root, every_run, {"--cursor", json_string(page_one, "next_cursor")});
  const double sparse = median_select_ms(root, exact_run);
  const ObjectFilesFloor floor = time_object_files(root, 5);

  std::printf("%7zu Events: the %zu object files alone %.1f ms; first page %.1f ms (%.2fx); ", events, floor.files,
              floor.median_ms, first, first / floor.median_ms);
  if (continued >= 0)
    std::printf("continued page %.1f ms (%.2fx); ", continued, continued / floor.median_ms);
  else
    std::printf("continued page n/a (at most 50 Runs); ");
  std::printf("exact Run, sparse %.1f ms (%.2fx) (medians of 5)\n", sparse, sparse / floor.median_ms);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000});
  for (const std::size_t events : runs.sizes) bench_size(runs.parent, events);
  return 0;
}
