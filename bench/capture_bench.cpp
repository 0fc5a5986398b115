// Capture of a source tree of 10,000 files (about 100 MB in 100
// directories) as the keyed root capture does it: identify, identify again,
// then store, each pass timed, with the system calls of the read side (from
// the file layer's read observer) and the flushes of the store (of files,
// of directories and of the whole file system).
//
// For comparison it has git record the same tree (`git add -A` then
// `git write-tree`) in a fresh repository, with git's defaults and with
// `core.fsync=all`, timing only git's run.
//
// Usage: capture_bench [parent directory]   (default /tmp; use a real disk,
// since flushes on a memory file system cost nothing)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "checkpoint/source/capture.hpp"
#include "error/error.hpp"
#include "repository/init.hpp"
#include "repository/repository.hpp"
#include "unix_fs/fault.hpp"

namespace {

namespace fault = quorl::unix_fs::fault;
namespace checkpoint = quorl::checkpoint;

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 100;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string make_temp(const std::string& parent, const char* name) {
  std::string pattern = parent + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  return pattern;
}

// 10,000 files of 1 to 19 KiB of text-like bytes (a small alphabet, so
// compression has some work), in dNN/fNNN.
std::uint64_t write_tree(const std::string& root) {
  std::mt19937_64 rng(7);
  std::uint64_t bytes = 0;
  std::string content;
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = root + "/d" + std::to_string(d);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      content.resize(1024 + rng() % (18 * 1024));
      for (char& c : content) c = "abcdefghij klmnop\n"[rng() % 18];
      FILE* out = std::fopen((dir + "/f" + std::to_string(f)).c_str(), "wb");
      std::fwrite(content.data(), 1, content.size(), out);
      std::fclose(out);
      bytes += content.size();
    }
  }
  return bytes;
}

struct ReadSteps {
  std::uint64_t counts[8] = {};
  std::uint64_t total() const {
    std::uint64_t n = 0;
    for (auto c : counts) n += c;
    return n;
  }
};

void pass(const quorl::repository::Repository& repo, const char* name, bool identify_only,
          std::uint64_t files) {
  ReadSteps steps;
  fault::observe_reads([&](fault::ReadStep step, std::string_view) { ++steps.counts[static_cast<int>(step)]; });
  fault::reset_counts();
  const auto start = std::chrono::steady_clock::now();
  auto outcome = checkpoint::capture_checkpoint_from_directory(repo, repo.root_dir, repo.root, std::nullopt,
                                                               {.identify_only = identify_only});
  const double seconds = seconds_since(start);
  fault::observe_reads({});
  if (!outcome) die(outcome.error().message());
  const double per_file = static_cast<double>(steps.total()) / static_cast<double>(files);
  std::printf(
      "%-18s %7.3f s  written %6lu reused %6lu  read-side steps per file %.2f (lstat %.2f, fstat %.2f, open %.2f, "
      "read %.2f, list %.3f)  write steps %lu, file fsyncs %lu, directory fsyncs %lu, file-system flushes %lu\n",
      name, seconds, outcome->stats.objects_written, outcome->stats.objects_reused, per_file,
      steps.counts[static_cast<int>(fault::ReadStep::Lstat)] / double(files),
      (steps.counts[static_cast<int>(fault::ReadStep::FileStat)] +
       steps.counts[static_cast<int>(fault::ReadStep::DirStat)]) /
          double(files),
      (steps.counts[static_cast<int>(fault::ReadStep::OpenRegular)] +
       steps.counts[static_cast<int>(fault::ReadStep::OpenDir)]) /
          double(files),
      steps.counts[static_cast<int>(fault::ReadStep::Read)] / double(files),
      steps.counts[static_cast<int>(fault::ReadStep::List)] / double(files), fault::calls(fault::Op::Any),
      fault::calls(fault::Op::SyncFile), fault::calls(fault::Op::SyncDir), fault::calls(fault::Op::SyncFs));
}

void git(const std::string& parent, const char* options, const char* name) {
  const std::string dir = make_temp(parent, "quorl-capture-bench-git");
  write_tree(dir);
  if (std::system(("git init -q " + dir).c_str()) != 0) return;
  const std::string command =
      "cd " + dir + " && git" + options + " add -A && git" + options + " write-tree > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = seconds_since(start);
  std::filesystem::remove_all(dir);
  if (rc == 0) std::printf("%-18s %7.3f s\n", name, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parent = argc > 1 ? argv[1] : "/tmp";
  const std::string dir = make_temp(parent, "quorl-capture-bench");
  auto made = quorl::repository::Repository::init_idempotent_internal(dir, "bench", std::nullopt);
  if (!made) die(made.error().message());
  const quorl::repository::Repository& repo = made->outcome.repository;
  const std::uint64_t files = kDirectories * kFilesPerDirectory;
  const std::uint64_t bytes = write_tree(dir);
  std::printf("%lu files, %.1f MB in %d directories\n", files, bytes / 1e6, kDirectories);
  const auto start = std::chrono::steady_clock::now();
  pass(repo, "identify", true, files);
  pass(repo, "identify again", true, files);
  pass(repo, "store", false, files);
  std::printf("%-18s %7.3f s\n", "root capture", seconds_since(start));
  pass(repo, "store unchanged", false, files);
  std::filesystem::remove_all(dir);
  git(parent, "", "git defaults");
  git(parent, " -c core.fsync=all -c core.fsyncMethod=fsync", "git fsync=all");
  return 0;
}
