// What a previous sync left in `tmp`: the layouts that load and what they
// load as, every layout no sync could have left refused with its exact text,
// the names that are never candidates, and a journal that changes while it is
// read. Loading never changes `tmp`.
#include "working_copy/sync_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/files.hpp"
#include "working_copy/sync_lab.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_journal_test {

using quorl::test::make_dir;
using quorl::test::read_file;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::SyncLab;
using test::TombLab;
namespace fault = unix_fs::fault;

// Spells out the code and the fixed prefix around the detail, so the refusals below are compared
// as whole strings. A change of wording in either part fails these tests.
std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: invalid repository-root working-copy state: " + std::string(detail);
}
// The path is the one variable part, so a case built with this pins which entry was found to
// differ from the journal, not merely that something differed.
std::string changed_text(const std::string& path) { return "SOURCE_CHANGED: " + quorl::test::source_changed(path); }
// Goes through error::Error::io, the library's own formatter, so a case pins the action, the path
// and the errno while the layout of the message stays in one place.
std::string io_text(std::string_view action, const std::string& path, int number) {
  return "IO_ERROR: " + error::Error::io(action, path, error::OsError::from_errno(number)).message();
}
// The system's text for an errno, for refusals that carry it at the end of their detail. Asking
// OsError keeps the platform's wording out of the expected strings.
std::string os_text(int number) { return error::OsError::from_errno(number).to_string(); }

// "CODE: message", or "ok".
template <class T>
std::string coded(const Result<T>& r) {
  // The value is not looked at: a Result holding an empty optional also gives "ok". Tests that
  // care whether a journal was found check has_value() separately.
  return r ? "ok" : std::string(r.error().code()) + ": " + r.error().message();
}

// What load_recovery found: "nothing", "journal <name> active|retired",
// "final <operation name>", or the refusal.
std::string found(const Result<LoadedRecovery>& r) {
  // The failure is answered first, since the value may be read only on success. The journal is
  // asked before the final cleanup, so if both were set the answer would name the journal alone.
  if (!r) return coded(r);
  if (r->journal) return "journal " + r->journal->name + (r->journal->retired ? " retired" : " active");
  if (r->final_cleanup) return "final " + r->final_cleanup->operation_name;
  return "nothing";
}

