// The record, receipts and attach journal as files: what publication leaves,
// every refusal of a damaged, replaced or changing file with its exact
// text, the receipt that is never replaced, and the checks of a record and
// a receipt against canonical history.
#include "working_copy/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/storage_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace storage_test {

using quorl::test::invalid_working_copy;
using quorl::test::source_changed;
using ::testing::StartsWith;
using quorl::test::make_dir;
using quorl::test::mode_of;
using quorl::test::names_in;
using quorl::test::outcome;
using quorl::test::read_file;
using quorl::test::write_file;
using test::AcceptedMain;
using test::attach_receipt;
using test::StorageLab;
using test::sync_receipt;
namespace fault = unix_fs::fault;

// Neither Checkpoint is stored in a fresh lab, yet publishing and loading these records succeeds:
// the file layer judges bytes, mode and file type, and leaves the check against history to the
// validate functions tested at the end.
const WorkingCopyRecord kUnbound{test_fixture::kCheckpointA, std::nullopt};
const WorkingCopyRecord kBound{test_fixture::kCheckpointB, test_fixture::kEvent};

// Sets the file's modification time to a fixed instant long past, so that a
// rewrite shows in its status whatever the clock's granularity.
void backdate(const std::string& path) {
  // The two entries are the access and the modification time, both 1,000,000 seconds after the
  // epoch, which falls in January 1970. AT_SYMLINK_NOFOLLOW applies them to the name itself, so a
  // link would not pass them on to its target. A failed ASSERT here returns from this helper only;
  // the calling test goes on.
  const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// ---- The record ----

TEST(WorkingCopyRecordFile, PublishedOnceWholeAndLoadedWithItsIdentity) {
  StorageLab s;
  // Absence is a success holding an empty optional, not an error. The call to value() demands the
  // success, and has_value() then demands the emptiness.
  EXPECT_FALSE(load_record(s.control_path(), s.control()).value().has_value());

  ASSERT_EQ(outcome(publish_initial_record(s.repo(), s.control(), kBound)), "ok");
  EXPECT_EQ(read_file(s.record_path()), kBound.encode());
  EXPECT_EQ(mode_of(s.record_path()), 0600);
  // Only names with the record's own prefix are looked for, so the check says nothing about other
  // entries in the temporary directory. A match would mean that publication left its staging file
  // behind.
  for (const std::string& name : names_in(s.at("tmp"))) EXPECT_THAT(name, ::testing::Not(StartsWith("working-copy-record-")));

  auto loaded = load_record(s.control_path(), s.control());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->record, kBound);
  // The loaded identity must describe the file that stands under the name now. It is compared with
  // lstat, which does not follow a link, so a link in that place would not pass for the record.
  struct stat st;
  ASSERT_EQ(::lstat(s.record_path().c_str(), &st), 0);
  EXPECT_EQ((*loaded)->identity, unix_fs::EntryId::of(st));

  // The record is never replaced: a second publication fails and the first
  // record stays.
  auto again = publish_initial_record(s.repo(), s.control(), kUnbound);
  // The second attempt carries a different record, so a replacement would show in the bytes read
  // below; with kBound again it would go unseen. The message is compared by its start because it
  // ends in the system's own error text.
  EXPECT_THAT(outcome(again, "IO_ERROR"),
              StartsWith("I/O failure while attempting to publish working-copy record " + s.control_path() + ": "));
  EXPECT_EQ(read_file(s.record_path()), kBound.encode());
}

