// The checks made right before the working copy relies on something: main
// still the expected Event, a reserved name free, a named entry holding
// exactly its Tree entry, the retained record unchanged, and a sync journal
// in agreement with canonical history. Each refusal with its exact text.
#include "working_copy/guards.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "checkpoint/source/preview.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/storage_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace guards_test {

using quorl::test::invalid_working_copy;
using quorl::test::source_changed;
using quorl::test::coded;
using ::testing::StartsWith;
using quorl::test::make_dir;
using quorl::test::outcome;
using quorl::test::write_file;
using test::StorageLab;
namespace fault = unix_fs::fault;

// The Event is the one part that varies; everything else is fixed filler. Two views can therefore
// differ by their Event alone, and the test below can compare a whole view with the one it put in.
ledger::CanonicalRefView main_at(const id::ObjectId& event) {
  return {std::string(ledger::kCanonicalRefName), event, {}, test_fixture::kCheckpointB,
          quorl::test::typed<history::ChangeId>(0x44), quorl::test::typed<history::RunId>(0x55),
          test_fixture::kActor};
}

// The ref is taken through three states: absent, at another Event, at the expected Event. Both
// refusals use one sentence, in which the expected Event is printed by to_string() and the actual
// one as None or as Some(...) around its debug() form.
TEST(WorkingCopyGuards, MainMustStillBeTheExpectedEvent) {
  const id::ObjectId expected = test_fixture::kEvent;
  const id::ObjectId other = quorl::test::oid(id::ObjectKind::Event, 0x72);
  // A default snapshot holds no canonical_ref, which is how a repository without a main Event
  // appears to the guard.
  ledger::CanonicalMainSnapshot main;
  EXPECT_EQ(coded(require_expected_main(main, expected)),
            "WORKING_COPY_MAIN_CONFLICT: canonical main changed while synchronizing the working copy (expected Event " +
                expected.to_string() + ", actual None)");
  main.canonical_ref = main_at(other);
  EXPECT_EQ(coded(require_expected_main(main, expected)),
            "WORKING_COPY_MAIN_CONFLICT: canonical main changed while synchronizing the working copy (expected Event " +
                expected.to_string() + ", actual Some(" + other.debug() + "))");
  main.canonical_ref = main_at(expected);
  // Success hands back the ref that was checked, so a caller can go on with it instead of reading
  // the snapshot again. It is compared whole, not just by Event.
  auto current = require_expected_main(main, expected);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(*current, *main.canonical_ref);
}

TEST(WorkingCopyGuards, AReservedNameMustBeFree) {
  StorageLab s;
  // The guard looks the bare name up under this directory handle; the full path is passed along
  // for the message. Both must lead to the same place, since the takers below create their entry
  // through the path.
  const unix_fs::DirFd& tmp = s.control();
  const std::string path = s.at("working-copy-sync-active");
  EXPECT_EQ(outcome(require_name_absent(tmp, "working-copy-sync-active", path)), "ok");
  // Any kind of entry takes the name. The dangling link is the telling row: a lookup that followed
  // links would find no target and call the name free, so the guard has to look at the link
  // itself.
  const std::vector<std::pair<const char*, std::function<void()>>> takers = {
      {"file", [&] { write_file(path, "", 0600); }},
      {"directory", [&] { make_dir(path, 0700); }},
      {"dangling symbolic link", [&] { ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); }},
  };
  for (const auto& [what, take] : takers) {
    SCOPED_TRACE(what);
    take();
    EXPECT_EQ(outcome(require_name_absent(tmp, "working-copy-sync-active", path), "INVALID_WORKING_COPY"),
              invalid_working_copy("reserved working-copy operation name already exists at " + path));
    // remove() unlinks files and links and also deletes an empty directory, so one call undoes
    // every taker. The name has to be free again before the next row, or its mkdir or symlink
    // would fail because the entry exists.
    ASSERT_EQ(::remove(path.c_str()), 0);
  }
}

