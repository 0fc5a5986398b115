// `qz explain f` and `qz explain f --history` over real histories of 1,000,
// 10,000 and 100,000 Events (bench/history_writer.hpp: every accepted Change
// rewrites the one file "f", so every acceptance is a revision of it), beside
// `git log --follow -1 -- f` and `git log --follow -- f` on a git repository
// with one commit per acceptance rewriting "f" the same way. The explain
// query alone in this process is timed too. Median of five runs each; the
// history document is printed with --human as well, since a JSON document
// past the 4 MiB output bound is refused ("*" in the table).
//
// First, a history where the tree is large and the chain short: 2,000 files
// (20 directories of 100), 30 accepted transitions, each rewriting
// `d00/f00` and one file of another directory, so most subtrees are shared
// between Checkpoints. `explain` and `explain --history` of `d00/f00`
// (changed by every transition) and of `d10/f50` (changed by none, so the
// walk reads all 30), each beside the git command a user would run,
// `git log -1 --follow` and `git log --first-parent --follow`, timed in
// turn pair by pair; the median of the pairs' ratios is printed too.
//
// Usage: explain_bench [parent directory] [sizes...]   (default /dev/shm when
// it exists, else /tmp; sizes 1,000, 10,000 and 100,000; a size of 0 runs
// only the first history). With QUORL_BENCH_KEEP set, every history written
// is kept and its directory printed, for a profile of the commands on it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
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

std::string two_digits(std::size_t i) {
  return std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10);
}

constexpr std::size_t kDirectories = 20;
constexpr std::size_t kFilesEach = 100;
constexpr std::size_t kTransitions = 30;

// The file of transition t beside `d00/f00`: one per transition, never
// `d00/f00` itself nor `d10/f50`.
std::pair<std::size_t, std::size_t> other_file(std::size_t t) { return {1 + t % (kDirectories - 1), (t * 7) % 50}; }

// The large-tree history and its git twin under `dir`; the repository at
// dir/repo, the twin at dir/git.
void write_tree_history(const std::string& dir) {
  using quorl::object::EntryKind;
  using quorl::object::TreeEntry;
  const std::string root = dir + "/repo";
  std::filesystem::create_directories(root);
  Writer writer(root);
  Builder b(writer.repo());
  std::vector<std::vector<std::string>> contents(kDirectories, std::vector<std::string>(kFilesEach));
  for (std::size_t d = 0; d < kDirectories; ++d)
    for (std::size_t f = 0; f < kFilesEach; ++f)
      contents[d][f] = "file d" + two_digits(d) + "/f" + two_digits(f) + " of the benchmark tree\n";
  // Each directory's Tree, rebuilt only when one of its files changes.
  std::vector<TreeEntry> directories;
  const auto directory = [&](std::size_t d) {
    std::vector<TreeEntry> files;
    for (std::size_t f = 0; f < kFilesEach; ++f)
      files.push_back(Builder::entry("f" + two_digits(f), EntryKind::File, b.blob(contents[d][f])));
    return Builder::entry("d" + two_digits(d), EntryKind::Directory, b.tree(files));
  };
  for (std::size_t d = 0; d < kDirectories; ++d) directories.push_back(directory(d));
  std::vector<ObjectId> checkpoints;
  const auto checkpoint = [&] {
    std::vector<ObjectId> parents;
    if (!checkpoints.empty()) parents.push_back(checkpoints.back());
    checkpoints.push_back(
        b.put(quorl::object::Object(must(quorl::object::Checkpoint::make(b.tree(directories), parents), "checkpoint"))));
  };

  run("git init -q " + quote(dir + "/git"));
  std::ofstream stream(dir + "/git/.import", std::ios::binary);
  std::int64_t when = 1'700'000'000;
  const auto commit = [&](std::size_t t) {
    const std::string message = "transition " + std::to_string(t) + "\n";
    stream << "commit refs/heads/main\ncommitter bench <bench@example.invalid> " << when++ << " +0000\ndata "
           << message.size() << "\n" << message;
  };
  const auto inline_file = [&](std::size_t d, std::size_t f) {
    stream << "M 100644 inline d" << two_digits(d) << "/f" << two_digits(f) << "\ndata " << contents[d][f].size()
           << "\n" << contents[d][f] << "\n";
  };
  commit(0);
  for (std::size_t d = 0; d < kDirectories; ++d)
    for (std::size_t f = 0; f < kFilesEach; ++f) inline_file(d, f);
  checkpoint();
  for (std::size_t t = 1; t <= kTransitions; ++t) {
    const auto [d, f] = other_file(t);
    contents[0][0] = "d00/f00 at transition " + std::to_string(t) + "\n";
    contents[d][f] = "file d" + two_digits(d) + "/f" + two_digits(f) + " at transition " + std::to_string(t) + "\n";
    directories[0] = directory(0);
    directories[d] = directory(d);
    commit(t);
    inline_file(0, 0);
    inline_file(d, f);
    checkpoint();
  }
  stream.close();
  run("cd " + quote(dir + "/git") + " && git fast-import --quiet < .import && git symbolic-ref HEAD refs/heads/main && rm .import");
  writer.accept_road(checkpoints.front(), std::vector<ObjectId>(checkpoints.begin() + 1, checkpoints.end()));
}

