// The restore journal as a file in `tmp`: publication and loading, every
// shape under the journal name read with its answer, publication stopped or
// cut at every write step, and the reserved-name helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/restore_journal/journal.hpp"
#include "workspace/restore_journal/journal_file.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"

namespace quorl::workspace {
namespace {
namespace journal_file_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;

// Gives each test a fresh control directory with an empty `tmp` in it, plus a sample journal and
// the name it belongs under. The helpers turn results into short strings, so a test can compare
// success, absence and the full failure text in the same way.
class RestoreJournalFile : public testing::Test {
 public:
  RestoreJournalFile() { quorl::test::make_dir(tmp_path()); }

  std::string control() const { return dir_.path(); }
  std::string tmp_path() const { return dir_.path() + "/tmp"; }
  std::string at(const std::string& name) const { return tmp_path() + "/" + name; }
  // Opens the directory anew on each call. Several tests delete and recreate `tmp` in a loop, and
  // a descriptor kept from before would still refer to the deleted directory.
  unix_fs::DirFd tmp() const { return unix_fs::DirFd::open_ambient(tmp_path()).value(); }

  std::string publish(const RestoreJournal& journal) const {
    return quorl::test::coded(publish_restore_journal(control(), tmp(), name_, journal));
  }
  // "none", the loaded journal's equality with `journal_`, or the failure.
  std::string load(const std::string& name) const {
    // The result has two layers: the outer one fails when something unusable stands under the
    // name, the inner one is empty when nothing does. The outer layer must be tested first.
    auto loaded = load_restore_journal(tmp(), control(), name, journal_.workspace_id);
    if (!loaded) return quorl::test::coded(loaded);
    if (!*loaded) return "none";
    return (*loaded)->journal == journal_ ? "loaded" : "loaded another journal";
  }

