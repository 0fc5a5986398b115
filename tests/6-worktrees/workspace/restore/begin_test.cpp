// The begin of a path restore: the Checkpoint's entry staged in `tmp` and
// proved, the target proved unchanged since the preflight, the journal
// published with every identity; each refusal before anything is written;
// a stop or power cut at every write step never leaves residue that refuses
// a Workspace command; and the check binding the journal to its request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checkpoint/tree/entries.hpp"
#include "operation/operation.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/directories.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/restore/begin.hpp"
#include "workspace/restore_journal/journal_file.hpp"
#include "workspace/restore_journal/request/request_check.hpp"
#include "workspace/restore_residue.hpp"
#include "workspace/scan/fingerprint.hpp"

namespace quorl::workspace {
namespace {
namespace begin_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;

// The cases of this suite run against this one Workspace; the other ID that appears,
// `workspace_of(0x01)`, serves as a mismatch in the binding table.
const WorkspaceId kW = test::workspace_of(0x5b);

// The root holds d/ (g "g live") and f "base"; the source Checkpoint holds
// d/ (g "g source", h "h source"), f "f source" and x "#!x", executable.
class RestoreBegin : public testing::Test, public test::BaselineLab {
 public:
  // Live tree and source differ on purpose: `f` and `d/g` exist in both with other bytes, `d/h`
  // and `x` exist in the source alone. One fixture thus covers replacement and creation.
  RestoreBegin() {
    write_container(record(kW));
    quorl::test::make_dir(root() + "/d");
    quorl::test::write_file(root() + "/d/g", "g live", 0644);
    quorl::test::write_file(root() + "/f", "base", 0644);
    history().put(tracked);
    // The subtree goes into history first, because the entry for `d` in the root tree needs its
    // object ID.
    const id::ObjectId d = tree({entry("g", object::EntryKind::File, false, history().blob("g source")),
                                 entry("h", object::EntryKind::File, false, history().blob("h source"))});
    source = history().checkpoint_of(
        tree({entry("d", object::EntryKind::Directory, false, d),
              entry("f", object::EntryKind::File, false, history().blob("f source")),
              entry("x", object::EntryKind::File, true, history().blob("#!x"))}),
        {road.base});
  }

  std::string root() const { return root_path(kW); }
  // Opens the directory anew on each call. Tests remove and recreate `tmp` between rounds, and a
  // descriptor kept from before would still refer to the removed directory.
  unix_fs::DirFd tmp() const {
    return open_temporary(control_path(), unix_fs::DirFd::open_ambient(control_path()).value()).value();
  }

  // The digest covers Run, Workspace, Checkpoint, policy and path, while the operation ID comes
  // from Actor and key. Going from `k1` to `k2` therefore changes the operation ID and leaves the
  // digest alone.
  WorkspaceRestoreRequest request(const std::string& path, const std::string& key = "k1") const {
    return {.operation_id = workspace_operation_id(road.actor, key),
            .request_digest =
                operation::workspace_restore_request_digest(road.run, kW, source, tracked.id(), path),
            .workspace_id = kW,
            .idempotency_key = key,
            .path = path,
            .actor = road.actor,
            .run = road.run,
            .checkpoint = source,
            .capture_policy = tracked.id()};
  }

  // What the preflight of a restore of `path` (one component below the
  // root, or below "d") sees now.
  WorkspaceRestorePreflight preflight(const std::string& path) const {
    // Splits at the last slash: `d/g` gives parent `d` and name `g`, while `f` gives an empty
    // parent, which stands for the root itself.
    const std::size_t slash = path.rfind('/');
    const std::string parent_path = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent_display = parent_path.empty() ? root() : root() + "/" + parent_path;
    unix_fs::DirFd parent = unix_fs::DirFd::open_ambient(parent_display).value();
    const std::string target_display = parent_display + "/" + name;
    std::optional<RemovalTarget> existing;
    // Where lstat finds nothing the optional stays empty, and that is how a restore of `x` becomes
    // a creation.
    if (parent.lstat(name)) existing = open_removal_target(parent, name, target_display).value();
    // Must run before the return statement, which moves `existing` away.
    auto descendants = restore_target_descendants(existing, target_display, path).value();
    return {.existing_target = std::move(existing),
            .parent_display_path = parent_display,
            .entry_name = name,
            .target_display_path = target_display,
            .descendants = std::move(descendants),
            .checkpoint_entry = checkpoint::checkpoint_entry(repo(), source, path).value(),
            .parent = std::move(parent)};
  }