// Each row breaks one thing and leaves the rest good, so the text shows which check refused. The
// 106-byte row drops the first byte, which spoils the content too, yet the size is what gets
// reported: mode and size are judged before the bytes are decoded.
TEST(WorkingCopyRecordFile, DamagedOrMisplacedRecordsAreRefusedWithTheirText) {
  const std::string good = kBound.encode();
  std::string bad_sum = good;
  // The record is 107 bytes long, so index 106 is its last byte. Flipping one bit keeps the
  // length, which lets the file pass the size check and reach the checksum.
  bad_sum[106] ^= 1;
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string expected;  // the message, or its start when it ends in the system's text
    // Two rows end in text from the system, which may differ between platforms, so only the part
    // before it is fixed.
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"mode 0644", [&](const std::string& p) { write_file(p, good, 0644); },
       invalid_working_copy("record must be a mode 0600 file of exactly 107 bytes"), false},
      {"108 bytes", [&](const std::string& p) { write_file(p, good + "x", 0600); },
       invalid_working_copy("record must be a mode 0600 file of exactly 107 bytes"), false},
      {"106 bytes", [&](const std::string& p) { write_file(p, good.substr(1), 0600); },
       invalid_working_copy("record must be a mode 0600 file of exactly 107 bytes"), false},
      {"bad checksum", [&](const std::string& p) { write_file(p, bad_sum, 0600); },
       invalid_working_copy("working-copy record checksum does not match"), false},
      {"symbolic link to a good record",
       [&](const std::string& p) {
         // The link's target is a complete record with mode 0600. Following the link would
         // therefore load it without complaint, and the refusal can only come from the link
         // itself.
         write_file(p + ".real", good, 0600);
         ASSERT_EQ(::symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       invalid_working_copy("cannot open record as a no-follow regular file: "), true},
      {"directory", [&](const std::string& p) { make_dir(p, 0700); },
       invalid_working_copy("cannot open record as a no-follow regular file: "), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh repository for each row keeps one row's damaged entry from standing under the
    // record's name in the next.
    StorageLab s;
    c.make(s.record_path());
    auto loaded = load_record(s.control_path(), s.control());
    if (c.prefix)
      EXPECT_THAT(outcome(loaded, "INVALID_WORKING_COPY"), StartsWith(c.expected));
    else
      EXPECT_EQ(outcome(loaded, "INVALID_WORKING_COPY"), c.expected);
  }
}

// A record rewritten in place while it is read, or replaced under its name
// once read, is a change by another process.
TEST(WorkingCopyRecordFile, ChangesBetweenLooksAreSourceChanged) {
  fault::StopObservingReads stop;
  struct Case {
    const char* what;
    std::function<void(StorageLab&)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten in place with the same size",
       [](StorageLab& s) {
         // Both records encode to 107 bytes, so the size cannot give the rewrite away. The file
         // also stays the same one under the same name, which leaves its times, set back here, as
         // the sign of the change.
         write_file(s.record_path(), kUnbound.encode());
         backdate(s.record_path());
       }},
      {"another file renamed over the name",
       [](StorageLab& s) {
         // The new file holds the same bytes as the old one, so comparing contents would find
         // nothing. The load must notice that the name now leads to a different file.
         write_file(s.at("other"), kBound.encode(), 0600);
         ASSERT_EQ(::rename(s.at("other").c_str(), s.record_path().c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageLab s;
    ASSERT_EQ(outcome(publish_initial_record(s.repo(), s.control(), kBound)), "ok");
    bool changed = false;
    fault::observe_reads([&](fault::ReadStep step, std::string_view) {
      // The change is made once, at the first Read step, when the file has been opened and looked
      // at but the load has not yet finished. The flag is set before the change runs, so a later
      // Read step cannot apply it again.
      if (step != fault::ReadStep::Read || changed) return;
      changed = true;
      c.change(s);
    });
    auto loaded = load_record(s.control_path(), s.control());
    // The observer holds references to `changed`, `c` and `s`, which end with this iteration, so
    // it is removed before they go and before anything else reads.
    fault::observe_reads({});
    // Without this check a hook that was never called would be hard to tell from a load that
    // missed the change.
    EXPECT_TRUE(changed);
    EXPECT_EQ(outcome(loaded, "SOURCE_CHANGED"), source_changed(s.record_path()));
  }
}

// The temporary directory is moved aside and a link to it takes its place. Writing through the
// link would work, so the test shows that publication refuses the link rather than failing for
// want of a directory.
TEST(WorkingCopyRecordFile, PublicationNeedsTheRealTemporaryDirectory) {
  StorageLab s;
  ASSERT_EQ(::rename(s.at("tmp").c_str(), s.at("tmp-real").c_str()), 0);
  ASSERT_EQ(::symlink(s.at("tmp-real").c_str(), s.at("tmp").c_str()), 0);
  EXPECT_THAT(outcome(publish_initial_record(s.repo(), s.control(), kBound), "IO_ERROR"),
              StartsWith("I/O failure while attempting to open repository temporary directory " + s.at("tmp") + ": "));
  // mode_of gives -1 for a name that does not exist. Together with the empty directory below, this
  // shows that the refusal came before anything was staged or published.
  EXPECT_EQ(mode_of(s.record_path()), -1);
  EXPECT_TRUE(names_in(s.at("tmp-real")).empty());
}

// ---- The operation directory ----

TEST(WorkingCopyOperationDirectory, MadeOnlyWhenAskedAndVerified) {
  StorageLab s;
  // Opening without creation reports a missing directory as an empty success, and the next line
  // checks that asking did not make it. Readers can therefore look for receipts without changing
  // the repository.
  EXPECT_FALSE(open_operation_directory(s.control_path(), s.control(), false).value().has_value());
  EXPECT_EQ(mode_of(s.operations_path()), -1);
  auto made = open_operation_directory(s.control_path(), s.control(), true);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->has_value());
  EXPECT_EQ(mode_of(s.operations_path()), 0700);
  // Found again, with or without creation.
  EXPECT_TRUE(open_operation_directory(s.control_path(), s.control(), false).value().has_value());
  EXPECT_TRUE(open_operation_directory(s.control_path(), s.control(), true).value().has_value());
}

// Each wrong entry is tried with and without creation, because permission to create must not turn
// into permission to repair: a directory of mode 0755 is refused, not changed to 0700, and a link
// or a file is not replaced.
TEST(WorkingCopyOperationDirectory, WrongEntriesAreRefused) {
  const std::string cannot_open = "cannot open working-copy operation directory without following links or mounts: ";
  struct Case {
    const char* what;
    std::function<void(StorageLab&)> make;
    std::string expected;  // the detail, or its start
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"mode 0755", [](StorageLab& s) { make_dir(s.operations_path(), 0755); },
       "directory {} must have mode 0700", false},
      {"symbolic link to a directory",
       [](StorageLab& s) {
         // The target has the required mode 0700, so only the link stands in the way.
         make_dir(s.at("elsewhere"), 0700);
         ASSERT_EQ(::symlink(s.at("elsewhere").c_str(), s.operations_path().c_str()), 0);
       },
       cannot_open, true},
      {"regular file", [](StorageLab& s) { write_file(s.operations_path(), "x", 0600); }, cannot_open, true},
  };
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (create ? ", creating" : ""));
      StorageLab s;
      c.make(s);
      // The mode refusal names the directory's full path, which differs for each lab, so its text
      // is put together here once the lab exists.
      const std::string expected =
          invalid_working_copy(c.prefix ? c.expected : "directory " + s.operations_path() + " must have mode 0700");
      auto opened = open_operation_directory(s.control_path(), s.control(), create);
      if (c.prefix)
        EXPECT_THAT(outcome(opened, "INVALID_WORKING_COPY"), StartsWith(expected));
      else
        EXPECT_EQ(outcome(opened, "INVALID_WORKING_COPY"), expected);
    }
  }
}

