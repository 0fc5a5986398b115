// The key check made before a restore journal is carried forward: a key
// history never recorded passes; once a restore Event records the key for
// the same request it is refused as a retry record; another request under
// the key is the key conflict. The plain and snapshot forms agree.
//
// The cleanup of a recorded restore: nothing to do without a journal; a
// journal without its Event, of another request, or beside residue a
// recorded restore cannot leave is refused with nothing removed; a
// tombstone tree that is the journal's original entry is purged before the
// journal goes, and one an interrupted purge emptied in part is still
// its original directory; one swapped for another entry is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operation/operation.hpp"
#include "support/result.hpp"
#include "support/files.hpp"
#include "workspace/recovery/recovery_lab.hpp"
#include "workspace/scan/fingerprint.hpp"
#include "workspace/restore/event_match.hpp"

namespace quorl::workspace {
namespace {
namespace event_match_test {

using quorl::test::coded;
using test::BaselineLab;
using test::hand_restore;
using test::HandRestore;
using test::publish;
using test::workspace_of;

const WorkspaceId kOurs = workspace_of(0x71);
constexpr const char* kKey = "restore-key";

// Both forms, which must agree.
std::string checked(BaselineLab& l, const digest::Digest& digest) {
  const ledger::HistoryLock held = l.lock();
  const std::string plain = coded(validate_unpublished_restore_key(l.repo(), kOurs, digest, kKey));
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
  EXPECT_EQ(coded(validate_unpublished_restore_key_with_history(l.repo(), history, kOurs, digest, kKey)), plain);
  return plain;
}

TEST(WorkspaceRestoreKeyCheck, AKeyIsFreeUntilARestoreRecordsIt) {
  BaselineLab l;
  l.write_container(l.record(kOurs));
  const id::ObjectId source = l.checkpoint("source", l.road.base);
  const digest::Digest digest = operation::workspace_restore_request_digest(l.road.run, kOurs, source, l.policy.id(), "f");
  // A capture of the Workspace makes it known to history, under other keys.
  l.capture(kOurs, l.checkpoint("captured", l.road.base), l.road.base, 8);
  EXPECT_EQ(checked(l, digest), "ok");

  l.append(history::WorkspacePathRestored{l.road.run, kOurs, source, l.policy.id(), "f",
                                          history::RestoredPathEntry::make(object::EntryKind::File, false, l.history().blob("source")).value(),
                                          l.history().mutation(l.road.actor, digest, kKey)});
  EXPECT_EQ(checked(l, digest),
            "INVALID_WORKSPACE: invalid Workspace state: unpublished restore journal conflicts with an authoritative "
            "retry record");
  const digest::Digest other =
      operation::workspace_restore_request_digest(l.road.run, kOurs, source, l.policy.id(), "g");
  EXPECT_EQ(checked(l, other), "IDEMPOTENCY_KEY_CONFLICT: idempotency key `restore-key` for Actor " +
                                   l.road.actor.to_string() + " was already used for a different request");
}


struct CleanupLab {
  BaselineLab l;
  id::ObjectId source = l.checkpoint("source", l.road.base);
  HandRestore r = hand_restore(l, kOurs, l.road.run, source, "source", kKey);

  Result<void> cleanup(std::optional<id::ObjectId> checkpoint = std::nullopt) {
    const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
    return cleanup_published_restore(l.repo(), l.repo().control_dir, kOurs, l.road.run, checkpoint.value_or(source),
                                     "f", kKey);
  }
  std::vector<std::string> residue() const { return quorl::test::names_in(l.tmp_path()); }
  std::string in_tmp(const std::string& name) const { return l.tmp_path() + "/" + name; }

