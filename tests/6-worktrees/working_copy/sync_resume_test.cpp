// Resuming a published sync: every state a changed name can be left in is
// carried to the switched root; the exchange is made once and then only
// re-checked; every state no sync leaves (an entry edited, added or removed
// in the root, `stage` or `tomb`, a record replaced) stops every resume with
// the place named, leaves the user's bytes where they are, and once the user
// puts the entry back the resume finishes.
#include "working_copy/sync_resume.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_resume_test {

namespace fault = unix_fs::fault;
namespace fs = std::filesystem;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::write_file;
using test::SyncLab;

std::string changed(const std::string& path) { return "SOURCE_CHANGED: " + quorl::test::source_changed(path); }
std::string invalid_text(std::string_view detail) {
  return "INVALID_WORKING_COPY: " + quorl::test::invalid_working_copy(detail);
}

// The entry at `path` with everything below it, or "absent".
std::string entry_state(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  std::string state = std::to_string(st.st_mode);
  if (S_ISREG(st.st_mode)) state += " " + read_file(path);
  if (S_ISLNK(st.st_mode)) state += " -> " + fs::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) state += "\n" + quorl::test::tree_state(path);
  return state;
}

class WorkingCopySyncResume : public ::testing::Test {
 protected:
  // The sync's displaced and staged names.
  std::vector<std::string> displaced() const { return {"a.txt", "dir", "esc", "mode", "z"}; }