  // Takes the preflight as an argument so that a test can change the tree between preflight and
  // begin, the gap in which the target has to be proved unchanged.
  Result<RestoreJournal> begin(const std::string& path, WorkspaceRestorePreflight prepared,
                               const std::string& key = "k1") const {
    const LoadedWorkspace loaded = load(kW).value();
    // Request and names are derived from the same path and key, so a refusal here comes from the
    // state on disk and not from mismatched arguments.
    return begin_restore_journal(repo(), tmp(), loaded, tracked.id(), request(path, key),
                                 restore_names(kW, path, key), std::move(prepared));
  }
  Result<RestoreJournal> begin(const std::string& path) const { return begin(path, preflight(path)); }

  // The name follows from Workspace, path and key alone, so a test can look for the journal even
  // when begin returned an error.
  std::string journal_name(const std::string& path, const std::string& key = "k1") const {
    return restore_names(kW, path, key).journal;
  }
  std::string in_tmp(const std::string& name) const { return tmp_path() + "/" + name; }
  // Uses lstat, so a symbolic link would be identified as itself and not as what it points to.
  RestoreIdentity identity_of(const std::string& path) const {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return restore_identity(st, path).value();
  }

  // `n` is tracked but absent from the source Checkpoint, which makes restoring it a deletion. The
  // initialiser runs before the constructor body, so the policy stored there is the one `request`
  // names.
  capture_policy::CapturePolicy tracked = capture_policy::CapturePolicy::make({"d", "f", "n", "x"}, {}).value();
  id::ObjectId source;