void print_tree_history(const std::string& parent) {
  const std::string dir = scratch_directory(parent, "explain-tree");
  write_tree_history(dir);
  const std::string root = dir + "/repo";
  const std::string git_dir = dir + "/git";
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  must(ledger::query_index(repo), "index");
  std::printf("%zu files, %zu accepted transitions\n", kDirectories * kFilesEach, kTransitions);
  std::printf("%-26s %10s %10s %10s %10s\n", "shape", "qz ms", "core ms", "git ms", "qz/git");
  struct Row {
    std::string path;
    bool history;
  };
  for (const Row& row : {Row{"d00/f00", false}, Row{"d00/f00", true}, Row{"d10/f50", false}, Row{"d10/f50", true}}) {
    const std::string args = " explain " + row.path + (row.history ? " --history" : "");
    const std::string command = quote(QUORL_QZ_PATH) + " --repository " + quote(root) + args + " > /dev/null";
    const std::string git = "cd " + quote(git_dir) + " && git log " +
                            (row.history ? "--first-parent --follow -- " : "-1 --follow -- ") + row.path +
                            " > /dev/null";
    (void)run(command);  // warms the page cache
    (void)run(git);
    std::vector<double> qz_ms, git_ms, ratios;
    for (int i = 0; i < kRuns; ++i) {
      qz_ms.push_back(timed(command) * 1000);
      git_ms.push_back(timed(git) * 1000);
      ratios.push_back(qz_ms.back() / git_ms.back());
    }
    const double core = median_ms_in_process(kRuns, [&] {
      if (row.history)
        must(ledger::explain_path_history(repo, row.path), "history");
      else
        must(ledger::explain_path(repo, row.path), "explain");
    });
    std::printf("%-26s %10.1f %10.1f %10.1f %9.2fx\n", (row.path + (row.history ? " --history" : "")).c_str(),
                median(qz_ms), core, median(git_ms), median(ratios));
    std::fflush(stdout);
  }
  if (std::getenv("QUORL_BENCH_KEEP") == nullptr)
    std::filesystem::remove_all(dir);
  else
    std::printf("kept %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {1'000, 10'000, 100'000});
  const std::string qz = QUORL_QZ_PATH;
  print_tree_history(runs.parent);
  std::printf("%-8s %-10s %-26s %10s %10s %10s %10s\n", "events", "revisions", "shape", "qz ms", "qz --human",
              "core ms", "git ms");
  for (const std::size_t size : runs.sizes) {
    if (size == 0) continue;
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
    if (std::getenv("QUORL_BENCH_KEEP") == nullptr)
      std::filesystem::remove_all(dir);
    else
      std::printf("kept %s\n", dir.c_str());
  }
  return 0;
}