  // The switched root, the exchanged records, an empty stage and the tomb
  // holding exactly the displaced entries.
  void expect_switched() const {
    EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
    EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
    EXPECT_EQ(read_file(l.next_record_path()), l.main.first_record().encode());
    EXPECT_EQ(test::identity_of(l.s.record_path()), l.journal.files.next_record);
    EXPECT_EQ(test::identity_of(l.next_record_path()), l.journal.files.record);
    EXPECT_EQ(names_in(l.stage_path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(l.tomb_path()), displaced());
    EXPECT_EQ(test::root_state(l.tomb_path()), l.tomb_state);
  }

  SyncLab l{test::sync_before_root(), test::sync_after_root()};
};

TEST_F(WorkingCopySyncResume, SwitchesTheRootAndExchangesTheRecordOnce) {
  ASSERT_NE(l.before_state, l.after_state);
  EXPECT_EQ(test::root_state(l.repo().root), l.before_state);
  EXPECT_EQ(names_in(l.stage_path()), (std::vector<std::string>{"a.txt", "dir", "esc", "mode", "new", "pkg"}));
  ASSERT_EQ(l.resume(), "ok");
  expect_switched();

  // Once exchanged, a resume only makes the exchange durable again.
  fault::reset_counts();
  ASSERT_EQ(l.resume(), "ok");
  EXPECT_EQ(fault::calls(fault::Op::Rename), 0u);
  EXPECT_EQ(fault::calls(fault::Op::Any), 2u);
  expect_switched();
}

TEST_F(WorkingCopySyncResume, EveryStateAChangedNameCanBeLeftInIsCarriedToItsEnd) {
  // Moves done by hand, as an interrupted resume leaves them.
  const auto bury = [](const SyncLab& l, const std::string& name) {
    ASSERT_EQ(std::rename(l.root(name).c_str(), l.tomb(name).c_str()), 0) << name;
  };
  const auto unstage = [](const SyncLab& l, const std::string& name) {
    ASSERT_EQ(std::rename(l.stage(name).c_str(), l.root(name).c_str()), 0) << name;
  };
  struct Case {
    const char* what;
    std::function<void(const SyncLab&)> reach;
  };
  const std::vector<Case> cases = {
      {"nothing moved yet", [](const SyncLab&) {}},
      {"old entry in the tomb, new one staged", [&](const SyncLab& l) { bury(l, "dir"); }},
      {"old entry in the tomb, new one at the root",
       [&](const SyncLab& l) {
         bury(l, "dir");
         unstage(l, "dir");
       }},
      {"an added entry at the root", [&](const SyncLab& l) { unstage(l, "pkg"); }},
      {"a removed entry in the tomb", [&](const SyncLab& l) { bury(l, "z"); }},
      {"a file replacing a link, both moved",
       [&](const SyncLab& l) {
         bury(l, "esc");
         unstage(l, "esc");
       }},
      {"every name moved, the exchange still to make",
       [&](const SyncLab& l) {
         for (const char* name : {"a.txt", "dir", "esc", "mode", "z"}) bury(l, name);
         for (const char* name : {"a.txt", "dir", "esc", "mode", "new", "pkg"}) unstage(l, name);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.republish();
    c.reach(l);
    ASSERT_EQ(l.resume(), "ok");
    expect_switched();
  }
}

// A state no sync leaves stops every resume, naming the entry and whether
// it sits in the root, `stage` or `tomb`; the resume touches none of the
// user's bytes, and once the user puts the entry back it finishes.
TEST_F(WorkingCopySyncResume, AStuckSyncNamesTheEntryToPutBack) {
  struct Case {
    const char* what;
    std::function<void(const SyncLab&)> edit;
    // The entry the refusal names, and where the user's bytes stay.
    std::function<std::string(const SyncLab&)> place;
    std::function<void(const SyncLab&)> undo;
  };
  const auto remove = [](const std::string& path) { ASSERT_TRUE(fs::remove_all(path) > 0) << path; };
  const auto bury = [](const SyncLab& l, const std::string& name) {
    ASSERT_EQ(std::rename(l.root(name).c_str(), l.tomb(name).c_str()), 0) << name;
  };
  const std::vector<Case> cases = {
      {"a root file the sync replaces, edited", [](const SyncLab& l) { write_file(l.root("a.txt"), "edited"); },
       [](const SyncLab& l) { return l.root("a.txt"); }, [](const SyncLab& l) { write_file(l.root("a.txt"), "alpha"); }},
      {"a root file the sync keeps, edited", [](const SyncLab& l) { write_file(l.root("bin"), "edited"); },
       [](const SyncLab& l) { return l.root("bin"); }, [](const SyncLab& l) { write_file(l.root("bin"), "#!run"); }},
      {"a root file the sync replaces, removed", [&](const SyncLab& l) { remove(l.root("a.txt")); },
       [](const SyncLab& l) { return l.root("a.txt"); },
       [](const SyncLab& l) { write_file(l.root("a.txt"), "alpha", 0644); }},
      {"a file written into a root directory the sync replaces",
       [](const SyncLab& l) { write_file(l.root("dir/mine"), "mine"); },
       [](const SyncLab& l) { return l.root("dir"); }, [&](const SyncLab& l) { remove(l.root("dir/mine")); }},
      {"a file written into a root directory the sync removes",
       [](const SyncLab& l) { write_file(l.root("z/mine"), "mine"); }, [](const SyncLab& l) { return l.root("z"); },
       [&](const SyncLab& l) { remove(l.root("z/mine")); }},
      {"a file written into a root directory the sync keeps",
       [](const SyncLab& l) { write_file(l.root("keep/mine"), "mine"); },
       [](const SyncLab& l) { return l.root("keep"); }, [&](const SyncLab& l) { remove(l.root("keep/mine")); }},
      {"a root file under a name the sync adds", [](const SyncLab& l) { write_file(l.root("new"), "mine"); },
       [](const SyncLab& l) { return l.root("new"); }, [&](const SyncLab& l) { remove(l.root("new")); }},
      {"a root file under a name neither Checkpoint holds",
       [](const SyncLab& l) { write_file(l.root("stray"), "mine"); }, [](const SyncLab& l) { return l.root("stray"); },
       [&](const SyncLab& l) { remove(l.root("stray")); }},
      {"a staged directory edited", [](const SyncLab& l) { write_file(l.stage("pkg/m"), "edited"); },
       [](const SyncLab& l) { return l.stage("pkg"); }, [](const SyncLab& l) { write_file(l.stage("pkg/m"), "m"); }},
      {"a staged file removed", [&](const SyncLab& l) { remove(l.stage("new")); },
       [](const SyncLab& l) { return l.stage("new"); }, [](const SyncLab& l) { write_file(l.stage("new"), "n", 0644); }},
      {"a staged entry under a name the sync removes", [](const SyncLab& l) { write_file(l.stage("z"), "mine"); },
       [](const SyncLab& l) { return l.stage("z"); }, [&](const SyncLab& l) { remove(l.stage("z")); }},
      {"a file written into a directory already in the tomb",
       [&](const SyncLab& l) {
         bury(l, "dir");
         write_file(l.tomb("dir/mine"), "mine");
       },
       [](const SyncLab& l) { return l.tomb("dir"); }, [&](const SyncLab& l) { remove(l.tomb("dir/mine")); }},
      {"other bytes in the tomb under a displaced name", [](const SyncLab& l) { write_file(l.tomb("a.txt"), "mine"); },
       [](const SyncLab& l) { return l.tomb("a.txt"); }, [&](const SyncLab& l) { remove(l.tomb("a.txt")); }},
      {"a tomb entry under a name the sync only adds", [](const SyncLab& l) { write_file(l.tomb("new"), "mine"); },
       [](const SyncLab& l) { return l.tomb("new"); }, [&](const SyncLab& l) { remove(l.tomb("new")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.republish();
    c.edit(l);
    const std::string place = c.place(l);
    const std::string mine = entry_state(place);
    EXPECT_EQ(l.resume(), changed(place));
    // Stuck: every resume refuses the same way and leaves the entry as the
    // user left it.
    EXPECT_EQ(l.resume(), changed(place));
    EXPECT_EQ(entry_state(place), mine);
    c.undo(l);
    ASSERT_EQ(l.resume(), "ok");
    expect_switched();
  }
}

TEST_F(WorkingCopySyncResume, RecordFilesCountByIdentityNotContent) {
  const std::string record = l.s.record_path();
  const std::string retained = l.s.at("tmp/working-copy-sync-active/next-record");
  const auto copy_over = [](const std::string& path) {
    const std::string bytes = read_file(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    write_file(path, bytes, 0600);
  };
  struct Case {
    const char* what;
    bool exchanged;
    std::function<void(const SyncLab&)> change;
    std::string refusal;
    // Made once the operation is loaded: loading itself proves the files of
    // the operation directory.
    bool after_loading = false;
  };
  const std::vector<Case> cases = {
      {"record replaced by a byte-identical copy", false, [&](const SyncLab&) { copy_over(record); },
       invalid_text("working-copy record is neither journal before nor after state")},
      {"record naming a third state", false,
       [&](const SyncLab& l) {
         write_file(record, WorkingCopyRecord{l.main.second_result, std::nullopt}.encode());
       },
       invalid_text("working-copy record is neither journal before nor after state")},
      {"record removed", false, [&](const SyncLab&) { ASSERT_EQ(::unlink(record.c_str()), 0); },
       "WORKING_COPY_NOT_ATTACHED: the repository-root working copy is not attached to canonical main"},
      {"next-record replaced by a byte-identical copy", false, [&](const SyncLab&) { copy_over(retained); },
       changed(retained), true},
      {"record replaced by a byte-identical copy after the exchange", true, [&](const SyncLab&) { copy_over(record); },
       changed(record)},
      {"next-record replaced by a byte-identical copy after the exchange", true,
       [&](const SyncLab&) { copy_over(retained); }, changed(retained), true},
      {"the root edited after the exchange", true, [](const SyncLab& l) { write_file(l.root("new"), "edited"); },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    l.republish();
    if (c.exchanged) {
      ASSERT_EQ(l.resume(), "ok");
    }
    const std::string root = test::root_state(l.repo().root);
    if (!c.after_loading) c.change(l);
    {
      const ledger::HistoryLock lock = l.exclusive_lock();
      const LoadedJournal operation = l.load();
      if (c.after_loading) c.change(l);
      EXPECT_EQ(quorl::test::coded(resume_sync_operation(l.repo(), lock, operation)), c.refusal);
    }
    if (c.refusal != "ok") {
      EXPECT_EQ(test::root_state(l.repo().root), root);
    }
  }
}

// The record exchange moves a file into each of two directories, each kept
// by the sync of its own: a power cut between the two syncs can keep the
// installed record and lose the displaced one. Such an operation loads,
// reports a cleanup still to do, and is finished to the end; a missing
// `next-record` while the record is not the prepared file is refused.
TEST_F(WorkingCopySyncResume, ADisplacedRecordLostAfterTheExchangeIsFinished) {
  ASSERT_EQ(::unlink(l.next_record_path().c_str()), 0);
  EXPECT_EQ(l.resume(), invalid_text("active sync operation has unexpected entries"));

  l.republish();
  ASSERT_EQ(l.resume(), "ok");
  ASSERT_EQ(::unlink(l.next_record_path().c_str()), 0);
  auto status = working_copy_status(l.repo());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->recovery_state, WorkingCopyRecoveryState::PublishedCleanup);
  EXPECT_EQ(l.resume(), "ok");
  EXPECT_EQ(l.road(), "ok");
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(test::identity_of(l.s.record_path()), l.journal.files.next_record);
  EXPECT_EQ(l.working_copy_names(), std::vector<std::string>{});
}

// A process holding a directory open (its working directory inside an entry
// the sync moves) writes a file into it before each look of a resume at
// that entry, and before each move, in turn. Wherever the directory then is, the file is in it; a resume that
// refuses names that entry in the root, `stage` or `tomb`; and once the file
// is taken out the resume finishes.
TEST_F(WorkingCopySyncResume, AFileWrittenThroughAnOpenDirectorySurvivesWhereTheRefusalSays) {
  fault::StopObservingReads stop;
  struct Case {
    const char* what;
    const char* name;
    std::function<std::string(const SyncLab&)> path;
  };
  const std::vector<Case> cases = {
      {"an old directory moving into the tomb", "dir", [](const SyncLab& l) { return l.root("dir"); }},
      {"a new directory moving out of the stage", "pkg", [](const SyncLab& l) { return l.stage("pkg"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The points that matter: each read step that looks at an entry of the
    // moved name, and the look at `.quorl` that opens each check of the
    // operation right before a move, in an undisturbed resume.
    const auto counted = [&](std::string_view name) { return name == c.name || name == ".quorl"; };
    l.republish();
    std::atomic<int> steps = 0;
    fault::observe_reads([&](fault::ReadStep, std::string_view name) { steps += counted(name) ? 1 : 0; });
    ASSERT_EQ(l.resume(), "ok");
    fault::observe_reads({});
    ASSERT_GT(steps.load(), 12);
    std::map<std::string, int> answers;
    for (int k = 1; k <= steps.load(); ++k) {
      SCOPED_TRACE("written before read step " + std::to_string(k));
      l.republish();
      const int held = ::open(c.path(l).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      struct stat held_status {};
      ASSERT_EQ(::fstat(held, &held_status), 0);
      std::atomic<int> seen = 0;
      fault::observe_reads([&](fault::ReadStep, std::string_view name) {
        if (!counted(name) || ++seen != k) return;
        const int fd = ::openat(held, "intruder", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "mine", 4), 4);
        ::close(fd);
      });
      const std::string answer = l.resume();
      fault::observe_reads({});
      ::close(held);
      // Where the held directory is now, found by identity.
      std::string place;
      for (const std::string& candidate : {l.root(c.name), l.stage(c.name), l.tomb(c.name)}) {
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0 && st.st_ino == held_status.st_ino && st.st_dev == held_status.st_dev)
          place = candidate;
      }
      ASSERT_FALSE(place.empty());
      EXPECT_EQ(read_file(place + "/intruder"), "mine");
      if (answer != "ok") {
        EXPECT_TRUE(answer == changed(place) || answer.starts_with(changed(place + "/"))) << answer;
      }
      answers[answer == "ok" ? "ok" : place]++;
      ASSERT_EQ(::unlink((place + "/intruder").c_str()), 0);
      ASSERT_EQ(l.resume(), "ok");
      expect_switched();
    }
    // The file met the directory in the root, in the stage or tomb, and
    // after the checks that look at it.
    EXPECT_GE(answers.size(), 3u);
  }
}

// Real mounts, in a mount namespace of the test's own: a mount the sync
// began beside stays out of its way; one that appears since the sync began,
// before or between moves, stops the resume before the next move; a target
// entry mounted over is refused before anything moves.
TEST(WorkingCopySyncResumeMounts, ForeignMountsAreCheckedAgainBeforeEveryMove) {
  fault::StopObservingReads stop;
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    // Made inside the namespace: a directory opened outside it does not see
    // the mounts made here.
    SyncLab l(test::sync_before_root(), test::sync_after_root());
    std::string out;
    const auto row = [&](const std::string& what, const std::string& answer) { out += what + ": " + answer + "\n"; };
    const auto unmount = [&](const std::string& path) {
      if (::umount(path.c_str()) != 0) ::_exit(1);
    };
    // Publishes again with the mounts the root has now.
    const auto publish_beside_mounts = [&] {
      fs::remove_all(l.active_path());
      l.journal = test::publish_sync(l.s, l.main);
    };

    l.republish();
    quorl::test::make_dir(l.root("mnt"));
    quorl::test::mount_tmpfs(l.root("mnt"));
    write_file(l.root("mnt/theirs"), "theirs");
    publish_beside_mounts();
    row("mounted when the sync began", l.resume());
    row("its file", read_file(l.root("mnt/theirs")));
    unmount(l.root("mnt"));
    fs::remove(l.root("mnt"));

    l.republish();
    quorl::test::mount_tmpfs(l.root("keep"));
    row("mounted after the sync began", l.resume() == changed(l.repo().root) ? "root named" : "other");
    row("moved", names_in(l.tomb_path()).empty() ? "nothing" : "something");
    unmount(l.root("keep"));
    row("unmounted", l.resume());

    l.republish();
    bool mounted = false;
    fault::observe_reads([&](fault::ReadStep, std::string_view name) {
      if (mounted || name != "new") return;
      mounted = true;
      quorl::test::mount_tmpfs(l.root("keep"));
    });
    const std::string between = l.resume();
    fault::observe_reads({});
    row("mounted between two moves", between == changed(l.repo().root) ? "root named" : between);
    row("tomb", names_in(l.tomb_path()).size() == 4 ? "the four moved before" : "other");
    row("new staged", std::filesystem::exists(l.stage("new")) ? "yes" : "no");
    unmount(l.root("keep"));
    row("unmounted", l.resume());

    l.republish();
    quorl::test::make_dir(l.root("pkg"));
    quorl::test::mount_tmpfs(l.root("pkg"));
    publish_beside_mounts();
    const std::string root = test::root_state(l.repo().root);
    struct stat st {};
    ::lstat(l.root("pkg").c_str(), &st);
    const std::string conflict =
        "WORKING_COPY_FOREIGN_MOUNT_CONFLICT: " +
        error::Error::working_copy_foreign_mount_conflict("pkg", st.st_dev, l.main.second_result).message();
    row("a target entry mounted over", l.resume() == conflict ? "refused" : "other");
    row("root", test::root_state(l.repo().root) == root ? "unchanged" : "changed");
    row("tomb", names_in(l.tomb_path()).empty() ? "empty" : "other");
    unmount(l.root("pkg"));
    return out;
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  EXPECT_EQ(*text,
            "mounted when the sync began: ok\n"
            "its file: theirs\n"
            "mounted after the sync began: root named\n"
            "moved: nothing\n"
            "unmounted: ok\n"
            "mounted between two moves: root named\n"
            "tomb: the four moved before\n"
            "new staged: yes\n"
            "unmounted: ok\n"
            "a target entry mounted over: refused\n"
            "root: unchanged\n"
            "tomb: empty\n");
}

TEST_F(WorkingCopySyncResume, TheJournalsTargetStandsWhenMainMovesOn) {
  l.main.accept_third(l.s, test::store(l.s.lab.lab, test::sync_before_root()));
  ASSERT_EQ(l.resume(), "ok");
  expect_switched();
}

TEST(WorkingCopySyncResumeGit, ACheckpointHoldingGitIsRefusedBeforeAnythingMoves) {
  using test::dir;
  using test::file;
  const test::Node plain = dir({{"a", file("1")}});
  const test::Node with_git = dir({{".git", dir({{"HEAD", file("ref")}})}, {"a", file("3")}});
  struct Case {
    const char* what;
    test::Node before;
    test::Node after;
    bool before_named;
  };
  const std::vector<Case> cases = {
      {"the before Checkpoint", with_git, plain, true},
      {"the after Checkpoint", plain, with_git, false},
      {"both, the before one named", with_git, dir({{".git", file("x")}, {"a", file("4")}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l(c.before, c.after);
    const id::ObjectId& named = c.before_named ? l.main.first_result : l.main.second_result;
    const std::string stage = quorl::test::tree_state(l.stage_path());
    EXPECT_EQ(l.resume(),
              "UNSUPPORTED_SOURCE_CHECKPOINT: " + error::Error::unsupported_source_checkpoint(named, ".git").message());
    EXPECT_EQ(test::root_state(l.repo().root), l.before_state);
    EXPECT_EQ(quorl::test::tree_state(l.stage_path()), stage);
    EXPECT_EQ(names_in(l.tomb_path()), std::vector<std::string>{});
  }
}

}  // namespace sync_resume_test
}  // namespace
}  // namespace quorl::working_copy
