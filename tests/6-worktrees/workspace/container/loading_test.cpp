// Loading a retained Workspace by ID: the container holds exactly a valid
// record and a root, nothing is followed through a link, an entry replaced
// while it is read is caught, and the record agrees with its Run in
// history. Then the checks that keep relying on a loaded Workspace: its
// identity, its Checkpoints' `.git`, and the listing of live Workspaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "object/object.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/container/container_lab.hpp"
#include "workspace/container/loading.hpp"

namespace quorl::workspace {
namespace {
namespace loading_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::write_file;
using test::ContainerLab;
using test::workspace_of;

// Two fixed, distinct IDs. Tests that need a mismatch put a record for `kB` where `kA` is
// expected.
const WorkspaceId kA = workspace_of(0xa1);
const WorkspaceId kB = workspace_of(0xb2);

std::string invalid(std::string_view reason) { return "INVALID_WORKSPACE: invalid Workspace state: " + std::string(reason); }
std::string changed(std::string_view path) {
  return "SOURCE_CHANGED: source changed while it was being captured: " + std::string(path);
}

// The loaded fields that callers read, as one line.
std::string fields(const LoadedWorkspace& w) {
  // Handles cannot be compared as text, so this line leaves them out; the load test checks `root`
  // and `record_file` through stat.
  return w.path + " " + w.workspace_id.to_string() + " " + w.run_id.to_string() + " " +
         w.base_checkpoint_id.to_string() + " " + w.last_checkpoint_id.to_string();
}

TEST(WorkspaceLoading, ContainerLoadsWithItsRecordAndOpenHandles) {
  ContainerLab s;
  // The new Checkpoint has the Run's base as its parent, because a recorded last Checkpoint must
  // descend from the base.
  const id::ObjectId next = s.lab.checkpoint("next", {s.road.base});
  s.write_container(s.record(kA, next));
  s.write_container(s.record(kB));  // last equal to base
  for (const WorkspaceId& id : {kA, kB}) {
    auto loaded = s.load(id);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(fields(*loaded), s.root_path(id) + " " + id.to_string() + " " + s.road.run.to_string() + " " +
                                   s.road.base.to_string() + " " + (id == kA ? next : s.road.base).to_string());
    struct stat root;
    ASSERT_EQ(::stat(s.root_path(id).c_str(), &root), 0);
    // Equal inode numbers show that the handle is open on the very directory at the root path, not
    // merely that some directory was opened.
    EXPECT_EQ(loaded->root.stat().value().st_ino, root.st_ino);
    EXPECT_EQ(loaded->record_file.stat().value().st_size, 154);
  }
  // From a snapshot the caller loaded, the same Workspace.
  const std::string expected = fields(s.load(kA).value());
  // The lock is taken before the snapshot is read and is passed to the load. Being declared first,
  // it is also released last, after the snapshot and the loaded Workspace are gone.
  const ledger::HistoryLock held = s.lock();
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(s.repo()).value();
  auto loaded = load_workspace_with_history(s.repo(), held, s.workspaces(), kA, history);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(fields(*loaded), expected);
}

// "Does not exist" is kept for a name with no entry at all. A link, a regular file and a dangling
// link are entries of the wrong kind and give INVALID_WORKSPACE, so a caller cannot mistake them
// for a free name.
TEST(WorkspaceLoading, AbsentContainerIsNotFoundAndALinkToOneIsNotFollowed) {
  ContainerLab s;
  EXPECT_EQ(coded(s.load(kA)), "WORKSPACE_NOT_FOUND: Workspace " + kA.to_string() + " does not exist");
  // Writes a fully valid container under another name. A load that followed the link made next
  // would succeed, so the refusal is due to the link alone.
  s.write_container(s.record(kA), "elsewhere");
  ASSERT_EQ(::symlink("elsewhere", s.container_path(kA).c_str()), 0);
  const std::string prefix = invalid("cannot open " + s.container_path(kA) + " as a no-follow directory: ");
  EXPECT_TRUE(coded(s.load(kA)).starts_with(prefix)) << coded(s.load(kA));
  fs::remove(s.container_path(kA));
  // The file gets mode 0700, the mode required of a container, so only its type is wrong.
  write_file(s.container_path(kA), "not a directory", 0700);
  EXPECT_TRUE(coded(s.load(kA)).starts_with(prefix)) << coded(s.load(kA));
  // A dangling link is a link, not an absent Workspace.
  fs::remove(s.container_path(kA));
  ASSERT_EQ(::symlink("nowhere", s.container_path(kA).c_str()), 0);
  EXPECT_TRUE(coded(s.load(kA)).starts_with(prefix)) << coded(s.load(kA));
}

// The set of names is judged, not their number: renaming `record` to `Record` still leaves two
// entries and is refused with the same text.
TEST(WorkspaceLoading, ContainerMustHoldExactlyRecordAndRoot) {
  const std::string exactly = invalid("Workspace container must contain exactly `record` and `root`");
  struct Row {
    std::string name;
    std::function<void(const ContainerLab&, const std::string&)> damage;
    // An empty answer stands for the mode message, which contains the container path and so can
    // only be put together once the row's lab exists.
    std::string answer;
  } rows[] = {
      {"a third file", [](const ContainerLab&, const std::string& c) { write_file(c + "/notes", "x"); }, exactly},
      {"a third directory", [](const ContainerLab&, const std::string& c) { make_dir(c + "/root2", 0700); }, exactly},
      {"a staging file", [](const ContainerLab&, const std::string& c) { write_file(c + "/.record.tmp", "x"); },
       exactly},
      {"no record", [](const ContainerLab&, const std::string& c) { fs::remove(c + "/record"); }, exactly},
      {"no root", [](const ContainerLab&, const std::string& c) { fs::remove(c + "/root"); }, exactly},
      {"record named otherwise",
       [](const ContainerLab&, const std::string& c) { fs::rename(c + "/record", c + "/Record"); }, exactly},
      {"mode 0750", [](const ContainerLab&, const std::string& c) { ::chmod(c.c_str(), 0750); }, ""},
  };
  for (const Row& r : rows) {
    ContainerLab s;
    s.write_container(s.record(kA));
    r.damage(s, s.container_path(kA));
    const std::string expected = r.answer.empty() ? invalid(s.container_path(kA) + " must be a mode 0700 directory")
                                                  : r.answer;
    auto loaded = s.load(kA);
    EXPECT_EQ(coded(loaded), expected) << r.name;
    if (!loaded) {
      // The variant is checked next to the text, so that code which branches on the kind of error
      // is covered too.
      EXPECT_EQ(loaded.error().variant(), error::Variant::InvalidWorkspace);
    }
  }
}

// The checks come in layers: opening without following links, then mode and length, then the
// checksum. Each row passes the layers before the one it tests, so its answer names the intended
// check.
TEST(WorkspaceLoading, RecordFileMustBeAPrivateFileOfExactlyItsLength) {
  const std::string shape = invalid("Workspace record must be a mode 0600 file of exactly 154 bytes");
  const std::string no_follow = invalid("cannot open Workspace record as a no-follow regular file: ");
  struct Row {
    std::string name;
    // Receives the lab, the path of the record and its valid bytes, from which a row derives its
    // damaged version.
    std::function<void(const ContainerLab&, const std::string&, const std::string&)> damage;
    std::string answer;
    // Set for the link row, whose message ends in a cause that is not fixed here.
    bool prefix_only = false;
  } rows[] = {
      {"153 bytes",
       [](const ContainerLab&, const std::string& record, const std::string& good) {
         write_file(record, good.substr(0, 153), 0600);
       },
       shape},
      {"155 bytes",
       [](const ContainerLab&, const std::string& record, const std::string& good) {
         write_file(record, good + "x", 0600);
       },
       shape},
      {"mode 0644", [](const ContainerLab&, const std::string& record, const std::string&) { ::chmod(record.c_str(), 0644); },
       shape},
      {"mode 0400", [](const ContainerLab&, const std::string& record, const std::string&) { ::chmod(record.c_str(), 0400); },
       shape},
      {"a link to a good record",
       [](const ContainerLab& s, const std::string& record, const std::string& good) {
         // The target has valid bytes and mode 0600, so reading through the link would give a
         // usable record.
         write_file(s.control_path() + "/good-record", good, 0600);
         fs::remove(record);
         ASSERT_EQ(::symlink((s.control_path() + "/good-record").c_str(), record.c_str()), 0);
       },
       no_follow, true},
      {"a directory",
       [](const ContainerLab&, const std::string& record, const std::string&) {
         fs::remove(record);
         make_dir(record, 0700);
       },
       no_follow + "opened entry is not a regular file"},
      {"bad checksum",
       [](const ContainerLab&, const std::string& record, const std::string& good) {
         std::string bytes = good;
         // Flips one bit and keeps the length at 154 bytes and the mode at 0600. The file passes
         // the shape check and is refused by the checksum.
         bytes[100] ^= 1;
         write_file(record, bytes, 0600);
       },
       invalid("invalid Workspace record: checksum does not match record bytes")},
  };
  for (const Row& r : rows) {
    ContainerLab s;
    const WorkspaceRecord record = s.record(kA);
    s.write_container(record);
    r.damage(s, s.record_path(kA), record.encode());
    const std::string answer = coded(s.load(kA));
    if (r.prefix_only) {
      EXPECT_TRUE(answer.starts_with(r.answer)) << r.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, r.answer) << r.name;
    }
  }
}

TEST(WorkspaceLoading, RecordOfAnotherWorkspaceIsRefused) {
  ContainerLab s;
  // The second argument names the directory, so a valid record for `kB` ends up in the container
  // of `kA`. The record is sound in itself; only the comparison with the directory name can refuse
  // it.
  s.write_container(s.record(kB), kA.to_string());
  EXPECT_EQ(coded(s.load(kA)),
            invalid("Workspace record identifies " + kB.to_string() + ", not directory " + kA.to_string()));
}

// `record` and `root` are both present in either case, so the container passes the check of its
// names and the failure comes from opening the root.
TEST(WorkspaceLoading, RootIsOpenedWithoutFollowingALink) {
  for (bool link : {true, false}) {
    ContainerLab s;
    s.write_container(s.record(kA));
    // `fs::remove` deletes a directory only when it is empty, so this relies on the lab writing an
    // empty root.
    fs::remove(s.root_path(kA));
    if (link) {
      // A real directory with mode 0755, so that following the link would have opened it without
      // complaint.
      make_dir(s.control_path() + "/outside", 0755);
      ASSERT_EQ(::symlink((s.control_path() + "/outside").c_str(), s.root_path(kA).c_str()), 0);
    } else {
      write_file(s.root_path(kA), "");
    }
    const std::string answer = coded(s.load(kA));
    EXPECT_TRUE(answer.starts_with(invalid("cannot open Workspace root as a no-follow directory: "))) << answer;
  }
}

// A record may be valid on its own and still contradict history. The rows cover a wrong base, a
// last Checkpoint outside the base's descendants, a valid descendant and a Run that history does
// not know.
TEST(WorkspaceLoading, RecordMustAgreeWithItsRunInHistory) {
  ContainerLab s;
  // Has no parent, while `below` descends from the Run's base. The first can therefore serve as a
  // wrong base and as a wrong last Checkpoint, the second as a valid last one.
  const id::ObjectId unrelated = s.lab.checkpoint("unrelated");
  const id::ObjectId below = s.lab.checkpoint("below", {s.road.base});
  const auto unknown_run = quorl::test::typed<history::RunId>(0x77);
  struct Row {
    std::string name;
    WorkspaceRecord record;
    std::string answer;
  } rows[] = {
      {"base differs",
       {.run = s.road.run, .base_checkpoint = unrelated, .last_checkpoint = unrelated, .workspace_id = kA},
       invalid("recorded base Checkpoint " + unrelated.to_string() + " differs from Run " + s.road.run.to_string() +
               " base " + s.road.base.to_string())},
      {"last does not descend",
       s.record(kA, unrelated),
       invalid("recorded last Checkpoint " + unrelated.to_string() + " does not descend from base " +
               s.road.base.to_string())},
      {"last descends", s.record(kA, below), "ok"},
      {"unknown Run",
       {.run = unknown_run, .base_checkpoint = s.road.base, .last_checkpoint = s.road.base, .workspace_id = kA},
       "RUN_NOT_FOUND: Run " + unknown_run.to_string() + " does not exist"},
  };
  for (const Row& r : rows) {
    // The rows share one lab because their records name its Run and Checkpoints. The container of
    // the previous row has to go first; on the first pass nothing is there and `remove_all` simply
    // removes nothing.
    fs::remove_all(s.container_path(kA));
    s.write_container(r.record);
    EXPECT_EQ(coded(s.load(kA)), r.answer) << r.name;
    const ledger::HistoryLock held = s.lock();
    const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(s.repo()).value();
    // Both ways of loading must agree, whether the history is read by the load or handed in by the
    // caller.
    EXPECT_EQ(coded(load_workspace_with_history(s.repo(), held, s.workspaces(), kA, history)), r.answer) << r.name;
  }
}

// A record changed while it is read: rewritten in place before the read, or
// replaced by another file after it; never decoded.
TEST(WorkspaceLoading, RecordChangedWhileReadIsSourceChanged) {
  // The value selects the moment of the change: `Read` rewrites the same file before its bytes are
  // taken, `FileStat` replaces the name after them.
  for (fault::ReadStep step : {fault::ReadStep::Read, fault::ReadStep::FileStat}) {
    ContainerLab s;
    const WorkspaceRecord record = s.record(kA);
    s.write_container(record);
    const std::string path = s.record_path(kA);
    fault::StopObservingReads stop;
    int stats = 0;
    fault::observe_reads([&](fault::ReadStep seen, std::string_view) {
      // Counts the stats because the replacement belongs to the second one, the check made after
      // the read. Acting on the first would swap the file before reading had begun.
      if (seen == fault::ReadStep::FileStat) ++stats;
      if (step == fault::ReadStep::Read && seen == fault::ReadStep::Read) {
        // Same bytes, rewritten: only the times move.
        write_file(path, record.encode());
      }
      if (step == fault::ReadStep::FileStat && seen == fault::ReadStep::FileStat && stats == 2) {
        // The replacement is complete before it is renamed into place, and it has the same bytes
        // and mode. Nothing in the content can reveal the change, so the reader must compare what
        // stat reports.
        write_file(path + ".new", record.encode(), 0600);
        fs::rename(path + ".new", path);
      }
    });
    EXPECT_EQ(coded(s.load(kA)), changed(path)) << static_cast<int>(step);
  }
}

// EMFILE describes the process and not the files on disk. Reporting it as INVALID_WORKSPACE would
// declare a healthy Workspace damaged, so each of the three steps must answer with IO_ERROR and
// its own action.
TEST(WorkspaceLoading, ExhaustedDescriptorsAreAnIoFailureNotADamagedWorkspace) {
  ContainerLab s;
  s.write_container(s.record(kA));
  struct Row {
    fault::ReadStep step;
    // For `OpenDir` the value is 2 because the container is opened first and the root second; 1
    // would hit the container.
    std::uint64_t nth;
    std::string answer;
  } rows[] = {
      {fault::ReadStep::List, 1, "enumerate Workspace container " + s.container_path(kA)},
      {fault::ReadStep::OpenRegular, 1, "open Workspace record " + s.record_path(kA)},
      {fault::ReadStep::OpenDir, 2, "open Workspace root " + s.root_path(kA)},
  };
  for (const Row& r : rows) {
    const ledger::HistoryLock held = s.lock();
    // The lock and the `workspaces` handle are obtained before the fault is armed. Opened later,
    // they could meet the fault themselves or shift the count of directory opens.
    const unix_fs::DirFd workspaces = s.workspaces();
    fault::DisarmOnExit disarm;
    fault::arm_reads({.steps = fault::read_steps({r.step}), .nth = r.nth, .error = EMFILE});
    auto loaded = load_workspace(s.repo(), held, workspaces, kA);
    fault::disarm_reads();
    EXPECT_EQ(coded(loaded), "IO_ERROR: I/O failure while attempting to " + r.answer + ": Too many open files (os error 24)");
  }
}

// A path that now leads to a different entry gives SOURCE_CHANGED with the root path, whichever of
// the three entries was replaced. A path that leads nowhere gives IO_ERROR with the path that was
// looked up.
TEST(WorkspaceLoading, ReverificationCatchesEveryEntryReplacedSinceTheLoad) {
  struct Row {
    std::string name;
    std::function<void(const ContainerLab&)> replace;
    std::string answer;  // with {root} for the root path
  } rows[] = {
      {"nothing", [](const ContainerLab&) {}, "ok"},
      {"container moved away and copied back",
       [](const ContainerLab& s) {
         // The new container has the same name and an equal record, so comparing contents would
         // find no difference.
         fs::rename(s.container_path(kA), s.workspaces_path() + "/moved");
         s.write_container(s.record(kA));
       },
       "changed"},
      {"root replaced",
       [](const ContainerLab& s) {
         fs::rename(s.root_path(kA), s.control_path() + "/old-root");
         make_dir(s.root_path(kA), 0755);
       },
       "changed"},
      {"record replaced by an equal file",
       [](const ContainerLab& s) {
         // Same bytes and mode in another file, renamed over the record: the check must go by
         // identity.
         write_file(s.control_path() + "/copy", s.record_bytes(kA), 0600);
         fs::rename(s.control_path() + "/copy", s.record_path(kA));
       },
       "changed"},
      {"container removed",
       [](const ContainerLab& s) { fs::rename(s.container_path(kA), s.workspaces_path() + "/moved"); },
       "IO_ERROR: I/O failure while attempting to reverify Workspace directory identity {container}: No such file or "
       "directory (os error 2)"},
      {"record removed", [](const ContainerLab& s) { fs::remove(s.record_path(kA)); },
       "IO_ERROR: I/O failure while attempting to reverify Workspace record identity {container}/record: No such file "
       "or directory (os error 2)"},
  };
  for (const Row& r : rows) {
    ContainerLab s;
    s.write_container(s.record(kA));
    // The loaded value keeps the root and the record open during the replacement. Their inode
    // numbers cannot be reused while it lives, so a new entry cannot pass for the old one by
    // chance.
    const LoadedWorkspace loaded = s.load(kA).value();
    r.replace(s);
    // "changed" and "{container}" are filled in here because the paths depend on the lab made for
    // this row.
    std::string expected = r.answer == "changed" ? changed(s.root_path(kA)) : r.answer;
    // 11 is the length of "{container}", so exactly the placeholder is replaced and a following
    // "/record" stays in place.
    if (auto at = expected.find("{container}"); at != std::string::npos)
      expected.replace(at, 11, s.container_path(kA));
    EXPECT_EQ(coded(verify_loaded_identity(s.control_path(), s.workspaces(), loaded)), expected) << r.name;
  }
}

TEST(WorkspaceLoading, CheckpointsHoldingGitCannotBackALiveWorkspace) {
  ContainerLab s;
  auto& objects = s.lab.lab;
  // Descends from the base, so the record made from it loads normally. The refusal then comes from
  // the separate check on the loaded Workspace and not from the load.
  const id::ObjectId git_below = objects.checkpoint_of(objects.tree({{".git", objects.blob("x")}}), {s.road.base});
  const id::ObjectId git_alone = objects.checkpoint_of(objects.tree({{".git", objects.blob("y")}}));
  const id::ObjectId inner = objects.tree({{".git", objects.blob("z")}});
  // Puts the `.git` entry one level down, under `src`, for the case that must be accepted.
  const id::ObjectId nested = objects.checkpoint_of(
      objects.put(object::Tree::make({object::TreeEntry::make("src", object::EntryKind::Directory, false, inner).value()})
                      .value()),
      {s.road.base});
  s.write_container(s.record(kA, git_below));
  LoadedWorkspace loaded = s.load(kA).value();
  // The message prints the reserved name as a list of decimal byte values; 46, 103, 105 and 116
  // are the ASCII codes of ".git".
  const std::string refused = "UNSUPPORTED_SOURCE_CHECKPOINT: Checkpoint {} contains reserved top-level source "
                              "path [46, 103, 105, 116] and cannot back a live QUORL projection";
  auto refusal_of = [&](const id::ObjectId& checkpoint) {
    std::string text = refused;
    return text.replace(text.find("{}"), 2, checkpoint.to_string());
  };
  EXPECT_EQ(coded(require_supported_workspace_record(s.repo(), loaded)), refusal_of(git_below));
  // The base is judged first.
  loaded.base_checkpoint_id = git_alone;
  // The base and the last Checkpoint both hold `.git` at this point. The message names
  // `git_alone`, which is how the order of judging shows.
  EXPECT_EQ(coded(require_supported_workspace_record(s.repo(), loaded)), refusal_of(git_alone));
  // Only the top level is reserved.
  loaded.base_checkpoint_id = s.road.base;
  loaded.last_checkpoint_id = nested;
  EXPECT_EQ(coded(require_supported_workspace_record(s.repo(), loaded)), "ok");
}

TEST(WorkspaceListing, LiveIdsComeBackAscendingWhateverTheListingOrder) {
  ContainerLab s;
  // An empty `workspaces` directory is a valid state and gives an empty list, not an error.
  EXPECT_EQ(live_workspace_ids(s.control_path(), s.workspaces()).value(), std::vector<WorkspaceId>{});
  // The directories are made out of order and left empty. The listing has to sort the IDs itself,
  // and it succeeds without a record or root in any of them.
  for (std::uint8_t byte : {0xc3, 0x0f, 0xa1, 0x10}) make_dir(s.container_path(workspace_of(byte)), 0700);
  EXPECT_EQ(live_workspace_ids(s.control_path(), s.workspaces()).value(),
            (std::vector<WorkspaceId>{workspace_of(0x0f), workspace_of(0x10), workspace_of(0xa1), workspace_of(0xc3)}));
}

// One unrecognised name fails the whole listing, even next to a valid container, instead of being
// skipped. An upper-case ID and one of 31 digits count as unrecognised too.
TEST(WorkspaceListing, AnyForeignEntryMakesTheListingFail) {
  const std::string upper = "workspace:v1:" + std::string(32, 'A');
  struct Row {
    std::vector<std::string> files;
    // The name as the message shows it. Of two stray entries the smaller is reported, whatever
    // order the directory yields. Bytes that are not UTF-8 each become the replacement character,
    // so "\xff\xfe" appears as two of them and the message stays valid text.
    std::string reported;
  } rows[] = {
      {{"stray"}, "stray"},
      {{upper}, upper},
      {{"workspace:v1:" + std::string(31, '0')}, "workspace:v1:" + std::string(31, '0')},
      {{"b-stray", "a-stray"}, "a-stray"},
      {{"\xff\xfe"}, "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Row& r : rows) {
    ContainerLab s;
    make_dir(s.container_path(kA), 0700);
    for (const std::string& name : r.files) write_file(s.workspaces_path() + "/" + name, "");
    EXPECT_EQ(coded(live_workspace_ids(s.control_path(), s.workspaces())),
              invalid("unrecognized entry `" + r.reported + "` in " + s.workspaces_path()))
        << r.reported;
  }
}

}  // namespace loading_test
}  // namespace
}  // namespace quorl::workspace
