// The status of the repository-root working copy: every source, canonical
// and recovery state from the durable state that leads to it; every state
// no attach or sync leaves refused with its exact text; the bounded form at
// and over its budget; control entries and root entries replaced by links
// leading out of the root; foreign mounts; descriptors running out at each
// open and listing. A status never changes the repository.
#include "working_copy/status.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/names.hpp"
#include "working_copy/storage_lab.hpp"
#include "working_copy/sync_lab.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace status_test {

namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::read_file;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::AcceptedMain;
using test::StorageLab;
using test::SyncLab;
using test::TombLab;

// The helpers from here to git_text build the full string that coded() gives for a failure, the
// error code, a colon and the message, so one comparison pins both. The code is spelled out here,
// while the message comes from the shared builders.
std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: " + quorl::test::invalid_working_copy(detail);
}
std::string changed_text(const std::string& path) { return "SOURCE_CHANGED: " + quorl::test::source_changed(path); }
std::string os_text(int number) { return error::OsError::from_errno(number).to_string(); }
// The wording comes from error::Error itself, so a test that uses this pins the action, the path
// and the errno, not the way the message is put together. The same holds for git_text, which pins
// the Checkpoint and the name `.git`.
std::string io_text(std::string_view action, const std::string& path, int number) {
  return "IO_ERROR: " + error::Error::io(action, path, error::OsError::from_errno(number)).message();
}
std::string git_text(const id::ObjectId& checkpoint) {
  return "UNSUPPORTED_SOURCE_CHECKPOINT: " + error::Error::unsupported_source_checkpoint(checkpoint, ".git").message();
}

// An absent id becomes the word null, so a record without an Event reads differently from one
// whose Event is wrong.
std::string id_text(const std::optional<id::ObjectId>& id) { return id ? id->to_string() : "null"; }

// One letter per kind, then the path: a modified `f` gives "M f". The switch has no default, so a
// compiler that warns about unhandled enumerators can point at a newly added kind. Until it is
// handled here, that kind prints as "?", which matches no expected text.
std::string change_line(const diff::DiffEntry& change) {
  const char* letter = "?";
  switch (change.change) {
    case diff::DiffKind::Added: letter = "A"; break;
    case diff::DiffKind::Removed: letter = "D"; break;
    case diff::DiffKind::Modified: letter = "M"; break;
    case diff::DiffKind::TypeChanged: letter = "T"; break;
    case diff::DiffKind::ExecutableChanged: letter = "X"; break;
  }
  return std::string(letter) + " " + change.path;
}

// A view as one line: the three states, the applied Checkpoint and Event,
// the changes as their diff lines and the mounts by name.
std::string describe(const WorkingCopyStatusView& view) {
  // With a record at the first accepted Checkpoint and no edits this gives "clean/behind/none
  // applied=<id> event=<id> changes= mounts=". The root Tree id and the current main are not part
  // of the text, so tests that care about them compare those fields separately.
  std::string text = std::string(source_state_text(view.source_state)) + "/" +
                     std::string(canonical_state_text(view.canonical_state)) + "/" +
                     std::string(recovery_state_text(view.recovery_state)) +
                     " applied=" + id_text(view.applied_checkpoint_id) +
                     " event=" + id_text(view.applied_main_event_id) + " changes=";
  for (const diff::DiffEntry& change : view.changes) text += "[" + change_line(change) + "]";
  text += " mounts=";
  for (const WorkingCopyForeignMount& mount : view.foreign_mounts) text += "[" + mount.path + " " + mount.kind + "]";
  return text;
}
// A failure turns into its coded text, so a test can compare a status with either a view or a
// refusal in one EXPECT_EQ, and a mismatch prints whichever of the two came back.
std::string describe(const Result<WorkingCopyStatusView>& status) { return status ? describe(*status) : coded(status); }

// What describe() gives for the states, the record and the changes.
std::string expected(std::string_view states, const std::optional<WorkingCopyRecord>& record,
                     std::string_view changes = "", std::string_view mounts = "") {
  // The layout has to match describe() character for character, so the two change together. No
  // record gives null for both ids; a detached record gives its Checkpoint and a null Event. The
  // callers write the changes and mounts already bracketed, as in "[M f]".
  return std::string(states) + " applied=" + id_text(record ? std::optional(record->applied_checkpoint) : std::nullopt) +
         " event=" + id_text(record ? record->applied_main_event : std::nullopt) + " changes=" + std::string(changes) +
         " mounts=" + std::string(mounts);
}

// The bytes go straight to the record's path without an attach, which lets a test place records
// that an attach would not leave. Mode 0600 matters: the record is refused at any mode like 0644,
// before its contents count.
void write_record(const StorageLab& s, const WorkingCopyRecord& record) {
  write_file(s.record_path(), record.encode(), 0600);
}
void write_attach_journal(const StorageLab& s, const WorkingCopyOperationReceipt& receipt) {
  // The directory is made only where it is missing, so a journal can also be added to a lab that
  // already has one.
  if (!std::filesystem::exists(s.operations_path())) make_dir(s.operations_path(), 0700);
  write_file(s.operations_path() + "/" + std::string(kAttachJournalName), receipt.encode(), 0600);
}

// The root Tree of `checkpoint`.
id::ObjectId root_tree_of(const repository::Repository& repo, const id::ObjectId& checkpoint) {
  return checkpoint::inspect_checkpoint(repo, checkpoint).value().root_tree_id;
}

