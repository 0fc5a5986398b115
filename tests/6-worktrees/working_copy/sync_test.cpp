// The keyed sync to canonical main, for real over a root attached to an
// earlier Checkpoint: the root switched with only the changed top-level
// entries touched, the record bound to main's Event and the receipt kept;
// every retry answers from the receipt; a record already at main publishes
// only its receipt; and every refusal names its cause and writes nothing.
#include "working_copy/sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "id/id.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/names.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::write_file;
using test::describe;
using test::dir;
using test::file;
using test::link;
using test::Node;
using test::SyncLab;

// The inode and times of every top-level entry of the root, by name: a
// name the sync did not touch keeps them.
std::map<std::string, std::string> top_level_identities(const SyncLab& l) {
  std::map<std::string, std::string> identities;
  for (const std::string& name : names_in(l.repo().root)) {
    if (name == ".quorl") continue;
    const struct stat st = test::status_of(l.root(name));
    identities[name] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_nsec);
  }
  return identities;
}

// Each shape of change at the top level: the root becomes the after
// Checkpoint, and a name whose Tree entry did not change is neither moved
// nor written.
TEST(WorkingCopySync, SwitchesOnlyTheChangedTopLevelEntriesAndBindsMainsEvent) {
  struct Case {
    const char* what;
    Node before;
    Node after;
    std::vector<std::string> unchanged;
  };
  const Node keep = dir({{"k", file("k")}});
  const std::vector<Case> cases = {
      {"an entry removed", dir({{"gone", dir({{"g", file("g")}})}, {"keep", keep}}), dir({{"keep", keep}}), {"keep"}},
      {"an entry added", dir({{"keep", keep}}), dir({{"keep", keep}, {"new", dir({{"n", file("n")}})}}), {"keep"}},
      {"a file's bytes changed", dir({{"a", file("1")}, {"keep", keep}}), dir({{"a", file("2")}, {"keep", keep}}),
       {"keep"}},
      {"an executable bit set", dir({{"a", file("1")}, {"keep", keep}}), dir({{"a", file("1", true)}, {"keep", keep}}),
       {"keep"}},
      {"a directory's contents changed", dir({{"d", dir({{"x", file("x")}})}, {"keep", keep}}),
       dir({{"d", dir({{"x", file("x")}, {"y", file("y")}})}, {"keep", keep}}), {"keep"}},
      {"a link turned into a directory", dir({{"keep", keep}, {"l", link("/")}}),
       dir({{"keep", keep}, {"l", dir({{"x", file("x")}})}}), {"keep"}},
      {"every kind at once", test::sync_before_root(), test::sync_after_root(), {"bin", "keep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l(c.before, c.after);
    l.reattach();
    const std::map<std::string, std::string> before = top_level_identities(l);
    EXPECT_EQ(describe(l.sync("k")), l.synced("k", l.main.first_record(), false));
    EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
    EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
    EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k"))),
              test::sync_receipt(l.main.alice, "k", l.main.first_record(), l.main.second_record()).encode());
    EXPECT_EQ(l.working_copy_names(), std::vector<std::string>{});
    const std::map<std::string, std::string> after = top_level_identities(l);
    for (const std::string& name : c.unchanged) EXPECT_EQ(after.at(name), before.at(name)) << name << " was touched";
  }
}

// A retry answers from the receipt without touching anything; a new key
// finds the record at main and publishes only a receipt of its own, which
// its retry replays in turn.
TEST(WorkingCopySync, RetriesReplayAndASyncAtMainPublishesOnlyItsReceipt) {
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  ASSERT_EQ(describe(l.sync("k1")), l.synced("k1", l.main.first_record(), false));
  const std::string after = test::state_without_objects(l.repo());
  const struct stat record_before = test::status_of(l.s.record_path());

  EXPECT_EQ(describe(l.sync("k1")), l.synced("k1", l.main.first_record(), true));
  EXPECT_EQ(test::state_without_objects(l.repo()), after);

  EXPECT_EQ(describe(l.sync("k2")), l.synced("k2", l.main.second_record(), false));
  EXPECT_EQ(describe(l.sync("k2")), l.synced("k2", l.main.second_record(), true));
  EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k2"))),
            test::sync_receipt(l.main.alice, "k2", l.main.second_record(), l.main.second_record()).encode());
  std::vector<std::string> receipts = {operation_receipt_name(l.operation("k1")),
                                       operation_receipt_name(l.operation("k2"))};
  std::sort(receipts.begin(), receipts.end());
  EXPECT_EQ(names_in(l.s.operations_path()), receipts);
  const struct stat record_after = test::status_of(l.s.record_path());
  EXPECT_EQ(record_after.st_ino, record_before.st_ino);
  EXPECT_EQ(record_after.st_mtim.tv_nsec, record_before.st_mtim.tv_nsec);
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(l.working_copy_names(), std::vector<std::string>{});
}

