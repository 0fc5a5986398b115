// `qz log` over real histories of 1,000, 10,000 and 100,000 Events (written
// through the append, bench/history_writer.hpp): each shape as a user runs
// it, a whole `qz` process from a shell with its output discarded, and the
// core query alone in this process.
//
// Shapes: full and summary detail, unpaged (every Event) and the first page
// (--limit 100), plus a filtered unpaged log (--event-type run_started). The
// complete full log checks the query index first: the index is built once
// before timing (as the first reader after the history was written would),
// so the figures are those of a verified index. Median of five runs each.
// Each shape is run in JSON mode and with --human: a JSON document past the
// 4 MiB output bound is refused (MACHINE_OUTPUT_LIMIT_EXCEEDED, after the
// whole log was computed), which the table marks with "*"; human text has no
// bound. Any other failed run, in either mode, is printed to standard error
// with its output, so that a failure seen once can be named.
//
// Usage: log_bench [parent directory] [sizes...]   (default /dev/shm when it
// exists, else /tmp; sizes 1,000 and 10,000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/lists/events.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

constexpr int kRuns = 5;

// The whole content of the file at `path` (empty when it cannot be read).
std::string run_output(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Shape {
  const char* name;
  std::vector<std::string> args;
  std::function<std::size_t(const quorl::repository::Repository&)> query;
};

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000});
  const std::string qz = QUORL_QZ_PATH;
  std::printf("%-8s %-28s %10s %10s %10s %8s\n", "events", "shape", "qz ms", "qz --human", "core ms", "items");
  for (const std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "log");
    const std::string root = dir + "/repo";
    std::filesystem::create_directories(root);
    {
      Writer writer(root);
      writer.write(size);
    }
    const auto repo = must(quorl::repository::Repository::open_root(root), "open");
    must(ledger::query_index(repo), "index");
    const ledger::EventLogFilter all{};
    const ledger::EventLogFilter starts{.event_type = h::EventType::RunStarted};
    const quorl::pagination::ListPageRequest first{0, 100, false};
    const std::vector<Shape> shapes = {
        {"full", {}, [&](const auto& r) { return must(ledger::log_events(r, all), "log").size(); }},
        {"full, first page", {"--limit", "100"},
         [&](const auto& r) { return must(ledger::log_events_page_ordered(r, all, first, false), "log").items.size(); }},
        {"full, newest first page", {"--limit", "100", "--order", "newest-first"},
         [&](const auto& r) { return must(ledger::log_events_page_ordered(r, all, first, true), "log").items.size(); }},
        {"summary", {"--detail", "summary"},
         [&](const auto& r) { return must(ledger::log_event_summaries(r, all, {}), "log").size(); }},
        {"summary, first page", {"--detail", "summary", "--limit", "100"},
         [&](const auto& r) {
           return must(ledger::log_event_summaries_page_ordered(r, all, first, {}, false), "log")
               .items.size();
         }},
        {"full, run_started only", {"--event-type", "run_started"},
         [&](const auto& r) { return must(ledger::log_events(r, starts), "log").size(); }},
    };
    for (const Shape& shape : shapes) {
      std::string command = quote(qz) + " --repository " + quote(root);
      std::string arguments = " log";
      for (const std::string& a : shape.args) arguments += " " + quote(a);
      // The exit status is printed, so a refused document is timed too; the
      // output is kept in a file, so that a failure can be named.
      const std::string kept = dir + "/output";
      const std::string discard = " > " + quote(kept) + " 2>&1; echo $?";
      std::vector<double> process;
      std::vector<double> human;
      bool refused = false;
      // Every failure but the expected refusal of an oversized document is
      // printed with its output, whatever its mode.
      auto examine = [&](const std::string& status, const char* mode, int run) {
        if (status == "0\n") return;
        const std::string output = run_output(kept);
        if (std::string_view(mode) == "json" && output.find("\"MACHINE_OUTPUT_LIMIT_EXCEEDED\"") != std::string::npos) {
          refused = true;
          return;
        }
        std::fprintf(stderr, "log_bench: %s run %d of `log%s` (%s) exited %s%s\n", mode, run, arguments.substr(4).c_str(),
                     shape.name, status.substr(0, status.size() - 1).c_str(), output.substr(0, 2000).c_str());
      };
      for (int i = 0; i < kRuns; ++i) {
        std::string status;
        process.push_back(timed(command + arguments + discard, &status) * 1000);
        examine(status, "json", i);
        human.push_back(timed(command + " --human" + arguments + discard, &status) * 1000);
        examine(status, "human", i);
      }
      std::size_t items = 0;
      const double core = median_ms_in_process(kRuns, [&] { items = shape.query(repo); });
      std::printf("%-8zu %-28s %9.1f%s %10.1f %10.1f %8zu\n", size, shape.name, median(process), refused ? "*" : " ",
                  median(human), core, items);
      std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
  }
  return 0;
}