// ---- Receipts ----

TEST(WorkingCopyReceiptFile, PublishedOnceAndNeverReplaced) {
  StorageLab s;
  const history::ActorId actor = test_fixture::kActor;
  const WorkingCopyOperationReceipt receipt = sync_receipt(actor, "k", kUnbound, kBound);
  const WorkingCopyOperationId& id = receipt.identity.operation_id();
  EXPECT_FALSE(load_operation_receipt(s.control_path(), s.control(), id).value().has_value());

  ASSERT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt)), "ok");
  // The listing must hold exactly the receipt, so no staging file may remain in the operation
  // directory. The directory itself was made by the publication, since nothing created it before.
  EXPECT_EQ(names_in(s.operations_path()), std::vector<std::string>{operation_receipt_name(id)});
  EXPECT_EQ(mode_of(s.receipt_path(id)), 0600);
  EXPECT_EQ(mode_of(s.operations_path()), 0700);
  auto loaded = load_operation_receipt(s.control_path(), s.control(), id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->receipt, receipt);

  // The same receipt again writes nothing.
  struct stat before;
  // The file's identity is taken before and after the repeat. Equal contents would not be enough,
  // since a new file with the same bytes could have taken the name.
  ASSERT_EQ(::lstat(s.receipt_path(id).c_str(), &before), 0);
  ASSERT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt)), "ok");
  struct stat after;
  ASSERT_EQ(::lstat(s.receipt_path(id).c_str(), &after), 0);
  EXPECT_EQ(unix_fs::EntryId::of(before), unix_fs::EntryId::of(after));
  EXPECT_EQ(names_in(s.operations_path()), std::vector<std::string>{operation_receipt_name(id)});

  // Another valid receipt of the same operation (another before record) is
  // refused, and the first stays.
  const WorkingCopyOperationReceipt other = sync_receipt(actor, "k", WorkingCopyRecord{test_fixture::kCheckpointB, std::nullopt}, kBound);
  EXPECT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), other), "INVALID_WORKING_COPY"),
            invalid_working_copy("working-copy operation receipt changed for the same operation ID"));
  EXPECT_EQ(read_file(s.receipt_path(id)), receipt.encode());

  // A receipt that breaks its own rules is never written.
  WorkingCopyOperationReceipt broken = attach_receipt(actor, "other key", kBound);
  // attach_receipt leaves the before record empty for a new attach, and filling it in breaks that
  // rule alone. The key differs from the one above, so the receipt already on disk has another
  // name and cannot be the cause of the refusal.
  broken.before = kUnbound;
  EXPECT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), broken), "INVALID_WORKING_COPY"),
            invalid_working_copy("new attach receipt must have no before record"));
  EXPECT_EQ(names_in(s.operations_path()).size(), 1u);
}

