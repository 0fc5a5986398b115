// Recovery of an interrupted attach or sync: the sync command's own pending
// operation finished on its retry, and the operation a caller names
// finished, or reported from its receipt, without repeating its request.
#include "working_copy/recovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "working_copy/attach_lab.hpp"
#include "working_copy/names.hpp"
#include "working_copy/sync_lab.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace recovery_test {

using quorl::test::coded;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::AttachLab;
using test::describe;
using test::SyncLab;
using test::TombLab;

// The sync command's own recovery under a fresh exclusive lock: "none" when
// nothing was pending, the receipt's operation when one was finished.
std::string resume_matching(const repository::Repository& repo, const WorkingCopyOperationIdentity& request,
                            std::optional<WorkingCopyOperationReceipt>* finished = nullptr) {
  // The lock is a local of this helper, so a test that calls it twice takes the lock anew for each
  // call.
  auto lock = ledger::lock_repository_control_with(repo, true);
  if (!lock) return coded(lock);
  auto resumed = resume_matching_sync_recovery(repo, *lock, request);
  // A failure to lock and a failure to resume both come back as the coded text, so a test compares
  // one string for every outcome. On either failure `finished` is left untouched.
  if (!resumed) return coded(resumed);
  if (finished != nullptr) *finished = *resumed;
  // Two layers are unwrapped here: the Result was checked above, and the optional inside it is
  // empty when there was nothing to finish.
  return *resumed ? (*resumed)->identity.operation_id().to_string() : "none";
}

// Keeps just the entries whose names start with "working-copy-", so an empty list means no such
// leftover, whatever else lies in the directory.
std::vector<std::string> working_copy_names_in(const std::string& tmp) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(tmp))
    if (name.starts_with("working-copy-")) names.push_back(name);
  return names;
}

// Builds the message with the same factory the library offers, so a test pins the error code and
// the operation it names, not a second copy of the wording.
std::string recovery_required(std::string_view operation) {
  return "OPERATION_RECOVERY_REQUIRED: " + error::Error::operation_recovery_required(std::string(operation)).message();
}

TEST(WorkingCopyResumeMatchingSync, NothingPendingAnswersNothingAndWritesNothing) {
  test::StorageLab s;
  const test::AcceptedMain main(s);
  // The record is put in place by hand, with no journal beside it. The snapshot comes after this
  // write, so it is part of the state that must stay unchanged.
  write_file(s.record_path(), main.first_record().encode(), 0600);
  const std::string before = tree_state(s.repo().root);
  const auto request =
      WorkingCopyOperationIdentity::make(main.alice, "sync-key", sync_request_digest(main.second)).value();
  // "none" alone would not show that the call was passive; the unchanged tree does.
  EXPECT_EQ(resume_matching(s.repo(), request), "none");
  EXPECT_EQ(tree_state(s.repo().root), before);
}

// A published sync of the request is carried to its end: the root switched,
// the receipt published and the operation gone.
TEST(WorkingCopyResumeMatchingSync, TheRequestsOwnSyncIsFinishedAndItsReceiptReturned) {
  // The lab starts with a sync journal already pending, so the test never runs the first attempt
  // itself.
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  const WorkingCopyOperationReceipt expected = l.receipt();
  std::optional<WorkingCopyOperationReceipt> finished;
  // The identity handed in is the one the pending journal carries: same Actor, same key and same
  // request digest. That match is what lets the call finish the work.
  EXPECT_EQ(resume_matching(l.repo(), expected.identity, &finished), expected.identity.operation_id().to_string());
  // Comparing the optional with a plain receipt also fails when it is empty, so no separate check
  // for a value is needed.
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(read_file(l.s.receipt_path(expected.identity.operation_id())), expected.encode());
  // Checked after the record and the receipt: the operation must leave neither an active directory
  // nor a cleanup name behind.
  EXPECT_EQ(working_copy_names_in(l.tmp_path()), std::vector<std::string>{});
  // Nothing is pending any more: the next call starts nothing.
  EXPECT_EQ(resume_matching(l.repo(), expected.identity), "none");
}

// Here the work resumes at its last stage, where the final cleanup journal is what remains. The
// root is not laid out first, so success shows that this path does not depend on the root's
// contents.
TEST(WorkingCopyResumeMatchingSync, TheRequestsOwnFinalCleanupIsFinished) {
  TombLab t;
  // The expected receipt is rebuilt from the Actor, the key and the two records rather than read
  // from the lab, so the one published by recovery is checked against an independent value.
  const WorkingCopyOperationReceipt expected =
      test::sync_receipt(t.main.alice, "sync-key", t.main.first_record(), t.main.second_record());
  std::optional<WorkingCopyOperationReceipt> finished;
  EXPECT_EQ(resume_matching(t.repo(), expected.identity, &finished), expected.identity.operation_id().to_string());
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(read_file(t.s.receipt_path(expected.identity.operation_id())), expected.encode());
  EXPECT_EQ(working_copy_names_in(t.tmp_path()), std::vector<std::string>{});
}

