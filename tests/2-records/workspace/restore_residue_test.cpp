// The scan of Workspace restore residue in `tmp`: every reserved name
// classified (staging apart, malformed names refused), groups loaded and
// bound to their journals in token order, the candidates' bounds; the
// Workspace guard built on it; and opening `tmp` without following links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text_format.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/directories.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {
namespace {
namespace restore_residue_test {

namespace fs = std::filesystem;

// A token is 24 lowercase hex digits. The cases below break that rule one way at a time:
// `kToken.substr(1)` has 23 digits, `kToken + "0"` has 25, and 24 times `A` has the right length
// but the wrong case.
const std::string kToken = "0123456789abcdef01234567";
// Used in the guard test, where a source file already lies under `kToken`. A keyless journal
// placed there would meet a source it does not name, and the scan would refuse it.
const std::string kOther = "fedcba9876543210fedcba98";
const std::string kSuffix = "00112233445566778899aabbccddeeff";

class RestoreResidue : public testing::Test {
 protected:
  RestoreResidue() { fs::create_directory(tmp_path()); }

  std::string control_path() const { return dir_.path(); }
  std::string tmp_path() const { return dir_.path() + "/tmp"; }
  // The byte written is of no account: stages, tombstones and sources made this way count by their
  // names. A journal needs real contents, so it goes through `place`.
  void touch(const std::string& name) const { std::ofstream(tmp_path() + "/" + name).put('x'); }
  // Opens `tmp` afresh on each call. Several tests delete and recreate the directory between
  // cases, and a descriptor kept from before would still refer to the deleted one.
  unix_fs::DirFd tmp() const {
    return open_temporary(control_path(), unix_fs::DirFd::open_ambient(control_path()).value()).value();
  }

  // Writes `journal` under the names its key derives (or under `token` for
  // a keyless one); answers its names.
  RestoreNames place(const RestoreJournal& journal, const std::string& token = kToken) const {
    // A keyed journal ignores `token`: its names follow from Workspace, path and key, and the scan
    // checks that binding. A test that wants a keyed journal under the wrong token therefore
    // writes the file by hand.
    const RestoreNames names = journal.authority ? restore_names(journal.workspace_id, journal.path,
                                                                 journal.authority->idempotency_key)
                                                 : restore_names_from_token(token);
    quorl::test::write_file(tmp_path() + "/" + names.journal, encode_restore_journal(journal).value(), 0600);
    return names;
  }

  Result<std::vector<LoadedRestoreOperation>> scan(WorkspaceCandidates* candidates = nullptr) const {
    return scan_restore_operations_with_candidates(control_path(), tmp(), candidates);
  }
  // The journal names the scan found, or its failure.
  std::string scanned(WorkspaceCandidates* candidates = nullptr) const {
    // An empty scan gives the empty string, while two journals give `name;name;` in the order the
    // scan returned them. A failure gives its code and message, so the two cannot be confused.
    auto operations = scan(candidates);
    if (!operations) return quorl::test::coded(operations);
    std::string out;
    for (const LoadedRestoreOperation& operation : *operations) out += operation.names.journal + ";";
    return out;
  }
  std::string guard(const WorkspaceId& workspace, const std::optional<RestoreNames>& exempt = std::nullopt) const {
    return quorl::test::coded(require_workspace_recovery_clear(control_path(), tmp(), workspace, exempt));
  }