// Moves the entry at `path` out of `tmp` into the control directory, as
// "aside", and puts a symbolic link to `target` in its place.
void replace_by_symlink(const SyncLab& l, const std::string& path, const std::string& target) {
  // Renaming keeps the original entry intact, so a link to "aside" leads to a perfectly valid
  // operation. A loader that followed links would accept it, which is what those cases rule out.
  // The rename also has to come first because symlink() fails with EEXIST on a name that is still
  // taken.
  std::filesystem::rename(path, l.s.at("aside"));
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Names of the working copy that share `tmp` with a sync but are never
// candidates: a prepared operation and an exchange probe (swept by a later
// sync), the user's preserved tomb entries in any state, and the store's own
// staging files.
void add_bystanders(const std::string& tmp) {
  // This name shares "working-copy-sync-" with the active and the retired operation and differs
  // only after it. A candidate scan that matched on that shorter prefix would take it for an
  // operation.
  const std::string prepare = tmp + "/working-copy-sync-prepare-0123456789abcdef0123456789abcdef";
  make_dir(prepare, 0700);
  make_dir(prepare + "/stage", 0700);
  // The same file name inside an active operation is refused as an unexpected entry, in the
  // layouts test below. Here it must go unnoticed, because the directory around it is no
  // candidate.
  write_file(prepare + "/exchange-probe", "operation", 0600);
  write_file(tmp + "/working-copy-exchange-probe-0123456789abcdef0123456789abcdef", "temporary", 0600);
  const std::string preserved = tmp + "/working-copy-preserved-00000000000000aa-00000000000000bb-0123";
  // Mode 0755 and the entries below would be refused in a sync operation, which must be 0700 with
  // a fixed set of entries. Loading therefore succeeds beside them only if they are passed over by
  // name, before any check of mode or content.
  make_dir(preserved, 0755);
  make_dir(preserved + "/dir", 0755);
  write_file(preserved + "/dir/mine", "the user's bytes", 0644);
  ASSERT_EQ(::symlink("/", (preserved + "/esc").c_str()), 0);
  ASSERT_EQ(::symlink("/", (tmp + "/working-copy-preserved-link").c_str()), 0);
  write_file(tmp + "/working-copy-preserved-file", "", 0644);
  write_file(tmp + "/object-staging-1234", "bytes", 0600);
}

// Each case brings a fresh lab into one layout, then load_recovery and sync_recovery_exists must
// agree on it. The expected text is a function of the lab because a retired operation's name is
// known only once that lab exists.
TEST(WorkingCopySyncJournal, EachLayoutThatLoadsAndWhatItLoadsAs) {
  struct Case {
    const char* what;
    std::function<void(SyncLab&)> reach;
    std::function<std::string(const SyncLab&)> result;
  };
  const std::vector<Case> cases = {
      {"nothing in tmp", [](SyncLab& l) { std::filesystem::remove_all(l.active_path()); },
       [](const SyncLab&) { return "nothing"; }},
      {"only bystanders",
       [](SyncLab& l) {
         // A new SyncLab already holds an active operation, as the "active" case shows by changing
         // nothing, so it has to go before the bystanders can be alone.
         std::filesystem::remove_all(l.active_path());
         add_bystanders(l.tmp_path());
       },
       [](const SyncLab&) { return "nothing"; }},
      {"active", [](SyncLab&) {}, [](const SyncLab&) { return "journal working-copy-sync-active active"; }},
      {"active among bystanders", [](SyncLab& l) { add_bystanders(l.tmp_path()); },
       [](const SyncLab&) { return "journal working-copy-sync-active active"; }},
      {"retired", [](SyncLab& l) { l.retire(); },
       [](const SyncLab& l) { return "journal " + l.retired_name() + " retired"; }},
      {"retired among bystanders",
       [](SyncLab& l) {
         l.retire();
         add_bystanders(l.tmp_path());
       },
       [](const SyncLab& l) { return "journal " + l.retired_name() + " retired"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l;
    c.reach(l);
    // Taken after the layout is reached, so the comparison at the end sees what loading did and
    // not what the case did.
    const std::string before = tree_state(l.tmp_path());
    auto loaded = load_recovery(l.repo(), l.control());
    EXPECT_EQ(found(loaded), c.result(l));
    EXPECT_EQ(coded(sync_recovery_exists(l.repo(), l.control())), "ok");
    // The short question must give the same answer as the full load: true exactly when
    // load_recovery found something. The line before reports a failure of the call, with its text.
    EXPECT_EQ(*sync_recovery_exists(l.repo(), l.control()), c.result(l) != "nothing");
    EXPECT_EQ(tree_state(l.tmp_path()), before);
  }
}

// A loaded operation keeps open descriptors, and each must refer to the very file or directory
// whose identity the journal recorded. Equal names or equal bytes would not be enough.
TEST(WorkingCopySyncJournal, LoadedOperationHoldsWhatWasProved) {
  for (const bool exchanged : {false, true}) {
    SCOPED_TRACE(exchanged ? "after the exchange" : "before the exchange");
    SyncLab l(exchanged);
    auto loaded = load_journal_with_final(l.repo(), l.control(), std::nullopt);
    ASSERT_TRUE(loaded && loaded->has_value()) << coded(loaded);
    const LoadedJournal& j = **loaded;
    EXPECT_EQ(j.name, "working-copy-sync-active");
    EXPECT_FALSE(j.retired);
    EXPECT_EQ(j.journal, l.journal);
    const WorkingCopyJournalFiles& files = l.journal.files;
    // The identity is asked of the descriptor the loader holds, not of the path, so a descriptor
    // opened on a different directory would show here.
    EXPECT_EQ(fd_identity(j.operation, "").value(), files.operation);
    EXPECT_EQ(fd_identity(j.stage, "").value(), files.stage);
    EXPECT_EQ(fd_identity(j.tomb, "").value(), files.tomb);
    ASSERT_TRUE(j.next_record);
    // The exchange swaps the two record files between their names. Before it, `next-record` is the
    // file the journal lists as next_record; after it, the same name holds the displaced file,
    // listed as record. The loader has to accept both, since a stop can fall on either side of the
    // exchange.
    EXPECT_EQ(file_identity(*j.next_record, "").value(), exchanged ? files.record : files.next_record);
    // Here the expected identity is taken from the file on disk, not from a field of the journal
    // as for the other entries.
    EXPECT_EQ(file_identity(j.journal_file, "").value(), test::identity_of(l.active_path() + "/journal"));
  }
}

// An operation without a journal cannot prove itself, so it is accepted only under the name that
// the final cleanup journal vouches for. The test takes the whole load first, then
// load_journal_with_final with the right name, no name and a wrong one.
TEST(WorkingCopySyncJournal, APendingFinalCleanupOwnsItsJournalLessOperation) {
  TombLab t;
  const std::string before = tree_state(t.tmp_path());
  auto recovery = load_recovery(t.repo(), t.control());
  EXPECT_EQ(found(recovery), "final " + operation_name_with_prefix(kSyncCleanupPrefix, t.journal));
  EXPECT_TRUE(*sync_recovery_exists(t.repo(), t.control()));

  const std::string name = operation_name_with_prefix(kSyncCleanupPrefix, t.journal);
  EXPECT_EQ(coded(load_journal_with_final(t.repo(), t.control(), name)), "ok");
  // Success with an empty optional: the operation is accepted, but it has no journal to load. The
  // coded() check above cannot tell this from a loaded journal.
  EXPECT_FALSE(load_journal_with_final(t.repo(), t.control(), name)->has_value());
  // The right name with one character added, so a comparison that stopped at the common prefix
  // would wrongly pass. The names have to match in full.
  const std::string other = name + "0";
  for (const std::optional<std::string_view> bound : {std::optional<std::string_view>(), std::optional<std::string_view>(other)}) {
    EXPECT_EQ(coded(load_journal_with_final(t.repo(), t.control(), bound)),
              invalid_text("journal-less cleanup operation is not bound to the final cleanup marker"));
  }
  EXPECT_EQ(tree_state(t.tmp_path()), before);
}

// A final cleanup belongs to a sync whose record is already in place, so a further active sync
// beside it is a state no run leaves. Which of the two refusals comes depends on how many
// operation directories are in `tmp`.
TEST(WorkingCopySyncJournal, ASyncBesideAFinalCleanupIsRefused) {
  struct Case {
    const char* what;
    bool keep_cleanup_operation;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"beside the final journal alone", false,
       invalid_text("multiple working-copy recovery generations are simultaneously active")},
      {"beside the operation the final journal owns", true,
       invalid_text("multiple active or retired working-copy recovery operations exist")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TombLab t;
    // Without the cleanup operation, the new active sync is the single candidate and the conflict
    // is between it and the final journal. With it there are two candidates, and the count alone
    // refuses them.
    if (!c.keep_cleanup_operation) std::filesystem::remove_all(t.operation_path());
    test::build_active_sync(t.s, t.main, true);
    const std::string before = tree_state(t.tmp_path());
    EXPECT_EQ(found(load_recovery(t.repo(), t.control())), c.refusal);
    // The existence check answers with the same refusal instead of a plain true, so a caller
    // cannot mistake a contradictory `tmp` for an ordinary pending recovery.
    EXPECT_EQ(coded(sync_recovery_exists(t.repo(), t.control())), c.refusal);
    EXPECT_EQ(tree_state(t.tmp_path()), before);
  }
}

// Names of final journals also begin with the "working-copy-sync-cleanup-" of retired operations.
// The scan has to leave them out by their "final-" part, or each would count as a retired
// operation.
TEST(WorkingCopySyncJournal, FinalJournalNamesAreNeverCandidates) {
  for (const bool as_directory : {false, true}) {
    SyncLab l;
    std::filesystem::remove_all(l.active_path());
    const std::string path = l.tmp_path() + "/working-copy-sync-cleanup-final-junk";
    if (as_directory) {
      // Neither shape could pass as an operation: this directory has the wrong mode, and the link
      // below would fail to open as a directory. An empty result thus shows that the entry was
      // skipped, not examined and accepted.
      make_dir(path, 0755);
    } else {
      ASSERT_EQ(::symlink("/", path.c_str()), 0);
    }
    // Calls the journal loader directly, with no final cleanup bound, so the test covers the
    // candidate scan and not how load_recovery treats a final journal with a junk name.
    auto loaded = load_journal_with_final(l.repo(), l.control(), std::nullopt);
    ASSERT_TRUE(loaded) << coded(loaded);
    EXPECT_FALSE(loaded->has_value());
  }
}

// Each case starts from a valid layout and spoils one thing, keeping the rest good enough to reach
// the check it is meant for. A new case should do the same, or an earlier check will answer in its
// place.
TEST(WorkingCopySyncJournal, LayoutsNoSyncLeavesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SyncLab&)> change;
    std::function<std::string(const SyncLab&)> refusal;
  };
  // Paths lie under the active name, so this no longer fits once a case has called retire(); those
  // cases use retired_path() instead.
  const auto at = [](const SyncLab& l, std::string_view entry) { return l.active_path() + "/" + std::string(entry); };
  const std::vector<Case> cases = {
      // Candidates.
      {"active and retired",
       [](SyncLab& l) { make_dir(l.tmp_path() + "/working-copy-sync-cleanup-x", 0700); },
       [](const SyncLab&) { return invalid_text("multiple active or retired working-copy recovery operations exist"); }},
      {"two retired",
       [](SyncLab& l) {
         // The second candidate is the bare prefix with nothing after it, and a regular file at
         // that. It still counts, which shows that candidates are counted by name before their
         // type is looked at.
         l.retire();
         write_file(l.tmp_path() + "/working-copy-sync-cleanup-", "", 0600);
       },
       [](const SyncLab&) { return invalid_text("multiple active or retired working-copy recovery operations exist"); }},
      {"active a symlink to the operation",
       [](SyncLab& l) { replace_by_symlink(l, l.active_path(), l.s.at("aside")); },
       [](const SyncLab&) {
         // The link leads to the intact operation moved aside, yet opening answers ENOTDIR,
         // because the link itself is opened and it is not a directory.
         return invalid_text("cannot open sync operation without following links or mounts: " + os_text(ENOTDIR));
       }},
      {"active a symlink to /", [](SyncLab& l) { replace_by_symlink(l, l.active_path(), "/"); },
       [](const SyncLab&) {
         return invalid_text("cannot open sync operation without following links or mounts: " + os_text(ENOTDIR));
       }},
      {"active a file",
       [](SyncLab& l) {
         std::filesystem::remove_all(l.active_path());
         write_file(l.active_path(), "", 0600);
       },
       [](const SyncLab&) {
         return invalid_text("cannot open sync operation without following links or mounts: " + os_text(ENOTDIR));
       }},
      {"retired a symlink", [](SyncLab& l) {
         // Retiring first gives the operation its cleanup name; the link then takes that name, so
         // the retired road gets the same no-follow check as the active one.
         l.retire();
         replace_by_symlink(l, l.retired_path(), l.s.at("aside"));
       },
       [](const SyncLab&) {
         return invalid_text("cannot open sync operation without following links or mounts: " + os_text(ENOTDIR));
       }},
      // Modes.
      {"operation 0755", [](SyncLab& l) { ASSERT_EQ(::chmod(l.active_path().c_str(), 0755), 0); },
       [](const SyncLab& l) { return invalid_text("directory " + l.active_path() + " must have mode 0700"); }},
      {"stage 0755", [at](SyncLab& l) { ASSERT_EQ(::chmod(at(l, "stage").c_str(), 0755), 0); },
       [at](const SyncLab& l) { return invalid_text("directory " + at(l, "stage") + " must have mode 0700"); }},
      {"tomb 0500", [at](SyncLab& l) { ASSERT_EQ(::chmod(at(l, "tomb").c_str(), 0500), 0); },
       [at](const SyncLab& l) { return invalid_text("directory " + at(l, "tomb") + " must have mode 0700"); }},
      {"next-record 0644", [at](SyncLab& l) { ASSERT_EQ(::chmod(at(l, "next-record").c_str(), 0644), 0); },
       [at](const SyncLab& l) {
         return invalid_text("file " + at(l, "next-record") + " must have mode 0600 and exactly 107 bytes");
       }},
      {"next-record of 108 bytes", [at](SyncLab& l) { write_file(at(l, "next-record"), std::string(108, 'r'), 0600); },
       [at](const SyncLab& l) {
         // One byte over the exact 107, with the right mode, so the size alone is at fault. The
         // refusal names both conditions, whichever of them failed.
         return invalid_text("file " + at(l, "next-record") + " must have mode 0600 and exactly 107 bytes");
       }},
      {"journal 0640", [at](SyncLab& l) { ASSERT_EQ(::chmod(at(l, "journal").c_str(), 0640), 0); },
       [at](const SyncLab& l) {
         return invalid_text("file " + at(l, "journal") +
                             " must have mode 0600 and one of the supported lengths [316, 670]");
       }},
      {"journal of 400 bytes", [at](SyncLab& l) { write_file(at(l, "journal"), std::string(400, 'j'), 0600); },
       [at](const SyncLab& l) {
         // 400 lies between the two supported lengths, so a check for a range from 316 to 670
         // would let it through. The length has to be one of the two.
         return invalid_text("file " + at(l, "journal") +
                             " must have mode 0600 and one of the supported lengths [316, 670]");
       }},
      // Symbolic links in place of each entry.
      {"stage a symlink", [at](SyncLab& l) { replace_by_symlink(l, at(l, "stage"), "/"); },
       [at](const SyncLab& l) { return io_text("open working-copy sync stage", at(l, "stage"), ENOTDIR); }},
      {"tomb a symlink", [at](SyncLab& l) { replace_by_symlink(l, at(l, "tomb"), ".."); },
       [at](const SyncLab& l) { return io_text("open working-copy sync tomb", at(l, "tomb"), ENOTDIR); }},
      {"next-record a symlink",
       [at](SyncLab& l) { replace_by_symlink(l, at(l, "next-record"), l.s.record_path()); },
       [](const SyncLab&) { return invalid_text("cannot open next working-copy record: " + os_text(ELOOP)); }},
      {"journal a symlink", [at](SyncLab& l) { replace_by_symlink(l, at(l, "journal"), "next-record"); },
       [](const SyncLab&) { return invalid_text("cannot open working-copy recovery journal: " + os_text(ELOOP)); }},
      {"stage a file",
       [at](SyncLab& l) {
         // A plain file gives the same ENOTDIR as a link. For stage and tomb this is an IO_ERROR
         // with action and path, whereas the operation directory itself is refused as
         // INVALID_WORKING_COPY.
         std::filesystem::remove_all(at(l, "stage"));
         write_file(at(l, "stage"), "", 0600);
       },
       [at](const SyncLab& l) { return io_text("open working-copy sync stage", at(l, "stage"), ENOTDIR); }},
      // Entries.
      {"no tomb", [at](SyncLab& l) { std::filesystem::remove_all(at(l, "tomb")); },
       [](const SyncLab&) { return invalid_text("active sync operation has unexpected entries"); }},
      {"an extra file", [at](SyncLab& l) { write_file(at(l, "exchange-probe"), "operation", 0600); },
       [](const SyncLab&) { return invalid_text("active sync operation has unexpected entries"); }},
      {"an extra directory", [at](SyncLab& l) { make_dir(at(l, "zz"), 0700); },
       [](const SyncLab&) { return invalid_text("active sync operation has unexpected entries"); }},
      {"active without journal", [at](SyncLab& l) { ASSERT_EQ(::unlink(at(l, "journal").c_str()), 0); },
       [](const SyncLab&) { return invalid_text("active sync operation has unexpected entries"); }},
      {"retired with an extra entry",
       [](SyncLab& l) {
         // A retired operation is held to the same set of entries as an active one, and the
         // refusal says "active" for both.
         l.retire();
         write_file(l.retired_path() + "/mine", "", 0600);
       },
       [](const SyncLab&) { return invalid_text("active sync operation has unexpected entries"); }},
      {"retired without journal and no final cleanup",
       [](SyncLab& l) {
         // Compare the active case above: there a missing journal is an unexpected set of entries.
         // Under a retired name it is a layout that can be valid, but only when a final cleanup
         // journal is bound to it, and here there is none.
         l.retire();
         ASSERT_EQ(::unlink((l.retired_path() + "/journal").c_str()), 0);
       },
       [](const SyncLab&) {
         return invalid_text("journal-less cleanup operation is not bound to the final cleanup marker");
       }},
      // Contents and identities against the journal.
      {"journal damaged",
       [at](SyncLab& l) {
         std::string bytes = read_file(at(l, "journal"));
         // Flipping one bit keeps the length, so the size check passes and the checksum is what
         // refuses the journal.
         bytes.back() ^= 1;
         write_file(at(l, "journal"), bytes, 0600);
       },
       [](const SyncLab&) { return invalid_text("working-copy journal checksum does not match"); }},
      {"retired under another cleanup name",
       [](SyncLab& l) {
         // The new name has the form of a real cleanup name and the contents are untouched. What
         // fails is the comparison with the name derived from the journal inside.
         ASSERT_EQ(std::rename(l.active_path().c_str(),
                               (l.tmp_path() + "/working-copy-sync-cleanup-0000000000000001-0000000000000002-"
                                               "000102030405060708090a0b0c0d0e0f")
                                   .c_str()),
                   0);
       },
       [](const SyncLab&) { return invalid_text("retired working-copy operation name does not match its journal"); }},
      {"journal of another root",
       [at](SyncLab& l) {
         // The identity of another real directory is put in, and encode() writes a journal that is
         // well formed again. The refusal therefore comes from comparing identities and not from
         // the checksum.
         WorkingCopyJournal other = l.journal;
         other.files.root = other.files.control;
         write_file(at(l, "journal"), other.encode(), 0600);
       },
       [](const SyncLab& l) { return changed_text(l.repo().root); }},
      {"journal of another control directory",
       [at](SyncLab& l) {
         // The mirror of the case above. The root still matches here, so the answer names the
         // control directory.
         WorkingCopyJournal other = l.journal;
         other.files.control = other.files.root;
         write_file(at(l, "journal"), other.encode(), 0600);
       },
       [](const SyncLab& l) { return changed_text(l.s.control_path()); }},
      {"operation directory copied",
       [](SyncLab& l) {
         const std::string copy = l.tmp_path() + "/copy";
         std::filesystem::copy(l.active_path(), copy, std::filesystem::copy_options::recursive);
         // The original has to go first, since rename() does not replace a directory that still
         // has entries.
         std::filesystem::remove_all(l.active_path());
         ASSERT_EQ(std::rename(copy.c_str(), l.active_path().c_str()), 0);
         // Puts the required mode on the copy, so that the mode check passes and the different
         // identity is what gets reported. The copied children are new files too, but the
         // operation directory is the one named.
         ASSERT_EQ(::chmod(l.active_path().c_str(), 0700), 0);
       },
       [](const SyncLab& l) { return changed_text(l.active_path()); }},
      {"stage another directory",
       [at](SyncLab& l) {
         // rmdir() removes only an empty directory, so this relies on the lab leaving nothing in
         // the stage. The tomb case below relies on the same.
         ASSERT_EQ(::rmdir(at(l, "stage").c_str()), 0);
         make_dir(at(l, "stage"), 0700);
       },
       [at](const SyncLab& l) { return changed_text(at(l, "stage")); }},
      {"tomb another directory",
       [at](SyncLab& l) {
         ASSERT_EQ(::rmdir(at(l, "tomb").c_str()), 0);
         make_dir(at(l, "tomb"), 0700);
       },
       [at](const SyncLab& l) { return changed_text(at(l, "tomb")); }},
      {"next-record another file of its mode and size",
       [at](SyncLab& l) {
         // Same bytes, same mode and same size: nothing but the file's identity tells it from the
         // one the journal names.
         const std::string bytes = read_file(at(l, "next-record"));
         ASSERT_EQ(::unlink(at(l, "next-record").c_str()), 0);
         write_file(at(l, "next-record"), bytes, 0600);
       },
       [at](const SyncLab& l) { return changed_text(at(l, "next-record")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l;
    c.change(l);
    const std::string before = tree_state(l.tmp_path());
    EXPECT_EQ(found(load_recovery(l.repo(), l.control())), c.refusal(l));
    // Both entry points have to refuse with the same text, so that asking whether a recovery
    // exists is no more lenient than loading it.
    EXPECT_EQ(coded(sync_recovery_exists(l.repo(), l.control())), c.refusal(l));
    EXPECT_EQ(tree_state(l.tmp_path()), before);
  }
}

// The journal is valid when the load starts and is changed from inside it, at the first read step.
// All three changes leave a journal that was read under one state and has another by the end, and
// the answer must be the same for each.
TEST(WorkingCopySyncJournal, AJournalChangedWhileReadIsSourceChanged) {
  fault::StopObservingReads stop;
  struct Case {
    const char* what;
    std::function<void(const SyncLab&, const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"grown", [](const SyncLab& l, const std::string& path) { write_file(path, l.journal.encode() + "x"); }},
      {"rewritten with the same bytes and a new time",
       [](const SyncLab& l, const std::string& path) {
         // The bytes stay the same, so the time is what gives the rewrite away. Setting it to one
         // million seconds after the epoch, in January 1970, makes it differ for sure, even if the
         // rewrite falls within the same clock tick as the first write.
         write_file(path, l.journal.encode());
         const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       }},
      {"another file renamed over its name",
       [](const SyncLab& l, const std::string& path) {
         // A descriptor already open keeps reading the old file after the rename, so the change
         // shows only by comparing that file with what the name now leads to. The rename also
         // takes away the ".new" name, leaving no extra entry in the operation.
         write_file(path + ".new", l.journal.encode(), 0600);
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l;
    const std::string path = l.active_path() + "/journal";
    // Limits the change to one read step, and afterwards proves that the observer ran at all.
    // Without that proof, a load that reached no read step would leave the journal untouched and
    // the case would test nothing.
    bool changed = false;
    fault::observe_reads([&](fault::ReadStep step, std::string_view) {
      if (step != fault::ReadStep::Read || changed) return;
      // Set before the change is made, so a read step reached from within it would not start it
      // again.
      changed = true;
      c.change(l, path);
    });
    auto loaded = load_recovery(l.repo(), l.control());
    // The observer holds references to locals of this iteration, so it is replaced by an empty one
    // before they go out of scope.
    fault::observe_reads({});
    EXPECT_TRUE(changed);
    EXPECT_EQ(found(loaded), changed_text(path));
  }
}

}  // namespace sync_journal_test
}  // namespace
}  // namespace quorl::working_copy
