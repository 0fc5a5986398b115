// The removal marker file: every shape under its name read with its answer,
// publication that reuses what an earlier attempt left and survives a stop
// or a power cut at every write step, cleanup, and the outcome of a
// completed receipt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/text_format.hpp"
#include "local_operation/record.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/removal/removal_marker.hpp"

namespace quorl::workspace {
namespace {
namespace removal_marker_test {

namespace fault = unix_fs::fault;
using local_operation::LocalOperationId;
using local_operation::LocalOperationPending;
using local_operation::LocalOperationRequestDigest;
using quorl::test::write_file;

// Exercises reading, presence checks, publication and cleanup of the marker in a temporary control
// directory whose tmp subdirectory holds the marker and its staging file. The fixture derives both
// file names and the expected bytes from one pending operation, so a test can plant a file at
// either path and compare the answer as text. Loops over cases recreate tmp before each round, so
// no round sees files of the one before. The last test touches no marker: it turns a completed
// receipt held in memory into an outcome.
LocalOperationPending pending_for(std::string_view key) {
  const std::string request = encode_workspace_removal_request(
      {WorkspaceId{quorl::test::nonce(0x42)}, 7, 9, object::EntryKind::Directory, WorkspaceRemovalOrigin::Container, true, false});
  return {"workspace.remove", std::string(key), request, LocalOperationId::for_key(key).value(),
          LocalOperationRequestDigest::for_request("workspace.remove", request).value()};
}

class RemovalMarker : public testing::Test {
 public:
  // tmp must exist before a test body runs, because tmp() opens it and takes the value without a
  // check.
  RemovalMarker() { quorl::test::make_dir(tmp_path()); }

  std::string control() const { return dir_.path(); }
  std::string tmp_path() const { return dir_.path() + "/tmp"; }
  std::string at(const std::string& name) const { return tmp_path() + "/" + name; }
  // Opened by path on each call: the loops delete and recreate the directory, and a descriptor
  // kept across that would still refer to the deleted one.
  unix_fs::DirFd tmp() const { return unix_fs::DirFd::open_ambient(tmp_path()).value(); }

  std::string marker_name() const { return workspace_removal_committed_name(pending_.operation_id.bytes()); }
  std::string stage_name() const { return workspace_removal_marker_stage_name(pending_.operation_id.bytes()); }
  std::string bytes() const { return bytes_of(pending_); }
  // Static and taking the operation as an argument, so a test can also encode the marker of a
  // different receipt and plant it under this fixture's name.
  static std::string bytes_of(const LocalOperationPending& p) {
    return encode_workspace_removal_marker({p.operation_id.bytes(), p.request_digest.bytes()});
  }

  // Absence and a valid marker both give "ok" here; present() is what tells them apart.
  std::string read(const std::string& name) const {
    return quorl::test::outcome(read_workspace_removal_marker(control(), tmp(), name, pending_.operation_id,
                                                       pending_.request_digest));
  }
  Result<bool> present() const { return workspace_removal_marker_present(control(), tmp(), marker_name(), pending_); }
  Result<void> ensure() const { return ensure_workspace_removal_marker(control(), tmp(), marker_name(), pending_); }
  Result<void> cleanup() const {
    return cleanup_workspace_removal_marker(control(), tmp(), marker_name(), pending_.operation_id,
                                            pending_.request_digest);
  }
  // Equal bytes cannot show whether a file was kept or rewritten, so tests compare inode numbers.
  // lstat does not follow a link, so the number belongs to the name itself.
  ino_t inode(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(at(name).c_str(), &st), 0) << name;
    return st.st_ino;
  }