// Receipts are found by the name made from their operation ID, so other entries in the directory
// are neither read nor judged. The unrelated file even has mode 0644, which would be refused in a
// receipt.
TEST(WorkingCopyReceiptFile, StrayEntriesBesideReceiptsAreLeftAlone) {
  StorageLab s;
  const WorkingCopyOperationReceipt receipt = attach_receipt(test_fixture::kActor, "k", kUnbound);
  // Made by hand so that the strays are there before the first publication. The mode must be 0700,
  // or opening the directory would be refused before the strays mattered.
  make_dir(s.operations_path(), 0700);
  write_file(s.operations_path() + "/receipt-pending-00000000000000000000000000000000", "torn", 0600);
  write_file(s.operations_path() + "/unrelated", "x", 0644);
  ASSERT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt)), "ok");
  auto loaded = load_operation_receipt(s.control_path(), s.control(), receipt.identity.operation_id());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->receipt, receipt);
  // The two strays and the receipt make three: publication neither cleaned up what it did not
  // write nor left a file of its own behind.
  EXPECT_EQ(names_in(s.operations_path()).size(), 3u);
}

TEST(WorkingCopyReceiptFile, DamagedMisnamedOrMisplacedReceiptsAreRefused) {
  const WorkingCopyOperationReceipt receipt = attach_receipt(test_fixture::kActor, "k", kUnbound);
  // The same Actor with another key gives another operation ID. The bytes are valid in themselves,
  // and only the name they are stored under is wrong.
  const WorkingCopyOperationReceipt stranger = attach_receipt(test_fixture::kActor, "stranger", kUnbound);
  const WorkingCopyOperationId& id = receipt.identity.operation_id();
  const std::string name = operation_receipt_name(id);
  std::string bad_flag = receipt.encode();
  // Index 496 is the already-applied flag, which may be 0 or 1. The checksum is then made to fit
  // the altered bytes, so the refusal is about the flag and not about the checksum.
  bad_flag[496] = 2;
  bad_flag = test_fixture::resealed(bad_flag, kReceiptDomain);
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    std::string detail;  // "{}" stands for the receipt's path
  };
  const std::vector<Case> cases = {
      {"mode 0644", receipt.encode(), 0644, "file {} must have mode 0600 and exactly 529 bytes"},
      {"530 bytes", receipt.encode() + "x", 0600, "file {} must have mode 0600 and exactly 529 bytes"},
      {"a decoder refusal", bad_flag, 0600, "working-copy already-applied flag is 2; expected 0 or 1"},
      {"another operation's receipt", stranger.encode(), 0600,
       "working-copy operation receipt ID does not match its file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageLab s;
    make_dir(s.operations_path(), 0700);
    write_file(s.receipt_path(id), c.bytes, c.mode);
    std::string detail = c.detail;
    // The receipt's path is known only once the lab exists, so the placeholder is filled in here.
    // Rows without one keep their text as it is.
    if (auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, s.receipt_path(id));
    EXPECT_EQ(outcome(load_operation_receipt(s.control_path(), s.control(), id), "INVALID_WORKING_COPY"),
              invalid_working_copy(detail));
    // Publication of the true receipt refuses to go past it.
    EXPECT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt), "INVALID_WORKING_COPY"),
              invalid_working_copy(detail));
  }
  {
    // This case stands outside the table because its message ends in system text and is matched by
    // its start, while the rows above are compared whole.
    SCOPED_TRACE("symbolic link to a good receipt");
    StorageLab s;
    make_dir(s.operations_path(), 0700);
    write_file(s.at("real"), receipt.encode(), 0600);
    ASSERT_EQ(::symlink(s.at("real").c_str(), s.receipt_path(id).c_str()), 0);
    EXPECT_THAT(outcome(load_operation_receipt(s.control_path(), s.control(), id), "INVALID_WORKING_COPY"),
                StartsWith(invalid_working_copy("cannot open working-copy operation receipt: ")));
  }
}

