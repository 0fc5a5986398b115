// The roll-forward of a published restore journal, started from each point
// a crash can leave: the moves it still makes, the answer it gives, and the
// states it refuses without moving anything. Journals are built here as a
// begin would build them: the Checkpoint's entry staged under a source name
// in `tmp`, identities and fingerprints taken of what lies on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "operation/operation.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore/restore_lab.hpp"
#include "workspace/restore/roll_forward.hpp"

namespace quorl::workspace {
namespace {
namespace roll_forward_test {

namespace fault = unix_fs::fault;
using test::kRestored;
using test::RestoreLab;

constexpr const char* kKey = "roll";

class RollLab : public RestoreLab {
 public:
  // A journal of `path` from `from` (the lab's source when none), its entry
  // staged in `tmp` when the Checkpoint holds one.
  RestoreJournal journal(const std::string& path, std::optional<id::ObjectId> from = std::nullopt) {
    const id::ObjectId checkpoint = from.value_or(source);
    const LoadedWorkspace loaded = load(kRestored).value();
    const unix_fs::DirFd tmp = tmp_dir();
    const WorkspacePathParent parent = open_workspace_path_parent(loaded, path).value();
    RestoreJournal built{
        .workspace_id = kRestored,
        .run = road.run,
        .checkpoint = checkpoint,
        .capture_policy = tracked.id(),
        .request_digest =
            operation::workspace_restore_request_digest(road.run, kRestored, checkpoint, tracked.id(), path),
        .authority = RestoreRetryAuthority{.actor = road.actor,
                                           .idempotency_key = kKey,
                                           .operation_id = workspace_operation_id(road.actor, kKey)},
        .path = path,
        .parent_identity = restore_identity(parent.dir.stat().value(), parent.display).value(),
        .desired_entry = checkpoint::checkpoint_entry(repo(), checkpoint, path).value(),
        .original_entry = std::nullopt,
        .staged_identity = std::nullopt,
        .source_name = std::nullopt};
    if (built.desired_entry) {
      const std::string name = "restore-source-" + token(path) + "-0123456789abcdef0123456789abcdef";
      EXPECT_TRUE(checkpoint::materialize_checkpoint_entry_as(repo(), *built.desired_entry, tmp, tmp_path(), name));
      built.source_name = name;
      built.staged_identity = fingerprint_named_entry(tmp, name, name).value().identity;
    }
    if (std::filesystem::symlink_status(at(path)).type() != std::filesystem::file_type::not_found) {
      const EntryFingerprint original = fingerprint_named_entry(parent.dir, parent.name, path).value();
      built.original_entry = RestoreOriginalEntry{.identity = original.identity, .fingerprint = original.digest};
    }
    return built;
  }

  RestoreNames names(const std::string& path) const { return restore_names(kRestored, path, kKey); }
  std::string token(const std::string& path) const { return restore_token(kRestored, path, kKey); }

  unix_fs::DirFd tmp_dir() const { return unix_fs::DirFd::open_ambient(tmp_path()).value(); }
  std::string in_tmp(const std::string& name) const { return tmp_path() + "/" + name; }

  Result<std::optional<diff::EntryState>> resume(const RestoreJournal& j) {
    const LoadedWorkspace loaded = load(kRestored).value();
    return resume_restore_journal(repo(), tmp_dir(), loaded, names(j.path), j);
  }
  Result<void> pending(const RestoreJournal& j) {
    const LoadedWorkspace loaded = load(kRestored).value();
    return validate_pending_restore_state(repo(), tmp_dir(), loaded, names(j.path), j);
  }