  quorl::test::TempDir dir_{"quorl-removal-marker"};
  // pending_for encodes the same request for every key, so the "remove-2" receipt used below
  // differs from this one in its key and operation ID, not in its request digest.
  LocalOperationPending pending_ = pending_for("remove-1");
};

TEST_F(RemovalMarker, ReadsOnlyTheExactMarkerOfItsReceipt) {
  const std::string path = at(marker_name());
  const std::string noncanonical = "invalid Workspace state: Workspace removal marker has a non-canonical mode or length";
  struct Case {
    const char* what;
    std::function<void(const RemovalMarker&)> make;
    // Compared as a prefix, because the text after "cannot open Workspace removal marker: " is not
    // pinned here.
    std::string expected;
  };
  // The valid marker is 105 bytes with mode 0600: dropping one byte gives 104, appending "x" gives
  // 106, and both are refused. The other receipt's marker has the right length and mode, so only
  // its content gives it away, and it gets a different error.
  const Case cases[] = {
      {"absent", [](const RemovalMarker&) {}, "ok"},
      {"the receipt's marker", [](const RemovalMarker& t) { write_file(t.at(t.marker_name()), t.bytes(), 0600); }, "ok"},
      {"104 bytes", [](const RemovalMarker& t) { write_file(t.at(t.marker_name()), t.bytes().substr(0, 104), 0600); },
       noncanonical},
      {"106 bytes", [](const RemovalMarker& t) { write_file(t.at(t.marker_name()), t.bytes() + "x", 0600); },
       noncanonical},
      {"mode 0644", [](const RemovalMarker& t) { write_file(t.at(t.marker_name()), t.bytes(), 0644); }, noncanonical},
      {"another receipt's marker",
       [](const RemovalMarker& t) { write_file(t.at(t.marker_name()), bytes_of(pending_for("remove-2")), 0600); },
       "source changed while it was being captured: " + path},
      {"a link to the receipt's marker",
       [](const RemovalMarker& t) {
         // The link points at a file that would itself pass, so the refusal can only come from the
         // name being a link.
         write_file(t.at("real"), t.bytes(), 0600);
         ASSERT_EQ(::symlink("real", t.at(t.marker_name()).c_str()), 0);
       },
       "invalid Workspace state: cannot open Workspace removal marker: "},
      {"a directory", [](const RemovalMarker& t) { quorl::test::make_dir(t.at(t.marker_name())); },
       "invalid Workspace state: cannot open Workspace removal marker: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp_path());
    quorl::test::make_dir(tmp_path());
    c.make(*this);
    const std::string answer = read(marker_name());
    EXPECT_TRUE(answer.starts_with(c.expected)) << answer;
    auto found = present();
    // A refused shape has to be an error from present() as well, not false: a caller told "absent"
    // would take a damaged or foreign marker for none at all.
    if (c.expected == "ok") {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, std::string(c.what) != "absent");
    } else {
      EXPECT_FALSE(found);
    }
  }
}

TEST_F(RemovalMarker, PublishesOnceAndReusesAStagedFile) {
  ASSERT_EQ(quorl::test::outcome(ensure()), "ok");
  EXPECT_EQ(quorl::test::read_file(at(marker_name())), bytes());
  EXPECT_EQ(quorl::test::mode_of(at(marker_name())) & 0777, 0600);
  // The second ensure() must leave this very file in place, not replace it with an equal one.
  const ino_t published = inode(marker_name());
  ASSERT_EQ(quorl::test::outcome(ensure()), "ok");
  EXPECT_EQ(inode(marker_name()), published);
  EXPECT_EQ(quorl::test::names_in(tmp_path()), std::vector<std::string>{marker_name()});

  // An attempt that stopped after staging: that very file is published.
  ASSERT_EQ(quorl::test::outcome(cleanup()), "ok");
  write_file(at(stage_name()), bytes(), 0600);
  // Taken before ensure(), since the staging name is gone once the file has been published.
  const ino_t staged = inode(stage_name());
  ASSERT_EQ(quorl::test::outcome(ensure()), "ok");
  EXPECT_EQ(inode(marker_name()), staged);
  EXPECT_EQ(quorl::test::names_in(tmp_path()), std::vector<std::string>{marker_name()});
}

TEST_F(RemovalMarker, ATornStagingFileIsWrittenAfreshAndAForeignOneRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    std::string expected;
  };
  const std::string stage_path = at(stage_name());
  // Length alone does not decide. The first 40 bytes of the marker are taken as an unfinished
  // write, while the 12 bytes of "not a marker" are refused because they do not begin the expected
  // content. Mode 0644 is tolerated on a staging file, though the same mode is refused under the
  // marker name.
  const Case cases[] = {
      {"empty", "", 0600, "ok"},
      {"a prefix", bytes().substr(0, 40), 0600, "ok"},
      {"whole, without its mode", bytes(), 0644, "ok"},
      {"another receipt's", bytes_of(pending_for("remove-2")), 0600,
       "source changed while it was being captured: " + stage_path},
      {"other bytes, short", "not a marker", 0600,
       "invalid Workspace state: Workspace removal marker has a non-canonical mode or length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp_path());
    quorl::test::make_dir(tmp_path());
    write_file(stage_path, c.bytes, c.mode);
    EXPECT_EQ(quorl::test::outcome(ensure()), c.expected);
    if (c.expected == "ok") {
      EXPECT_EQ(quorl::test::read_file(at(marker_name())), bytes());
      EXPECT_EQ(quorl::test::names_in(tmp_path()), std::vector<std::string>{marker_name()});
    } else {
      // A refusal leaves the foreign staging file as it was and publishes nothing.
      EXPECT_EQ(quorl::test::read_file(stage_path), c.bytes);
      EXPECT_FALSE(std::filesystem::exists(at(marker_name())));
    }
  }
}

TEST_F(RemovalMarker, PublicationSurvivesACrashAtEveryWriteStep) {
  fault::DisarmOnExit disarm;
  // One undisturbed run counts the write steps; the counters are cleared first so that earlier
  // calls are not included.
  fault::reset_counts();
  ASSERT_EQ(quorl::test::outcome(ensure()), "ok");
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  // Guards the loops below, which would prove little if hardly any steps had been counted.
  ASSERT_GT(steps, 3u);
  for (fault::Crash crash : {fault::Crash::ProcessStop, fault::Crash::PowerCut}) {
    for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
      SCOPED_TRACE(testing::Message() << fault::to_string(crash) << " at step " << n);
      std::filesystem::remove_all(tmp_path());
      quorl::test::make_dir(tmp_path());
      // The result of ensure() is dropped, since what matters is the state it leaves in tmp. Each
      // round starts from an empty directory, so step n falls at the same point as in the counted
      // run.
      const fault::ChildEnd end =
          fault::run_crashed_at(crash, {tmp_path()}, fault::Op::Any, n, [&] { (void)ensure(); });
      ASSERT_EQ(end, fault::end_at(n, steps));
      // This check has to come before the retry below, which would publish a lost marker again and
      // hide the loss.
      if (end == fault::ChildEnd::Completed) {
        // Acknowledged: the cut right after the call loses nothing of it.
        auto found = present();
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_TRUE(*found);
      }
      // The retry runs without a crash and must finish from whatever was left: nothing, a partial
      // staging file or a published marker. The directory listing then shows that no staging file
      // remains.
      ASSERT_EQ(quorl::test::outcome(ensure()), "ok");
      EXPECT_EQ(quorl::test::read_file(at(marker_name())), bytes());
      EXPECT_EQ(quorl::test::names_in(tmp_path()), std::vector<std::string>{marker_name()});
    }
  }
}

TEST_F(RemovalMarker, CleanupRemovesOnlyItsOwnMarker) {
  // Cleanup with nothing to remove succeeds, so it can be repeated after an interrupted attempt.
  ASSERT_EQ(quorl::test::outcome(cleanup()), "ok");
  EXPECT_TRUE(quorl::test::names_in(tmp_path()).empty());
  ASSERT_EQ(quorl::test::outcome(ensure()), "ok");
  ASSERT_EQ(quorl::test::outcome(cleanup()), "ok");
  EXPECT_TRUE(quorl::test::names_in(tmp_path()).empty());

  // The name is this receipt's but the content is another's, so cleanup must check the bytes
  // before it removes anything.
  write_file(at(marker_name()), bytes_of(pending_for("remove-2")), 0600);
  EXPECT_EQ(quorl::test::outcome(cleanup(), "SOURCE_CHANGED"),
            "source changed while it was being captured: " + at(marker_name()));
  EXPECT_EQ(quorl::test::read_file(at(marker_name())), bytes_of(pending_for("remove-2")));
}

TEST(WorkspaceRemovalOutcome, ComesFromTheReceiptAndRefusesADamagedResult) {
  quorl::test::TempDir dir{"quorl-removal-outcome"};
  const auto repo = repository::Repository::open_root(repository::test_support::make_repository(dir.path() + "/r")).value();
  const WorkspaceRemovalRequest request{WorkspaceId{quorl::test::nonce(0x42)}, 7, 9, object::EntryKind::Directory,
                                        WorkspaceRemovalOrigin::Container, true, true};
  const LocalOperationPending p = pending_for("abandon-1");
  // The stored result is encoded from the same request that is passed to the call below, so the
  // two agree until a byte is changed.
  local_operation::LocalOperationCompleted completed{"workspace.abandon", p.idempotency_key, p.canonical_request,
                                                     p.operation_id,      p.request_digest,   encode_workspace_removal_result(request)};
  // The last argument comes back as replayed, while the operation ID and digest come from the
  // receipt.
  auto outcome = workspace_remove_operation_outcome(repo, request, completed, true);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->removed);
  EXPECT_TRUE(outcome->forced);
  EXPECT_TRUE(outcome->replayed);
  EXPECT_EQ(outcome->workspace_id, request.workspace_id);
  EXPECT_EQ(outcome->operation_id, p.operation_id);
  EXPECT_EQ(outcome->request_digest, p.request_digest);

  // Changes one byte and keeps the length, so the damage has to be found by content, not by size.
  completed.exact_result[18] = 0;
  EXPECT_EQ(quorl::test::outcome(workspace_remove_operation_outcome(repo, request, completed, false), "INVALID_REPOSITORY"),
            format("invalid QUORL repository at {}/local-operations: invalid Workspace local operation: Workspace "
                   "removal receipt does not match its canonical request",
                   repo.control_path));
}

}  // namespace removal_marker_test
}  // namespace
}  // namespace quorl::workspace
