// `qz explain f` and `qz explain f --history` over real histories of 1,000,
// 10,000 and 100,000 Events (bench/history_writer.hpp: every accepted Change
// rewrites the one file "f", so every acceptance is a revision of it), beside
// `git log --follow -1 -- f` and `git log --follow -- f` on a git repository
// with one commit per acceptance rewriting "f" the same way. The explain
// query alone in this process is timed too. Median of five runs each; the
// history document is printed with --human as well, since a JSON document
// past the 4 MiB output bound is refused ("*" in the table).
//
// Usage: explain_bench [parent directory] [sizes...]   (default /dev/shm when
// it exists, else /tmp; sizes 1,000, 10,000 and 100,000)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_paths.hpp"
#include "history_writer.hpp"
#include "ledger/explain/accepted.hpp"
#include "ledger/index/protocol.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;

constexpr int kRuns = 5;

// A git repository at `dir` whose history rewrites "f" once per accepted
// revision, its contents as the writer's ("base", then each intent), written
// in one fast-import stream.
void write_git_history(const std::string& dir, const std::vector<std::string>& contents) {
  run("git init -q " + quote(dir));
  const std::string stream_path = dir + "/.import";
  {
    std::ofstream stream(stream_path, std::ios::binary);
    std::int64_t when = 1'700'000'000;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const std::string message = "revision " + std::to_string(i) + "\n";
      stream << "commit refs/heads/main\n"
             << "committer bench <bench@example.invalid> " << when++ << " +0000\n"
             << "data " << message.size() << "\n"
             << message;
      stream << "M 100644 inline f\n"
             << "data " << contents[i].size() << "\n"
             << contents[i] << "\n";
    }
  }
  run("cd " + quote(dir) + " && git fast-import --quiet < .import && git symbolic-ref HEAD refs/heads/main && rm .import");
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000, 100'000});
  const std::string qz = QUORL_QZ_PATH;
  std::printf("%-8s %-10s %-26s %10s %10s %10s %10s\n", "events", "revisions", "shape", "qz ms", "qz --human",
              "core ms", "git ms");
  for (const std::size_t size : runs.sizes) {
    const std::string dir = scratch_directory(runs.parent, "explain");
    const std::string root = dir + "/repo";
    std::filesystem::create_directories(root);
    {
      Writer writer(root);
      writer.write(size);
    }
    const auto repo = must(quorl::repository::Repository::open_root(root), "open");
    must(ledger::query_index(repo), "index");
    const auto history = must(ledger::explain_path_history(repo, "f"), "history");
    // The git twin: "base", then the content of every accepted revision.
    std::vector<std::string> contents = {"base"};
    for (const auto& revision : history.history) {
      contents.push_back(revision.attribution.change.intent);
    }
    const std::string git_dir = dir + "/git";
    write_git_history(git_dir, contents);

    struct Shape {
      const char* name;
      std::string args;
      std::function<void()> core;
      std::string git;
    };
    const std::vector<Shape> shapes = {
        {"explain f", " explain f", [&] { must(ledger::explain_path(repo, "f"), "explain"); },
         "git log --follow -1 -- f"},
        {"explain f --history", " explain f --history",
         [&] { must(ledger::explain_path_history(repo, "f"), "history"); }, "git log --follow -- f"},
    };
    for (const Shape& shape : shapes) {
      const std::string command = quote(qz) + " --repository " + quote(root);
      const std::string kept = dir + "/output";
      const std::string discard = " > " + quote(kept) + " 2>&1; echo $?";
      std::vector<double> json_mode, human_mode, git;
      bool refused = false;
      for (int i = 0; i < kRuns; ++i) {
        std::string status;
        json_mode.push_back(timed(command + shape.args + discard, &status) * 1000);
        if (status != "0\n") {
          std::ifstream in(kept, std::ios::binary);
          const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          if (output.find("\"MACHINE_OUTPUT_LIMIT_EXCEEDED\"") != std::string::npos) {
            refused = true;
          } else {
            std::fprintf(stderr, "explain_bench: `%s` exited %s%s\n", shape.args.c_str(), status.c_str(),
                         output.substr(0, 2000).c_str());
          }
        }
        human_mode.push_back(timed(command + " --human" + shape.args + discard, &status) * 1000);
        git.push_back(timed("cd " + quote(git_dir) + " && " + shape.git + " > /dev/null") * 1000);
      }
      const double core = median_ms_in_process(kRuns, shape.core);
      std::printf("%-8zu %-10zu %-26s %9.1f%s %10.1f %10.1f %10.1f\n", size, history.history.size(), shape.name,
                  median(json_mode), refused ? "*" : " ", median(human_mode), core, median(git));
      std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
  }
  return 0;
}
