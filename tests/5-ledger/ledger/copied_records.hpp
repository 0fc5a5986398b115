// The derived files of a repository copied by copy_repository_tree, made to
// stand for the copy. Each of them names the files it was derived from by
// identity (device, inode, times): the index's stamp and its proof record,
// the replay checkpoint's covered Events, the definitions and Checkpoints it
// recorded, the record of Event shards. In a copy every such file is
// another inode (or, for an object file, the same inode with a status-change
// time its new link moved), so none of them proves anything there and a
// command on the copy takes the paths of a repository without them.
// reidentify_copied_records writes each again with the copy's identities and
// otherwise the same content, as the writer would have left them had it
// written in the copy: a sweep that copies a template at every step then
// starts every step from the state the template's own writer left, instead
// of building it again. Header-only, since the test build compiles only
// *_test.cpp files.
//
// Only what the original holds is written again, and nothing is proved of
// it: a caller shows that the copy is written as the original is (the steps
// of one write, kind by kind), and that the proofs it relies on stand in
// each copy. The copy's shard directories are left to settle first (a
// timestamp tick past their own times), so that a listing recorded for
// them is one a load may take, as it takes the original's. Nothing here is
// a step of the file layer's seam that a sweep counts: it runs before the
// sweep arms it.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "checkpoint/stat_cache/stat_cache.hpp"
#include "id/id.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_record.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger::test {

inline struct stat status_at(const std::string& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

inline std::int64_t nanoseconds_of(const struct timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// The time once every Event shard directory below `shards` is settled for a
// listing taken then (both its times earlier than it by more than the file
// system's timestamp granularity), waited for.
inline struct timespec settled_listing_time(const std::string& shards) {
  const std::int64_t granularity =
      checkpoint::stat_cache::timestamp_granularity(unix_fs::DirFd::open_ambient(shards).value());
  std::int64_t latest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(shards, ec)) {
    const struct stat status = status_at(entry.path().string());
    latest = std::max({latest, nanoseconds_of(status.st_mtim), nanoseconds_of(status.st_ctim)});
  }
  EXPECT_FALSE(ec) << shards << ": " << ec.message();
  for (;;) {
    const struct timespec now = checkpoint::stat_cache::now();
    const std::int64_t short_of = latest + granularity + 1 - nanoseconds_of(now);
    if (short_of <= 0) return now;
    std::this_thread::sleep_for(std::chrono::nanoseconds(short_of));
  }
}

inline void reidentify_copied_records(const repository::Repository& repo) {
  const unix_fs::DirFd& control = repo.control_dir;
  const std::string shards = repo.control_path + "/objects/event/v1/b3/";
  const struct timespec listed_at = settled_listing_time(shards);
  auto shard = [&](std::uint8_t name) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", name);
    return unix_fs::FileIdentity::of(status_at(shards + hex));
  };
  auto object = [&](id::ObjectKind kind, const id::Digest& digest) {
    return unix_fs::FileIdentity::of(status_at(repo.objects.object_path(id::ObjectId{kind, digest})));
  };

  // The stamp of the index, then the proof record of the file so stamped.
  const std::string index = repo.control_path + "/index.db";
  std::string attribute(index_stamp::kStampLength + 1, '\0');
  const std::string name(index_stamp::kAttributeName);
  const ssize_t length = ::getxattr(index.c_str(), name.c_str(), attribute.data(), attribute.size());
  if (length > 0) {
    std::optional<index_stamp::Stamp> stamp =
        index_stamp::decode(std::string_view(attribute).substr(0, static_cast<std::size_t>(length)));
    ASSERT_TRUE(stamp) << index << " carries no stamp of this program's form";
    stamp->identity = index_stamp::FileIdentity::of(status_at(index));
    const std::string stamped = index_stamp::encode(*stamp);
    ASSERT_EQ(::setxattr(index.c_str(), name.c_str(), stamped.data(), stamped.size(), 0), 0) << index;
    if (std::optional<index_proof::Record> record = index_proof::read(control)) {
      record->stamp = *stamp;
      record->identity = unix_fs::FileIdentity::of(status_at(index));
      if (record->events) {
        record->events->taken_at = listed_at;
        for (index_proof::ShardProof& proved : record->events->shards) proved.identity = shard(proved.name);
      }
      ASSERT_TRUE(index_proof::write(control, *record));
    }
  }

  // The checkpoint's covered Events, then the record of shards kept against
  // it, which names it by its seal.
  std::optional<digest::Digest> old_seal;
  digest::Digest new_seal{};
  if (std::optional<std::string> bytes = replay_checkpoint::read_file(control)) {
    std::optional<replay_checkpoint::Parsed> parsed = replay_checkpoint::parse(*bytes);
    ASSERT_TRUE(parsed) << "the copied replay checkpoint does not parse";
    for (replay_checkpoint::CoveredEvent& covered : parsed->header.events)
      covered.identity = object(id::ObjectKind::Event, covered.digest);
    old_seal = parsed->seal;
    ASSERT_TRUE(replay_checkpoint::write_file(control, parsed->header, parsed->body, &new_seal));
  }
  if (std::optional<shard_record::Record> record = shard_record::read(control)) {
    if (old_seal && record->checkpoint_seal == *old_seal) record->checkpoint_seal = new_seal;
    for (shard_record::Shard& recorded : record->shards) {
      recorded.identity = shard(recorded.name);
      recorded.gathered_at = listed_at;
    }
    for (shard_record::Added& added : record->added) added.identity = object(id::ObjectKind::Event, added.digest);
    ASSERT_TRUE(shard_record::write(control, *record));
  }

  std::vector<replay_checkpoint::RecordedDefinition> definitions = replay_checkpoint::read_definitions(control);
  if (!definitions.empty()) {
    for (replay_checkpoint::RecordedDefinition& definition : definitions)
      definition.identity = unix_fs::FileIdentity::of(status_at(repo.objects.object_path(definition.id)));
    ASSERT_TRUE(replay_checkpoint::write_definitions(control, replay_checkpoint::encode_definitions(definitions)));
  }
  std::vector<replay_checkpoint::RecordedCheckpoint> ancestry = replay_checkpoint::read_ancestry(control);
  if (!ancestry.empty()) {
    for (replay_checkpoint::RecordedCheckpoint& recorded : ancestry)
      recorded.identity = object(id::ObjectKind::Checkpoint, recorded.digest);
    ASSERT_TRUE(replay_checkpoint::write_ancestry(control, replay_checkpoint::encode_ancestry(ancestry)));
  }
}

}  // namespace quorl::ledger::test