// A sync checks its two Checkpoints before it prepares, before and after it
// moves the changed entries, before it cleans up and when it reports the
// status: the Blob of an entry that both hold is read from the store once
// for the whole command, not at every check.
TEST(WorkingCopySync, ReadsTheBlobOfAnUnchangedEntryOnceForTheWholeCommand) {
  fault::StopObservingReads stop;
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  // `keep/k` holds "k" on both sides, and no other file does.
  const std::string text = id::ObjectId::for_payload(id::ObjectKind::Blob, "k").to_string();
  const std::string object_name = text.substr(text.size() - 62);
  std::atomic<int> opens = 0;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (step == fault::ReadStep::OpenRegular && name == object_name) ++opens;
  });
  const std::string synced = describe(l.sync("k1"));
  fault::observe_reads({});
  ASSERT_EQ(synced, l.synced("k1", l.main.first_record(), false));
  EXPECT_EQ(opens.load(), 1);
}

// A record bound to no Event at main's very Checkpoint is not current: the
// sync stages nothing, moves no entry and only binds the record.
TEST(WorkingCopySync, ARecordWithoutAnEventAtMainsCheckpointIsBound) {
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  l.reattach();
  const WorkingCopyRecord unbound{l.main.second_result, std::nullopt};
  l.hold(l.main.second_result, unbound);
  const std::map<std::string, std::string> before = top_level_identities(l);
  EXPECT_EQ(describe(l.sync("k")), l.synced("k", unbound, false));
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k"))),
            test::sync_receipt(l.main.alice, "k", unbound, l.main.second_record()).encode());
  EXPECT_EQ(top_level_identities(l), before);
  EXPECT_EQ(l.working_copy_names(), std::vector<std::string>{});
  EXPECT_EQ(describe(l.sync("k")), l.synced("k", unbound, true));
}

std::string dirty(const id::ObjectId& checkpoint) {
  return "WORKING_COPY_DIRTY: " + error::Error::working_copy_dirty(checkpoint).message();
}
std::string recovery_required(std::string_view operation) {
  return "OPERATION_RECOVERY_REQUIRED: " + error::Error::operation_recovery_required(std::string(operation)).message();
}
std::string key_conflict(const SyncLab& l, std::string_view key) {
  return "IDEMPOTENCY_KEY_CONFLICT: " + error::Error::idempotency_key_conflict(l.main.alice, std::string(key)).message();
}