// A repository whose canonical main accepted a root holding `f` = "first",
// then one holding `f` = "second", with the root holding `f` = `content`.
class StatusLab {
 public:
  // `content` decides whether the root matches the first or the second accepted Checkpoint. Main
  // stands at the second in either case, so "first" suits a record that is behind and "second" one
  // that is current.
  explicit StatusLab(const std::string& content = "first") : main(s) { root_file("f", content); }

  const repository::Repository& repo() const { return s.repo(); }
  std::string root(std::string_view name) const { return repo().root + "/" + std::string(name); }
  // Mode 0644 keeps the entry a plain file. An executable bit would show up as a change of its
  // own, as the chmod case among the edits does.
  void root_file(std::string_view name, std::string_view content) const { write_file(root(name), content, 0644); }
  void record(const WorkingCopyRecord& record) const { write_record(s, record); }
  void attach_journal(const WorkingCopyOperationReceipt& receipt) const { write_attach_journal(s, receipt); }
  // The target of the attach is `after`, and the last argument of attach_receipt stays at its
  // default. Cases about a record that was already attached call attach_receipt themselves and
  // pass true.
  WorkingCopyOperationReceipt attach_of(const WorkingCopyRecord& after) const {
    return test::attach_receipt(main.alice, "attach", after);
  }

  // `s` has to stay declared before `main`: members are initialised in declaration order, and the
  // constructor builds `main` from `s`.
  StorageLab s;
  AcceptedMain main;
};

// The status, with the control directory and the root proved unchanged by it.
Result<WorkingCopyStatusView> unchanging_status(const repository::Repository& repo) {
  // The state is taken over the whole root, which contains the control directory, so a stray
  // temporary file counts as a change too. The comparison below is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value. The status is handed back even
  // when that comparison fails.
  const std::string before = tree_state(repo.root);
  auto status = working_copy_status(repo);
  EXPECT_EQ(tree_state(repo.root), before) << "the status changed the repository";
  return status;
}

TEST(WorkingCopyStatus, WithoutARecordTheRootIsUnregistered) {
  // Canonical main unborn, then born.
  StorageLab unborn;
  write_file(unborn.repo().root + "/f", "first", 0644);
  auto status = unchanging_status(unborn.repo());
  // Without a record there is nothing to compare the root with, so `f` is not listed as added: the
  // source is unregistered and the changes are empty.
  EXPECT_EQ(describe(status), expected("unregistered/unborn/none", std::nullopt));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->current_main, std::nullopt);
  // The expected Tree is built from `f` alone. The control directory lies in the same root, so
  // this also shows that it is left out of the root Tree.
  EXPECT_EQ(status->root_tree_id, unborn.lab.lab.tree({{"f", unborn.lab.lab.blob("first")}}));

  const StatusLab born;
  status = unchanging_status(born.repo());
  // Main exists now, but without a record the root has no place relative to it, so the canonical
  // state is unregistered as well, not behind.
  EXPECT_EQ(describe(status), expected("unregistered/unregistered/none", std::nullopt));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->current_main, ledger::canonical_main_snapshot_locked(born.repo())->canonical_ref);
  EXPECT_EQ(status->current_main->update_event_id, born.main.second);
  // The root holds "first" while main stands at the second Checkpoint. The Tree id therefore has
  // to be that of the first result: it describes the files in the root, not what main points to.
  EXPECT_EQ(status->root_tree_id, root_tree_of(born.repo(), born.main.first_result));
}

TEST(WorkingCopyStatus, EachRecordAgainstCanonicalMain) {
  struct Case {
    const char* what;
    std::string content;  // of the root's `f`
    std::function<WorkingCopyRecord(const AcceptedMain&)> record;
    std::string states;
    bool exact;
  };
  // The first two cases name the same Checkpoint over the same files and differ only in the Event.
  // Without one the record is detached; with the first Event it has a place in the history and is
  // behind the second. Being exact takes a clean root and the current main together, which the
  // last case alone has.
  const std::vector<Case> cases = {
      {"detached", "first", [](const AcceptedMain& m) { return WorkingCopyRecord{m.first_result, std::nullopt}; },
       "clean/detached/none", false},
      {"behind", "first", [](const AcceptedMain& m) { return m.first_record(); }, "clean/behind/none", false},
      {"current", "second", [](const AcceptedMain& m) { return m.second_record(); }, "clean/current/none", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusLab l(c.content);
    const WorkingCopyRecord record = c.record(l.main);
    l.record(record);
    auto status = unchanging_status(l.repo());
    EXPECT_EQ(describe(status), expected(c.states, record));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->root_tree_id, root_tree_of(l.repo(), record.applied_checkpoint));

    // The same answer is asked for through the other entry points, one given the lock and a
    // snapshot of main, one given the lock alone. Both have to agree with the status that took
    // neither from its caller.
    const ledger::HistoryLock lock = l.s.shared_lock();
    const ledger::CanonicalMainSnapshot main = ledger::canonical_main_snapshot_locked(l.repo()).value();
    EXPECT_EQ(describe(working_copy_status_from_snapshot_locked(l.repo(), lock, main)), describe(status));
    EXPECT_EQ(describe(working_copy_status_locked(l.repo(), lock)), describe(status));
    // The first check tells a failed query from an answer of false; the next one reads the answer
    // itself.
    EXPECT_EQ(coded(working_copy_is_exact_current_main_from_snapshot_locked(l.repo(), lock, main)), "ok");
    EXPECT_EQ(*working_copy_is_exact_current_main_from_snapshot_locked(l.repo(), lock, main), c.exact);
  }
}

