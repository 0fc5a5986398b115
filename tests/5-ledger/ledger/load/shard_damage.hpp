// The damage done to an Event shard, or to the record of shards, by
// something that does not take the history lock, as the tests of the record
// and the whole program's differential both apply it: each is a change the
// record must never hide.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/digest.hpp"
#include "ledger/load/shard_record.hpp"
#include "support/files.hpp"

namespace quorl::ledger::test {

// The Event file at `path` renamed to another valid Event name of its shard.
inline void rename_event_file(const std::string& path) {
  std::string other = path;
  other.back() = other.back() == '0' ? '1' : '0';
  std::filesystem::rename(path, other);
}

// The Event file at `path` replaced through a rename by a copy of itself:
// the same name, bytes and size, another inode.
inline void replace_by_copy(const std::string& path) {
  std::filesystem::copy_file(path, path + ".new");
  std::filesystem::rename(path + ".new", path);
}

// The Event file at `path` replaced through a rename by a file of the same
// size with its last byte changed, and then, with `times_put_back`, the
// modification times of the new file and of its shard's directory put back
// to what they were: only the inode number and the status-change times tell.
inline void replace_keeping_size(const std::string& path, bool times_put_back) {
  namespace fs = std::filesystem;
  const std::string shard = fs::path(path).parent_path().string();
  struct stat file_before {}, shard_before {};
  ::stat(path.c_str(), &file_before);
  ::stat(shard.c_str(), &shard_before);
  std::string bytes = quorl::test::read_file(path);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  quorl::test::write_file(path + ".new", bytes, file_before.st_mode & 07777);
  fs::rename(path + ".new", path);
  if (!times_put_back) return;
  const struct timespec file_times[2] = {file_before.st_atim, file_before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), file_times, 0);
  const struct timespec shard_times[2] = {shard_before.st_atim, shard_before.st_mtim};
  ::utimensat(AT_FDCWD, shard.c_str(), shard_times, 0);
}

// The shard directory at `shard` replaced by a copy of itself: the same
// names, another inode.
inline void replace_shard_directory(const std::string& shard) {
  namespace fs = std::filesystem;
  const std::string aside = fs::path(shard).parent_path().parent_path().parent_path().string() + "/aside";
  fs::rename(shard, aside);
  fs::copy(aside, shard);
  fs::remove_all(aside);
}

// The file at `path` made anew with `edit` made to its bytes.
inline void rewrite_file(const std::string& path, const std::function<void(std::string&)>& edit) {
  std::string bytes = quorl::test::read_file(path);
  edit(bytes);
  std::filesystem::remove(path);
  quorl::test::write_file(path, bytes, 0600);
}

// The bytes `b` of a record of shards made those of a record of an older
// layout: the layout byte zero, and sealed again.
inline void as_older_layout(std::string& b) {
  b[11] = 0;
  const std::string sealed = b.substr(0, b.size() - 32);
  const digest::Digest seal = digest::domain_hash(shard_record::kDigestDomain, sealed);
  b = sealed + std::string(reinterpret_cast<const char*>(seal.data()), seal.size());
}

}  // namespace quorl::ledger::test
