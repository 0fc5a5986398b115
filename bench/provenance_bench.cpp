// `qz query origin`, `qz query current-origin` and `qz query correlate`
// beside the git commands a user would run instead, on the same history in
// the same run.
//
// The history: a tree of 10,000 small files (100 directories of 100) and one
// file of 5,000 distinct lines, `src/big.txt`, which 200 transitions edit,
// each rewriting 1% of its lines (50). A block of 100 lines (2,001 to 2,100)
// is last changed 50 transitions back, at transition 150. Each transition is
// a Checkpoint whose parent is the one before, written straight into the
// store and accepted onto `main` (a Change, its Run completed as a
// Candidate, a Selection Decision); the git twin commits the same trees
// through one fast-import stream.
//
// Printed, median of five runs each:
//   - `qz query origin` of the block between the last two Checkpoints (one
//     transition), as --bytes (one segment) and as --lines (one segment per
//     line), beside `git blame -L 2001,2100 src/big.txt`;
//   - `qz query current-origin` of the block along `main`, as --lines and as
//     --bytes, beside the same `git blame`, each with how its walk ended:
//     the status and the transitions examined, or the bound that refused it
//     (every transition changes the file, so each costs one origin
//     projection over both whole trees, and a query's fixed bounds allow 32
//     projections and 400,000 tree entries in all);
//   - `qz query correlate` over a further Checkpoint that moves the 100 files
//     of one directory, beside `git diff -M --stat` of the same commit.
// The core calls alone in this process are timed as well, with the thread
// pool and on one thread.
//
// Usage: provenance_bench [parent directory]   (default /dev/shm when it
// exists, else /tmp)
#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "bench_paths.hpp"
#include "current_range/provenance.hpp"
#include "history_writer.hpp"
#include "object/typed/typed_object.hpp"
#include "origin/correlate.hpp"
#include "origin/range_origin.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;
using quorl::object::EntryKind;
using quorl::object::TreeEntry;

constexpr int kRuns = 5;
constexpr std::size_t kDirectories = 100;
constexpr std::size_t kFilesEach = 100;
constexpr std::size_t kLines = 5'000;
constexpr std::size_t kTransitions = 200;
constexpr std::size_t kEditsEach = kLines / 100;
constexpr std::size_t kBlockStart = 2'000;  // zero-based: lines 2,001 to 2,100
constexpr std::size_t kBlockLines = 100;
constexpr std::size_t kBlockTransition = 150;

std::string two_digits(std::size_t i) {
  return std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10);
}

// A line nobody else writes: its number, the transition that wrote it, and
// 32 hex digits of a simple mix of both.
std::string line_text(std::size_t line, std::size_t transition) {
  std::uint64_t x = (line + 1) * 0x9E3779B97F4A7C15ull ^ (transition + 1) * 0xC2B2AE3D27D4EB4Full;
  char hex[33];
  for (int half = 0; half < 2; ++half) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    std::snprintf(hex + half * 16, 17, "%016llx", static_cast<unsigned long long>(x));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%05zu t%03zu %s\n", line + 1, transition, hex);
  return text;
}