// The root's entries as a capture records them: a file, an executable, a
// link and a directory with a nested file.
class NamedEntries : public ::testing::Test {
 protected:
  // EXPECT is used for the link because ASSERT returns from the enclosing function with a value of
  // type void, which GoogleTest does not support inside constructors.
  NamedEntries() {
    write_file(root() + "/file", "bytes", 0644);
    make_dir(root() + "/dir", 0755);
    make_dir(root() + "/dir/deep", 0755);
    write_file(root() + "/dir/deep/nested", "nested", 0644);
    EXPECT_EQ(::symlink("file", (root() + "/link").c_str()), 0);
  }
  const std::string& root() const { return s.repo().root; }
  const unix_fs::DirFd& dir() const { return s.repo().root_dir; }
  // Takes the expected entry from the disk as it is now, so a test must call it before the edit it
  // wants detected. The result has two layers: the outer one tells whether the preview worked, the
  // inner one whether the name exists.
  object::TreeEntry captured(std::string_view name) const {
    auto entry = checkpoint::preview_named_entry(s.repo(), dir(), name, root());
    EXPECT_TRUE(entry && entry->has_value());
    return **entry;
  }
  // Folds the guard's three outcomes into one string: "true" for an entry that is there and equal,
  // "false" for no entry at all, and "CODE: message" for a refusal.
  std::string check(std::string_view name, const std::optional<object::TreeEntry>& expected) const {
    // The truth of r says that the guard did not refuse; *r says whether the entry is there.
    // Testing r alone would take a missing entry for a present one.
    auto r = require_named_entry(s.repo(), dir(), name, root(), expected);
    if (!r) return coded(r);
    return *r ? "true" : "false";
  }

  // GoogleTest builds a new fixture object for each test, so the edits one test makes to the root
  // do not reach the next.
  StorageLab s;
};

TEST_F(NamedEntries, AnEntryMatchesExactlyWhatItMustHold) {
  // All three entries are captured before the first edit; every later check measures the changed
  // disk against these values.
  const object::TreeEntry file = captured("file");
  const object::TreeEntry dir_entry = captured("dir");
  const object::TreeEntry link = captured("link");
  EXPECT_EQ(check("file", file), "true");
  EXPECT_EQ(check("dir", dir_entry), "true");
  EXPECT_EQ(check("link", link), "true");
  // Missing: false whether or not an entry was expected.
  EXPECT_EQ(check("absent", std::nullopt), "false");
  // A missing entry is an answer and not a refusal, even when a certain one was expected; what to
  // make of it is left to the caller.
  EXPECT_EQ(check("absent", file), "false");
  // Present where nothing is expected.
  EXPECT_EQ(check("file", std::nullopt), "SOURCE_CHANGED: " + source_changed(root() + "/file"));

  // One nested file differs: the top-level entry is named.
  write_file(root() + "/dir/deep/nested", "edited");
  // The edit lies two levels down, at dir/deep/nested. It changes the ID of the tree of deep, and
  // through it the one of dir, so comparing the top entry is enough. The message can name just the
  // entry that was asked for.
  EXPECT_EQ(check("dir", dir_entry), "SOURCE_CHANGED: " + source_changed(root() + "/dir"));
  // An executable bit flipped.
  ASSERT_EQ(::chmod((root() + "/file").c_str(), 0755), 0);
  // The content is still "bytes"; going from 0644 to 0755 changes nothing but the executable flag,
  // so comparing the content ID alone would miss this.
  EXPECT_EQ(check("file", file), "SOURCE_CHANGED: " + source_changed(root() + "/file"));
  // A link replaced by the file it pointed to.
  ASSERT_EQ(::unlink((root() + "/link").c_str()), 0);
  // The new file holds the same bytes the link used to lead to. A check that read through links
  // would see no difference; comparing the kind and the link's own target text does.
  write_file(root() + "/link", "bytes", 0644);
  EXPECT_EQ(check("link", link), "SOURCE_CHANGED: " + source_changed(root() + "/link"));
}