  // The moves, made by hand.
  void t1(const RestoreJournal& j) { std::filesystem::rename(in_tmp(*j.source_name), in_tmp(names(j.path).stage)); }
  void t2(const RestoreJournal& j) { std::filesystem::rename(at(j.path), in_tmp(names(j.path).tombstone)); }
  void t3(const RestoreJournal& j) { std::filesystem::rename(in_tmp(names(j.path).stage), at(j.path)); }
};

// Renames made by one call.
template <class F>
std::uint64_t renames_of(F&& call) {
  fault::reset_counts();
  call();
  return fault::calls(fault::Op::Rename);
}

TEST(RestoreRollForward, AReplacementMovesThreeTimesAndThenNoMore) {
  RollLab l;
  const RestoreJournal j = l.journal("f");
  Result<std::optional<diff::EntryState>> done = fail(error::Error::invalid_argument("not run"));
  EXPECT_EQ(renames_of([&] { done = l.resume(j); }), 3u);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_TRUE(*done);
  EXPECT_EQ((*done)->object_id, l.history().blob("f source"));
  EXPECT_EQ(quorl::test::read_file(l.at("f")), "f source");
  EXPECT_EQ(quorl::test::read_file(l.in_tmp(l.names("f").tombstone)), "base");
  // Finished: the next call makes no move and gives the same answer.
  Result<std::optional<diff::EntryState>> again = fail(error::Error::invalid_argument("not run"));
  EXPECT_EQ(renames_of([&] { again = l.resume(j); }), 0u);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *done);
}

// Every point of the lifecycle: what is left to do, and the pending-state
// check accepting it without changing anything.
TEST(RestoreRollForward, EveryPointOfTheLifecycleIsContinued) {
  struct Row {
    const char* name;
    const char* path;
    int moves_made;  // by hand, T1 T2 T3 in order (a deletion: T2 alone)
    std::uint64_t moves_left;
  };
  const Row rows[] = {
      {"published, over a file", "f", 0, 3},  {"after T1", "f", 1, 2}, {"after T2", "f", 2, 1},
      {"after T3", "f", 3, 0},                {"published, into an absent path", "d/h", 0, 2},
      {"absent path after T1", "d/h", 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RollLab l;
    const RestoreJournal j = l.journal(row.path);
    const bool original = j.original_entry.has_value();
    for (int move = 1; move <= row.moves_made; ++move) {
      if (move == 1) l.t1(j);
      if (move == 2 && original) l.t2(j);
      if (move == 3 || (move == 2 && !original)) l.t3(j);
    }
    const std::string root = quorl::test::tree_state(l.root());
    const std::string tmp = quorl::test::tree_state(l.tmp_path());
    auto accepted = l.pending(j);
    EXPECT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(quorl::test::tree_state(l.root()), root);
    EXPECT_EQ(quorl::test::tree_state(l.tmp_path()), tmp);
    Result<std::optional<diff::EntryState>> done = fail(error::Error::invalid_argument("not run"));
    EXPECT_EQ(renames_of([&] { done = l.resume(j); }), row.moves_left);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(**done, entry_state(*j.desired_entry));
  }
}

TEST(RestoreRollForward, ADeletionMovesOnceOrNotAtAll) {
  RollLab l;
  const id::ObjectId without = l.checkpoint_of({{"x", l.file("#!x", true)}});
  const RestoreJournal deletion = l.journal("f", without);
  ASSERT_FALSE(deletion.desired_entry);
  Result<std::optional<diff::EntryState>> done = fail(error::Error::invalid_argument("not run"));
  EXPECT_EQ(renames_of([&] { done = l.resume(deletion); }), 1u);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_FALSE(*done);
  EXPECT_FALSE(std::filesystem::exists(l.at("f")));
  EXPECT_EQ(quorl::test::read_file(l.in_tmp(l.names("f").tombstone)), "base");

  const RestoreJournal nothing = l.journal("n", without);
  ASSERT_FALSE(nothing.original_entry);
  EXPECT_EQ(renames_of([&] { done = l.resume(nothing); }), 0u);
  ASSERT_TRUE(done) << done.error().message();
}

// States another program made: refused with the name concerned, and nothing
// moves.
TEST(RestoreRollForward, WhatSomeoneElseChangedIsRefusedInPlace) {
  struct Row {
    const char* name;
    const char* path;
    bool deletion;
    std::function<void(RollLab&, const RestoreJournal&)> arrange;
    const char* code;
    std::function<std::string(RollLab&, const RestoreJournal&)> where;
  };
  const auto target = [](RollLab& l, const RestoreJournal& j) { return l.at(j.path); };
  const Row rows[] = {
      {"the target edited in place after T1", "f", false,
       [](RollLab& l, const RestoreJournal& j) {
         l.t1(j);
         quorl::test::write_file(l.at("f"), "edited");
       },
       "SOURCE_CHANGED", target},
      {"a file created at an absent target", "d/h", false,
       [](RollLab& l, const RestoreJournal&) { l.put("d/h", "appeared"); }, "SOURCE_CHANGED", target},
      {"a FIFO at the target", "d/h", false,
       [](RollLab& l, const RestoreJournal&) { ASSERT_EQ(::mkfifo(l.at("d/h").c_str(), 0644), 0); },
       "UNSUPPORTED_FILE_TYPE", target},
      {"a stage name beside a deletion", "f", true,
       [](RollLab& l, const RestoreJournal& j) {
         quorl::test::write_file(l.in_tmp(l.names(j.path).stage), "stray", 0644);
       },
       "SOURCE_CHANGED", [](RollLab& l, const RestoreJournal& j) { return l.in_tmp(l.names(j.path).stage); }},
      {"the staged file rewritten", "f", false,
       [](RollLab& l, const RestoreJournal& j) { quorl::test::write_file(l.in_tmp(*j.source_name), "forged"); },
       "SOURCE_CHANGED", [](RollLab& l, const RestoreJournal& j) { return l.in_tmp(*j.source_name); }},
      {"the parent replaced by another directory", "d/g", false,
       [](RollLab& l, const RestoreJournal&) {
         std::filesystem::rename(l.at("d"), l.at("d.old"));
         quorl::test::make_dir(l.at("d"));
         l.put("d/g", "g live");
       },
       "SOURCE_CHANGED", [](RollLab& l, const RestoreJournal&) { return l.at("d"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RollLab l;
    const RestoreJournal j =
        row.deletion ? l.journal(row.path, l.checkpoint_of({{"x", l.file("#!x", true)}})) : l.journal(row.path);
    row.arrange(l, j);
    const std::string root = quorl::test::tree_state(l.root());
    const std::string tmp = quorl::test::tree_state(l.tmp_path());
    Result<std::optional<diff::EntryState>> refused = fail(error::Error::invalid_argument("not run"));
    EXPECT_EQ(renames_of([&] { refused = l.resume(j); }), 0u);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), row.code) << refused.error().message();
    const std::string where = row.where(l, j);
    EXPECT_TRUE(refused.error().message().ends_with(": " + where) ||
                refused.error().message().ends_with(" at " + where))
        << refused.error().message();
    auto pending = l.pending(j);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().code(), row.code);
    EXPECT_EQ(quorl::test::tree_state(l.root()), root);
    EXPECT_EQ(quorl::test::tree_state(l.tmp_path()), tmp);
  }
}

// States no sequence of the moves produces: refused with their own texts by
// the roll-forward, as impossible by the pending-state check.
TEST(RestoreRollForward, ImpossibleStatesAreRefusedWithTheirOwnTexts) {
  struct Row {
    const char* name;
    std::function<void(RollLab&, const RestoreJournal&)> arrange;
    const char* text;
  };
  const Row rows[] = {
      {"source and stage both hold the staged file",
       [](RollLab& l, const RestoreJournal& j) {
         ASSERT_EQ(::link(l.in_tmp(*j.source_name).c_str(), l.in_tmp(l.names(j.path).stage).c_str()), 0);
       },
       "restore source and staging names both exist"},
      {"the source beside a tombstone",
       [](RollLab& l, const RestoreJournal& j) { l.t2(j); },
       "restore source exists in an impossible namespace state"},
      {"the staged entry gone from every name",
       [](RollLab& l, const RestoreJournal& j) { std::filesystem::remove(l.in_tmp(*j.source_name)); },
       "restored entry is missing from every journal-bound namespace"},
      {"the original back at the target beside its tombstone after T2",
       [](RollLab& l, const RestoreJournal& j) {
         l.t1(j);
         ASSERT_EQ(::link(l.at("f").c_str(), l.in_tmp(l.names(j.path).tombstone).c_str()), 0);
       },
       "restore tombstone and target namespace is inconsistent"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RollLab l;
    const RestoreJournal j = l.journal("f");
    row.arrange(l, j);
    const std::string root = quorl::test::tree_state(l.root());
    Result<std::optional<diff::EntryState>> refused = fail(error::Error::invalid_argument("not run"));
    EXPECT_EQ(renames_of([&] { refused = l.resume(j); }), 0u);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "INVALID_WORKSPACE");
    EXPECT_NE(refused.error().message().find(row.text), std::string::npos) << refused.error().message();
    auto pending = l.pending(j);
    ASSERT_FALSE(pending);
    if (std::string_view(row.text) != "restore source and staging names both exist") {
      EXPECT_NE(pending.error().message().find("Workspace restore journal names are in an impossible transition state"),
                std::string::npos)
          << pending.error().message();
    }
    EXPECT_EQ(quorl::test::tree_state(l.root()), root);
  }
}

// A parent swapped for a link to a directory outside the Workspace after the
// journal was published: nothing outside is touched.
TEST(RestoreRollForward, AParentSwappedForALinkToOutsideIsNeverEntered) {
  RollLab l;
  const RestoreJournal j = l.journal("d/g");
  quorl::test::TempDir outside;
  quorl::test::write_file(outside.path() + "/g", "g live", 0644);
  quorl::test::write_file(outside.path() + "/sentinel", "outside", 0644);
  const std::string before = quorl::test::tree_state(outside.path());
  std::filesystem::rename(l.at("d"), l.at("d.old"));
  std::filesystem::create_directory_symlink(outside.path(), l.at("d"));
  auto refused = l.resume(j);
  ASSERT_FALSE(refused);
  EXPECT_EQ(quorl::test::tree_state(outside.path()), before);
  EXPECT_TRUE(std::filesystem::exists(l.in_tmp(*j.source_name)));
}

}  // namespace roll_forward_test
}  // namespace
}  // namespace quorl::workspace