TEST(WorkingCopyReceiptFile, ChangesBetweenLooksAreSourceChanged) {
  fault::StopObservingReads stop;
  const WorkingCopyOperationReceipt receipt = attach_receipt(test_fixture::kActor, "k", kUnbound);
  const WorkingCopyOperationId& id = receipt.identity.operation_id();
  for (bool rename_over : {false, true}) {
    SCOPED_TRACE(rename_over ? "renamed over" : "rewritten in place");
    StorageLab s;
    ASSERT_EQ(outcome(publish_operation_receipt(s.repo(), s.control(), receipt)), "ok");
    bool changed = false;
    fault::observe_reads([&](fault::ReadStep step, std::string_view) {
      if (step != fault::ReadStep::Read || changed) return;
      changed = true;
      if (rename_over) {
        write_file(s.at("copy"), receipt.encode(), 0600);
        ASSERT_EQ(::rename(s.at("copy").c_str(), s.receipt_path(id).c_str()), 0);
      } else {
        // Unlike the record test, this writes back the very same bytes. Contents, size and file
        // stay as they were, so the changed times alone must make the load report a change; the
        // backdating ensures that they differ.
        write_file(s.receipt_path(id), receipt.encode());
        backdate(s.receipt_path(id));
      }
    });
    auto loaded = load_operation_receipt(s.control_path(), s.control(), id);
    fault::observe_reads({});
    EXPECT_TRUE(changed);
    EXPECT_EQ(outcome(loaded, "SOURCE_CHANGED"), source_changed(s.receipt_path(id)));
  }
}

// The journal has the encoding of a receipt and is read back as one, but it lies under a single
// fixed name, so it can be found without knowing an operation ID. A missing directory and a
// missing file both count as no journal.
TEST(WorkingCopyAttachJournal, LoadedFromItsFixedName) {
  StorageLab s;
  EXPECT_FALSE(load_attach_journal(s.control_path(), s.control()).value().has_value());
  make_dir(s.operations_path(), 0700);
  EXPECT_FALSE(load_attach_journal(s.control_path(), s.control()).value().has_value());
  const WorkingCopyOperationReceipt journal = attach_receipt(test_fixture::kActor, "k", kBound);
  write_file(s.operations_path() + "/attach-active", journal.encode(), 0600);
  auto loaded = load_attach_journal(s.control_path(), s.control());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->receipt, journal);
  // One byte short, the file has 528 bytes and is refused for its size, just as a receipt would
  // be, with the journal's own path in the text.
  write_file(s.operations_path() + "/attach-active", journal.encode().substr(1), 0600);
  EXPECT_EQ(outcome(load_attach_journal(s.control_path(), s.control()), "INVALID_WORKING_COPY"),
            invalid_working_copy("file " + s.operations_path() + "/attach-active must have mode 0600 and exactly 529 bytes"));
}

// ---- History ----

TEST(WorkingCopyRecordHistory, ABoundRecordMustNameAnAcceptanceAndItsTarget) {
  // The map leads from an acceptance Event to the Checkpoint it made canonical. An unbound record
  // names no Event, so it passes with this map and with an empty one alike; a bound record needs
  // its Event in the map and the same Checkpoint as the target.
  const ledger::AcceptanceMap<id::ObjectId> targets = {{test_fixture::kEvent, test_fixture::kCheckpointB}};
  EXPECT_EQ(outcome(validate_record_history(targets, kUnbound)), "ok");
  EXPECT_EQ(outcome(validate_record_history({}, kUnbound)), "ok");
  EXPECT_EQ(outcome(validate_record_history(targets, kBound)), "ok");
  EXPECT_EQ(outcome(validate_record_history({}, kBound), "INVALID_WORKING_COPY"),
            invalid_working_copy("recorded main Event is not on canonical acceptance history"));
  EXPECT_EQ(outcome(validate_record_history(targets, {test_fixture::kCheckpointA, test_fixture::kEvent}),
                    "INVALID_WORKING_COPY"),
            invalid_working_copy("recorded Checkpoint differs from its canonical main Event target"));
}

