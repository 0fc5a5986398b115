// The damage done to an Event shard by something that does not take the
// history lock, as the tests of the record of shards and the whole
// program's differential both apply it: each is a change the record must
// never hide.
#pragma once

#include <filesystem>
#include <string>

namespace quorl::ledger::test {

// The Event file at `path` renamed to another valid Event name of its shard.
inline void rename_event_file(const std::string& path) {
  std::string other = path;
  other.back() = other.back() == '0' ? '1' : '0';
  std::filesystem::rename(path, other);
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

}  // namespace quorl::ledger::test