TEST_F(NamedEntries, AnEntryThatVanishesWhileCapturedHasChanged) {
  fault::StopObservingReads stop;
  // Captured before the observer is installed, because this preview looks at the file too and
  // would otherwise use up the counted lstat calls.
  const object::TreeEntry file = captured("file");
  bool removed = false;
  int lstats = 0;
  // The first look finds the file; it is gone before the capture opens it.
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    // The counter stands behind the step and name tests, so it moves only for an lstat of "file".
    // Call 1 passes untouched, call 2 triggers the removal, and call 3 or later finds the count
    // past 2.
    if (step == fault::ReadStep::Lstat && name == "file" && ++lstats == 2 && !removed) {
      removed = true;
      ASSERT_EQ(::unlink((root() + "/file").c_str()), 0);
    }
  });
  const std::string got = check("file", file);
  // The observer holds references to locals of this test, so it is taken out before an assertion
  // can leave the function.
  fault::observe_reads({});
  // An ASSERT inside the lambda leaves the lambda and not the test. This flag is what proves that
  // the removal point was reached at all.
  ASSERT_TRUE(removed);
  // Compare "absent" in the test above, which gives "false": a name missing from the start is
  // reported as missing, while one that was seen and then disappeared counts as a change.
  EXPECT_EQ(got, "SOURCE_CHANGED: " + source_changed(root() + "/file"));
}

// An operation directory holding a `next-record` of the expected record.
class RetainedRecord : public ::testing::Test {
 protected:
  RetainedRecord() {
    make_dir(op_path(), 0700);
    write_file(file_path(), kExpected.encode(), 0600);
    // The directory has to exist before it can be opened, so the real handle is assigned here and
    // replaces the one from the member's initializer.
    op = unix_fs::DirFd::open_ambient(op_path()).value();
  }
  std::string op_path() const { return s.at("tmp/op"); }
  std::string file_path() const { return op_path() + "/next-record"; }
  // The path every message names, whatever the directory is called.
  std::string shown() const { return s.at("tmp/working-copy-sync-active/next-record"); }
  // Device and inode, taken with lstat so that a link would give its own identity and not its
  // target's. A function that returns a value cannot use ASSERT, hence EXPECT.
  FileIdentity identity() const {
    struct stat st;
    EXPECT_EQ(::lstat(file_path().c_str(), &st), 0);
    return FileIdentity::of(st);
  }
  // The guard reads through the handle `op` but gets the control directory's path for its
  // messages. That is why they name shown() although the file lies under tmp/op.
  std::string check(const FileIdentity& id) const {
    return coded(require_next_record(op, kExpected, id, s.control_path()));
  }

  const WorkingCopyRecord kExpected{test_fixture::kCheckpointB, test_fixture::kEvent};
  StorageLab s;
  // Opened on "/" so that the member holds a handle until the constructor body has made the
  // operation directory.
  unix_fs::DirFd op = unix_fs::DirFd::open_ambient("/").value();
};

TEST_F(RetainedRecord, TheExpectedFileWithTheExpectedRecordPasses) { EXPECT_EQ(check(identity()), "ok"); }

