// The floor under commands that read and verify stored objects: object
// files opened, measured, read, BLAKE3-hashed and closed on the program's
// thread pool, and nothing else (no decoding, no reference walk, no replay,
// no process start). The files are either every object file of the store
// (the floor of a command that reads a whole repository) or the files of a
// chosen set of objects (the floor of a query that must read those). Their
// shard directories are opened and their names listed before any clock
// starts; a figure is one pass, or the median of `runs` passes, on `threads`
// threads (0: every thread the pool offers).
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/thread_pool.hpp"
#include "id/id.hpp"
#include "repository/repository.hpp"
#include "shell.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::bench {

// Object files to read: each one's shard directory (an index into
// `shards`) and its name there.
struct ObjectFileSet {
  std::vector<quorl::unix_fs::DirFd> shards;
  std::vector<std::pair<std::size_t, std::string>> files;
};

// Every object file of the repository at `root`.
inline ObjectFileSet every_object_file(const std::string& root) {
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
  ObjectFileSet set;
  for (const std::string& kind : names_in(*objects)) {
    const fs::DirFd b3 = open_dir(open_dir(open_dir(*objects, kind), "v1"), "b3");
    for (const std::string& shard : names_in(b3)) {
      set.shards.push_back(open_dir(b3, shard));
      for (std::string& name : names_in(set.shards.back()))
        set.files.emplace_back(set.shards.size() - 1, std::move(name));
    }
  }
  return set;
}

// The object files of `ids` in the repository's store, each once.
inline ObjectFileSet object_files_of(const quorl::repository::Repository& repo,
                                     const std::vector<quorl::id::ObjectId>& ids) {
  ObjectFileSet set;
  std::map<std::pair<quorl::id::ObjectKind, std::string>, std::size_t> shard_of;
  std::vector<quorl::id::ObjectId> unique(ids);
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  for (const quorl::id::ObjectId& id : unique) {
    const std::string hex = quorl::id::encode_hex(id.digest);
    const std::string shard = hex.substr(0, 2);
    auto [at, fresh] = shard_of.try_emplace({id.kind, shard}, set.shards.size());
    if (fresh) {
      auto dir = repo.objects.open_object_namespace(id, shard);
      if (!dir) shell_failure("cannot open the shard of " + id.to_string() + ": " + dir.error().to_string());
      set.shards.push_back(std::move(*dir));
    }
    set.files.emplace_back(at->second, hex.substr(2));
  }
  return set;
}

// What one pass or several read.
struct ObjectFilesFloor {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  double median_ms = 0;
};

// One pass over `set`: milliseconds, with the files and bytes it read.
inline ObjectFilesFloor read_object_files(const ObjectFileSet& set, std::size_t threads = 0) {
  std::vector<std::uint64_t> sizes(set.files.size());
  const auto start = std::chrono::steady_clock::now();
  quorl::thread_pool::run(set.files.size(), [&](std::size_t i) {
    const auto& [shard, name] = set.files[i];
    auto opened = set.shards[shard].open_regular_with_status(name);
    if (!opened) shell_failure("cannot open " + name);
    const auto size = static_cast<std::size_t>(opened->status.st_size);
    auto bytes = opened->file.read_up_to(size + 1, size);
    if (!bytes) shell_failure("cannot read " + name);
    (void)quorl::digest::domain_hash("floor", *bytes);
    sizes[i] = bytes->size();
  }, 1, threads);
  ObjectFilesFloor pass{set.files.size(), 0,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()};
  for (const std::uint64_t s : sizes) pass.bytes += s;
  return pass;
}

// The median of `runs` passes over every object file of the repository.
inline ObjectFilesFloor time_object_files(const std::string& root, int runs, std::size_t threads = 0) {
  const ObjectFileSet set = every_object_file(root);
  ObjectFilesFloor floor;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    floor = read_object_files(set, threads);
    times.push_back(floor.median_ms);
  }
  std::sort(times.begin(), times.end());
  floor.median_ms = times[times.size() / 2];
  return floor;
}

}  // namespace quorl::bench