 private:
  static object::TreeEntry entry(const std::string& name, object::EntryKind kind, bool executable,
                                 const id::ObjectId& object) {
    return object::TreeEntry::make(name, kind, executable, object).value();
  }
  id::ObjectId tree(std::vector<object::TreeEntry> entries) {
    return history().put(object::Tree::make(std::move(entries)).value());
  }
};

TEST_F(RestoreBegin, ReplacingAFileStagesTheSourceAndRecordsEveryIdentity) {
  const std::string before = quorl::test::tree_state(root());
  // Both identities are read before begin runs, so the journal is compared with what stood there
  // beforehand and not with something begin might have put in place.
  const RestoreIdentity parent = identity_of(root());
  const RestoreIdentity original = identity_of(root() + "/f");
  const RestoreJournal journal = begin("f").value();

  EXPECT_EQ(quorl::test::tree_state(root()), before);  // the Workspace is only read
  ASSERT_TRUE(journal.source_name);
  // The vectors must match in full and in order, so a leftover under the stage or tombstone name
  // would fail here as well.
  EXPECT_EQ(quorl::test::names_in(tmp_path()), (std::vector<std::string>{journal_name("f"), *journal.source_name}));
  EXPECT_EQ(quorl::test::read_file(in_tmp(*journal.source_name)), "f source");
  EXPECT_EQ(journal.version(), 2);
  EXPECT_EQ(journal.workspace_id, kW);
  EXPECT_EQ(journal.run, road.run);
  EXPECT_EQ(journal.parent_identity, parent);
  EXPECT_EQ(journal.desired_entry, checkpoint::checkpoint_entry(repo(), source, "f").value());
  EXPECT_EQ(journal.staged_identity, identity_of(in_tmp(*journal.source_name)));
  ASSERT_TRUE(journal.original_entry);
  EXPECT_EQ(journal.original_entry->identity, original);
  const unix_fs::DirFd root_dir = unix_fs::DirFd::open_ambient(root()).value();
  // The fingerprint is computed a second time from the live file, independently of the journal;
  // this works because begin left `f` untouched.
  EXPECT_EQ(journal.original_entry->fingerprint, fingerprint_named_entry(root_dir, "f", root() + "/f").value().digest);

  // What was published is what was returned, and it binds its request.
  auto loaded = load_restore_journal(tmp(), control_path(), journal_name("f"), kW).value();
  // A load can succeed and still hold no journal, so the optional is checked before it is
  // dereferenced.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->journal, journal);
  EXPECT_EQ(quorl::test::coded(validate_restore_journal_request(repo(), journal, tracked, request("f"), journal_name("f"))),
            "ok");
}

TEST_F(RestoreBegin, DeletionStagesNothingAndAnEmptyPathHasNoOriginal) {
  // Gives the deletion something to delete: without this file `n` would be missing on both sides.
  quorl::test::write_file(root() + "/n", "gone soon", 0644);
  const RestoreJournal deletion = begin("n").value();
  EXPECT_FALSE(deletion.desired_entry);
  EXPECT_FALSE(deletion.staged_identity);
  EXPECT_FALSE(deletion.source_name);
  EXPECT_TRUE(deletion.original_entry);

  // The deletion's journal is still in `tmp` at this point. A begin for another path succeeds
  // beside it, and the listing at the end expects both journals.
  const RestoreJournal creation = begin("x").value();
  EXPECT_FALSE(creation.original_entry);
  ASSERT_TRUE(creation.source_name);
  // The mask drops the file type and special bits. `x` is the executable entry of the source,
  // hence 0755.
  EXPECT_EQ(quorl::test::mode_of(in_tmp(*creation.source_name)) & 0777, 0755);
  EXPECT_EQ(quorl::test::names_in(tmp_path()),
            (std::vector<std::string>{journal_name("n"), journal_name("x"), *creation.source_name}));
}

TEST_F(RestoreBegin, ADirectoryTargetMustKeepItsEntriesNotItsBytes) {
  // Rewriting a file below the target keeps the list of entries; the
  // original fingerprint is taken from what is there now.
  WorkspaceRestorePreflight rewritten = preflight("d");
  // The preflight above is already taken. Its descendants name `d/g`, and rewriting that file
  // leaves the list the same although the bytes differ.
  quorl::test::write_file(root() + "/d/g", "g edited", 0644);
  const RestoreJournal journal = begin("d", std::move(rewritten)).value();
  const unix_fs::DirFd root_dir = unix_fs::DirFd::open_ambient(root()).value();
  EXPECT_EQ(journal.original_entry->fingerprint, fingerprint_named_entry(root_dir, "d", root() + "/d").value().digest);
  // The live `d` has no `h`, so finding it here shows that the staged directory holds the source's
  // tree and not a copy of the live one.
  EXPECT_EQ(quorl::test::read_file(in_tmp(*journal.source_name) + "/h"), "h source");

  // An entry added below it is a change.
  WorkspaceRestorePreflight added = preflight("d");
  // The preflight listed `g`; now `g` and `new` are there, so the lists differ even though the
  // added file is empty.
  quorl::test::write_file(root() + "/d/new", "", 0644);
  EXPECT_EQ(quorl::test::coded(begin("d", std::move(added), "k2")),
            "SOURCE_CHANGED: source changed while it was being captured: " + root() + "/d");
  // The journal of `k1` from the first half is still in `tmp`, so the check has to name the one
  // `k2` would have had.
  EXPECT_FALSE(fs::exists(in_tmp(journal_name("d", "k2"))));
}

TEST_F(RestoreBegin, EachRefusalComesBeforeTheJournal) {
  const std::string changed = "SOURCE_CHANGED: source changed while it was being captured: ";
  struct Case {
    std::string what;
    // Runs between preflight and begin, so the preflight itself succeeds and the refusal has to
    // come from begin.
    std::function<void(RestoreBegin&)> make;  // after the preflight
    // Compared as a prefix: the first three cases give the whole message, the last just the error
    // code.
    std::string outcome;
  };
  const Case cases[] = {
      {"stage name taken",
       [](RestoreBegin& t) { quorl::test::write_file(t.in_tmp(restore_names(kW, "f", "k1").stage), "", 0600); },
       changed + tmp_path() + "/" + restore_names(kW, "f", "k1").stage},
      {"tombstone name taken",
       [](RestoreBegin& t) { quorl::test::make_dir(t.in_tmp(restore_names(kW, "f", "k1").tombstone)); },
       changed + tmp_path() + "/" + restore_names(kW, "f", "k1").tombstone},
      {"target replaced",
       [](RestoreBegin& t) {
         // The new file has the same name, bytes and mode as the old one, so a comparison of
         // contents would accept it; the refusal has to rest on the file's identity.
         fs::remove(t.root() + "/f");
         quorl::test::write_file(t.root() + "/f", "base", 0644);
       },
       changed + root() + "/f"},
      {"target removed", [](RestoreBegin& t) { fs::remove(t.root() + "/f"); }, "IO_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are the same in each round, so a stage or tombstone left by one case would refuse
    // the next for the wrong reason.
    fs::remove_all(tmp_path());
    quorl::test::make_dir(tmp_path());
    WorkspaceRestorePreflight prepared = preflight("f");
    c.make(*this);
    const std::string answer = quorl::test::coded(begin("f", std::move(prepared)));
    EXPECT_TRUE(answer.starts_with(c.outcome)) << answer;
    EXPECT_FALSE(fs::exists(in_tmp(journal_name("f"))));
    // Puts `f` back after the case that removed it; the next preflight, and the policy check after
    // the loop, expect a file there.
    quorl::test::write_file(root() + "/f", "base", 0644);
  }

  // The Capture Policy the request was made under must still be current.
  const LoadedWorkspace loaded = load(kW).value();
  // This policy still tracks `f`, so the refusal is about the policy's ID differing from the
  // request's and not about an untracked path.
  const auto other = capture_policy::CapturePolicy::make({"f"}, {}).value();
  EXPECT_EQ(quorl::test::coded(begin_restore_journal(repo(), tmp(), loaded, other.id(), request("f"),
                                              restore_names(kW, "f", "k1"), preflight("f"))),
            "INVALID_WORKSPACE: invalid Workspace state: restore request Capture Policy changed before journal "
            "publication");
}

TEST_F(RestoreBegin, AStagedEntryThatIsNotTheCheckpointsIsRefusedAndLeftInTmp) {
  fault::StopObservingReads stop;
  // Once the source is materialised, another writer changes its bytes just
  // before it is fingerprinted.
  std::string tampered;
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    // Acts once, on the first lstat of a staged source that exists. Filling `tampered` ends it, so
    // later lookups of the same name pass unchanged.
    if (step != fault::ReadStep::Lstat || !name.starts_with(kRestoreSourcePrefix) || !tampered.empty()) return;
    const std::string path = in_tmp(std::string(name));
    // A lookup made before the source is written must not count, or the file created here would
    // take the name ahead of the real one.
    if (!fs::exists(path)) return;
    // `f sourcE` is as long as `f source`, so size gives nothing away and the fingerprint has to
    // catch the change.
    quorl::test::write_file(path, "f sourcE");
    tampered = name;
  });
  const std::string answer = quorl::test::coded(begin("f"));
  fault::observe_reads({});
  // Without this the test could pass its setup without the observer ever having fired.
  ASSERT_FALSE(tampered.empty());
  EXPECT_EQ(answer, "SOURCE_CHANGED: source changed while it was being captured: " + in_tmp(tampered));
  EXPECT_EQ(quorl::test::names_in(tmp_path()), std::vector<std::string>{tampered});
  EXPECT_EQ(list_restore_staging_residue(control_path(), tmp()).value(), std::vector<std::string>{tampered});
}

TEST_F(RestoreBegin, ACrashAtAnyWriteStepLeavesNothingThatRefusesTheWorkspace) {
  fault::DisarmOnExit disarm;
  const std::string before = quorl::test::tree_state(root());
  fault::reset_counts();
  ASSERT_EQ(quorl::test::coded(begin("d")), "ok");
  // The uninterrupted run sets the range for `n` below; the lower bound guards against a count so
  // small that the loop would test next to nothing.
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  ASSERT_GT(steps, 5u);
  // The operation ID depends on Actor and key, so the one read from this complete run is also what
  // the guard must name after a crashed run.
  const RestoreJournal complete = load_restore_journal(tmp(), control_path(), journal_name("d"), kW).value()->journal;
  const std::string required = "OPERATION_RECOVERY_REQUIRED: Operation " +
                               complete.authority->operation_id.to_string() +
                               " requires explicit recovery before this mutation";
  for (fault::Crash crash : {fault::Crash::ProcessStop, fault::Crash::PowerCut}) {
    for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
      SCOPED_TRACE(testing::Message() << fault::to_string(crash) << " at step " << n);
      // Each round starts from an empty `tmp`, so what is found afterwards was left by this crash.
      // The root needs no reset, since it is checked to be unchanged.
      fs::remove_all(tmp_path());
      quorl::test::make_dir(tmp_path());
      WorkspaceRestorePreflight prepared = preflight("d");
      // The result of begin is dropped because a stopped child cannot report it; the checks read
      // what is left on disk.
      const fault::ChildEnd end = fault::run_crashed_at(crash, {tmp_path()}, fault::Op::Any, n,
                                                        [&] { (void)begin("d", std::move(prepared)); });
      ASSERT_EQ(end, fault::end_at(n, steps));
      EXPECT_EQ(quorl::test::tree_state(root()), before);
      // The journal's presence decides which of the two outcomes is expected, whichever step the
      // crash hit.
      const bool published = fs::exists(in_tmp(journal_name("d")));
      if (end == fault::ChildEnd::Completed) {
        EXPECT_TRUE(published);
      }
      // Either the whole restore is pending, or only staging is left, which
      // no Workspace command is refused for and the staging listing names.
      const std::string guard = quorl::test::coded(require_workspace_recovery_clear(control_path(), tmp(), kW));
      const auto staging = list_restore_staging_residue(control_path(), tmp()).value();
      if (published) {
        EXPECT_EQ(guard, required);
      } else {
        EXPECT_EQ(guard, "ok");
        std::vector<std::string> left = quorl::test::names_in(tmp_path());
        // Equality also rules out a leftover the listing does not know. A crash before anything
        // was staged gives two empty lists.
        EXPECT_EQ(left, staging);
      }
    }
  }
}