// Pending work that is not the request's is refused and left exactly as it
// was, whether a sync or its final cleanup is pending.
TEST(WorkingCopyResumeMatchingSync, AnotherOperationsWorkIsRefusedAndLeftAlone) {
  // Both stages run through the same three cases, six runs in all, since the refusal must not
  // depend on how far the sync got.
  for (const bool final_cleanup : {false, true}) {
    SCOPED_TRACE(final_cleanup ? "final cleanup pending" : "sync pending");
    // The request and the expected answer are functions because the ids they need exist only once
    // a lab has been built inside the loop. `legacy` asks for the identity to be stripped from the
    // journal on disk.
    struct Case {
      const char* what;
      std::function<WorkingCopyOperationIdentity(const test::AcceptedMain&)> request;
      bool legacy;
      std::function<std::string(const WorkingCopyJournal&, const test::AcceptedMain&)> expected;
    };
    const std::vector<Case> cases = {
        {"another key",
         [](const test::AcceptedMain& m) {
           // Same Actor and same target as the pending sync; the key alone differs.
           return WorkingCopyOperationIdentity::make(m.alice, "other-key", sync_request_digest(m.second)).value();
         },
         false,
         [](const WorkingCopyJournal& j, const test::AcceptedMain&) {
           // The error names the operation that is pending, read from the journal, not the one the
           // caller asked for.
           return recovery_required(j.operation->operation_id().to_string());
         }},
        {"the same key towards another Event",
         [](const test::AcceptedMain& m) {
           // An operation id comes from the Actor and the key, so it is equal here. The digest
           // tells the requests apart: the journal goes to the second Event, this request to the
           // first, and the answer is a key conflict instead of a demand for recovery.
           return WorkingCopyOperationIdentity::make(m.alice, "sync-key", sync_request_digest(m.first)).value();
         },
         false,
         [](const WorkingCopyJournal&, const test::AcceptedMain& m) {
           return "IDEMPOTENCY_KEY_CONFLICT: " + error::Error::idempotency_key_conflict(m.alice, "sync-key").message();
         }},
        {"a journal without identity",
         [](const test::AcceptedMain& m) {
           // This is exactly the request the journal was made for. It is still refused, because a
           // journal without identity gives nothing to match it against.
           return WorkingCopyOperationIdentity::make(m.alice, "sync-key", sync_request_digest(m.second)).value();
         },
         true,
         [](const WorkingCopyJournal&, const test::AcceptedMain&) {
           // With no operation id to name, the message carries a fixed label in its place.
           return recovery_required(kLegacySyncLabel);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Optionals let each run build just the lab it needs. They are declared outside the branches
      // because `repo` and `main` point into them until the end of the case.
      std::optional<SyncLab> sync;
      std::optional<TombLab> tomb;
      const repository::Repository* repo = nullptr;
      const test::AcceptedMain* main = nullptr;
      WorkingCopyJournal journal;
      std::string journal_path;
      if (final_cleanup) {
        tomb.emplace();
        repo = &tomb->repo();
        main = &tomb->main;
        journal = tomb->journal;
        // The final cleanup journal is itself the file at this path, while an active sync keeps
        // its journal as a named file within its directory. The legacy rewrite below must hit the
        // right one.
        journal_path = tomb->final_path();
      } else {
        sync.emplace(test::sync_before_root(), test::sync_after_root());
        repo = &sync->repo();
        main = &sync->main;
        journal = sync->journal;
        journal_path = sync->active_path() + "/" + std::string(kJournalName);
      }
      if (c.legacy) {
        // A copy is stripped, so `journal` keeps its identity for the expected answer.
        WorkingCopyJournal legacy = journal;
        legacy.operation.reset();
        write_file(journal_path, legacy.encode(), 0600);
      }
      // Taken after the legacy rewrite; earlier, the test's own write would show up as a change.
      const std::string before = tree_state(repo->root);
      EXPECT_EQ(resume_matching(*repo, c.request(*main)), c.expected(journal, *main));
      EXPECT_EQ(tree_state(repo->root), before);
    }
  }
}

// Neither Checkpoint of a pending journal may hold a top-level ".git"; that
// is tested before the journal's identity.
TEST(WorkingCopyResumeMatchingSync, AJournalCheckpointHoldingGitIsRefusedFirst) {
  using test::dir;
  using test::file;
  // The ".git" entry is in the second root only, so the pending sync goes from an acceptable
  // Checkpoint to a refused one.
  SyncLab l(dir({{"a", file("1")}}), dir({{".git", file("x")}, {"a", file("2")}}));
  WorkingCopyJournal legacy = l.journal;
  // Dropping the identity gives the journal two reasons to be refused. Without the ".git" entry
  // the answer would be the recovery error with the legacy label, so the answer below proves which
  // test runs first.
  legacy.operation.reset();
  write_file(l.active_path() + "/" + std::string(kJournalName), legacy.encode(), 0600);
  const std::string before = tree_state(l.repo().root);
  EXPECT_EQ(resume_matching(l.repo(), l.receipt().identity),
            "UNSUPPORTED_SOURCE_CHECKPOINT: " +
                error::Error::unsupported_source_checkpoint(l.main.second_result, ".git").message());
  EXPECT_EQ(tree_state(l.repo().root), before);
}

// Wraps the library's own `invalid` error, so the cases below state just the detail text.
std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: " + invalid(std::string(detail)).message();
}

// The outcome line recovery answers for the second Checkpoint and Event.
std::string applied_second(const test::AcceptedMain& main, const WorkingCopyOperationId& operation,
                           std::string_view states) {
  // With states "clean/current/none" the line ends in "status clean/current/none", preceded by the
  // Checkpoint, the Event and the operation that was finished.
  return "applied " + main.second_result.to_string() + " event " + main.second.to_string() + " operation " +
         operation.to_string() + " status " + std::string(states);
}

// The first call finishes the attach, the second reports it from the receipt, and both must give
// the same line. The caller cannot tell them apart, but the disk can.
TEST(WorkingCopyRecovery, AnInterruptedAttachIsFinishedOnceAndThenReported) {
  AttachLab l;
  // Publishing the journal and going no further stands for an attach that stopped there. The rest
  // of the test has no meaning without it, hence the fatal check.
  ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(), l.receipt("k"))), "ok");
  const std::string expected = applied_second(l.main, l.operation("k"), "clean/current/none");
  EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), l.operation("k"))), expected);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k"))), l.receipt("k").encode());
  EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
  // Again: nothing is pending, the receipt is reported and nothing written.
  const std::string finished = l.state();
  // The journal is gone by now, so this answer can come from the receipt alone.
  EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), l.operation("k"))), expected);
  EXPECT_EQ(l.state(), finished);
  // The request's retry replays what recovery published.
  auto retried = l.attach("k");
  ASSERT_TRUE(retried) << retried.error().message();
  // A replay is not the same as finding the working copy attached already: the retry must answer
  // from the receipt of its own key, so the first flag is set and the second is not.
  EXPECT_TRUE(retried->replayed);
  EXPECT_FALSE(retried->already_attached);
}

