// The damage done to an Event shard, or to the record of shards, by
// something that does not take the history lock, as the tests of the record
// and the whole program's differential both apply it: each is a change the
// record must never hide.
#pragma once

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