// Every refusal writes nothing: the whole repository, control directory
// included, stays as it was, and a dirty root stays byte for byte.
TEST(WorkingCopySync, RefusalsNameTheirCauseAndWriteNothing) {
  struct Case {
    const char* what;
    std::function<void(SyncLab&)> prepare;
    std::function<Result<WorkingCopySyncOutcome>(SyncLab&)> call;
    std::function<std::string(SyncLab&)> expected;
  };
  const auto sync_k = [](SyncLab& l) { return l.sync("k"); };
  const auto at_main = [](SyncLab& l) { l.hold(l.main.second_result, l.main.second_record()); };
  const auto legacy_pending = [](SyncLab& l) {
    l.republish();
    WorkingCopyJournal legacy = l.journal;
    legacy.operation.reset();
    write_file(l.active_path() + "/" + std::string(kJournalName), legacy.encode(), 0600);
  };
  const std::vector<Case> cases = {
      {"a repository of format 10", [](SyncLab& l) { l.s.lab.lab.set_format(10); }, sync_k,
       [](SyncLab&) { return "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(10, 11); }},
      {"an empty key", [](SyncLab&) {}, [](SyncLab& l) { return l.sync(""); },
       [](SyncLab&) { return coded(validate_working_copy_idempotency_key("")); }},
      {"an Actor stored nowhere", [](SyncLab&) {},
       [](SyncLab& l) {
         return sync_working_copy_to_main_keyed(l.repo(), test_fixture::kActor, "k", l.main.second);
       },
       [](SyncLab&) { return "ACTOR_NOT_FOUND: " + error::Error::actor_not_found(test_fixture::kActor).message(); }},
      {"an older main Event", [](SyncLab&) {},
       [](SyncLab& l) { return sync_working_copy_to_main_keyed(l.repo(), l.main.alice, "k", l.main.first); },
       [](SyncLab& l) {
         return "WORKING_COPY_MAIN_CONFLICT: " +
                error::Error::working_copy_main_conflict(l.main.first, l.main.second).message();
       }},
      {"no record", [](SyncLab& l) { fs::remove(l.s.record_path()); }, sync_k,
       [](SyncLab&) { return "WORKING_COPY_NOT_ATTACHED: " + error::Error::working_copy_not_attached().message(); }},
      {"an extra file", [](SyncLab& l) { write_file(l.root("extra"), "x"); }, sync_k,
       [](SyncLab& l) { return dirty(l.main.first_result); }},
      {"a missing file", [](SyncLab& l) { fs::remove(l.root("dir/y")); }, sync_k,
       [](SyncLab& l) { return dirty(l.main.first_result); }},
      {"a changed file", [](SyncLab& l) { write_file(l.root("keep/k"), "k2"); }, sync_k,
       [](SyncLab& l) { return dirty(l.main.first_result); }},
      {"a changed executable bit", [](SyncLab& l) { ASSERT_EQ(::chmod(l.root("bin").c_str(), 0644), 0); }, sync_k,
       [](SyncLab& l) { return dirty(l.main.first_result); }},
      {"an extra file with the record already at main",
       [&](SyncLab& l) {
         at_main(l);
         write_file(l.root("extra"), "x");
       },
       sync_k, [](SyncLab& l) { return dirty(l.main.second_result); }},
      {"a changed file with the record already at main",
       [&](SyncLab& l) {
         at_main(l);
         write_file(l.root("new"), "n2");
       },
       sync_k, [](SyncLab& l) { return dirty(l.main.second_result); }},
      {"the key reused for another expected Event", [](SyncLab& l) { ASSERT_EQ(coded(l.sync("k")), "ok"); },
       [](SyncLab& l) { return sync_working_copy_to_main_keyed(l.repo(), l.main.alice, "k", l.main.first); },
       [](SyncLab& l) { return key_conflict(l, "k"); }},
      {"the key used for an attach first",
       [](SyncLab& l) {
         ASSERT_EQ(coded(publish_operation_receipt(l.repo(), l.control(),
                                                   test::attach_receipt(l.main.alice, "k", l.main.first_record()))),
                   "ok");
       },
       sync_k, [](SyncLab& l) { return key_conflict(l, "k"); }},
      {"another key's sync published", [](SyncLab& l) { l.republish(); }, sync_k,
       [](SyncLab& l) { return recovery_required(l.operation("sync-key").to_string()); }},
      {"the key's sync published towards another Event", [](SyncLab& l) { l.republish(); },
       [](SyncLab& l) { return sync_working_copy_to_main_keyed(l.repo(), l.main.alice, "sync-key", l.main.first); },
       [](SyncLab& l) { return key_conflict(l, "sync-key"); }},
      {"a published sync without identity", legacy_pending, sync_k,
       [](SyncLab&) { return recovery_required(kLegacySyncLabel); }},
      {"an attach pending",
       [](SyncLab& l) {
         ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(),
                                                test::attach_receipt(l.main.alice, "a", l.main.first_record(), true))),
                   "ok");
       },
       sync_k,
       [](SyncLab&) {
         return "WORKING_COPY_RECOVERY_REQUIRED: " + error::Error::working_copy_recovery_required().message();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l(test::sync_before_root(), test::sync_after_root());
    l.reattach();
    c.prepare(l);
    const std::string before = test::state_without_objects(l.repo());
    EXPECT_EQ(describe(c.call(l)), c.expected(l));
    EXPECT_EQ(test::state_without_objects(l.repo()), before);
  }
}

// canonical main's target holding ".git" cannot back the root: refused
// before anything is prepared.
TEST(WorkingCopySync, MainsTargetHoldingGitIsRefused) {
  SyncLab l(dir({{"a", file("1")}}), dir({{".git", file("x")}, {"a", file("2")}}));
  l.reattach();
  const std::string before = test::state_without_objects(l.repo());
  EXPECT_EQ(describe(l.sync("k")),
            "UNSUPPORTED_SOURCE_CHECKPOINT: " +
                error::Error::unsupported_source_checkpoint(l.main.second_result, ".git").message());
  EXPECT_EQ(test::state_without_objects(l.repo()), before);
}

// A receipt that is not a whole sync answers no sync outcome.
TEST(WorkingCopySync, OnlyAWholeSyncReceiptMakesAnOutcome) {
  SyncLab l;
  const WorkingCopyOperationReceipt whole = l.receipt();
  WorkingCopyOperationReceipt without_before = whole;
  without_before.before.reset();
  WorkingCopyOperationReceipt without_event = whole;
  without_event.after.applied_main_event.reset();
  const struct {
    const char* what;
    WorkingCopyOperationReceipt receipt;
    std::string expected;
  } cases[] = {
      {"an attach receipt", test::attach_receipt(l.main.alice, "k", l.main.second_record()),
       "working-copy receipt is not a sync operation"},
      {"no before state", without_before, "working-copy sync receipt has no before state"},
      {"no applied main Event", without_event, "working-copy sync receipt has no applied main Event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(coded(sync_operation_outcome(c.receipt, false, {})),
              "INVALID_WORKING_COPY: " + invalid(c.expected).message());
  }
  auto outcome = sync_operation_outcome(whole, true, {});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->operation_id, whole.identity.operation_id());
  EXPECT_EQ(outcome->previous_checkpoint_id, l.main.first_result);
  EXPECT_EQ(outcome->previous_main_event_id, l.main.first);
  EXPECT_EQ(outcome->applied_checkpoint_id, l.main.second_result);
  EXPECT_EQ(outcome->applied_main_event_id, l.main.second);
  EXPECT_FALSE(outcome->already_applied);
  EXPECT_TRUE(outcome->replayed);
}

}  // namespace sync_test
}  // namespace
}  // namespace quorl::working_copy
