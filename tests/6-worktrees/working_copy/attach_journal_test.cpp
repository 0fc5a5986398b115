// The attach journal: published once for its operation, resumed into the
// record it names, removed only while it is still the file that was
// loaded; and the residue of an operation whose receipt is published,
// finished on its replay while every other operation's is left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "working_copy/attach_lab.hpp"
#include "working_copy/fixture.hpp"

namespace quorl::working_copy {
namespace {
namespace attach_journal_test {

using quorl::test::coded;
using quorl::test::read_file;
using quorl::test::write_file;
using test::AttachLab;

// Builds the text `coded` gives for this refusal, code and full message, so a case passes only if
// the refusal carries exactly this detail.
std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: " + invalid(std::string(detail)).message();
}

// The attach journal of `l`, loaded.
LoadedReceipt loaded_journal(const AttachLab& l) {
  // A journal must already be in place. The check is an EXPECT because gtest's ASSERT macros
  // return without a value and cannot be used in a function that returns one. Its text tells a
  // failed load, shown by its error, from a load that found nothing, shown as "none".
  auto loaded = load_attach_journal(l.s.control_path(), l.control());
  EXPECT_TRUE(loaded && loaded->has_value()) << (loaded ? "none" : loaded.error().message());
  // The first dereference opens the Result, the second the optional inside it. The receipt is
  // moved out because `loaded` ends with this function.
  return std::move(**loaded);
}

TEST(WorkingCopyAttachJournal, PublicationKeepsOneOperationsJournal) {
  AttachLab l;
  // One lock covers the first publication and every case after it, since publishing takes the held
  // lock as an argument.
  const ledger::HistoryLock lock = l.exclusive_lock();
  EXPECT_EQ(coded(publish_attach_journal(l.repo(), lock, l.receipt("k1"))), "ok");
  EXPECT_EQ(read_file(l.journal_path()), l.receipt("k1").encode());
  EXPECT_EQ(quorl::test::mode_of(l.journal_path()), 0600);
  // Taken once, after the first publication. Every case must leave this same state, the accepted
  // repeat included, so the cases can share one lab and do not depend on their order.
  const std::string published = l.state();
  // The same journal again writes nothing; another operation's, or anything
  // that is not an attach, is refused.
  WorkingCopyOperationReceipt unapplied = l.receipt("k3");
  // This receipt has two grounds for refusal: it breaks the receipt's own rules, and its key k3 is
  // not the pending k1. The expected answer is the detail `validate` gives, so validation has to
  // come before the check for a pending operation.
  unapplied.already_applied = true;
  struct Case {
    const char* what;
    WorkingCopyOperationReceipt receipt;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the same journal", l.receipt("k1"), "ok"},
      {"another operation's", l.receipt("k2"),
       "OPERATION_RECOVERY_REQUIRED: " +
           error::Error::operation_recovery_required(l.operation("k1").to_string()).message()},
      {"a sync", test::sync_receipt(l.main.alice, "k1", l.main.first_record(), l.main.second_record()),
       invalid_text("attach journal must describe an attach operation")},
      {"a receipt breaking its rules", unapplied, invalid_text(test_fixture::detail(unapplied.validate()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(coded(publish_attach_journal(l.repo(), lock, c.receipt)), c.expected);
    EXPECT_EQ(l.state(), published);
  }
}

// Removal proves the name still denotes the loaded journal: a copy of equal
// content put in its place, a link, or a vanished name or directory is
// refused and nothing is removed.
TEST(WorkingCopyAttachJournal, RemovalRequiresTheLoadedFile) {
  // `expected` is a function because the refusals name paths or operations of a lab that is built
  // anew for each case.
  struct Case {
    const char* what;
    std::function<void(const AttachLab&)> change;
    std::function<std::string(const AttachLab&)> expected;
  };
  // The refusal names the operations directory, not the journal file inside it.
  const auto changed = [](const AttachLab& l) {
    return "SOURCE_CHANGED: " + error::Error::source_changed(l.s.operations_path()).message();
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const AttachLab&) {}, [](const AttachLab&) { return std::string("ok"); }},
      {"a copy of equal content",
       [](const AttachLab& l) {
         // The rename puts a different file under the journal's name with the same bytes and mode,
         // so comparing content alone would not notice the exchange.
         write_file(l.s.operations_path() + "/copy", read_file(l.journal_path()), 0600);
         ASSERT_EQ(std::rename((l.s.operations_path() + "/copy").c_str(), l.journal_path().c_str()), 0);
       },
       changed},
      {"a link to the journal's copy",
       [](const AttachLab& l) {
         // The name must be unlinked first, as symlink fails on an existing one. The target is
         // relative and resolves inside the operations directory, so reading through the link
         // still yields the journal's bytes.
         write_file(l.s.operations_path() + "/copy", read_file(l.journal_path()), 0600);
         ASSERT_EQ(::unlink(l.journal_path().c_str()), 0);
         ASSERT_EQ(::symlink("copy", l.journal_path().c_str()), 0);
       },
       changed},
      {"the journal gone", [](const AttachLab& l) { ASSERT_EQ(::unlink(l.journal_path().c_str()), 0); },
       [](const AttachLab& l) {
         // A vanished name is reported as an I/O failure carrying ENOENT, not as a changed source
         // like the two replacements above.
         return "IO_ERROR: " + error::Error::io("verify working-copy attach journal", l.s.operations_path(),
                                                error::OsError::from_errno(ENOENT))
                                   .message();
       }},
      {"the directory gone", [](const AttachLab& l) { std::filesystem::remove_all(l.s.operations_path()); },
       [](const AttachLab&) { return invalid_text("working-copy operation directory disappeared"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachLab l;
    const ledger::HistoryLock lock = l.exclusive_lock();
    ASSERT_EQ(coded(publish_attach_journal(l.repo(), lock, l.receipt("k"))), "ok");
    // The journal has to be loaded before the change: removal compares what the name denotes later
    // with the file seen here.
    const LoadedReceipt journal = loaded_journal(l);
    c.change(l);
    // Taken after the change, so a refusal must also leave the replacement file or link where the
    // case put it.
    const std::string before = l.state();
    const std::string expected = c.expected(l);
    EXPECT_EQ(coded(remove_attach_journal(l.s.control_path(), lock, journal)), expected);
    if (expected == "ok") {
      EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
    } else {
      EXPECT_EQ(l.state(), before);
    }
  }
}

// Resuming brings the record to the journal's after record, or refuses
// before writing anything.
TEST(WorkingCopyAttachJournal, ResumptionRegistersTheAfterRecordOrRefuses) {
  // `prepare` may alter the lab before it returns the receipt to plant as the journal, and
  // `expected` is asked afterwards on that same lab.
  struct Case {
    const char* what;
    std::function<WorkingCopyOperationReceipt(AttachLab&)> prepare;
    std::function<std::string(AttachLab&)> expected;
  };
  const auto plain = [](AttachLab& l) { return l.receipt("k"); };
  const std::vector<Case> cases = {
      {"no record yet", plain, [](AttachLab&) { return std::string("ok"); }},
      {"the record already written",
       [](AttachLab& l) {
         // This is what a stop after writing the record but before removing the journal leaves.
         // Resumption must accept a record that already equals the journal's after record.
         write_file(l.s.record_path(), l.main.second_record().encode(), 0600);
         return l.receipt("k");
       },
       [](AttachLab&) { return std::string("ok"); }},
      {"another record registered",
       [](AttachLab& l) {
         // The Checkpoint is the journal's own and only the main Event is absent, so the whole
         // record has to match, not just its Checkpoint.
         write_file(l.s.record_path(), WorkingCopyRecord{l.main.second_result, std::nullopt}.encode(), 0600);
         return l.receipt("k");
       },
       [](AttachLab&) {
         return invalid_text("pending attach target differs from the registered working-copy record");
       }},
      {"a root edited since",
       [](AttachLab& l) {
         // Adds a file the second Checkpoint does not hold. The record must not be registered over
         // a root that no longer matches it.
         write_file(l.root("new"), "edited");
         return l.receipt("k");
       },
       [](AttachLab& l) {
         return "WORKING_COPY_DIRTY: " + error::Error::working_copy_dirty(l.main.second_result).message();
       }},
      {"a sync where the attach should be",
       [](AttachLab& l) {
         return test::sync_receipt(l.main.alice, "k", l.main.first_record(), l.main.second_record());
       },
       [](AttachLab&) { return invalid_text("active attach journal has the wrong operation kind"); }},
      {"an Actor stored nowhere",
       [](AttachLab& l) { return test::attach_receipt(test_fixture::kActor, "k", l.main.second_record()); },
       [](AttachLab&) {
         return "ACTOR_NOT_FOUND: " + error::Error::actor_not_found(test_fixture::kActor).message();
       }},
      {"an after record off canonical history",
       [](AttachLab& l) {
         // Pairs the second Checkpoint with the first main Event. Both exist, but that Event's
         // target is the first Checkpoint, so the pair is refused.
         return test::attach_receipt(l.main.alice, "k", WorkingCopyRecord{l.main.second_result, l.main.first});
       },
       [](AttachLab&) { return invalid_text("recorded Checkpoint differs from its canonical main Event target"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachLab l;
    const WorkingCopyOperationReceipt receipt = c.prepare(l);
    // Written as it is: the journal may hold what no publication would.
    std::filesystem::create_directory(l.s.operations_path());
    // create_directory leaves the mode to the umask; this sets it to 0700 whatever the umask is.
    std::filesystem::permissions(l.s.operations_path(), std::filesystem::perms::owner_all);
    write_file(l.journal_path(), receipt.encode(), 0600);
    const LoadedReceipt journal = loaded_journal(l);
    const std::string before = l.state();
    const std::string expected = c.expected(l);
    // The lock is a temporary that lives to the end of this full expression, so it is held
    // throughout the resumption and released before the state is read below.
    EXPECT_EQ(coded(resume_attach_operation(l.repo(), l.exclusive_lock(), journal)), expected);
    if (expected == "ok") {
      EXPECT_EQ(read_file(l.s.record_path()), receipt.after.encode());
    } else {
      EXPECT_EQ(l.state(), before);
    }
  }
}

// A replay finishes its own operation's attach journal and leaves another's.
TEST(WorkingCopyReceiptedResidue, OnlyTheReceiptsOwnAttachJournalIsFinished) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own journal" : "another operation's journal");
    AttachLab l;
    const ledger::HistoryLock lock = l.exclusive_lock();
    // The journal belongs to k or k2, while the receipt handed over below is k's both times.
    // Another operation's journal is no error: the answer is "ok" and nothing changes.
    ASSERT_EQ(coded(publish_attach_journal(l.repo(), lock, l.receipt(own ? "k" : "k2"))), "ok");
    const std::string before = l.state();
    EXPECT_EQ(coded(finish_receipted_residue(l.repo(), lock, l.receipt("k"))), "ok");
    if (own) {
      EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
      // The lab starts without a record, so this shows that finishing registers the after record
      // and does not merely delete the journal.
      EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
    } else {
      EXPECT_EQ(l.state(), before);
    }
  }
}

// A replay finishes its own operation's sync or final cleanup, and leaves
// another operation's and one without identity in place.
TEST(WorkingCopyReceiptedResidue, OnlyTheReceiptsOwnSyncIsFinished) {
  // `final_cleanup` chooses which lab is built, `key` is the one the receipt is made under, and
  // `legacy` strips the operation from the journal on disk.
  struct Case {
    const char* what;
    bool final_cleanup;
    const char* key;
    bool legacy;
  };
  const Case cases[] = {
      {"own sync", false, "sync-key", false},       {"own final cleanup", true, "sync-key", false},
      {"another operation's sync", false, "other", false},
      {"another operation's final cleanup", true, "other", false},
      {"a sync without identity", false, "sync-key", true},
      {"a final cleanup without identity", true, "sync-key", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Just one of the two is filled per case. It must be filled before the references below are
    // bound, and `sync` also tells at the end which kind of case ran.
    std::optional<test::SyncLab> sync;
    std::optional<test::TombLab> tomb;
    if (c.final_cleanup) {
      tomb.emplace();
    } else {
      sync.emplace(test::sync_before_root(), test::sync_after_root());
    }
    test::StorageLab& s = c.final_cleanup ? tomb->s : sync->s;
    const test::AcceptedMain& main = c.final_cleanup ? tomb->main : sync->main;
    WorkingCopyJournal journal = c.final_cleanup ? tomb->journal : sync->journal;
    // In a final cleanup the path is the journal file itself; in an active sync the journal is a
    // file inside the directory.
    const std::string journal_path =
        c.final_cleanup ? tomb->final_path() : sync->active_path() + "/" + std::string(kJournalName);
    if (c.legacy) {
      // Only the identity is dropped and the journal rewritten in place, so even a receipt under
      // the matching key has nothing to be matched with.
      journal.operation.reset();
      write_file(journal_path, journal.encode(), 0600);
    }
    const WorkingCopyOperationReceipt receipt =
        test::sync_receipt(main.alice, c.key, main.first_record(), main.second_record());
    // Taken after the rewrite above, so the stripped journal is part of what must stay unchanged.
    const std::string before = quorl::test::tree_state(s.repo().root);
    const ledger::HistoryLock lock = ledger::lock_repository_control_with(s.repo(), true).value();
    EXPECT_EQ(coded(finish_receipted_residue(s.repo(), lock, receipt)), "ok");
    // Both conditions are needed: "sync-key" with an identity gives true, while "other", or
    // "sync-key" with the identity stripped, gives false. The std::string makes this a comparison
    // of text, not of pointers.
    const bool finished = std::string(c.key) == "sync-key" && !c.legacy;
    EXPECT_EQ(std::filesystem::exists(journal_path), !finished);
    if (!finished) {
      EXPECT_EQ(quorl::test::tree_state(s.repo().root), before);
    } else if (sync) {
      // A finished sync must also have brought the root to its after state; for a final cleanup
      // only the journal's removal is checked.
      EXPECT_EQ(test::root_state(s.repo().root), sync->after_state);
    }
  }
}

}  // namespace attach_journal_test
}  // namespace
}  // namespace quorl::working_copy