TEST_F(RestoreBegin, TheJournalBindsOnlyItsOwnRequest) {
  // One journal is published and then left alone; the cases alter copies in memory, so they cannot
  // affect one another.
  const RestoreJournal journal = begin("f").value();
  const std::string name = journal_name("f");
  const std::string invalid = "INVALID_WORKSPACE: invalid Workspace state: ";
  const std::string bound_elsewhere = invalid + "restore journal is bound to a different request";
  const std::string digest = invalid + "restore journal request digest does not match its retained request";
  const std::string authority = invalid + "restore journal retry authority does not match the initiating operation";
  struct Case {
    std::string what;
    std::function<void(RestoreJournal&, WorkspaceRestoreRequest&, capture_policy::CapturePolicy&)> change;
    std::string outcome;
  };
  const Case cases[] = {
      {"the same request", [](auto&, auto&, auto&) {}, "ok"},
      {"another Workspace", [](auto&, auto& r, auto&) { r.workspace_id = test::workspace_of(0x01); }, bound_elsewhere},
      {"another Run", [&](auto&, auto& r, auto&) { r.run = other_run(); }, bound_elsewhere},
      {"another Checkpoint", [&](auto&, auto& r, auto&) { r.checkpoint = road.base; }, bound_elsewhere},
      {"another path", [](auto&, auto& r, auto&) { r.path = "x"; }, bound_elsewhere},
      {"another current policy",
       [](auto&, auto&, auto& p) { p = capture_policy::CapturePolicy::make({"f", "x"}, {}).value(); }, bound_elsewhere},
      {"a request digest of another form", [](auto&, auto& r, auto&) { r.request_digest[0] ^= 1; }, digest},
      {"a journal digest of another request", [](auto& j, auto&, auto&) { j.request_digest[0] ^= 1; }, digest},
      {"the legacy digest in a keyless journal",
       [&](auto& j, auto&, auto&) {
         // The two changes belong together: the legacy digest takes Run, Workspace, Checkpoint and
         // path but no policy, and is accepted here in a journal that has no authority.
         j.authority.reset();
         j.request_digest = operation::legacy_workspace_restore_request_digest(road.run, kW, source, "f");
       },
       "ok"},
      {"another key", [](auto&, auto& r, auto&) { r.idempotency_key = "k2"; }, authority},
      {"another Actor", [&](auto&, auto& r, auto&) { r.actor = history().actor("other"); }, authority},
      {"an operation ID of another key",
       [&](auto& j, auto& r, auto&) { j.authority->operation_id = r.operation_id = workspace_operation_id(road.actor, "k9"); },
       authority},
      {"a desired entry of another Blob",
       [&](auto& j, auto&, auto&) {
         // Name, kind and executable bit equal those of the Checkpoint's entry, so the Blob is the
         // sole difference.
         j.desired_entry = object::TreeEntry::make("f", object::EntryKind::File, false, history().blob("other")).value();
       },
       invalid + "restore journal desired entry does not match its Checkpoint"},
      {"a source name of another token",
       [](auto& j, auto&, auto&) { j.source_name = "restore-source-" + std::string(24, '0') + "-" + std::string(32, '0'); },
       invalid + "restore journal source name is outside its reserved namespace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreJournal changed = journal;
    WorkspaceRestoreRequest asked = request("f");
    capture_policy::CapturePolicy policy = tracked;
    c.change(changed, asked, policy);
    EXPECT_EQ(quorl::test::coded(validate_restore_journal_request(repo(), changed, policy, asked, name)), c.outcome);
  }

  // A path the current policy does not track.
  RestoreJournal untracked = journal;
  WorkspaceRestoreRequest asked = request("f");
  const auto narrow = capture_policy::CapturePolicy::make({"x"}, {}).value();
  // Journal and request move to the narrow policy together, and both digests are recomputed for it
  // below. Binding and digest then agree, which leaves the untracked path as the reason for
  // refusal.
  untracked.capture_policy = asked.capture_policy = narrow.id();
  asked.request_digest = operation::workspace_restore_request_digest(road.run, kW, source, narrow.id(), "f");
  untracked.request_digest = asked.request_digest;
  EXPECT_TRUE(quorl::test::coded(validate_restore_journal_request(repo(), untracked, narrow, asked, name))
                  .starts_with("PATH_NOT_TRACKED: "));
}

}  // namespace begin_test
}  // namespace
}  // namespace quorl::workspace