TEST_F(RetainedRecord, EveryOtherFileIsRefused) {
  // Taken once for the whole test. The edits in place below keep the inode, so their refusals come
  // from the mode or the content and not from the identity.
  const FileIdentity original = identity();
  // The file has the right mode and the right bytes and is refused even so: an inode one higher
  // than the real one stands for a different file.
  EXPECT_EQ(check({original.device, original.inode + 1}), "SOURCE_CHANGED: " + source_changed(shown()));

  ASSERT_EQ(::chmod(file_path().c_str(), 0644), 0);
  EXPECT_EQ(check(original), "INVALID_WORKING_COPY: " +
                                 invalid_working_copy("file " + shown() + " must have mode 0600 and exactly 107 bytes"));
  // Put back so that the following refusals are not caused by the mode.
  ASSERT_EQ(::chmod(file_path().c_str(), 0600), 0);

  // Another record, written in place into the same file.
  write_file(file_path(), WorkingCopyRecord{test_fixture::kCheckpointA, std::nullopt}.encode());
  // An unbound record encodes to the same 107 bytes, so it passes the size rule and decodes well;
  // it is refused for not being the expected record.
  EXPECT_EQ(check(original), "SOURCE_CHANGED: " + source_changed(shown()));
  // Bytes that are no record.
  std::string damaged = kExpected.encode();
  damaged[0] = 'X';
  // One byte is replaced and none added, so the size still fits and the bytes reach the decoder,
  // whose own error comes through instead of SOURCE_CHANGED.
  write_file(file_path(), damaged);
  EXPECT_EQ(check(original), "INVALID_WORKING_COPY: " + invalid_working_copy("working-copy record magic is invalid"));

  // A symbolic link in its place.
  ASSERT_EQ(::rename(file_path().c_str(), (op_path() + "/real").c_str()), 0);
  ASSERT_EQ(::symlink("real", file_path().c_str()), 0);
  EXPECT_THAT(check(original),
              StartsWith("INVALID_WORKING_COPY: " + invalid_working_copy("cannot open retained working-copy record: ")));
}

// Both ways of changing the file leave the same bytes under the name, so comparing content cannot
// reveal them; the guard has to look at the file again after reading.
TEST_F(RetainedRecord, ChangesBetweenLooksAreSourceChanged) {
  fault::StopObservingReads stop;
  const FileIdentity original = identity();
  // Rewriting in place comes first because it keeps the inode, so `original` still fits when the
  // second pass starts. The other way round, the rename would leave a new inode and the second
  // pass would be refused for its identity.
  for (bool rename_over : {false, true}) {
    SCOPED_TRACE(rename_over ? "renamed over" : "rewritten in place");
    bool changed = false;
    fault::observe_reads([&](fault::ReadStep step, std::string_view) {
      // Acts on the first Read step and then stays quiet, so exactly one change falls within the
      // check.
      if (step != fault::ReadStep::Read || changed) return;
      changed = true;
      if (rename_over) {
        // The copy gets mode 0600 and the full record, which leaves its inode as the thing that
        // gives it away.
        write_file(op_path() + "/copy", kExpected.encode(), 0600);
        ASSERT_EQ(::rename((op_path() + "/copy").c_str(), file_path().c_str()), 0);
      } else {
        write_file(file_path(), kExpected.encode());
        // A rewrite right after the first look could fall into the same clock tick and leave the
        // modification time equal. Setting it to 1,000,000 seconds after the epoch, in January
        // 1970, makes the difference certain.
        const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file_path().c_str(), times, 0), 0);
      }
    });
    const std::string got = check(original);
    fault::observe_reads({});
    // Without this, a refusal that came before any read would pass for the one under test.
    EXPECT_TRUE(changed);
    EXPECT_EQ(got, "SOURCE_CHANGED: " + source_changed(shown()));
  }
}