// Each stage has its own block, so the first lab is gone before the second is built.
TEST(WorkingCopyRecovery, APublishedSyncAndAFinalCleanupAreFinished) {
  {
    SyncLab l(test::sync_before_root(), test::sync_after_root());
    const WorkingCopyOperationId operation = l.receipt().identity.operation_id();
    EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), operation)),
              applied_second(l.main, operation, "clean/current/none"));
    EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
    EXPECT_EQ(read_file(l.s.receipt_path(operation)), l.receipt().encode());
    EXPECT_EQ(working_copy_names_in(l.tmp_path()), std::vector<std::string>{});
  }
  {
    TombLab t;
    // The root as the sync left it.
    test::materialize_root(t.repo(), t.main.second_result, t.repo().root);
    // Recovery takes just an operation id, so the test derives it from the receipt's identity,
    // built with the key of the lab's sync.
    const WorkingCopyOperationReceipt receipt =
        test::sync_receipt(t.main.alice, "sync-key", t.main.first_record(), t.main.second_record());
    const WorkingCopyOperationId operation = receipt.identity.operation_id();
    // The answer includes the status of the root, which is why the root was laid out above; the
    // matching resume of a final cleanup returns a receipt and needs no such step.
    EXPECT_EQ(describe(recover_working_copy_operation(t.repo(), operation)),
              applied_second(t.main, operation, "clean/current/none"));
    EXPECT_EQ(read_file(t.s.receipt_path(operation)), receipt.encode());
    EXPECT_EQ(working_copy_names_in(t.tmp_path()), std::vector<std::string>{});
  }
}

