// What a stat cache left on disk claims, held against the files it names.
// A walk takes an entry's Blob without reading the file whenever the file's
// status equals the entry and the entry is not racy; a racy entry is taken
// too once its tick has passed. So every entry whose status equals its
// file's now must name the Blob of the file's bytes, whatever its gathering
// time and whatever it describes: a cache that claims other bytes is a lie
// some later walk believes. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "checkpoint/stat_cache/stat_cache.hpp"
#include "id/id.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::test {

// The object file of `blob` in the repository whose stat cache is at
// `cache_path` (its control directory's stat-cache/<name>).
inline std::string blob_file_beside_cache(const std::string& cache_path, const id::ObjectId& blob) {
  const std::string control = cache_path.substr(0, cache_path.rfind('/', cache_path.rfind('/') - 1));
  const std::string hex = id::encode_hex(blob.digest);
  return control + "/objects/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

// Fails the test for each entry of the cache at `cache_path` whose status
// equals that of its file below `root` and whose Blob is not the file's
// bytes', and for each entry whose frame length is known and is not the
// size of its Blob's object file (a later status takes the Blob on that
// size alone). The paths of the entries whose status equals their file's, in the
// cache's order: none when there is no cache, or one of another root.
inline std::vector<std::string> expect_cache_tells_truth(const std::string& cache_path, const std::string& root) {
  std::vector<std::string> claimed;
  struct stat root_status {};
  if (::lstat(root.c_str(), &root_status) != 0) return claimed;
  const std::optional<checkpoint::stat_cache::Cache> cache = checkpoint::stat_cache::parse(read_file(cache_path));
  if (!cache || cache->root != unix_fs::EntryId::of(root_status)) return claimed;
  for (const checkpoint::stat_cache::Entry& entry : cache->entries) {
    if (entry.frame_length != 0) {
      struct stat object {};
      EXPECT_EQ(::stat(blob_file_beside_cache(cache_path, entry.blob_id()).c_str(), &object), 0) << entry.path;
      EXPECT_EQ(static_cast<std::uint64_t>(object.st_size), entry.frame_length)
          << "the cache claims another frame for " << entry.path;
    }
    const std::string path = root + "/" + entry.path;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !entry.matches(status)) continue;
    EXPECT_EQ(entry.blob_id(), blob_id(read_file(path))) << "the cache claims other bytes for " << entry.path;
    claimed.push_back(entry.path);
  }
  return claimed;
}

// The paths of the entries of the cache at `cache_path` that know their
// Blob's frame length, in the cache's order.
inline std::vector<std::string> entries_with_frames(const std::string& cache_path) {
  std::vector<std::string> known;
  const std::optional<checkpoint::stat_cache::Cache> cache = checkpoint::stat_cache::parse(read_file(cache_path));
  if (!cache) return known;
  for (const checkpoint::stat_cache::Entry& entry : cache->entries)
    if (entry.frame_length != 0) known.push_back(entry.path);
  return known;
}

}  // namespace quorl::test
