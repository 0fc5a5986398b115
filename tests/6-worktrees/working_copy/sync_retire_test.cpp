// Retiring a resumed sync: it continues from every state an interruption
// leaves; it refuses, with its exact text and before any rename of its own,
// a residue that is not exactly what a finished resume leaves; and a
// retirement or resume whose `tmp`, operation, `stage` or `tomb` was
// replaced by a link after loading refuses and touches nothing outside the
// repository.
#include "working_copy/sync_retire.hpp"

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
#include "repository/repo_fixture.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_retire_test {

namespace fs = std::filesystem;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::SyncLab;

// Builds an expected answer as error code, colon, message, the form in which `coded` and the lab's
// calls report a refusal. Tests compare the whole string, so a changed path or wording fails them,
// not just a changed code.
std::string changed(const std::string& path) { return "SOURCE_CHANGED: " + quorl::test::source_changed(path); }
std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: " + quorl::test::invalid_working_copy(detail);
}

// Keeps the names in `tmp` that start with `working-copy-`, whichever stage of retiring they
// belong to. Comparing this list before and after a call shows whether an operation was renamed,
// removed or left behind, while unrelated entries in `tmp` don't disturb the result.
std::vector<std::string> working_copy_names_in_tmp(const SyncLab& l) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(l.tmp_path()))
    if (name.starts_with("working-copy-")) names.push_back(name);
  return names;
}

// Resumes the lab's sync and publishes its receipt, as the caller does
// before it retires the operation.
void resume_and_receipt(const SyncLab& l) {
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but
  // carries on with its next statement.
  ASSERT_EQ(l.resume(), "ok");
  ASSERT_EQ(quorl::test::coded(publish_operation_receipt(l.repo(), l.control(), l.receipt())), "ok");
}

// Checks the root, the record and that no `working-copy-` name is left in `tmp`. The last check is
// too strict for a retirement that leaves a preserved directory behind, so such a test has to make
// its own checks.
void expect_finished(const SyncLab& l) {
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(working_copy_names_in_tmp(l), std::vector<std::string>{});
}

class WorkingCopySyncRetire : public ::testing::Test {
 protected:
  SyncLab l{test::sync_before_root(), test::sync_after_root()};
};

