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
// A second, smaller history in the same run is one the current-origin walk
// can finish within those bounds: 1,000 files (10 directories of 100), the
// same 5,000-line file edited by 40 transitions at 1% each, the block last
// changed 25 transitions back (about 2,100 entries per projection, 26
// projections).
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
//     of one directory, and `git diff -M --stat` of the same commit; then
//     the correlation beside its floor: the Blobs whose content its counters
//     need (both sides of every pair it measures, as the query itself counts
//     them in `source_blobs_considered`), their object files read and
//     BLAKE3-hashed on the pool and nothing else, timed in turn with the
//     whole command, pair by pair, and with the core call;
//   - on the smaller history, `qz query current-origin --bytes` of the block
//     beside `git blame -L` of the same lines, with how the walk ended.
// A row with a git twin also prints the median of its ratios to it, the two
// timed in turn, pair by pair; `git diff -M --stat` is no such twin, since
// git finds these moves by object identity alone and the correlation's
// counters need the content of every pair that is not identical. Each
// history ends with its Event count and whether a replay checkpoint stood
// for it. The core calls alone in this process are timed as well: the first
// call once, which opens the store's shard directories as a whole process
// must (later calls reuse them), then the median of later calls with the
// thread pool and on one thread.
//
// Usage: provenance_bench [parent directory]   (default /dev/shm when it
// exists, else /tmp). With QUORL_BENCH_KEEP set, both histories are left in
// place for profiling.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "bench_paths.hpp"
#include "current_range/provenance.hpp"
#include "history_writer.hpp"
#include "object/typed/typed_object.hpp"
#include "object_files.hpp"
#include "origin/correlate.hpp"
#include "origin/range_origin.hpp"
#include "shell.hpp"