TEST(WorkingCopyStatus, AnEditedRootIsDirtyWithEachKindOfChange) {
  struct Case {
    const char* what;
    std::function<void(const StatusLab&)> edit;
    std::string changes;
  };
  // Each edit starts from a root equal to the second Checkpoint with a record at that Checkpoint,
  // so whatever is listed comes from the edit alone.
  const std::vector<Case> cases = {
      {"modified", [](const StatusLab& l) { l.root_file("f", "edited"); }, "[M f]"},
      {"added", [](const StatusLab& l) { l.root_file("g", "new"); }, "[A g]"},
      {"removed", [](const StatusLab& l) { ASSERT_EQ(::unlink(l.root("f").c_str()), 0); }, "[D f]"},
      {"executable", [](const StatusLab& l) { ASSERT_EQ(::chmod(l.root("f").c_str(), 0755), 0); }, "[X f]"},
      {"a link in place of the file",
       [](const StatusLab& l) {
         ASSERT_EQ(::unlink(l.root("f").c_str()), 0);
         ASSERT_EQ(::symlink("first", l.root("f").c_str()), 0);
       },
       "[T f]"},
      {"a directory in place of the file",
       [](const StatusLab& l) {
         // Replacing a file by a directory gives two entries: `f` changed its type, and what lies
         // in it is new, listed under its own path.
         ASSERT_EQ(::unlink(l.root("f").c_str()), 0);
         make_dir(l.root("f"));
         l.root_file("f/in", "x");
       },
       "[T f][A f/in]"},
      {"beside the root's own .git, which is no part of it",
       [](const StatusLab& l) {
         // The root's own `.git` is passed over, so only the edit of `f` is listed. This differs
         // from a Checkpoint that holds `.git`, which the refusal cases below expect to be turned
         // down.
         make_dir(l.root(".git"));
         l.root_file(".git/HEAD", "ref");
         l.root_file("f", "edited");
       },
       "[M f]"},
      {"several, in byte order of paths",
       [](const StatusLab& l) {
         // `B` (0x42) sorts before `f` (0x66), and a path sorts before any longer path it is a
         // prefix of. That puts `B` before `B/z` and `f` before `f.txt`, whatever order the
         // entries were made in. A new directory is listed itself besides its contents.
         l.root_file("f", "edited");
         make_dir(l.root("B"));
         l.root_file("B/z", "z");
         l.root_file("f.txt", "t");
       },
       "[A B][A B/z][M f][A f.txt]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusLab l("second");
    l.record(l.main.second_record());
    c.edit(l);
    auto status = unchanging_status(l.repo());
    EXPECT_EQ(describe(status), expected("dirty/current/none", l.main.second_record(), c.changes));
    const ledger::HistoryLock lock = l.s.shared_lock();
    const ledger::CanonicalMainSnapshot main = ledger::canonical_main_snapshot_locked(l.repo()).value();
    // The canonical state is still current for these roots, so it is the edit alone that makes the
    // answer false.
    EXPECT_FALSE(*working_copy_is_exact_current_main_from_snapshot_locked(l.repo(), lock, main));
  }
}

// An attach journal, a sync operation before and after its exchange and
// after its retirement, and a final cleanup: which of them finds its target
// record in place.
TEST(WorkingCopyStatus, PendingOperationsAndWhetherTheirRecordIsInPlace) {
  {
    SCOPED_TRACE("attach journal without a record");
    const StatusLab l;
    // The journal's target record is not there, so the attach still has work to do and recovery is
    // required. The journal does not count as a registration: source and canonical state stay
    // unregistered.
    l.attach_journal(l.attach_of(l.main.first_record()));
    EXPECT_EQ(describe(unchanging_status(l.repo())), expected("unregistered/unregistered/required", std::nullopt));
  }
  {
    SCOPED_TRACE("attach journal whose record is in place, then removed");
    const StatusLab l;
    l.record(l.main.first_record());
    l.attach_journal(l.attach_of(l.main.first_record()));
    // The record in place equals the one the journal aims at, so the attach has taken effect and
    // what remains is removing its journal. Once that is unlinked below, the same record reads as
    // having no recovery pending.
    EXPECT_EQ(describe(unchanging_status(l.repo())), expected("clean/behind/published_cleanup", l.main.first_record()));
    // The name is written out here while the helper uses the constant, so a change of the name on
    // disk makes this unlink fail.
    ASSERT_EQ(::unlink((l.s.operations_path() + "/attach-active").c_str()), 0);
    EXPECT_EQ(describe(unchanging_status(l.repo())), expected("clean/behind/none", l.main.first_record()));
  }
  {
    SCOPED_TRACE("attach journal of an already attached record");
    const StatusLab l;
    l.record(l.main.first_record());
    l.attach_journal(test::attach_receipt(l.main.alice, "again", l.main.first_record(), true));
    EXPECT_EQ(describe(unchanging_status(l.repo())), expected("clean/behind/published_cleanup", l.main.first_record()));
  }
  {
    SCOPED_TRACE("attach journal whose record is another");
    const StatusLab l;
    l.record(l.main.first_record());
    // A record being present is not enough: it is the first while the journal aims at the second,
    // so recovery stays required. The states before it still describe the record that is in place.
    l.attach_journal(l.attach_of(l.main.second_record()));
    EXPECT_EQ(describe(unchanging_status(l.repo())), expected("clean/behind/required", l.main.first_record()));
  }
  struct SyncCase {
    const char* what;
    bool exchanged;
    bool retired;
    std::string states;
  };
  for (const SyncCase& c : {SyncCase{"sync before its exchange", false, false, "dirty/behind/required"},
                            SyncCase{"sync after its exchange", true, false, "dirty/current/published_cleanup"},
                            SyncCase{"retired sync", true, true, "dirty/current/published_cleanup"}}) {
    SCOPED_TRACE(c.what);
    SyncLab l(c.exchanged);
    if (c.retired) l.retire();
    // The exchange is what moves the record from the first to the second, and with it main from
    // behind to current and recovery from required to cleanup. Retiring the operation afterwards
    // changes nothing in the view.
    const WorkingCopyRecord record = c.exchanged ? l.main.second_record() : l.main.first_record();
    // The lab's root is empty: the Checkpoint's `f` is missing from it.
    EXPECT_EQ(describe(unchanging_status(l.repo())), expected(c.states, record, "[D f]"));
  }
  {
    SCOPED_TRACE("final cleanup");
    TombLab t;
    EXPECT_EQ(describe(unchanging_status(t.repo())),
              expected("dirty/current/published_cleanup", t.main.second_record(), "[D a.txt][D bin][D esc][D new]"));
  }
}

// States no attach or sync leaves, each refused with its text, whatever
// else is in place.
TEST(WorkingCopyStatus, StatesNoOperationLeavesAreRefused) {
  // `reach` builds the state and `refusal` gives its text afterwards from the same lab, since some
  // texts name ids that exist only once the lab does.
  struct Case {
    const char* what;
    std::function<void(StatusLab&)> reach;
    std::function<std::string(StatusLab&)> refusal;
  };
  // A well-formed id of the right kind, so the record and journal that carry it can be encoded and
  // the refusal comes from looking for the Event in the history.
  const auto missing_event = quorl::test::oid(id::ObjectKind::Event, 0x5e);
  const std::vector<Case> cases = {
      // The record.
      {"record names an Event off canonical history",
       [missing_event](StatusLab& l) { l.record({l.main.first_result, missing_event}); },
       [](StatusLab&) { return invalid_text("recorded main Event is not on canonical acceptance history"); }},
      {"record names an Event of another Checkpoint",
       [](StatusLab& l) { l.record({l.main.first_result, l.main.second}); },
       [](StatusLab&) { return invalid_text("recorded Checkpoint differs from its canonical main Event target"); }},
      {"record of a Checkpoint holding .git",
       [](StatusLab& l) { l.record({l.s.checkpoint_with(".git", "x"), std::nullopt}); },
       [](StatusLab& l) { return git_text(l.s.checkpoint_with(".git", "x")); }},
      {"record of a Checkpoint not stored",
       [](StatusLab& l) { l.record({test_fixture::kCheckpointA, std::nullopt}); },
       [](StatusLab&) { return "OBJECT_NOT_FOUND: " + quorl::test::not_found(test_fixture::kCheckpointA); }},
      {"record of a Checkpoint whose Blob is missing",
       [](StatusLab& l) {
         // "stored once" is content that main's own Checkpoints do not use, so removing its Blob
         // damages this Checkpoint and leaves the canonical history whole.
         l.record({l.s.checkpoint_with("f", "stored once"), std::nullopt});
         l.s.lab.lab.remove(id::ObjectId::for_payload(id::ObjectKind::Blob, "stored once"));
       },
       [](StatusLab&) {
         return "OBJECT_NOT_FOUND: " +
                quorl::test::not_found(id::ObjectId::for_payload(id::ObjectKind::Blob, "stored once"));
       }},
      {"record damaged",
       [](StatusLab& l) {
         // Flipping one bit keeps the length and the mode as they should be, so the record gets
         // past those checks and fails on its checksum.
         std::string bytes = l.main.first_record().encode();
         bytes.back() ^= 1;
         write_file(l.s.record_path(), bytes, 0600);
       },
       [](StatusLab&) { return invalid_text("working-copy record checksum does not match"); }},
      {"record of mode 0644",
       [](StatusLab& l) {
         l.record(l.main.first_record());
         // The contents are a valid record at this point, so the mode is the one thing wrong with
         // it.
         ASSERT_EQ(::chmod(l.s.record_path().c_str(), 0644), 0);
       },
       [](StatusLab&) { return invalid_text("record must be a mode 0600 file of exactly 107 bytes"); }},
      // The attach journal.
      {"attach journal beside a sync",
       [](StatusLab& l) {
         l.record(l.main.first_record());
         test::build_active_sync(l.s, l.main, false);
         l.attach_journal(l.attach_of(l.main.first_record()));
       },
       [](StatusLab&) { return invalid_text("attach and sync recovery operations are simultaneously active"); }},
      {"attach journal holding a sync",
       [](StatusLab& l) {
         l.record(l.main.first_record());
         // The receipt is valid in itself but stands under the attach journal's name, so its kind
         // has to be checked against the file it was found in.
         l.attach_journal(test::sync_receipt(l.main.alice, "sync", l.main.first_record(), l.main.second_record()));
       },
       [](StatusLab&) { return invalid_text("active attach journal has the wrong operation kind"); }},
      {"attach journal of an Actor not registered",
       [](StatusLab& l) { l.attach_journal(test::attach_receipt(test_fixture::kActor, "k", l.main.first_record())); },
       [](StatusLab&) {
         return "ACTOR_NOT_FOUND: Actor " + test_fixture::kActor.to_string() + " is not registered";
       }},
      {"attach journal naming an Event off canonical history",
       [missing_event](StatusLab& l) { l.attach_journal(l.attach_of({l.main.first_result, missing_event})); },
       [](StatusLab&) { return invalid_text("recorded main Event is not on canonical acceptance history"); }},
      {"attach journal before record naming an Event of another Checkpoint",
       [](StatusLab& l) {
         // Record and journal agree here, which for a valid record would mean that only cleanup is
         // left. Their agreement must not hide that the Checkpoint and the Event do not belong
         // together.
         const WorkingCopyRecord wrong{l.main.first_result, l.main.second};
         l.record(wrong);
         l.attach_journal(test::attach_receipt(l.main.alice, "again", wrong, true));
       },
       [](StatusLab&) { return invalid_text("recorded Checkpoint differs from its canonical main Event target"); }},
      {"attach journal to a Checkpoint holding .git",
       [](StatusLab& l) { l.attach_journal(l.attach_of({l.s.checkpoint_with(".git", "y"), std::nullopt})); },
       [](StatusLab& l) { return git_text(l.s.checkpoint_with(".git", "y")); }},
      {"attach journal to a Checkpoint not stored",
       [](StatusLab& l) { l.attach_journal(l.attach_of({test_fixture::kCheckpointB, std::nullopt})); },
       [](StatusLab&) { return "OBJECT_NOT_FOUND: " + quorl::test::not_found(test_fixture::kCheckpointB); }},
      // A sync operation.
      {"sync without a record",
       [](StatusLab& l) {
         l.record(l.main.first_record());
         test::build_active_sync(l.s, l.main, false);
         ASSERT_EQ(::unlink(l.s.record_path().c_str()), 0);
       },
       [](StatusLab&) { return invalid_text("recovery journal exists without an attached working-copy record"); }},
      {"sync that does not move forward",
       [](StatusLab& l) {
         l.record(l.main.first_record());
         // The journal is encoded anew, so it reads as intact. Its starting point is now the last
         // Event that main accepted in this lab, and no target can lie beyond that one, so the
         // operation cannot be a step forward.
         WorkingCopyJournal journal = test::build_active_sync(l.s, l.main, false);
         journal.before = l.main.second_record();
         write_file(l.s.at("tmp/working-copy-sync-active/journal"), journal.encode(), 0600);
       },
       [](StatusLab&) { return invalid_text("working-copy journal does not advance canonical acceptance order"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusLab l;
    c.reach(l);
    // The refusal may store a Checkpoint again, and the order of the two arguments is not fixed.
    // Each still runs as a whole, so that store cannot fall between the two tree states that
    // unchanging_status compares.
    EXPECT_EQ(describe(unchanging_status(l.repo())), c.refusal(l));
  }
}

TEST(WorkingCopyStatus, AFinalCleanupAsNoOperationLeavesItIsRefused) {
  {
    SCOPED_TRACE("without a record");
    TombLab t;
    ASSERT_EQ(::unlink(t.s.record_path().c_str()), 0);
    EXPECT_EQ(describe(unchanging_status(t.repo())),
              invalid_text("recovery journal exists without an attached working-copy record"));
  }
  {
    SCOPED_TRACE("beside an attach journal");
    TombLab t;
    // The journal names the very record that is in place, so taken alone it would be a finished
    // attach waiting for cleanup. Beside a final cleanup it is refused all the same: the two kinds
    // of operation exclude each other.
    write_attach_journal(t.s, test::attach_receipt(t.main.alice, "attach", t.main.second_record(), true));
    EXPECT_EQ(describe(unchanging_status(t.repo())),
              invalid_text("attach and sync recovery operations are simultaneously active"));
  }
}

TEST(WorkingCopyStatus, ACanonicalMainHoldingGitIsRefused) {
  StorageLab s;
  ledger::test::HistoryLab& lab = s.lab.lab;
  // The second accepted Tree is the one holding `.git`. No record is written, so the refusal has
  // to come from examining main itself.
  const AcceptedMain main(s, lab.tree({{"f", lab.blob("first")}}), lab.tree({{".git", lab.blob("not ours")}}));
  EXPECT_EQ(describe(unchanging_status(s.repo())), git_text(main.second_result));
}

// History says that main is unborn exactly when it accepted nothing, so a
// record naming a main Event then names one off its history. A caller's
// snapshot without a ref is judged on the ref.
TEST(WorkingCopyStatus, ARecordNamingAnEventWhileMainIsUnborn) {
  StorageLab unborn;
  // No Event was ever accepted in this lab, so the record's Event is missing from an empty history
  // and gets the same text as one missing from a longer history.
  write_record(unborn, {unborn.checkpoint_with("f", "first"), test_fixture::kEvent});
  EXPECT_EQ(describe(unchanging_status(unborn.repo())),
            invalid_text("recorded main Event is not on canonical acceptance history"));

  StatusLab l("second");
  l.record(l.main.second_record());
  const ledger::HistoryLock lock = l.s.shared_lock();
  ledger::CanonicalMainSnapshot main = ledger::canonical_main_snapshot_locked(l.repo()).value();
  // The ref is dropped from the caller's copy alone; the repository keeps its history, and the
  // recorded Event is still found there. That is why the text differs from the one for a
  // repository where main is really unborn.
  main.canonical_ref.reset();
  EXPECT_EQ(describe(working_copy_status_from_snapshot_locked(l.repo(), lock, main)),
            invalid_text("working-copy record names a main Event while canonical main is absent"));
  // The same Checkpoint without an Event makes no claim about main, so the missing ref is no
  // contradiction: the root is clean and main reads as unborn.
  l.record({l.main.second_result, std::nullopt});
  EXPECT_EQ(describe(working_copy_status_from_snapshot_locked(l.repo(), lock, main)),
            expected("clean/unborn/none", WorkingCopyRecord{l.main.second_result, std::nullopt}));
}

TEST(WorkingCopyStatus, FormatsBeforeTheWorkingCopyAreRefusedOrNotExact) {
  StatusLab l("second");
  l.record(l.main.second_record());
  // Taken while the history still loads: at format 7 its Events do not.
  const ledger::CanonicalMainSnapshot main = ledger::canonical_main_snapshot_locked(l.repo()).value();
  l.s.lab.lab.set_format(7);
  EXPECT_EQ(describe(working_copy_status(l.repo())), "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(7, 8));
  const ledger::HistoryLock lock = l.s.shared_lock();
  // The yes-or-no query treats an older format as "not exact" and succeeds, while both status
  // calls fail with the upgrade error. A caller of this query does not have to handle old formats
  // separately.
  EXPECT_EQ(coded(working_copy_is_exact_current_main_from_snapshot_locked(l.repo(), lock, main)), "ok");
  EXPECT_FALSE(*working_copy_is_exact_current_main_from_snapshot_locked(l.repo(), lock, main));
  EXPECT_EQ(coded(working_copy_status_bounded_locked(l.repo(), lock, main, 1000, "b")),
            "REPOSITORY_UPGRADE_REQUIRED: " + quorl::test::upgrade_required(7, 8));
}

// Every maximum below what the status examines is refused naming the bound
// and that maximum, whichever step runs out; from it on, the bounded status
// is the unbounded one.
TEST(WorkingCopyStatus, TheBoundedStatusCountsEveryEntryAgainstOneMaximum) {
  StatusLab l("second");
  l.record(l.main.second_record());
  make_dir(l.root("src"));
  make_dir(l.root("src/deep"));
  for (const char* name : {"a", "b", "c", "deep/d"}) l.root_file("src/" + std::string(name), name);
  l.root_file("top", "t");
  // The unbounded answer is taken first and serves as the reference for each bounded run that has
  // enough room.
  const std::string unbounded = describe(working_copy_status(l.repo()));
  const ledger::HistoryLock lock = l.s.shared_lock();
  const ledger::CanonicalMainSnapshot main = ledger::canonical_main_snapshot_locked(l.repo()).value();
  auto generous = working_copy_status_bounded_locked(l.repo(), lock, main, 1'000'000, "entries");
  ASSERT_TRUE(generous) << generous.error().message();
  EXPECT_EQ(describe(generous->view), unbounded);
  const std::uint64_t needed = generous->entries_examined;
  // The root's four names (`.quorl` among them) listed by each of the two
  // scans, and each directory listed twice by the walk, names it leaves out
  // included: the root's four, src's four, deep's one.
  EXPECT_EQ(needed, 2u * 4u + 2u * (4u + 4u + 1u));
  // With 26 needed this runs from 0 to 27: 0 to 25 have to be refused, 26 is just enough, and 27
  // shows that spare room changes neither the view nor the count.
  for (std::uint64_t maximum = 0; maximum <= needed + 1; ++maximum) {
    SCOPED_TRACE("maximum " + std::to_string(maximum));
    auto bounded = working_copy_status_bounded_locked(l.repo(), lock, main, maximum, "entries");
    if (maximum >= needed) {
      ASSERT_TRUE(bounded) << bounded.error().message();
      EXPECT_EQ(describe(bounded->view), unbounded);
      EXPECT_EQ(bounded->entries_examined, needed);
      continue;
    }
    ASSERT_FALSE(bounded);
    const error::Error& e = bounded.error();
    EXPECT_EQ(e.variant(), error::Variant::QueryLimitExceeded) << e.message();
    // The name in the error is the string the caller passed in, so a caller can tell which of its
    // own limits ran out.
    EXPECT_EQ(std::get<std::string>(*e.field("name")), "entries");
    EXPECT_EQ(std::get<std::uint64_t>(*e.field("maximum")), maximum);
    EXPECT_GT(std::get<std::uint64_t>(*e.field("actual")), maximum);
    // The count stops soon after the limit is passed. For a maximum of 25 the reported value has
    // to be 26 or 27.
    EXPECT_LE(std::get<std::uint64_t>(*e.field("actual")), needed + 1);
  }
}

// The control directory's entries replaced by links out of the root, to
// the file system's root, to the root's parent and to another repository:
// each is refused with its own error, and nothing outside is opened or
// changed.
TEST(WorkingCopyStatus, ControlEntriesThatAreLinksAreRefusedAndNothingOutsideIsRead) {
  struct Case {
    const char* what;
    std::string entry;  // below the control directory
    std::function<std::string(const StatusLab&)> refusal;
  };
  // The errno follows from the kind of open. A no-follow open of a link as a file fails with
  // ELOOP; one that also asks for a directory fails with ENOTDIR. A link at `tmp` is an I/O error
  // that names the path, while the other three are an invalid working copy.
  const std::vector<Case> cases = {
      {"the record", "working-copy",
       [](const StatusLab&) { return invalid_text("cannot open record as a no-follow regular file: " + os_text(ELOOP)); }},
      {"the operation directory", "working-copy-operations",
       [](const StatusLab&) {
         return invalid_text("cannot open working-copy operation directory without following links or mounts: " +
                             os_text(ENOTDIR));
       }},
      {"tmp", "tmp",
       [](const StatusLab& l) { return io_text("open repository temporary directory", l.s.at("tmp"), ENOTDIR); }},
      {"the active sync", "tmp/working-copy-sync-active",
       [](const StatusLab&) {
         return invalid_text("cannot open sync operation without following links or mounts: " + os_text(ENOTDIR));
       }},
  };
  for (const Case& c : cases) {
    for (const std::string target : {"/", "..", "other"}) {
      SCOPED_TRACE(std::string(c.what) + " -> " + target);
      StatusLab l;
      l.record(l.main.first_record());
      // Another repository beside the root, holding everything a working
      // copy keeps, and a sentinel tree beside both.
      const std::string outside = std::filesystem::path(l.repo().root).parent_path().string();
      // The other repository has a record, an attach journal and an active sync, so a link that
      // was followed would find believable data there and give an answer in place of an error.
      StatusLab other;
      other.record(other.main.first_record());
      other.attach_journal(other.attach_of(other.main.first_record()));
      test::build_active_sync(other.s, other.main, false);
      make_dir(outside + "/sentinel");
      write_file(outside + "/sentinel/sentinel-secret", "never read");
      // For "other" the link leads to the entry of the same name in the second repository; the
      // other two targets are used as they stand.
      const std::string link_target = target == "other" ? other.s.at(c.entry) : target;
      const std::string path = l.s.at(c.entry);
      // What the name held, moved aside below; made where it was missing.
      if (!std::filesystem::exists(path)) make_dir(path, 0700);
      // A link can be made only at a free name. The old entry stays in the control directory as
      // `aside`, where it must not affect the answer.
      std::filesystem::rename(path, l.s.at("aside"));
      ASSERT_EQ(::symlink(link_target.c_str(), path.c_str()), 0);
      const std::string sentinel = tree_state(outside + "/sentinel");
      const std::string other_state = tree_state(other.repo().root);
      std::set<std::string> opened;
      {
        fault::StopObservingReads stop;
        // The observer writes into `opened` by reference, so it must not outlive that set; the
        // guard and the observed call share this inner block. Names are collected for opens of
        // files and directories, and other read steps are ignored.
        fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
          if (step == fault::ReadStep::OpenRegular || step == fault::ReadStep::OpenDir) opened.emplace(name);
        });
        EXPECT_EQ(describe(unchanging_status(l.repo())), c.refusal(l));
      }
      // This lab has no attach journal of its own, so an open of that name would mean that the
      // link into the other repository was followed.
      EXPECT_FALSE(opened.contains("sentinel") || opened.contains("sentinel-secret") ||
                   opened.contains(std::string(kAttachJournalName)))
          << "opened outside the root";
      EXPECT_EQ(tree_state(outside + "/sentinel"), sentinel);
      EXPECT_EQ(tree_state(other.repo().root), other_state);
    }
  }
}

// Root entries that are links leading out of the root are what the root
// holds: links, compared by their targets, never followed.
TEST(WorkingCopyStatus, RootEntriesThatAreLinksAreNeverFollowed) {
  StatusLab l("second");
  l.record(l.main.second_record());
  const std::string outside = std::filesystem::path(l.repo().root).parent_path().string();
  make_dir(outside + "/sentinel");
  write_file(outside + "/sentinel/sentinel-secret", "never read");
  StatusLab other;
  ASSERT_EQ(::unlink(l.root("f").c_str()), 0);
  // The recorded `f` is a regular file, so the link in its place is a change of type. The three
  // links made after it have no counterpart in the Checkpoint and are listed as added, again in
  // byte order.
  ASSERT_EQ(::symlink("/", l.root("f").c_str()), 0);
  ASSERT_EQ(::symlink("..", l.root("up").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/sentinel").c_str(), l.root("sentinel-link").c_str()), 0);
  ASSERT_EQ(::symlink(other.repo().root.c_str(), l.root("other").c_str()), 0);
  const std::string sentinel = tree_state(outside + "/sentinel");
  std::set<std::string> opened;
  // The result is assigned in the inner block but compared after it, so it needs a value here.
  // "not run" would show up in the comparison if that assignment were lost.
  Result<WorkingCopyStatusView> status = fail(error::Error::invalid_working_copy("not run"));
  {
    fault::StopObservingReads stop;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::OpenRegular || step == fault::ReadStep::OpenDir) opened.emplace(name);
    });
    status = unchanging_status(l.repo());
  }
  EXPECT_EQ(describe(status), expected("dirty/current/none", l.main.second_record(),
                                       "[T f][A other][A sentinel-link][A up]"));
  for (const char* name : {"sentinel", "sentinel-secret", "up", "other", "sentinel-link"})
    EXPECT_FALSE(opened.contains(name)) << name;
  EXPECT_EQ(tree_state(outside + "/sentinel"), sentinel);
}

// A file system mounted on a top-level directory is reported and is part
// neither of the root Tree nor of the changes; one unmounted while the root
// is walked fails the status.
TEST(WorkingCopyStatus, ForeignMountsAreReportedAndLeftOut) {
  StatusLab l("second");
  l.record(l.main.second_record());
  make_dir(l.root("mnt"));
  const std::string root = l.repo().root;
  // Worked out before the mount, from the Checkpoint and not from the root, so that the status
  // made under the mount is held against an independent value.
  const std::string clean_tree = root_tree_of(l.repo(), l.main.second_result).to_string();
  // The callback reports through the string it returns and makes no assertions of its own;
  // failures to open or unmount end up in that text and break the comparison at the end. An empty
  // optional means that the namespace could not be had, and the test is skipped.
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(root + "/mnt");
    write_file(root + "/mnt/inside", "on another file system");
    auto opened = repository::Repository::open_root(root);
    if (!opened) return "open: " + opened.error().message();
    auto status = working_copy_status(*opened);
    std::string out = describe(status);
    if (status) out += " tree=" + status->root_tree_id.to_string();
    // The walk passes over the mount by its name; that it went away while
    // the walk read `f` only the second scan can tell.
    {
      fault::StopObservingReads stop;
      bool unmounted = false;
      fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
        if (unmounted || step != fault::ReadStep::OpenRegular || name != "f") return;
        // The flag is set before unmounting, so later opens of a file named `f` leave the mount
        // alone and it goes away once per run.
        unmounted = true;
        if (::umount((root + "/mnt").c_str()) != 0) out += " umount failed";
      });
      out += "|" + describe(working_copy_status(*opened));
    }
    return out;
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  // The two answers stand on either side of "|". The first is clean although `mnt` is not in the
  // Checkpoint, with the mount reported by name and the Tree equal to the Checkpoint's. The second
  // is the refusal that names the root as changed.
  EXPECT_EQ(*text, expected("clean/current/none", l.main.second_record(), "", "[mnt directory]") +
                       " tree=" + clean_tree + "|" + changed_text(root));
}