// A refusal writes nothing: the whole repository but its object store
// stays as it was.
TEST(WorkingCopyRecovery, RefusalsNameTheirCauseAndWriteNothing) {
  // `expected_operation` gives the id passed to recovery, which in several cases is not the
  // pending one. `refusal` is the full text of the error that must come back.
  struct Case {
    const char* what;
    std::function<void(AttachLab&)> prepare;
    std::function<WorkingCopyOperationId(AttachLab&)> expected_operation;
    std::function<std::string(AttachLab&)> refusal;
  };
  // Builds a pending sync inside an attach lab, so one table can cover attach, sync and both
  // together. The first record goes in before the sync that would replace it, and the legacy form
  // overwrites the journal once it is built.
  const auto sync_pending = [](AttachLab& l, bool legacy) {
    write_file(l.s.record_path(), l.main.first_record().encode(), 0600);
    l.hold(l.main.first_result);
    WorkingCopyJournal journal = test::build_active_sync(l.s, l.main, false, true);
    if (legacy) {
      journal.operation.reset();
      write_file(l.s.at("tmp/" + std::string(kSyncActiveName) + "/" + std::string(kJournalName)), journal.encode(),
                 0600);
    }
  };
  // The id follows from the Actor and the key, so it can be named even when the journal on disk no
  // longer holds it.
  const auto sync_operation = [](AttachLab& l) {
    return WorkingCopyOperationId::for_validated_key(l.main.alice, "sync-key");
  };
  const std::vector<Case> cases = {
      {"a repository of format 10", [](AttachLab& l) { l.s.lab.lab.set_format(10); },
       [](AttachLab& l) { return l.operation("k"); },
       [](AttachLab&) { return "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(10, 11); }},
      {"nothing pending and no receipt", [](AttachLab&) {}, [](AttachLab& l) { return l.operation("k"); },
       [](AttachLab&) { return invalid_text("working-copy operation receipt does not exist"); }},
      {"another operation's attach pending",
       [](AttachLab& l) {
         // The fatal check is allowed because the lambda returns nothing; when it fails it leaves
         // the lambda, not the test around it.
         ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(), l.receipt("k1"))), "ok");
       },
       [](AttachLab& l) { return l.operation("k2"); },
       [](AttachLab& l) { return recovery_required(l.operation("k1").to_string()); }},
      {"an attach pending beside a sync",
       [&](AttachLab& l) {
         sync_pending(l, false);
         // The caller names this very attach, "k", and is still refused: two active operations are
         // an invalid state, whichever of them is asked for.
         ASSERT_EQ(coded(publish_attach_journal(l.repo(), l.exclusive_lock(), l.receipt("k"))), "ok");
       },
       [](AttachLab& l) { return l.operation("k"); },
       [](AttachLab&) { return invalid_text("attach and sync recovery operations are simultaneously active"); }},
      {"another operation's sync pending", [&](AttachLab& l) { sync_pending(l, false); },
       [](AttachLab& l) { return l.operation("k"); },
       [&](AttachLab& l) { return recovery_required(sync_operation(l).to_string()); }},
      {"a sync journal without identity", [&](AttachLab& l) { sync_pending(l, true); }, sync_operation,
       [](AttachLab&) { return invalid_text("legacy working-copy recovery has no Actor-scoped operation identity"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh lab for each case keeps one pending operation from leaking into the next.
    AttachLab l;
    c.prepare(l);
    // Taken after the preparation, so the comparison covers recovery alone.
    const std::string before = l.state();
    EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), c.expected_operation(l))), c.refusal(l));
    EXPECT_EQ(l.state(), before);
  }
}

// A final cleanup is recovered only by its own operation, and one whose
// journal names none by nobody.
TEST(WorkingCopyRecovery, AFinalCleanupOfAnotherOrNoOperationIsLeftAlone) {
  // Both runs pass the same foreign operation id; only the journal differs, and with it the reason
  // for the refusal.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "without identity" : "another operation");
    TombLab t;
    if (legacy) {
      // The lab's own journal stays whole, since the other run reads the pending operation's id
      // from it.
      WorkingCopyJournal journal = t.journal;
      journal.operation.reset();
      write_file(t.final_path(), journal.encode(), 0600);
    }
    const std::string before = tree_state(t.repo().root);
    const WorkingCopyOperationId other = WorkingCopyOperationId::for_validated_key(t.main.alice, "other");
    // A journal without identity is answered as an invalid working copy here, whereas the sync
    // command's own resume reports it as recovery required under the legacy label.
    EXPECT_EQ(describe(recover_working_copy_operation(t.repo(), other)),
              legacy ? invalid_text("legacy working-copy recovery has no Actor-scoped operation identity")
                     : recovery_required(t.journal.operation->operation_id().to_string()));
    // The cleanup journal must still be there after the refusal, so that its own operation can
    // finish it later.
    EXPECT_EQ(tree_state(t.repo().root), before);
  }
}

}  // namespace recovery_test
}  // namespace
}  // namespace quorl::working_copy
