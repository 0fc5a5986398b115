// The floor under every command that reads and verifies a whole repository:
// every object file of the store opened, measured, read, BLAKE3-hashed and
// closed on the program's thread pool, and nothing else (no decoding, no
// reference walk, no replay, no process start). The namespace is listed
// before the clock starts; the figure is the median of `runs` passes, on
// `threads` threads (0: every thread the pool offers).
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/thread_pool.hpp"
#include "shell.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::bench {

struct ObjectFilesFloor {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  double median_ms = 0;
};

inline ObjectFilesFloor time_object_files(const std::string& root, int runs, std::size_t threads = 0) {
  namespace fs = quorl::unix_fs;
  const auto open_dir = [](const fs::DirFd& parent, const std::string& name) {
    auto dir = parent.open_dir(name);
    if (!dir) shell_failure("cannot open " + name + ": " + dir.error().to_string());
    return std::move(*dir);
  };
  const auto names_in = [](const fs::DirFd& dir) {
    auto names = dir.list_names_bounded(1'000'000);
    if (!names) shell_failure("cannot list: " + names.error().to_string());
    return std::move(*names);
  };
  auto objects = fs::DirFd::open_absolute(root + "/.quorl/objects");
  if (!objects) shell_failure("cannot open the object store of " + root);
  std::vector<fs::DirFd> shards;
  std::vector<std::pair<std::size_t, std::string>> files;
  for (const std::string& kind : names_in(*objects)) {
    const fs::DirFd b3 = open_dir(open_dir(open_dir(*objects, kind), "v1"), "b3");
    for (const std::string& shard : names_in(b3)) {
      shards.push_back(open_dir(b3, shard));
      for (std::string& name : names_in(shards.back())) files.emplace_back(shards.size() - 1, std::move(name));
    }
  }
  std::vector<std::uint64_t> sizes(files.size());
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    quorl::thread_pool::run(files.size(), [&](std::size_t i) {
      auto opened = shards[files[i].first].open_regular_with_status(files[i].second);
      if (!opened) shell_failure("cannot open " + files[i].second);
      const auto size = static_cast<std::size_t>(opened->status.st_size);
      auto bytes = opened->file.read_up_to(size + 1, size);
      if (!bytes) shell_failure("cannot read " + files[i].second);
      (void)quorl::digest::domain_hash("floor", *bytes);
      sizes[i] = bytes->size();
    }, 1, threads);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  ObjectFilesFloor floor{files.size(), 0, 0};
  for (const std::uint64_t s : sizes) floor.bytes += s;
  std::sort(times.begin(), times.end());
  floor.median_ms = times[times.size() / 2];
  return floor;
}

}  // namespace quorl::bench