  quorl::test::TempDir dir_{"quorl-restore-journal"};
  RestoreJournal journal_ = test_journal::keyed();
  // Must be declared after `journal_`, since members are initialized in declaration order and the
  // name is computed from that journal's Workspace and path.
  std::string name_ = restore_names(journal_.workspace_id, journal_.path, test_journal::kKey).journal;
};

TEST_F(RestoreJournalFile, PublishedJournalLoadsBackAndLeavesNothingElse) {
  // A missing journal is an ordinary answer and not a failure.
  EXPECT_EQ(load(name_), "none");
  ASSERT_EQ(publish(journal_), "ok");
  // The exact list also proves that no staging file is left beside the journal.
  EXPECT_EQ(quorl::test::names_in(tmp_path()), std::vector<std::string>{name_});
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // an extra special bit would fail too.
  EXPECT_EQ(quorl::test::mode_of(at(name_)) & 07777, 0600);
  EXPECT_EQ(quorl::test::read_file(at(name_)), encode_restore_journal(journal_).value());
  EXPECT_EQ(load(name_), "loaded");
}

TEST_F(RestoreJournalFile, PublicationNeverReplacesAndNeverWritesWhatCannotBeRead) {
  quorl::test::write_file(at(name_), "someone else's", 0600);
  EXPECT_EQ(publish(journal_), "SOURCE_CHANGED: source changed while it was being captured: " + at(name_));
  EXPECT_EQ(quorl::test::read_file(at(name_)), "someone else's");
  // Frees the name, so that the next refusal can come only from the journal's contents and the
  // last check can expect an empty directory.
  fs::remove(at(name_));

  RestoreJournal unreadable = journal_;
  // 300 bytes are more than a source name may have. The encoder's limits alone would not show
  // this; publication must apply the decoder's rules, and before it leaves even a staging file
  // behind.
  unreadable.source_name = std::string(300, 's');
  EXPECT_EQ(publish(unreadable),
            "INVALID_WORKSPACE: invalid Workspace state: invalid restore journal: restore source name exceeds one "
            "component");
  EXPECT_TRUE(quorl::test::names_in(tmp_path()).empty());
}

TEST_F(RestoreJournalFile, EveryShapeUnderTheNameIsReadWithItsAnswer) {
  const std::string bytes = encode_restore_journal(journal_).value();
  const std::string invalid = "INVALID_WORKSPACE: invalid Workspace state: ";
  const std::string no_follow = invalid + "cannot open restore journal as a no-follow regular file: ";
  struct Case {
    std::string what;
    std::function<void(const std::string&)> make;
    std::string outcome;  // a prefix for texts that carry a system error
  };
  // The 0644 row holds a perfectly good journal, so the mode alone refuses it. The 41-byte row has
  // the right mode and falls to the decoder: magic, version and checksum need 8 + 2 + 32 = 42
  // bytes.
  const Case cases[] = {
      {"the journal", [&](const std::string& p) { quorl::test::write_file(p, bytes, 0600); }, "loaded"},
      {"mode 0644", [&](const std::string& p) { quorl::test::write_file(p, bytes, 0644); },
       invalid + "restore journal has an invalid mode or size"},
      {"8193 bytes", [&](const std::string& p) { quorl::test::write_file(p, std::string(8193, 'x'), 0600); },
       invalid + "restore journal has an invalid mode or size"},
      {"41 bytes", [&](const std::string& p) { quorl::test::write_file(p, bytes.substr(0, 41), 0600); },
       invalid + "invalid restore journal: journal is truncated"},
      {"a symlink to the journal",
       [&](const std::string& p) {
         // The target is a valid journal with the right mode, so following the link would load it.
         // The refusal can come only from the link itself.
         quorl::test::write_file(p + "-real", bytes, 0600);
         fs::create_symlink(p + "-real", p);
       },
       no_follow},
      {"a directory", [&](const std::string& p) { fs::create_directory(p); }, no_follow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each shape needs the journal name free, and the symlink row leaves a second file behind.
    fs::remove_all(tmp_path());
    quorl::test::make_dir(tmp_path());
    c.make(at(name_));
    const std::string answer = load(name_);
    EXPECT_TRUE(answer.starts_with(c.outcome)) << answer;
  }
}

TEST_F(RestoreJournalFile, AJournalChangedWhileItIsReadIsRefused) {
  fault::StopObservingReads stop;
  const std::string changed = "SOURCE_CHANGED: source changed while it was being captured: " + at(name_);
  struct Case {
    std::string what;
    fault::ReadStep step;
    int nth;  // of that step while loading
    std::function<void()> change;
  };
  // The first change alters the size during the read. The second puts a different file with the
  // same bytes and mode under the name, so comparing contents would miss it; the loader has to
  // notice that the name now leads to another file.
  const Case cases[] = {
      {"grown while read", fault::ReadStep::Read, 1,
       [&] { std::ofstream(at(name_), std::ios::app | std::ios::binary) << "x"; }},
      {"replaced after it was read", fault::ReadStep::Lstat, 1,
       [&] {
         quorl::test::write_file(at("copy"), quorl::test::read_file(at(name_)), 0600);
         fs::rename(at("copy"), at(name_));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_path());
    quorl::test::make_dir(tmp_path());
    // Published before the observer is installed, so steps taken by publication are not counted in
    // `seen`.
    ASSERT_EQ(publish(journal_), "ok");
    int seen = 0;
    fault::observe_reads([&](fault::ReadStep step, std::string_view) {
      // The step test comes first, so only matching steps raise the count. The count is raised
      // before the change runs, and equality lets the change happen once.
      if (step == c.step && ++seen == c.nth) c.change();
    });
    const std::string answer = load(name_);
    // The observer holds references to `seen` and `c`, which end with this loop pass, so it must
    // be removed before they do.
    fault::observe_reads({});
    EXPECT_EQ(answer, changed);
  }
}

TEST_F(RestoreJournalFile, PublicationSurvivesACrashAtEveryWriteStep) {
  fault::DisarmOnExit disarm;
  // The counter is cleared and one undisturbed publication is measured; its number of steps sets
  // the range of crash positions below, so a new write step is covered without editing the loop.
  fault::reset_counts();
  ASSERT_EQ(publish(journal_), "ok");
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  ASSERT_GE(steps, 4u);  // create, write, sync, rename, sync of `tmp`
  for (fault::Crash crash : {fault::Crash::ProcessStop, fault::Crash::PowerCut}) {
    for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
      SCOPED_TRACE(testing::Message() << fault::to_string(crash) << " at step " << n);
      fs::remove_all(tmp_path());
      quorl::test::make_dir(tmp_path());
      // The crash happens in a child process, so the test itself survives to inspect what is left
      // in `tmp`. The publication's own result is dropped, since the files are the evidence.
      const fault::ChildEnd end =
          fault::run_crashed_at(crash, {tmp_path()}, fault::Op::Any, n, [&] { (void)publish(journal_); });
      // Confirms that the child ended where it was meant to; otherwise the checks below could pass
      // without a crash having happened.
      ASSERT_EQ(end, fault::end_at(n, steps));
      // The journal name is absent or the whole journal, never a torn one;
      // anything else is a staging file.
      const std::string found = load(name_);
      // A child that ran to its end must have published; finding no journal is allowed just for an
      // interrupted one.
      if (end == fault::ChildEnd::Completed) {
        EXPECT_EQ(found, "loaded");
      }
      ASSERT_TRUE(found == "none" || found == "loaded") << found;
      for (const std::string& name : quorl::test::names_in(tmp_path())) {
        if (name != name_) {
          EXPECT_TRUE(name.starts_with(kRestoreJournalStagingPrefix)) << name;
        }
      }
      // What a crash before publication leaves never stops the next attempt.
      if (found == "none") {
        // The retry runs in the same directory with any staging leftovers still there. It is
        // skipped when the journal is already in place, because publication refuses an existing
        // name.
        ASSERT_EQ(publish(journal_), "ok");
      }
      EXPECT_EQ(load(name_), "loaded");
    }
  }
}

TEST_F(RestoreJournalFile, SourceNamesAreFreshAndOfTheJournalsToken) {
  const std::string token = name_.substr(kRestoreJournalPrefix.size());
  const std::string first = allocate_restore_source_name(control(), tmp(), name_).value();
  const std::string prefix = "restore-source-" + token + "-";
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  EXPECT_TRUE(is_lower_hex_of_length(first.substr(prefix.size()), kRestoreRandomSuffixLength)) << first;
  // The allocation only chooses a name. Creating the file makes it taken, and the next call must
  // then give another.
  quorl::test::write_file(at(first), "", 0600);
  EXPECT_NE(allocate_restore_source_name(control(), tmp(), name_).value(), first);
}

TEST_F(RestoreJournalFile, ReservedNameMustBeAbsentEvenAsADanglingLink) {
  EXPECT_EQ(quorl::test::coded(require_restore_name_absent(tmp(), "restore-stage-x", at("restore-stage-x"))), "ok");
  // The link's target does not exist, so a check that followed links would report the name as
  // free. The name itself is occupied, and that is what counts.
  fs::create_symlink(tmp_path() + "/nowhere", at("restore-stage-x"));
  EXPECT_EQ(quorl::test::coded(require_restore_name_absent(tmp(), "restore-stage-x", at("restore-stage-x"))),
            "SOURCE_CHANGED: source changed while it was being captured: " + at("restore-stage-x"));
}

}  // namespace journal_file_test
}  // namespace
}  // namespace quorl::workspace