namespace {

using namespace quorl::bench;
using quorl::object::EntryKind;
using quorl::object::TreeEntry;

constexpr int kRuns = 5;
constexpr std::size_t kLines = 5'000;
constexpr std::size_t kEditsEach = kLines / 100;
constexpr std::size_t kBlockStart = 2'000;  // zero-based: lines 2,001 to 2,100
constexpr std::size_t kBlockLines = 100;

// What varies between the two histories: the size of the tree beside
// `src/big.txt` and how far back the block was last changed.
struct Shape {
  std::size_t directories;
  std::size_t files_each;
  std::size_t transitions;
  std::size_t block_transition;
};
constexpr Shape kLarge{.directories = 100, .files_each = 100, .transitions = 200, .block_transition = 150};
constexpr Shape kSmall{.directories = 10, .files_each = 100, .transitions = 40, .block_transition = 15};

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
// at the shape's block transition, which rewrites its first half.
std::vector<std::size_t> edited_lines(const Shape& shape, std::size_t t) {
  std::vector<std::size_t> lines;
  for (std::size_t k = 0; k < kEditsEach; ++k) {
    if (t == shape.block_transition) {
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

History write_history(const Shape& shape, const quorl::repository::Repository& repo, const std::string& git_dir) {
  Builder b(repo);
  std::vector<TreeEntry> directories;
  for (std::size_t d = 0; d < shape.directories; ++d) {
    std::vector<TreeEntry> files;
    for (std::size_t f = 0; f < shape.files_each; ++f)
      files.push_back(Builder::entry(quorl::format("f{}", two_digits(f)), EntryKind::File, b.blob(small_file(d, f))));
    directories.push_back(Builder::entry(quorl::format("d{}", two_digits(d)), EntryKind::Directory, b.tree(files)));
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
  for (std::size_t d = 0; d < shape.directories; ++d)
    for (std::size_t f = 0; f < shape.files_each; ++f)
      inline_file(quorl::format("d{}/f{}", two_digits(d), two_digits(f)), small_file(d, f));
  inline_file("src/big.txt", joined(lines));
  history.checkpoints.push_back(checkpoint(joined(lines), directories));
  for (std::size_t t = 1; t <= shape.transitions; ++t) {
    for (const std::size_t line : edited_lines(shape, t)) lines[line] = line_text(line, t);
    const std::string big = joined(lines);
    commit(t);
    inline_file("src/big.txt", big);
    history.checkpoints.push_back(checkpoint(big, directories));
  }
  // The move: d00's files under m00, unchanged.
  std::vector<TreeEntry> moved_dirs(directories.begin() + 1, directories.end());
  moved_dirs.push_back(Builder::entry("m00", EntryKind::Directory, directories.front().object()));
  history.moved = checkpoint(joined(lines), moved_dirs);
  commit(shape.transitions + 1);
  for (std::size_t f = 0; f < shape.files_each; ++f) {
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

struct Row {
  std::string name;
  std::string command;
  std::function<void()> core;
  // When set, the command a target compares this one with: the two are
  // timed in turn, pair by pair, and the median of the pairs' ratios is
  // printed, which a machine whose speed drifts moves far less than either
  // median alone.
  std::string yardstick = {};
};

// Each row's command median beside, where it has one, its core call's in
// this process (with the pool and on one thread), then how a query ended as
// its printed document says.
void print_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const std::string shown = run(row.command);  // also warms the page cache
    if (!row.yardstick.empty()) (void)run(row.yardstick);
    std::vector<double> times;
    std::vector<double> ratios;
    for (int i = 0; i < kRuns; ++i) {
      times.push_back(timed(row.command + " > /dev/null") * 1000);
      if (!row.yardstick.empty()) ratios.push_back(times.back() / (timed(row.yardstick + " > /dev/null") * 1000));
    }
    std::printf("%-38s %9.1f ms", row.name.c_str(), median(times));
    if (!ratios.empty()) std::printf("   %.2fx paired", median(ratios));
    if (row.core) {
      const auto first_start = std::chrono::steady_clock::now();
      row.core();  // this process's first call opens what later calls reuse
      std::printf("   first %8.1f ms", ms_since(first_start));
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
}

// One history written under `dir`: the repository with every transition
// accepted onto `main`, and its git twin.
struct Prepared {
  std::string root;
  std::string git_dir;
  History history;
};

Prepared prepare(const Shape& shape, const std::string& dir) {
  Prepared prepared{.root = dir + "/repo", .git_dir = dir + "/git", .history = {}};
  std::filesystem::create_directories(prepared.root);
  // The writer holds the history lock until it goes.
  Writer writer(prepared.root);
  prepared.history = write_history(shape, writer.repo(), prepared.git_dir);
  const auto& checkpoints = prepared.history.checkpoints;
  writer.accept_road(checkpoints.front(), std::vector<ObjectId>(checkpoints.begin() + 1, checkpoints.end()));
  return prepared;
}

// How many Events the history holds and whether, after the commands above
// ran, a replay checkpoint stands for them: without one every command
// replays the whole history (a load writes one only after replaying more
// than 256 Events no checkpoint covered).
void print_history_note(const Prepared& prepared) {
  std::size_t events = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prepared.root + "/.quorl/objects/event"))
    if (entry.is_regular_file()) ++events;
  const bool checkpointed = std::filesystem::exists(prepared.root + "/.quorl/replay-checkpoint");
  std::printf("  (%zu Events; replay checkpoint %s)\n", events, checkpointed ? "present" : "absent");
}

void print_heading(const char* name, const Shape& shape) {
  std::printf("%s history: %zu files, %zu lines, %zu transitions of %zu lines; block last changed at %zu\n", name,
              shape.directories * shape.files_each + 1, kLines, shape.transitions, kEditsEach,
              shape.block_transition);
}

// The correlation of `before` and `after` beside its floor: the Blobs the
// query's counters need, which a run of its core with a budget of our own
// names (every Blob the pair loop loads), read and hashed on the pool. The
// command and the floor are timed in turn, pair by pair, each pair in the
// other order from the one before, and the median of the pairs' ratios is
// the figure; the core call in this process is set against the floor too.
void print_correlation_floor(const quorl::repository::Repository& repo, const ObjectId& before, const ObjectId& after,
                             const std::vector<std::string>& command) {
  namespace origin = quorl::origin;
  origin::OriginWorkBudget budget(origin::kCorrelationBudget);
  const origin::Snapshot from = must(origin::flatten_checkpoint(repo, before, budget), "flatten");
  const origin::Snapshot to = must(origin::flatten_checkpoint(repo, after, budget), "flatten");
  (void)must(origin::correlate_modified_paths_from_snapshots(repo, {from, to, before, after}, {}, budget), "correlate");
  const ObjectFileSet blobs =
      object_files_of(repo, std::vector<ObjectId>(budget.considered_blobs.begin(), budget.considered_blobs.end()));
  const auto core = [&] { (void)must(origin::correlate_modified_paths(repo, before, after, {}), "correlate"); };
  (void)run_direct("/", command);  // the page cache warm for both
  (void)read_object_files(blobs);
  std::vector<double> floor, whole, ratios, core_ratios;
  for (int pair = 0; pair < 2 * kRuns + 1; ++pair) {
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = 1000 * run_direct("/", command).seconds;
      b = read_object_files(blobs).median_ms;
    } else {
      b = read_object_files(blobs).median_ms;
      a = 1000 * run_direct("/", command).seconds;
    }
    whole.push_back(a);
    floor.push_back(b);
    ratios.push_back(a / b);
    core_ratios.push_back(median_ms_in_process(1, core) / b);
  }
  const ObjectFilesFloor pass = read_object_files(blobs);
  std::printf("%-38s %9.1f ms   floor %.1f ms (%zu Blobs, %llu bytes, read + BLAKE3 on %zu threads)   "
              "%.2fx paired (target 1.5x)   core %.2fx (medians of %d pairs)\n",
              "qz query correlate over its floor", median(whole), median(floor), pass.files,
              static_cast<unsigned long long>(pass.bytes), quorl::thread_pool::available_threads(), median(ratios),
              median(core_ratios), 2 * kRuns + 1);
  std::fflush(stdout);
}

// The core call of `qz query current-origin`; a refusal is an answer here,
// as on the command line.
std::function<void()> current_origin(const quorl::repository::Repository& repo,
                                     quorl::origin::OriginSelector selector) {
  return [&repo, selector] {
    quorl::current_range::CurrentRangeRequest request{.selector = selector, .path = "src/big.txt"};
    (void)quorl::current_range::project_current_range_provenance(repo, std::move(request));
  };
}

}  // namespace

int main(int argc, char** argv) {
  const SizedRuns runs = sized_runs(argc, argv, {});
  const std::string dir = scratch_directory(runs.parent, "provenance");
  const Prepared large = prepare(kLarge, dir + "/large");
  const Prepared small = prepare(kSmall, dir + "/small");
  const History& history = large.history;
  const auto repo = must(quorl::repository::Repository::open_root(large.root), "open");
  const auto small_repo = must(quorl::repository::Repository::open_root(small.root), "open");
  const std::string before = history.checkpoints[kLarge.transitions - 1].to_string();
  const std::string after = history.checkpoints[kLarge.transitions].to_string();
  const std::string moved = history.moved.to_string();
  const std::string bytes =
      std::to_string(history.block_byte_start) + ":" + std::to_string(history.block_byte_end);
  const std::string small_bytes =
      std::to_string(small.history.block_byte_start) + ":" + std::to_string(small.history.block_byte_end);
  const std::string lines = std::to_string(kBlockStart + 1) + ":" + std::to_string(kBlockStart + kBlockLines + 1);
  const std::string blame = "git blame -L " + std::to_string(kBlockStart + 1) + "," +
                            std::to_string(kBlockStart + kBlockLines) + " src/big.txt";

  const std::string qz = quote(QUORL_QZ_PATH) + " --repository " + quote(large.root);
  const std::string small_qz = quote(QUORL_QZ_PATH) + " --repository " + quote(small.root);
  const std::string in_git = "cd " + quote(large.git_dir) + " && ";
  const std::string in_small_git = "cd " + quote(small.git_dir) + " && ";
  const auto origin = [&](quorl::origin::OriginSelector selector) {
    return [&, selector] {
      must(quorl::origin::project_range_origin(repo, history.checkpoints[kLarge.transitions - 1],
                                               history.checkpoints[kLarge.transitions], "src/big.txt", selector),
           "origin");
    };
  };
  const quorl::origin::LineSelector line_block{kBlockStart + 1, kBlockStart + kBlockLines + 1};
  const quorl::origin::ByteSelector byte_block{history.block_byte_start, history.block_byte_end};
  print_heading("large", kLarge);
  print_rows({
      {"qz query origin --bytes (block)",
       qz + " query origin src/big.txt --before " + before + " --at " + after + " --bytes " + bytes,
       origin(byte_block), in_git + blame},
      {"qz query origin --lines (block)",
       qz + " query origin src/big.txt --before " + before + " --at " + after + " --lines " + lines,
       origin(line_block), in_git + blame},
      {"git blame -L 2001,2100", in_git + blame, nullptr},
      // A refusal exits 1: the shell is told to go on.
      {"qz query current-origin --lines", qz + " query current-origin src/big.txt --lines " + lines + " || true",
       current_origin(repo, line_block), in_git + blame},
      {"qz query current-origin --bytes", qz + " query current-origin src/big.txt --bytes " + bytes + " || true",
       current_origin(repo, byte_block), in_git + blame},
      {"qz query correlate (100 moved)", qz + " query correlate " + after + " " + moved,
       [&] {
         must(quorl::origin::correlate_modified_paths(repo, history.checkpoints[kLarge.transitions], history.moved,
                                                      {}),
              "correlate");
       },
       },
      {"git diff -M --stat (100 moved)", in_git + "git diff -M --stat HEAD~1 HEAD", nullptr},
  });
  print_correlation_floor(repo, history.checkpoints[kLarge.transitions], history.moved,
                          {QUORL_QZ_PATH, "--repository", large.root, "query", "correlate", after, moved});
  print_history_note(large);
  print_heading("small", kSmall);
  print_rows({
      {"qz query current-origin --bytes",
       small_qz + " query current-origin src/big.txt --bytes " + small_bytes + " || true",
       current_origin(small_repo,
                      quorl::origin::ByteSelector{small.history.block_byte_start, small.history.block_byte_end}),
       in_small_git + blame},
      {"git blame -L 2001,2100", in_small_git + blame, nullptr},
  });
  print_history_note(small);
  if (std::getenv("QUORL_BENCH_KEEP") != nullptr) {
    // Left for profiling one command by hand.
    std::printf("kept %s (block bytes %s, small history's %s; correlate %s %s)\n", dir.c_str(), bytes.c_str(),
                small_bytes.c_str(), after.c_str(), moved.c_str());
    return 0;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