// Each open and listing of a status failed in turn by EMFILE, ENFILE and
// ENOMEM: the status is an I/O failure carrying that error, or the
// uninterrupted answer; never a verdict on the repository.
TEST(WorkingCopyStatus, RunningOutOfDescriptorsOrMemoryIsAnIoFailure) {
  struct Case {
    const char* what;
    std::function<const repository::Repository&()> lab;
  };
  // The labs live outside the lambdas because each case returns a reference into its lab, which is
  // used through all the runs that follow.
  std::optional<StatusLab> attach;
  std::optional<SyncLab> sync;
  std::optional<TombLab> tomb;
  const std::vector<Case> cases = {
      {"a record and an attach journal",
       [&]() -> const repository::Repository& {
         attach.emplace("second");
         attach->record(attach->main.second_record());
         attach->attach_journal(test::attach_receipt(attach->main.alice, "k", attach->main.second_record(), true));
         // A directory with a file in it gives the walk further opens and listings, so failures
         // are also tried below the top level.
         make_dir(attach->root("src"));
         attach->root_file("src/a", "a");
         return attach->repo();
       }},
      {"an active sync",
       [&]() -> const repository::Repository& {
         sync.emplace(true);
         return sync->repo();
       }},
      {"a final cleanup",
       [&]() -> const repository::Repository& {
         tomb.emplace();
         return tomb->repo();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const repository::Repository& repo = c.lab();
    const auto call = [&] { return describe(working_copy_status(repo)); };
    // Nothing is set to fail in this run. It gives the undisturbed answer and the number of opens
    // and listings that the loop then goes through.
    const fault::ArmedRun reference = fault::run_armed({}, std::nullopt, call);
    ASSERT_GT(reference.planned_read_steps, 0u);
    // Were the reference itself a refusal as invalid, the loop would accept that verdict from a
    // failing run as the expected answer.
    ASSERT_EQ(reference.answer.find("INVALID"), std::string::npos) << reference.answer;
    for (const int number : {EMFILE, ENFILE, ENOMEM}) {
      // The loop has no upper end of its own. If a status takes 10 steps, n from 1 to 10 fails
      // each in turn; at 11 the run ends with fewer steps than n, so nothing failed, and the loop
      // stops. The assertion below bounds it should the step count keep growing.
      for (std::uint64_t n = 1;; ++n) {
        ASSERT_LE(n, reference.planned_read_steps + fault::kStepMargin);
        SCOPED_TRACE(std::to_string(number) + " at open or listing " + std::to_string(n));
        const fault::ArmedRun run = fault::run_armed({.nth = n, .error = number}, std::nullopt, call);
        // An unchanged answer is accepted, since a failed step need not affect the outcome.
        // Anything else has to be an I/O error ending in the injected number, such as "(os error
        // 24)" for EMFILE on Linux, so a lack of resources is not reported as a damaged or changed
        // repository.
        if (run.answer != reference.answer) {
          EXPECT_TRUE(run.answer.starts_with("IO_ERROR: ") &&
                      run.answer.ends_with("(os error " + std::to_string(number) + ")"))
              << run.answer;
        }
        if (run.planned_read_steps < n) break;
      }
    }
  }
}

}  // namespace status_test
}  // namespace
}  // namespace quorl::working_copy