TEST(WorkingCopyGuards, AJournalMustAgreeWithCanonicalHistory) {
  StorageLab s;
  const history::ActorId alice = s.actor();
  const id::ObjectId a = s.lab.checkpoint("a");
  const id::ObjectId b = s.lab.checkpoint("b");
  const id::ObjectId with_git = s.checkpoint_with(".git", "x");
  // A fixed ID that is not stored in this lab's repository, so reading it as a Checkpoint fails
  // with OBJECT_NOT_FOUND.
  const id::ObjectId missing = test_fixture::kCheckpointA;
  const id::ObjectId ea = quorl::test::oid(id::ObjectKind::Event, 0x71);
  const id::ObjectId eb = quorl::test::oid(id::ObjectKind::Event, 0x72);

  ledger::CanonicalMainSnapshot history;
  // Event ea accepted Checkpoint a at position 0 and eb accepted b at position 1, so a journal
  // from at_a to at_b moves from 0 to 1. The Event IDs are made up; these maps are what ties them
  // to Checkpoints.
  history.acceptance_checkpoints = {{ea, a}, {eb, b}};
  history.acceptance_positions = {{ea, 0}, {eb, 1}};
  // Replaces the positions and keeps the Checkpoints, so an Event can be on canonical history and
  // still have no position.
  auto with_positions = [&](ledger::AcceptanceMap<std::uint64_t> positions) {
    ledger::CanonicalMainSnapshot h = history;
    h.acceptance_positions = std::move(positions);
    return h;
  };
  auto journal = [&](WorkingCopyRecord before, WorkingCopyRecord after,
                     std::optional<history::ActorId> actor = std::nullopt) {
    WorkingCopyJournal j{before, after, {}, {}, std::nullopt};
    // The request digest is computed from the after Event, so a journal without one gets no
    // operation, whatever Actor is passed.
    if (actor && after.applied_main_event)
      j.operation = WorkingCopyOperationIdentity::make(*actor, "k", sync_request_digest(*after.applied_main_event)).value();
    return j;
  };
  const WorkingCopyRecord at_a{a, ea};
  const WorkingCopyRecord at_b{b, eb};

  struct Case {
    const char* what;
    ledger::CanonicalMainSnapshot main;
    WorkingCopyJournal journal;
    std::string expected;  // the whole "CODE: message", or its start for errors of other modules
  };
  const std::string kDetail = "INVALID_WORKING_COPY: invalid repository-root working-copy state: ";
  // Positions must rise strictly: 0 to 1 passes, while 1 to 1 and 1 to 0 are refused. An unbound
  // before record has no position to compare, so it passes even with an empty map. In "another
  // target", eb stands for b while the record says a. The row with .git after also has an unknown
  // Actor, and its code shows which test runs first.
  const std::vector<Case> cases = {
      {"forward", history, journal(at_a, at_b), "ok"},
      {"forward, naming its operation", history, journal(at_a, at_b, alice), "ok"},
      {"from an unbound record, positions not consulted", with_positions({}), journal({a, std::nullopt}, at_b), "ok"},
      {"equal positions", with_positions({{ea, 1}, {eb, 1}}), journal(at_a, at_b),
       kDetail + "working-copy journal does not advance canonical acceptance order"},
      {"backward", history, journal(at_b, at_a),
       kDetail + "working-copy journal does not advance canonical acceptance order"},
      {"before Event without a position", with_positions({{eb, 1}}), journal(at_a, at_b),
       kDetail + "journal before Event has no canonical acceptance position"},
      {"after Event without a position", with_positions({{ea, 0}}), journal(at_a, at_b),
       kDetail + "journal after Event has no canonical acceptance position"},
      {"after record bound to nothing", history, journal(at_a, {b, std::nullopt}),
       kDetail + "working-copy journal after state must name a canonical main Event"},
      {"before Event off history", history, journal({a, quorl::test::oid(id::ObjectKind::Event, 0x73)}, at_b),
       kDetail + "recorded main Event is not on canonical acceptance history"},
      {"after Event of another target", history, journal(at_a, {a, eb}),
       kDetail + "recorded Checkpoint differs from its canonical main Event target"},
      {".git before", history, journal({with_git, std::nullopt}, at_b), "UNSUPPORTED_SOURCE_CHECKPOINT: "},
      {".git after, before the Actor is looked up", history, journal(at_a, {with_git, eb}, test_fixture::kActor),
       "UNSUPPORTED_SOURCE_CHECKPOINT: "},
      {"unknown Actor", history, journal(at_a, at_b, test_fixture::kActor), "ACTOR_NOT_FOUND: "},
      {"unreadable Checkpoint", history, journal({missing, std::nullopt}, at_b), "OBJECT_NOT_FOUND: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = coded(validate_journal_semantics(s.repo(), c.main, c.journal));
    // The guard's own refusals are compared word for word; those passed on from other modules are
    // checked by their code, so their wording can change without touching this table.
    if (c.expected == "ok" || c.expected.starts_with(kDetail))
      EXPECT_EQ(got, c.expected);
    else
      EXPECT_THAT(got, StartsWith(c.expected));
  }
}

}  // namespace guards_test
}  // namespace
}  // namespace quorl::working_copy