TEST(WorkingCopyReceiptHistory, EachRuleInItsOrder) {
  StorageLab s;
  const AcceptedMain main(s);
  const history::ActorId alice = main.alice;
  const WorkingCopyRecord first = main.first_record();
  const WorkingCopyRecord second = main.second_record();
  // This has the same Checkpoint as `first` but claims no Event, so the two differ only in being
  // bound to main.
  const WorkingCopyRecord unbound{main.first_result, std::nullopt};
  const id::ObjectId with_git = s.checkpoint_with(".git", "x");
  // This ID was never stored in the lab, and the Actor below was never registered there, so each
  // gives a lookup that finds nothing.
  const id::ObjectId missing = test_fixture::kCheckpointA;
  const history::ActorId stranger = test_fixture::kActor;
  // Both parts are real, but the second acceptance made `second_result` canonical, not
  // `first_result`. Only the pairing is wrong.
  const WorkingCopyRecord off_history{main.first_result, main.second};

  struct Case {
    const char* what;
    WorkingCopyOperationReceipt receipt;
    std::string expected;
  };
  // Where a receipt breaks two rules, the expected code fixes which is checked first: `stranger`
  // with a .git Checkpoint must fail on the Checkpoint, not on the unknown Actor. The backward
  // sync goes from position 1 to position 0 and is refused, while equal before and after records
  // pass, since nothing has to advance.
  const std::vector<Case> cases = {
      {"new attach bound to main", attach_receipt(alice, "a", first), "ok"},
      {"new attach bound to nothing", attach_receipt(alice, "a", unbound), "ok"},
      {"already attached", attach_receipt(alice, "a", second, true), "ok"},
      {"sync forward", sync_receipt(alice, "s", first, second), "ok"},
      {"sync from an unbound record", sync_receipt(alice, "s", unbound, second), "ok"},
      {"sync already applied, order not examined", sync_receipt(alice, "s", second, second), "ok"},
      {"sync backward", sync_receipt(alice, "s", second, first),
       "INVALID_WORKING_COPY: " + invalid_working_copy("sync receipt does not advance canonical acceptance order")},
      {".git in the after Checkpoint comes before the Actor",
       attach_receipt(stranger, "a", {with_git, std::nullopt}),
       "UNSUPPORTED_SOURCE_CHECKPOINT: "},
      {".git in the before Checkpoint", sync_receipt(alice, "s", {with_git, std::nullopt}, second),
       "UNSUPPORTED_SOURCE_CHECKPOINT: "},
      {"unknown Actor", attach_receipt(stranger, "a", first), "ACTOR_NOT_FOUND: "},
      {"unreadable Checkpoint", attach_receipt(alice, "a", {missing, std::nullopt}), "OBJECT_NOT_FOUND: "},
      {"after Event off history", attach_receipt(alice, "a", {main.first_result, test_fixture::kEvent}),
       "INVALID_WORKING_COPY: " + invalid_working_copy("recorded main Event is not on canonical acceptance history")},
      {"after Event of another target", attach_receipt(alice, "a", off_history),
       "INVALID_WORKING_COPY: " + invalid_working_copy("recorded Checkpoint differs from its canonical main Event target")},
      {"before Event of another target", sync_receipt(alice, "s", off_history, second),
       "INVALID_WORKING_COPY: " + invalid_working_copy("recorded Checkpoint differs from its canonical main Event target")},
  };
  // The lock is taken after the setup has written its acceptances and Checkpoints, and it is held
  // while all the rows are checked.
  const ledger::HistoryLock lock = s.shared_lock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = validate_operation_receipt_history(s.repo(), lock, c.receipt);
    const std::string got = checked ? "ok" : std::string(checked.error().code()) + ": " + checked.error().message();
    // A row such as "ACTOR_NOT_FOUND: " stops after the code, so only that start is compared and
    // the rest of the message stays free. "ok" and rows containing "state: " must match in full. A
    // new row with a complete message but without that marker would be compared by its start only.
    if (c.expected == "ok" || c.expected.find("state: ") != std::string::npos)
      EXPECT_EQ(got, c.expected);
    else
      EXPECT_THAT(got, StartsWith(c.expected));
  }
}

}  // namespace storage_test
}  // namespace
}  // namespace quorl::working_copy