// Finishing uses up the operation, so each case publishes, resumes and receipts a new one before
// it is brought to the state under test.
TEST_F(WorkingCopySyncRetire, ContinuesFromEveryStateAnInterruptionLeaves) {
  struct Case {
    const char* what;
    std::function<void(const SyncLab&)> reach;
  };
  const std::vector<Case> cases = {
      {"exchanged and receipted", [](const SyncLab&) {}},
      {"renamed to its cleanup name", [](const SyncLab& l) { l.retire(); }},
      {"its journal moved out to the final cleanup name",
       [](const SyncLab& l) {
         l.retire();
         // Done by hand to stop between two steps: the journal now stands alone at the final path
         // while the retired directory still exists without it. `finish` has to deal with both.
         ASSERT_EQ(std::rename((l.retired_path() + "/journal").c_str(), l.final_path().c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.republish();
    resume_and_receipt(l);
    c.reach(l);
    EXPECT_EQ(l.finish(), "ok");
    expect_finished(l);
  }
}

TEST_F(WorkingCopySyncRetire, RefusesAResidueNoResumeLeavesBeforeAnyRename) {
  const std::string record = l.s.record_path();
  // Unlinking first means the path is created afresh, so the copy has the same bytes but is a
  // different file. This shows that the check goes by file identity and not by content.
  const auto copy_over = [](const std::string& path) {
    const std::string bytes = read_file(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    write_file(path, bytes, 0600);
  };
  struct Case {
    const char* what;
    std::function<void(const SyncLab&)> change;
    // A function rather than a string, because most of the expected paths are taken from the lab.
    std::function<std::string(const SyncLab&)> refusal;
  };
  // Two kinds of refusal are expected. A wrong set of names in the operation, `stage` or `tomb`
  // gives INVALID_WORKING_COPY with a fixed detail, while an edited or replaced entry gives
  // SOURCE_CHANGED with a path. That path can be coarser than the edit: changing `dir/y` names
  // `dir` in the tomb, and replacing the journal names the operation directory.
  const std::vector<Case> cases = {
      {"an extra file in the operation", [](const SyncLab& l) { write_file(l.active_path() + "/extra", "", 0600); },
       [](const SyncLab&) { return invalid_text("retired working-copy operation has unexpected entries"); }},
      {"a file left in the stage", [](const SyncLab& l) { write_file(l.stage("left"), "left"); },
       [](const SyncLab&) { return invalid_text("published working-copy stage is not empty"); }},
      {"a tomb name the sync did not displace", [](const SyncLab& l) { write_file(l.tomb("bin"), "#!run"); },
       [](const SyncLab&) { return invalid_text("published working-copy tomb does not match displaced target entries"); }},
      {"a displaced entry gone from the tomb", [](const SyncLab& l) { fs::remove_all(l.tomb("z")); },
       [](const SyncLab&) { return invalid_text("published working-copy tomb does not match displaced target entries"); }},
      {"a tomb entry edited", [](const SyncLab& l) { write_file(l.tomb("dir/y"), "edited"); },
       [](const SyncLab& l) { return changed(l.tomb("dir")); }},
      {"the record replaced by a byte-identical copy", [&](const SyncLab&) { copy_over(record); },
       [&](const SyncLab&) { return changed(record); }},
      {"the record removed", [&](const SyncLab&) { ASSERT_EQ(::unlink(record.c_str()), 0); },
       [](const SyncLab&) {
         return std::string("WORKING_COPY_NOT_ATTACHED: the repository-root working copy is not attached to canonical main");
       }},
      {"next-record replaced by a byte-identical copy", [&](const SyncLab& l) { copy_over(l.next_record_path()); },
       [](const SyncLab& l) { return changed(l.next_record_path()); }},
      {"the journal replaced by a byte-identical copy",
       [&](const SyncLab& l) { copy_over(l.active_path() + "/journal"); },
       [](const SyncLab& l) { return changed(l.active_path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.republish();
    resume_and_receipt(l);
    // Both snapshots are taken after the resume and before the change, so any difference later
    // comes from the change or from the calls under test. No case alters the root or a top-level
    // name in `tmp`.
    const std::vector<std::string> tmp = working_copy_names_in_tmp(l);
    const std::string root = test::root_state(l.repo().root);
    std::string answer;
    {
      const ledger::HistoryLock lock = l.exclusive_lock();
      // Made once the operation is loaded: loading proves the same files.
      const LoadedJournal operation = l.load();
      c.change(l);
      // The validator runs first on the same loaded operation, and retiring must then give the
      // identical answer. This ties the two together: a residue refused by one may not pass the
      // other, or be refused with another text.
      const std::string validated = quorl::test::coded(validate_retirable_residue(l.repo(), lock, operation));
      answer = quorl::test::coded(retire_sync_operation(l.repo(), lock, operation));
      EXPECT_EQ(validated, answer);
    }
    EXPECT_EQ(answer, c.refusal(l));
    // An unchanged list means the operation still has its active name and was not moved to a
    // cleanup name before the refusal.
    EXPECT_EQ(working_copy_names_in_tmp(l), tmp);
    EXPECT_EQ(test::root_state(l.repo().root), root);
  }
}

// A file written into a directory after it went into the tomb (through a
// process whose working directory was inside it) stops retiring, naming that
// tomb entry; recovery moves the entry whole into the operation's preserved
// directory, and retiring then finishes around it and leaves it there.
TEST_F(WorkingCopySyncRetire, AnEditedTombEntryMovedAsideWholeLetsRetiringFinish) {
  resume_and_receipt(l);
  write_file(l.tomb("dir/mine"), "mine");
  // Taken after the write, so it includes `mine`. The preserved copy is compared with it at the
  // end to show that nothing inside the entry was lost.
  const std::string edited = tree_state(l.tomb("dir"));
  EXPECT_EQ(l.retire_operation(), changed(l.tomb("dir")));
  const std::string preserved = l.tmp_path() + "/" + operation_name_with_prefix(kPreservedPrefix, l.journal);
  {
    const ledger::HistoryLock lock = l.exclusive_lock();
    const LoadedJournal operation = l.load();
    auto tmp = unix_fs::DirFd::open_ambient(l.tmp_path());
    ASSERT_TRUE(tmp);
    auto moved = preserve_unproven_tomb_entries(l.repo(), *tmp, l.tmp_path(), operation.tomb, l.tomb_path(),
                                                operation.journal);
    ASSERT_TRUE(moved) << moved.error().message();
    // The whole top-level entry is moved, not just the added file. The other displaced names still
    // match the journal and stay in the tomb.
    EXPECT_EQ(moved->names, std::vector<std::string>{"dir"});
    // `dir` is now absent from the tomb, yet retiring succeeds, whereas a displaced entry that was
    // simply deleted is refused. The preserved directory is what makes the difference.
    EXPECT_EQ(quorl::test::coded(retire_sync_operation(l.repo(), lock, operation)), "ok");
  }
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(working_copy_names_in_tmp(l), std::vector<std::string>{fs::path(preserved).filename().string()});
  EXPECT_EQ(names_in(preserved), std::vector<std::string>{"dir"});
  EXPECT_EQ(tree_state(preserved + "/dir"), edited);
}

TEST_F(WorkingCopySyncRetire, ARetiredOperationMustCarryItsJournalsName) {
  resume_and_receipt(l);
  const ledger::HistoryLock lock = l.exclusive_lock();
  LoadedJournal operation = l.load();
  const std::string other = "working-copy-sync-cleanup-other";
  // The name on disk and the name in the loaded operation are changed together, so they agree with
  // each other. Only the name derived from the journal differs, which isolates that one check.
  ASSERT_EQ(std::rename(l.active_path().c_str(), (l.tmp_path() + "/" + other).c_str()), 0);
  operation.name = other;
  operation.retired = true;
  EXPECT_EQ(quorl::test::coded(retire_sync_operation(l.repo(), lock, operation)),
            invalid_text("retired working-copy operation does not match its journal name"));
  EXPECT_EQ(working_copy_names_in_tmp(l), std::vector<std::string>{other});
}

TEST(WorkingCopySyncRetireDrop, ASyncThatOnlyDropsAnEntryLeavesExactlyThatInTheTomb) {
  using test::dir;
  using test::file;
  // `kept` is the same on both sides and `gone` exists only before, so there is nothing to stage
  // and one entry to displace.
  SyncLab l(dir({{"gone", dir({{"g", file("g")}})}, {"kept", file("k")}}), dir({{"kept", file("k")}}));
  ASSERT_EQ(names_in(l.stage_path()), std::vector<std::string>{});
  resume_and_receipt(l);
  EXPECT_EQ(names_in(l.tomb_path()), std::vector<std::string>{"gone"});
  {
    const ledger::HistoryLock lock = l.exclusive_lock();
    EXPECT_EQ(quorl::test::coded(validate_retirable_residue(l.repo(), lock, l.load())), "ok");
    fs::remove_all(l.tomb("gone"));
    // Loading still succeeds with the tomb entry missing; it is the residue check that refuses.
    EXPECT_EQ(quorl::test::coded(validate_retirable_residue(l.repo(), lock, l.load())),
              invalid_text("published working-copy tomb does not match displaced target entries"));
  }
  // The tomb was damaged on purpose above, so the full retirement needs a newly published
  // operation.
  l.republish();
  resume_and_receipt(l);
  EXPECT_EQ(l.finish(), "ok");
  expect_finished(l);
}

// Path safety: after the operation was loaded, one of its directories is
// moved aside and a link put in its place. Resuming and retiring refuse
// before they move anything, nothing outside the repository changes, and
// once the directory is back both finish.
TEST_F(WorkingCopySyncRetire, DirectoriesReplacedByLinksAreRefusedAndNothingOutsideIsTouched) {
  const std::string outside = fs::path(l.repo().root).parent_path().string();
  const std::string sentinel = outside + "/sentinel";
  quorl::test::make_dir(sentinel);
  quorl::test::make_dir(sentinel + "/d");
  write_file(sentinel + "/d/f", "sentinel");
  // A second repository with a `tomb` at the same relative path gives the links a plausible place
  // to lead to, so a call that followed one could find directories of the expected names there.
  const std::string other = repository::test_support::make_repository(outside + "/other");
  fs::create_directories(other + "/.quorl/tmp/working-copy-sync-active/tomb");

  // Only `tmp` is expected to fail as an I/O error. On Linux, opening a link with O_NOFOLLOW and
  // O_DIRECTORY gives ENOTDIR even if it leads to a directory. The other three places are reported
  // as changed, with their own path.
  const std::string tmp_refusal =
      "IO_ERROR: " + error::Error::io("open repository temporary directory", l.tmp_path(),
                                      error::OsError::from_errno(ENOTDIR))
                         .message();
  struct Place {
    const char* what;
    std::function<std::string(const SyncLab&)> path;
    std::function<std::string(const SyncLab&)> refusal;
  };
  const std::vector<Place> places = {
      {"tmp", [](const SyncLab& l) { return l.tmp_path(); }, [&](const SyncLab&) { return tmp_refusal; }},
      {"the operation", [](const SyncLab& l) { return l.active_path(); },
       [](const SyncLab& l) { return changed(l.active_path()); }},
      {"stage", [](const SyncLab& l) { return l.stage_path(); },
       [](const SyncLab& l) { return changed(l.stage_path()); }},
      {"tomb", [](const SyncLab& l) { return l.tomb_path(); }, [](const SyncLab& l) { return changed(l.tomb_path()); }},
  };
  // Relative targets resolve from the directory that holds the link: `..` in place of `tomb` leads
  // to `tmp`, and in place of `tmp` it leads to `.quorl`'s parent. With two modes and four places,
  // the four targets make 32 runs.
  const std::vector<std::string> targets = {"/", "..", other, other + "/.quorl/tmp/working-copy-sync-active/tomb"};
  for (const bool retiring : {false, true}) {
    for (const Place& place : places) {
      for (const std::string& target : targets) {
        SCOPED_TRACE(std::string(retiring ? "retiring, " : "resuming, ") + place.what + " -> " + target);
        l.republish();
        if (retiring) resume_and_receipt(l);
        // The root is in its after state here when retiring and still in its before state when
        // resuming, so it is compared with this snapshot and not with a fixed state.
        const std::string root = test::root_state(l.repo().root);
        const std::string outside_before = tree_state(sentinel) + tree_state(other);
        const std::string path = place.path(l);
        // Lies beside `tmp` and not inside it, so it can also hold `tmp` itself while the link
        // stands in its place.
        const std::string aside = l.s.at("aside");
        std::string answer;
        {
          const ledger::HistoryLock lock = l.exclusive_lock();
          const LoadedJournal operation = l.load();
          ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
          ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
          answer = quorl::test::coded(retiring ? retire_sync_operation(l.repo(), lock, operation)
                                               : resume_sync_operation(l.repo(), lock, operation));
        }
        EXPECT_EQ(answer, place.refusal(l));
        EXPECT_EQ(test::root_state(l.repo().root), root);
        EXPECT_EQ(tree_state(sentinel) + tree_state(other), outside_before);
        // Removes the link itself, not what it leads to. It has to go first, because a directory
        // cannot be renamed over a link. Moving the original back keeps its identity, which a
        // newly made directory would not have.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
        // The retiring runs were resumed and receipted before the swap. The resuming runs were
        // refused, so they must do both now, in this order, before the operation can be retired.
        if (!retiring) {
          ASSERT_EQ(l.resume(), "ok");
          ASSERT_EQ(quorl::test::coded(publish_operation_receipt(l.repo(), l.control(), l.receipt())), "ok");
        }
        EXPECT_EQ(l.retire_operation(), "ok");
        expect_finished(l);
      }
    }
  }
}

}  // namespace sync_retire_test
}  // namespace
}  // namespace quorl::working_copy