  // A tombstone directory in `tmp` recorded as the journal's original entry.
  void tombstone_tree() {
    quorl::test::make_dir(in_tmp(r.names.tombstone), 0755);
    quorl::test::make_dir(in_tmp(r.names.tombstone) + "/d", 0755);
    quorl::test::write_file(in_tmp(r.names.tombstone) + "/d/g", "old", 0644);
    quorl::test::write_file(in_tmp(r.names.tombstone) + "/h", "old", 0644);
    const EntryFingerprint print =
        fingerprint_named_entry(test::open_tmp(l), r.names.tombstone, in_tmp(r.names.tombstone)).value();
    r.journal.original_entry = RestoreOriginalEntry{print.identity, print.digest};
  }
};

TEST(WorkspaceRestoreCleanup, RemovesTheTombstoneThenTheJournalOfARecordedRestore) {
  CleanupLab s;
  EXPECT_EQ(coded(s.cleanup()), "ok");  // no journal: nothing to do
  s.tombstone_tree();
  publish(s.l, s.r);
  s.l.append(s.r.event);
  EXPECT_EQ(coded(s.cleanup()), "ok");
  EXPECT_EQ(s.residue(), std::vector<std::string>{});
  EXPECT_EQ(coded(s.cleanup()), "ok");
}

TEST(WorkspaceRestoreCleanup, ACleanupCutOffInsideThePurgeIsFinishedByTheNext) {
  CleanupLab s;
  s.tombstone_tree();
  publish(s.l, s.r);
  s.l.append(s.r.event);
  // What an interrupted purge leaves: the same directory, some entries gone.
  std::filesystem::remove(s.in_tmp(s.r.names.tombstone) + "/d/g");
  std::filesystem::remove(s.in_tmp(s.r.names.tombstone) + "/d");
  EXPECT_EQ(coded(validate_published_restore_cleanup_state(s.l.control_path(), test::open_tmp(s.l), s.r.names,
                                                           s.r.journal)),
            "ok");
  EXPECT_EQ(coded(s.cleanup()), "ok");
  EXPECT_EQ(s.residue(), std::vector<std::string>{});
}

TEST(WorkspaceRestoreCleanup, RefusesWhatARecordedRestoreCannotLeaveAndRemovesNothing) {
  struct Row {
    const char* name;
    std::function<void(CleanupLab&)> arrange;
    std::function<std::string(CleanupLab&)> expected;
    bool other_checkpoint = false;
  };
  const auto invalid = [](const char* text) {
    return [text](CleanupLab&) { return std::string("INVALID_WORKSPACE: invalid Workspace state: ") + text; };
  };
  const Row rows[] = {
      {"no recorded Event", [](CleanupLab& s) { publish(s.l, s.r); },
       invalid("restore journal cleanup has no matching authoritative Event")},
      {"a cleanup asked for another request",
       [](CleanupLab& s) {
         publish(s.l, s.r);
         s.l.append(s.r.event);
       },
       invalid("published restore Event does not match its operational journal"), true},
      {"a stage still present",
       [](CleanupLab& s) {
         publish(s.l, s.r);
         s.l.append(s.r.event);
         quorl::test::write_file(s.in_tmp(s.r.names.stage), "stage", 0600);
       },
       [](CleanupLab& s) { return "SOURCE_CHANGED: " + error::Error::source_changed(s.in_tmp(s.r.names.stage)).message(); }},
      {"a tombstone the journal never recorded",
       [](CleanupLab& s) {
         publish(s.l, s.r);
         s.l.append(s.r.event);
         quorl::test::write_file(s.in_tmp(s.r.names.tombstone), "someone's", 0600);
       },
       [](CleanupLab& s) {
         return "SOURCE_CHANGED: " + error::Error::source_changed(s.in_tmp(s.r.names.tombstone)).message();
       }},
      {"the recorded tombstone swapped for another tree",
       [](CleanupLab& s) {
         s.tombstone_tree();
         publish(s.l, s.r);
         s.l.append(s.r.event);
         std::filesystem::rename(s.in_tmp(s.r.names.tombstone), s.in_tmp("elsewhere"));
         quorl::test::make_dir(s.in_tmp(s.r.names.tombstone), 0755);
         quorl::test::write_file(s.in_tmp(s.r.names.tombstone) + "/h", "old", 0644);
       },
       [](CleanupLab& s) {
         return "SOURCE_CHANGED: " + error::Error::source_changed(s.in_tmp(s.r.names.tombstone)).message();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CleanupLab s;
    row.arrange(s);
    const std::vector<std::string> before = s.residue();
    const std::string expected = row.expected(s);
    EXPECT_EQ(coded(s.cleanup(row.other_checkpoint ? std::optional(s.l.checkpoint("other", s.l.road.base))
                                                   : std::nullopt)),
              expected);
    EXPECT_EQ(s.residue(), before);
  }
}

}  // namespace event_match_test
}  // namespace
}  // namespace quorl::workspace