// The lines transition t rewrites: spread over the file, never the block but
// at kBlockTransition, which rewrites its first half.
std::vector<std::size_t> edited_lines(std::size_t t) {
  std::vector<std::size_t> lines;
  for (std::size_t k = 0; k < kEditsEach; ++k) {
    if (t == kBlockTransition) {
      lines.push_back(kBlockStart + k);
      continue;
    }
    std::size_t line = (t * 7'919 + k * 97) % kLines;
    if (line >= kBlockStart && line < kBlockStart + kBlockLines) line += kBlockLines;
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

std::string small_file(std::size_t d, std::size_t f) {
  return "file " + two_digits(d) + "/" + two_digits(f) + " of the benchmark tree\n";
}

struct History {
  std::vector<ObjectId> checkpoints;  // 0 the base, then one per transition
  ObjectId moved;                     // the last one with directory d00 moved to m00
  std::size_t block_byte_start = 0;
  std::size_t block_byte_end = 0;
};

class Builder {
 public:
  explicit Builder(const quorl::repository::Repository& repo) : repo_(repo) {}

  ObjectId put(quorl::object::Object object) { return must(repo_.objects.put(object), "store").id; }
  ObjectId blob(std::string bytes) { return put(quorl::object::Object(quorl::object::Blob{std::move(bytes)})); }
  ObjectId tree(std::vector<TreeEntry> entries) {
    return put(quorl::object::Object(must(quorl::object::Tree::make(std::move(entries)), "tree")));
  }
  static TreeEntry entry(const std::string& name, EntryKind kind, const ObjectId& object) {
    return must(TreeEntry::make(name, kind, false, object), "entry");
  }

 private:
  const quorl::repository::Repository& repo_;
};

History write_history(const quorl::repository::Repository& repo, const std::string& git_dir) {
  Builder b(repo);
  std::vector<TreeEntry> directories;
  for (std::size_t d = 0; d < kDirectories; ++d) {
    std::vector<TreeEntry> files;
    for (std::size_t f = 0; f < kFilesEach; ++f)
      files.push_back(Builder::entry("f" + two_digits(f), EntryKind::File, b.blob(small_file(d, f))));
    directories.push_back(Builder::entry("d" + two_digits(d), EntryKind::Directory, b.tree(files)));
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLines; ++i) lines.push_back(line_text(i, 0));

  run("git init -q " + quote(git_dir));
  const std::string stream_path = git_dir + "/.import";
  std::ofstream stream(stream_path, std::ios::binary);
  std::int64_t when = 1'700'000'000;
  const auto commit = [&](std::size_t t) {
    const std::string message = "transition " + std::to_string(t) + "\n";
    stream << "commit refs/heads/main\n"
           << "committer bench <bench@example.invalid> " << when++ << " +0000\n"
           << "data " << message.size() << "\n"
           << message;
  };
  const auto inline_file = [&](const std::string& path, const std::string& content) {
    stream << "M 100644 inline " << path << "\ndata " << content.size() << "\n" << content << "\n";
  };

  History history;
  const auto checkpoint = [&](const std::string& big, const std::vector<TreeEntry>& dirs) {
    std::vector<TreeEntry> root = dirs;
    root.push_back(Builder::entry("src", EntryKind::Directory,
                                  b.tree({Builder::entry("big.txt", EntryKind::File, b.blob(big))})));
    std::sort(root.begin(), root.end(), [](const TreeEntry& x, const TreeEntry& y) { return x.name() < y.name(); });
    std::vector<ObjectId> parents;
    if (!history.checkpoints.empty()) parents.push_back(history.checkpoints.back());
    return b.put(quorl::object::Object(must(quorl::object::Checkpoint::make(b.tree(root), parents), "checkpoint")));
  };

  commit(0);
  for (std::size_t d = 0; d < kDirectories; ++d)
    for (std::size_t f = 0; f < kFilesEach; ++f) inline_file("d" + two_digits(d) + "/f" + two_digits(f), small_file(d, f));
  inline_file("src/big.txt", joined(lines));
  history.checkpoints.push_back(checkpoint(joined(lines), directories));
  for (std::size_t t = 1; t <= kTransitions; ++t) {
    for (const std::size_t line : edited_lines(t)) lines[line] = line_text(line, t);
    const std::string big = joined(lines);
    commit(t);
    inline_file("src/big.txt", big);
    history.checkpoints.push_back(checkpoint(big, directories));
  }
  // The move: d00's files under m00, unchanged.
  std::vector<TreeEntry> moved_dirs(directories.begin() + 1, directories.end());
  moved_dirs.push_back(Builder::entry("m00", EntryKind::Directory, directories.front().object()));
  history.moved = checkpoint(joined(lines), moved_dirs);
  commit(kTransitions + 1);
  for (std::size_t f = 0; f < kFilesEach; ++f) {
    stream << "D d00/f" << two_digits(f) << "\n";
    inline_file("m00/f" + two_digits(f), small_file(0, f));
  }
  stream.close();
  run("cd " + quote(git_dir) + " && git fast-import --quiet < .import && git symbolic-ref HEAD refs/heads/main && "
      "git checkout -q main && rm .import");

  for (std::size_t i = 0; i < kBlockStart; ++i) history.block_byte_start += lines[i].size();
  history.block_byte_end = history.block_byte_start;
  for (std::size_t i = kBlockStart; i < kBlockStart + kBlockLines; ++i) history.block_byte_end += lines[i].size();
  return history;
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {});
  const std::string dir = scratch_directory(runs.parent, "provenance");
  const std::string root = dir + "/repo";
  const std::string git_dir = dir + "/git";
  std::filesystem::create_directories(root);
  History history;
  {
    // The writer holds the history lock until it goes.
    Writer writer(root);
    history = write_history(writer.repo(), git_dir);
    writer.accept_road(history.checkpoints.front(),
                       std::vector<ObjectId>(history.checkpoints.begin() + 1, history.checkpoints.end()));
  }
  const auto repo = must(quorl::repository::Repository::open_root(root), "open");
  const std::string before = history.checkpoints[kTransitions - 1].to_string();
  const std::string after = history.checkpoints[kTransitions].to_string();
  const std::string moved = history.moved.to_string();
  const std::string bytes =
      std::to_string(history.block_byte_start) + ":" + std::to_string(history.block_byte_end);
  const std::string lines = std::to_string(kBlockStart + 1) + ":" + std::to_string(kBlockStart + kBlockLines + 1);

  const std::string qz = quote(QUORL_QZ_PATH) + " --repository " + quote(root);
  const std::string in_git = "cd " + quote(git_dir) + " && ";
  struct Row {
    std::string name;
    std::string command;
    std::function<void()> core;
  };
  const auto origin = [&](quorl::origin::OriginSelector selector) {
    return [&, selector] {
      must(quorl::origin::project_range_origin(repo, history.checkpoints[kTransitions - 1],
                                               history.checkpoints[kTransitions], "src/big.txt", selector),
           "origin");
    };
  };
  // The core call; a refusal is an answer here, as on the command line.
  const auto current = [&](quorl::origin::OriginSelector selector) {
    return [&, selector] {
      quorl::current_range::CurrentRangeRequest request{.selector = selector, .path = "src/big.txt"};
      (void)quorl::current_range::project_current_range_provenance(repo, std::move(request));
    };
  };
  const std::vector<Row> rows = {
      {"qz query origin --bytes (block)",
       qz + " query origin src/big.txt --before " + before + " --at " + after + " --bytes " + bytes,
       origin(quorl::origin::ByteSelector{history.block_byte_start, history.block_byte_end})},
      {"qz query origin --lines (block)",
       qz + " query origin src/big.txt --before " + before + " --at " + after + " --lines " + lines,
       origin(quorl::origin::LineSelector{kBlockStart + 1, kBlockStart + kBlockLines + 1})},
      {"git blame -L 2001,2100", in_git + "git blame -L 2001,2100 src/big.txt", nullptr},
      // A refusal exits 1: the shell is told to go on.
      {"qz query current-origin --lines", qz + " query current-origin src/big.txt --lines " + lines + " || true",
       current(quorl::origin::LineSelector{kBlockStart + 1, kBlockStart + kBlockLines + 1})},
      {"qz query current-origin --bytes", qz + " query current-origin src/big.txt --bytes " + bytes + " || true",
       current(quorl::origin::ByteSelector{history.block_byte_start, history.block_byte_end})},
      {"qz query correlate (100 moved)", qz + " query correlate " + after + " " + moved,
       [&] {
         must(quorl::origin::correlate_modified_paths(repo, history.checkpoints[kTransitions], history.moved, {}),
              "correlate");
       }},
      {"git diff -M --stat (100 moved)", in_git + "git diff -M --stat HEAD~1 HEAD", nullptr},
  };
  std::printf("history: %zu files, %zu lines, %zu transitions of %zu lines; block last changed at %zu\n",
              kDirectories * kFilesEach + 1, kLines, kTransitions, kEditsEach, kBlockTransition);
  for (const Row& row : rows) {
    const std::string shown = run(row.command);  // also warms the page cache
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) times.push_back(timed(row.command + " > /dev/null") * 1000);
    std::printf("%-34s %9.1f ms", row.name.c_str(), median(times));
    if (row.core) {
      row.core();  // this process's first call opens what later calls reuse
      std::printf("   core %8.1f ms", median_ms_in_process(kRuns, row.core));
      // The same on one thread: what reading Blobs ahead on the pool saves.
      quorl::thread_pool::ScopedThreadCount one(1);
      std::printf("   one thread %8.1f ms", median_ms_in_process(kRuns, row.core));
    }
    if (shown.find("\"completeness\":\"bounded_incomplete\"") != std::string::npos) std::printf("   (bounded_incomplete)");
    if (shown.find("\"ok\":false") != std::string::npos) std::printf("   (refused: %s)", json_string(shown, "message").c_str());
    if (const auto at = shown.find("\"canonical_transitions_examined\":"); at != std::string::npos)
      std::printf("   (%s, %ld transition(s) examined)", json_string(shown, "attribution_status").c_str(),
                  std::strtol(shown.c_str() + at + 33, nullptr, 10));
    std::printf("\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