  quorl::test::TempDir dir_;
};

std::string invalid(const std::string& reason) { return "INVALID_WORKSPACE: invalid Workspace state: " + reason; }

// Near misses of the reserved prefixes: `restore-` stops short of a kind, and
// `record-restore-journal-x` has a reserved prefix in the middle, not at the start. The scan and
// the staging listing must both pass over them without an error.
TEST_F(RestoreResidue, OtherWritersNamesAreIgnored) {
  for (const char* name : {".object-12-0011223344556677", ".index-9-aabbccddeeff0011.db", "restore", "restorex",
                           "restore-", "record-restore-journal-x", ".workspace-create-00", "workspace-record-00"})
    touch(name);
  EXPECT_EQ(scanned(), "");
  EXPECT_EQ(list_restore_staging_residue(control_path(), tmp()).value(), std::vector<std::string>{});
}

TEST_F(RestoreResidue, EveryReservedNameIsClassified) {
  const std::string malformed = "malformed reserved Workspace restore entry `{}`";
  const std::string staging = "restore-journal-source-" + kSuffix;
  struct Case {
    std::vector<std::string> names;
    std::string scan;                  // the scan's answer
    std::vector<std::string> staging;  // what the staging listing finds
  };
  const Case cases[] = {
      {{"restore-journal-abc"}, invalid(format(malformed, "restore-journal-abc")), {}},
      {{"restore-journal-" + std::string(24, 'A')}, invalid(format(malformed, "restore-journal-" + std::string(24, 'A'))), {}},
      {{"restore-stage-" + std::string(24, 'A')}, invalid(format(malformed, "restore-stage-" + std::string(24, 'A'))), {}},
      {{"restore-stage-" + kToken.substr(1)}, invalid(format(malformed, "restore-stage-" + kToken.substr(1))), {}},
      {{"restore-stage-" + kToken + "0"}, invalid(format(malformed, "restore-stage-" + kToken + "0")), {}},
      {{"restore-source-" + kToken}, invalid(format(malformed, "restore-source-" + kToken)), {}},
      {{"restore-source-" + kToken + "-" + kSuffix.substr(1)},
       invalid(format(malformed, "restore-source-" + kToken + "-" + kSuffix.substr(1))), {}},
      {{"restore-source-" + kToken + "_" + kSuffix}, invalid(format(malformed, "restore-source-" + kToken + "_" + kSuffix)), {}},
      // A journal being written is staging; anything else under its prefix
      // is a malformed journal name.
      {{staging}, "", {staging}},
      {{"restore-journal-source-" + kSuffix.substr(1)},
       invalid(format(malformed, "restore-journal-source-" + kSuffix.substr(1))), {}},
      {{"restore-journal-source-" + std::string(32, 'A')},
       invalid(format(malformed, "restore-journal-source-" + std::string(32, 'A'))), {}},
      // Sources alone were never bound by a journal: staging too.
      {{"restore-source-" + kToken + "-" + kSuffix, "restore-source-" + kToken + "-" + std::string(32, 'f')},
       "",
       {"restore-source-" + kToken + "-" + kSuffix, "restore-source-" + kToken + "-" + std::string(32, 'f')}},
      // A stage or a tombstone is only ever made after the journal.
      {{"restore-tombstone-" + kToken},
       invalid(format("Workspace restore residue for token {} exists without its journal", kToken)), {}},
      {{"restore-source-" + kToken + "-" + kSuffix, "restore-stage-" + kToken},
       invalid(format("Workspace restore residue for token {} exists without its journal", kToken)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    fs::remove_all(tmp_path());
    fs::create_directory(tmp_path());
    for (const std::string& name : c.names) touch(name);
    EXPECT_EQ(scanned(), c.scan);
    auto listed = list_restore_staging_residue(control_path(), tmp());
    // A malformed name stops both readers. A stage or tombstone without its journal stops the scan
    // alone: the listing succeeds and leaves that token's files out. With a source and a stage
    // under `kToken`, for instance, the scan refuses and the listing is empty, so the source is
    // not reported as staging.
    if (c.scan.starts_with(invalid("malformed")))
      EXPECT_EQ(quorl::test::coded(listed), c.scan);
    else
      EXPECT_EQ(listed.value(), c.staging);
  }
}

TEST_F(RestoreResidue, RestoresAreLoadedInTokenOrderWithTheirNames) {
  const RestoreJournal first = test_journal::keyed(test_journal::sample_workspace(0x01), "a", "k1");
  const RestoreJournal second = test_journal::keyed(test_journal::sample_workspace(0x02), "b", "k2");
  const RestoreNames a = place(first);
  const RestoreNames b = place(second);
  // `first` has its source on disk and `second` does not; `second` has a stage and a tombstone and
  // `first` does not. Both must load, so these files are optional once the journal exists.
  touch(*first.source_name);
  touch(b.stage);
  touch(b.tombstone);
  touch("restore-journal-source-" + kSuffix);
  auto operations = scan().value();
  ASSERT_EQ(operations.size(), 2u);
  // The tokens are derived, so the test cannot know beforehand which one sorts first. Both journal
  // names share one prefix, so comparing the names compares the tokens.
  const bool a_first = a.journal < b.journal;
  const LoadedRestoreOperation& of_first = operations[a_first ? 0 : 1];
  const LoadedRestoreOperation& of_second = operations[a_first ? 1 : 0];
  EXPECT_EQ(of_first.names, a);
  EXPECT_EQ(of_first.journal.journal, first);
  EXPECT_EQ(of_second.names, b);
  EXPECT_EQ(of_second.journal.journal, second);
  EXPECT_EQ(list_restore_staging_residue(control_path(), tmp()).value(),
            std::vector<std::string>{"restore-journal-source-" + kSuffix});
}

TEST_F(RestoreResidue, JournalsMustBeBoundToTheirNamesAndSources) {
  const RestoreJournal keyed = test_journal::keyed();
  const std::string ws = keyed.workspace_id.to_string();
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string outcome;
  };
  // The version in the damaged case can be worked out: the file is all `x`, byte 0x78, and two of
  // them read as one 16-bit number give 0x7878, which is 30840.
  const Case cases[] = {
      {"keyed journal under another token",
       [&] {
         quorl::test::write_file(tmp_path() + "/restore-journal-" + kToken, encode_restore_journal(keyed).value(), 0600);
       },
       // Its source name carries its own token, so the names check speaks first.
       invalid("restore journal source name is outside its reserved namespace")},
      {"keyed deletion under another token",
       [&] {
         // Dropping the entry, its identity and its source name makes this a deletion. With no
         // source name to object to, the scan gets as far as comparing the file's token with the
         // one the key derives, which the case before could not reach.
         RestoreJournal deletion = keyed;
         deletion.desired_entry.reset();
         deletion.staged_identity.reset();
         deletion.source_name.reset();
         quorl::test::write_file(tmp_path() + "/restore-journal-" + kToken, encode_restore_journal(deletion).value(), 0600);
       },
       invalid("restore journal name does not match its retained initiating key")},
      {"keyless journal under any token", [&] { place(test_journal::keyless()); }, "ok"},
      {"source the journal does not name",
       [&] {
         // The journal is in its proper place; the extra file carries the right token but a suffix
         // other than the one in `source_name`. Sharing a token is thus not enough to bind a
         // source.
         const RestoreNames names = place(keyed);
         touch("restore-source-" + names.journal.substr(kRestoreJournalPrefix.size()) + "-" + std::string(32, '0'));
       },
       invalid("Workspace restore source residue is not bound by its journal")},
      {"source of a deletion",
       [&] {
         place(test_journal::keyless(), kToken);
         touch("restore-source-" + kToken + "-" + kSuffix);
       },
       invalid("Workspace restore source residue is not bound by its journal")},
      {"damaged journal",
       [&] { quorl::test::write_file(tmp_path() + "/restore-journal-" + kToken, std::string(50, 'x'), 0600); },
       invalid("invalid restore journal: unsupported Workspace restore journal version 30840")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp_path());
    fs::create_directory(tmp_path());
    c.make();
    auto operations = scan();
    EXPECT_EQ(quorl::test::coded(operations), c.outcome);
  }
}

TEST_F(RestoreResidue, CandidatesBoundTokensAndWorkspaces) {
  const RestoreJournal journal = test_journal::keyed();
  const RestoreNames names = place(journal);
  touch(*journal.source_name);

  // A second source of a token is refused at once when bounded.
  const std::string token = names.journal.substr(kRestoreJournalPrefix.size());
  touch("restore-source-" + token + "-" + std::string(32, '0'));
  EXPECT_EQ(scanned(), invalid("Workspace restore source residue is not bound by its journal"));
  // The limit of 10 is far from reached, so the refusal does not come from counting. Passing
  // candidates makes the scan stop at the second source of a token, with another message than the
  // unbounded scan gave for the same files.
  WorkspaceCandidates many{"restore_tokens", {}, 10};
  EXPECT_EQ(scanned(&many), invalid(format("Workspace restore residue for token {} has more than one source", token)));

  fs::remove_all(tmp_path());
  fs::create_directory(tmp_path());
  place(journal);
  place(test_journal::keyless(test_journal::sample_workspace(0x02)), kToken);
  WorkspaceCandidates one{"restore_tokens", {}, 1};
  EXPECT_EQ(scanned(&one), "QUERY_LIMIT_EXCEEDED: query bound `restore_tokens` is 2, maximum 1");

  fs::remove(tmp_path() + "/restore-journal-" + kToken);
  // The set may arrive with Workspaces the caller already holds. This journal's Workspace is in
  // it, so the union stays at 1 and fits.
  WorkspaceCandidates same{"workspaces", {journal.workspace_id}, 1};
  EXPECT_EQ(scanned(&same), names.journal + ";");
  EXPECT_EQ(same.set, std::set<WorkspaceId>{journal.workspace_id});
  // Now the set holds another Workspace: 1 held plus 1 found makes 2, past the maximum of 1. With
  // a maximum of 2, below, the same scan passes and leaves both in `set`.
  WorkspaceCandidates other{"workspaces", {test_journal::sample_workspace(0x03)}, 1};
  EXPECT_EQ(scanned(&other), "QUERY_LIMIT_EXCEEDED: query bound `workspaces` is 2, maximum 1");
  WorkspaceCandidates room{"workspaces", {test_journal::sample_workspace(0x03)}, 2};
  EXPECT_EQ(scanned(&room), names.journal + ";");
  EXPECT_EQ(room.set, (std::set<WorkspaceId>{journal.workspace_id, test_journal::sample_workspace(0x03)}));
}

TEST_F(RestoreResidue, AJournalThatVanishesAfterTheListingIsReported) {
  unix_fs::fault::StopObservingReads stop;
  const RestoreNames names = place(test_journal::keyless(), kToken);
  // The observer deletes the journal at the step that opens it, when the listing has already
  // returned its name. The check on `name` keeps the opening of other files from triggering it.
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
    if (step == unix_fs::fault::ReadStep::OpenRegular && name == names.journal)
      fs::remove(tmp_path() + "/" + names.journal);
  });
  const std::string answer = scanned();
  // The observer refers to the local `names`, so it is taken away before that goes out of scope.
  unix_fs::fault::observe_reads({});
  EXPECT_EQ(answer, invalid(format("enumerated Workspace restore journal for token {} disappeared", kToken)));
}

TEST_F(RestoreResidue, GuardRefusesOnlyTheWorkspaceAJournalNames) {
  const WorkspaceId mine = test_journal::sample_workspace(0x01);
  const WorkspaceId other = test_journal::sample_workspace(0x02);
  const std::string required = "OPERATION_RECOVERY_REQUIRED: Operation {} requires explicit recovery before this mutation";
  EXPECT_EQ(guard(mine), "ok");

  // Staging residue never refuses.
  touch("restore-journal-source-" + kSuffix);
  touch("restore-source-" + kToken + "-" + kSuffix);
  EXPECT_EQ(guard(mine), "ok");

  const RestoreJournal first = test_journal::keyed(mine, "a", "k1");
  const RestoreNames first_names = place(first);
  EXPECT_EQ(guard(mine), format(required, first.authority->operation_id.to_string()));
  EXPECT_EQ(guard(other), "ok");
  // A restore passes its own residue, not another restore of its Workspace.
  EXPECT_EQ(guard(mine, first_names), "ok");
  const RestoreJournal second = test_journal::keyed(mine, "b", "k2");
  place(second);
  EXPECT_EQ(guard(mine, first_names), format(required, second.authority->operation_id.to_string()));
  // The path of `first` with the key of `second` gives the names of neither, so nothing is
  // excused. Either journal may then be the one named, so the comparison stops after the 28
  // characters of the code and its colon.
  EXPECT_EQ(guard(mine, restore_names(mine, "a", "k2")).substr(0, 28), "OPERATION_RECOVERY_REQUIRED:");

  // A journal of an older build is named by its legacy operation ID.
  const RestoreJournal legacy = test_journal::keyless(other);
  const RestoreNames legacy_names = place(legacy, kOther);
  EXPECT_EQ(guard(other),
            format(required, legacy_restore_operation_id(other, legacy.run, legacy.request_digest, legacy_names.journal)
                                 .to_string()));

  // Malformed residue refuses every Workspace, as the scan does.
  touch("restore-tombstone-" + std::string(24, '9'));
  // This Workspace has no journal in `tmp` and is refused all the same, because a failed scan
  // cannot tell whom the residue belongs to. Twenty-four nines are a well-formed token, so the
  // complaint is about the absent journal and not about the name.
  EXPECT_EQ(guard(test_journal::sample_workspace(0x09)),
            invalid(format("Workspace restore residue for token {} exists without its journal", std::string(24, '9'))));
}

TEST_F(RestoreResidue, TmpIsOpenedWithoutFollowingALink) {
  fs::remove(tmp_path());
  fs::create_directory(dir_.path() + "/elsewhere");
  // The link leads to a real directory, so opening it by following would succeed; the refusal can
  // come from the link alone.
  fs::create_directory_symlink(dir_.path() + "/elsewhere", tmp_path());
  auto opened = open_temporary(control_path(), unix_fs::DirFd::open_ambient(control_path()).value());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "INVALID_WORKSPACE");
  EXPECT_TRUE(opened.error().message().starts_with("invalid Workspace state: cannot open repository temporary directory " +
                                                   tmp_path() + " without following links or crossing mounts: "))
      << opened.error().message();
}

}  // namespace restore_residue_test
}  // namespace
}  // namespace quorl::workspace
