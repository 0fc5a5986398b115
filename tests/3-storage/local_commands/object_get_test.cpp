// object get to a file: resolution of the output, the new-file-only rule,
// replays and key conflicts, and recovery from every state an interruption
// leaves (staged, published, completed, emptied), including the refusals
// when the disk no longer allows an exact finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_commands/output_fs.hpp"
#include "local_commands/output_records.hpp"
#include "local_commands/output_stage.hpp"
#include "local_operation/local_operation.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::local_commands {
namespace {
namespace object_get_test {

using quorl::test::outcome;
using test::exists;
using test::lstat_of;
using test::names_in;
using test::read_file;
using test::RepoFixture;
using test::write_file;
namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
namespace fs = std::filesystem;

// Seventeen bytes, short enough for damage cases to rewrite whole while keeping the length.
constexpr std::string_view kPayload = "the payload bytes";

// Resolution reports a parent with its symlinks resolved, so expected paths must be built the same
// way. Otherwise a temporary directory reached through a link would make every comparison fail.
// The path has to exist, or fs::canonical throws.
std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

// The stage's name follows from the key alone, by way of its operation ID, so a test can find the
// directory without asking the command. The ID is dereferenced unchecked, so the key must be a
// valid one.
std::string stage_name_of(std::string_view key) {
  return output_stage_name(*local_operation::LocalOperationId::for_key(key));
}

// Each test starts with one Blob already stored and an output directory outside the metadata.
// Storing that Blob uses up the key "put" in the repository, so a get needs a different key unless
// a conflict is what the test wants.
class ObjectGet : public ::testing::Test {
 protected:
  // A failed put has to stop here, because blob_ would stay a default ID and the later gets would
  // fail for the wrong reason.
  void SetUp() override {
    auto put = put_blob_idempotent(fx_.repo(), "put", kPayload);
    ASSERT_TRUE(put) << put.error().message();
    blob_ = put->id;
    out_ = canonical(fx_.out());
  }

  // The object is fixed to blob_, so only key and output vary. Tests that need another object call
  // the command directly.
  Result<ObjectGetOutcome> get(std::string_view key, std::string_view output) {
    return get_object_to_path_idempotent(fx_.repo(), key, blob_, output);
  }

  RepoFixture fx_;
  id::ObjectId blob_{};
  std::string out_;
};

// Checks the first answer against the file on disk, then checks that replays repeat it in full
// apart from the replayed flag.
TEST_F(ObjectGet, FirstCallWritesANewFileAndRetriesReplay) {
  auto first = get("k", out_ + "/file.bin");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->replayed);
  EXPECT_EQ(first->id, blob_);
  EXPECT_EQ(first->canonical_bytes, kPayload.size());
  EXPECT_EQ(first->output, out_ + "/file.bin");
  EXPECT_EQ(first->mode, 0600u);
  const struct stat st = lstat_of(out_ + "/file.bin");
  // The whole mode word is compared, so this proves a regular file as well as the permissions. A
  // symlink would fail here because lstat does not follow it.
  EXPECT_EQ(st.st_mode, S_IFREG | 0600);
  EXPECT_EQ(first->file_device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(first->file_inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(read_file(out_ + "/file.bin"), kPayload);
  // A listing with one name also proves that the staging directory next to the output was removed.
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"file.bin"});

  ObjectGetOutcome expected = *first;
  expected.replayed = true;
  // Reopening drops whatever the first handle held in memory, so the replay has to come from the
  // receipt.
  fx_.reopen();
  EXPECT_EQ(get("k", out_ + "/file.bin").value(), expected);
  // The recorded answer stands after the owner moved the file away.
  fs::rename(out_ + "/file.bin", out_ + "/moved.bin");
  EXPECT_EQ(get("k", out_ + "/file.bin").value(), expected);
}

TEST_F(ObjectGet, AnExistingOutputIsRefusedAndNoReceiptIsMade) {
  write_file(out_ + "/file", "theirs");
  // The link's target does not exist, so a check that followed links would take the name as free.
  // The name itself is taken, and that is what counts.
  fs::create_symlink(out_ + "/nowhere", out_ + "/dangling");
  fs::create_directory(out_ + "/dir");
  // All three names use the same key. If one refusal left a receipt, the next name would be
  // answered with a key conflict instead of DESTINATION_EXISTS.
  for (std::string name : {"file", "dangling", "dir"}) {
    EXPECT_EQ(outcome(get("k", out_ + "/" + name), "DESTINATION_EXISTS"),
              "materialization destination already exists: " + out_ + "/" + name);
  }
  EXPECT_FALSE(fx_.receipt("k"));
  EXPECT_EQ(read_file(out_ + "/file"), "theirs");
}

// A key is bound to its whole request: the object, the output and the command. Each of the three
// is changed in turn while the key stays the same.
TEST_F(ObjectGet, AUsedKeyRefusesAnotherObjectOrOutput) {
  ASSERT_TRUE(get("k", out_ + "/a"));
  const std::string conflict = "repository-scoped idempotency key `k` was already used for a different request";
  EXPECT_EQ(outcome(get("k", out_ + "/b"), "IDEMPOTENCY_KEY_CONFLICT"), conflict);
  // This needs a key of its own, since "put" was spent in SetUp and "k" by the get above.
  auto other = put_blob_idempotent(fx_.repo(), "put2", "other");
  ASSERT_TRUE(other);
  EXPECT_EQ(outcome(get_object_to_path_idempotent(fx_.repo(), "k", other->id, out_ + "/a"), "IDEMPOTENCY_KEY_CONFLICT"),
            conflict);
  // SetUp used this key for a put of the very same Blob. Keys are shared by both commands, so the
  // matching object does not help.
  EXPECT_EQ(outcome(get("put", out_ + "/c"), "IDEMPOTENCY_KEY_CONFLICT"),
            "repository-scoped idempotency key `put` was already used for a different request");
}

TEST_F(ObjectGet, AMissingObjectIsReportedBeforeAnyReceipt) {
  // An ID can be computed from a payload without storing it, which gives a well-formed ID that the
  // repository lacks.
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Blob, "never stored");
  EXPECT_EQ(outcome(get_object_to_path_idempotent(fx_.repo(), "m", missing, out_ + "/m"), "OBJECT_NOT_FOUND"),
            "object " + missing.to_string() + " does not exist");
  EXPECT_FALSE(fx_.receipt("m"));
}

// ---- Output resolution ----

TEST_F(ObjectGet, OutputResolution) {
  fs::create_directory(out_ + "/sub");
  // A path through this link looks as if it were in the output directory, yet its parent is the
  // metadata directory. Only a check on the resolved parent can notice that.
  fs::create_directory_symlink(fx_.control(), out_ + "/into-control");
  const std::string control = canonical(fx_.control());
  const std::string unsafe = ": object output cannot be inside repository metadata";
  struct Case {
    std::string path;
    std::string expected;  // "parent | name" or the failure
  };
  // The accepted paths show that repeated and trailing slashes and a final dot are dropped, and
  // that `sub/..` folds back to the output directory. A name of 255 bytes passes and one of 256 is
  // refused. The reserved prefix ends in a hyphen, so `.quorl-object-get_` is still free. Name
  // errors quote the path as given, while metadata refusals quote the resolved target:
  // `into-control/x` is reported as `x` in the control directory. The metadata directory itself is
  // refused too, although its parent is the repository root.
  const Case cases[] = {
      {out_ + "/x", out_ + " | x"},
      {out_ + "//sub//x//", out_ + "/sub | x"},
      {out_ + "/sub/x/.", out_ + "/sub | x"},
      {out_ + "/sub/../x", out_ + " | x"},
      {out_ + "/" + std::string(255, 'n'), out_ + " | " + std::string(255, 'n')},
      {out_ + "/.quorl-object-get_", out_ + " | .quorl-object-get_"},
      {"", "invalid repository path at : object output must name a new file"},
      {"/", "invalid repository path at /: object output must name a new file"},
      {".", "invalid repository path at .: object output must name a new file"},
      {out_ + "/sub/..", "invalid repository path at " + out_ + "/sub/..: object output must name a new file"},
      {out_ + "/" + std::string(256, 'n'), "invalid repository path at " + out_ + "/" + std::string(256, 'n') +
                                               ": object output filename is not one bounded raw path component"},
      {out_ + "/.quorl-object-get-x", "invalid repository path at " + out_ +
                                          "/.quorl-object-get-x: object output filename uses QUORL's reserved "
                                          "recovery prefix"},
      {out_ + "/.quorl-object-get-prepare-1-2", "invalid repository path at " + out_ +
                                                    "/.quorl-object-get-prepare-1-2: object output filename uses "
                                                    "QUORL's reserved recovery prefix"},
      {out_ + "/missing/x", "I/O failure while attempting to canonicalize object output parent at " + out_ +
                                "/missing: No such file or directory (os error 2)"},
      {fx_.control() + "/x", "unsafe materialization destination " + control + "/x" + unsafe},
      {fx_.control() + "/objects/x", "unsafe materialization destination " + control + "/objects/x" + unsafe},
      {fx_.root() + "/.quorl", "unsafe materialization destination " + control + unsafe},
      {out_ + "/into-control/x", "unsafe materialization destination " + control + "/x" + unsafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = resolve_output(fx_.repo(), c.path);
    // Success and failure are folded into one string, so a case that goes the wrong way prints
    // what it resolved to or why it was refused.
    EXPECT_EQ(resolved ? resolved->parent + " | " + resolved->file_name : resolved.error().message(), c.expected);
    if (resolved) {
      EXPECT_EQ(resolved->target, resolved->parent + "/" + resolved->file_name);
    }
  }
}

TEST_F(ObjectGet, ABareNameResolvesInTheCurrentDirectory) {
  const std::string saved = fs::current_path();
  // The current directory belongs to the whole process, so it is changed only around the one call
  // that depends on it.
  fs::current_path(out_);
  auto resolved = resolve_output(fx_.repo(), "bare");
  // Restored before any assertion, because a failing ASSERT returns at once and would leave later
  // tests running in this fixture's directory.
  fs::current_path(saved);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->parent, out_);
  EXPECT_EQ(resolved->target, out_ + "/bare");
}

// The path is spelled the same before and after; only the device and inode reveal that another
// directory now stands there.
TEST_F(ObjectGet, AParentReplacedAfterResolutionIsSourceChanged) {
  fs::create_directory(out_ + "/p");
  auto resolved = resolve_output(fx_.repo(), out_ + "/p/x");
  ASSERT_TRUE(resolved);
  const auto device = static_cast<std::uint64_t>(resolved->parent_status.st_dev);
  const auto inode = static_cast<std::uint64_t>(resolved->parent_status.st_ino);
  EXPECT_TRUE(require_output_parent_identity(*resolved, device, inode));
  // Renaming keeps the old directory alive, so the new one cannot be given its inode number.
  // Removing it instead could let the filesystem reuse that number and hide the swap.
  fs::rename(out_ + "/p", out_ + "/p-old");
  fs::create_directory(out_ + "/p");
  EXPECT_EQ(outcome(require_output_parent_identity(*resolved, device, inode), "SOURCE_CHANGED"),
            "source changed while it was being captured: " + out_ + "/p");
}

TEST_F(ObjectGet, AncestryIsJudgedByTheDirectoriesThemselves) {
  fs::create_directories(out_ + "/a/b/c");
  fs::create_directory(out_ + "/z");
  auto open = [&](const std::string& p) { return open_absolute_directory(p).value(); };
  EXPECT_TRUE(*directory_is_within(open(out_ + "/a/b/c"), open(out_ + "/a")));
  // A directory counts as being within itself, which matters when the output's parent is the
  // metadata directory.
  EXPECT_TRUE(*directory_is_within(open(out_ + "/a"), open(out_ + "/a")));
  EXPECT_FALSE(*directory_is_within(open(out_ + "/z"), open(out_ + "/a")));
  // The order of the arguments matters: the root contains the output directory but is not within
  // it.
  EXPECT_FALSE(*directory_is_within(open("/"), open(out_)));
  fs::create_directory_symlink(out_ + "/a", out_ + "/link");
  // `link/b` does lead to an existing directory, but opening an anchor refuses a symlink in any
  // component, not just the last.
  EXPECT_FALSE(open_absolute_directory(out_ + "/link/b"));
  EXPECT_EQ(open_absolute_directory("relative").error().message, "directory anchor must be absolute");
}

// A file open to group and others, a symlink and a missing name all give the same SOURCE_CHANGED
// answer.
TEST_F(ObjectGet, ExactRegularFilesOnly) {
  write_file(out_ + "/open", "x");
  ::chmod((out_ + "/open").c_str(), 0644);
  fs::create_symlink(out_ + "/open", out_ + "/link");
  const auto dir = open_absolute_directory(out_).value();
  for (std::string name : {"open", "link", "absent"}) {
    // The third argument is only the name shown in the message, which is why the expected text has
    // `P/` and not the real directory.
    EXPECT_EQ(outcome(open_exact_regular_file(dir, name, "P/" + name), "SOURCE_CHANGED"),
              "source changed while it was being captured: P/" + name);
  }
  ::chmod((out_ + "/open").c_str(), 0600);
  // Only the mode was changed since the refusal, so this shows that 0644 was the sole reason for
  // it.
  EXPECT_TRUE(open_exact_regular_file(dir, "open", "P/open"));
}

// ---- Recovery from interrupted calls ----

// How many calls of each step kind one whole get makes, learnt on a scratch
// key so that a test can fail a chosen one of them.
struct StepCounts {
  std::uint64_t creates = 0;
  std::uint64_t renames = 0;
  std::uint64_t unlinks = 0;
};

// Interruptions are placed by counting. A probe get is measured first, and a later get with key
// "k" then fails at a step counted from the probe's totals. This works as long as both gets take
// the same steps, so a change in the number of creations, renames or unlinks is picked up without
// editing the tests.
class ObjectGetRecovery : public ObjectGet {
 protected:
  void SetUp() override {
    ObjectGet::SetUp();
    // The probe gets its own subdirectory, removed afterwards, so that listings of the output
    // directory show only what the tested get left.
    fs::create_directory(out_ + "/probe");
    // The reset has to follow the base SetUp, whose put also goes through counted steps. Without
    // it the totals would be too high and the chosen step would never be reached.
    fault::reset_counts();
    ASSERT_TRUE(get("probe", out_ + "/probe/file"));
    counts_ = {fault::calls(fault::Op::CreateFile), fault::calls(fault::Op::Rename), fault::calls(fault::Op::Unlink)};
    fs::remove_all(out_ + "/probe");
    target_ = out_ + "/file";
    stage_ = out_ + "/" + stage_name_of("k");
  }

  // Runs the get with the nth call of `op` failing, as an interruption there.
  void interrupt_at(fault::Op op, std::uint64_t nth) {
    // Covers any early way out of this function, so an armed fault cannot leak into the next test.
    DisarmOnExit disarm;
    fault::arm({.op = op, .nth = nth, .action = fault::Action::Fail});
    auto r = get("k", target_);
    // The fault must be gone before the caller retries, since the retry is expected to succeed or
    // to be refused on its own grounds.
    fault::disarm();
    ASSERT_FALSE(r) << "the get was not interrupted";
  }
  // The payload rename is a get's last rename.
  void interrupt_staged() {
    // An nth equal to the probe's total picks the last rename. The payload is then complete in the
    // stage but has not reached its final name.
    interrupt_at(fault::Op::Rename, counts_.renames);
    ASSERT_EQ(names_in(stage_), (std::vector<std::string>{"journal", "payload"}));
    ASSERT_FALSE(exists(target_));
  }
  // Completion begins with the receipt's staging file, a get's last creation.
  void interrupt_published() {
    interrupt_at(fault::Op::CreateFile, counts_.creates);
    // The payload has moved out of the stage and only the journal is left to tie the output to the
    // operation.
    ASSERT_EQ(names_in(stage_), std::vector<std::string>{"journal"});
    ASSERT_EQ(read_file(target_), kPayload);
    ASSERT_EQ(fx_.receipt("k")->recovery_state, local_operation::LocalOperationRecoveryState::Required);
  }
  // Cleanup unlinks the journal, then the stage: a get's last two unlinks.
  void interrupt_cleanup(std::uint64_t from_end) {
    // Zero picks the last unlink and one the unlink before it. If the probe counted 4, from_end 1
    // makes the third call fail and from_end 0 the fourth.
    interrupt_at(fault::Op::Unlink, counts_.unlinks - from_end);
    // The get returned a failure although its receipt was already completed, so nothing but
    // cleanup is outstanding.
    ASSERT_EQ(fx_.receipt("k")->recovery_state, local_operation::LocalOperationRecoveryState::None);
  }

  StepCounts counts_;
  std::string target_;
  std::string stage_;
};

// The retry reports itself as a replay even though the caller never got a first answer, because
// the receipt already existed.
TEST_F(ObjectGetRecovery, AStagedPayloadIsPublishedByTheRetry) {
  interrupt_staged();
  auto retried = get("k", target_);
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_TRUE(retried->replayed);
  EXPECT_EQ(read_file(target_), kPayload);
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"file"});
}

// Each case breaks one thing in a staged get. The retry must name that exact problem, publish
// nothing and leave the stage as it found it.
TEST_F(ObjectGetRecovery, AStageTheDiskNoLongerBacksIsRefusedAndKept) {
  const std::string journal = stage_ + "/journal";
  const std::string payload = stage_ + "/payload";
  struct Case {
    std::string name;
    // Runs only after interrupt_staged has made the stage, since the files it touches do not exist
    // while the table is being built.
    std::function<void()> damage;
    std::string expected;
  };
  const Case cases[] = {
      {"foreign output", [&] { write_file(target_, "theirs"); },
       "source changed while it was being captured: " + target_},
      {"stage mode", [&] { ::chmod(stage_.c_str(), 0755); },
       "invalid repository path at " + stage_ + ": object-output staging directory has an invalid type or mode"},
      {"extra entry", [&] { write_file(stage_ + "/extra", ""); },
       "invalid repository path at " + stage_ + ": object-output staging directory contains unexpected entries"},
      {"payload edited",
       [&] {
         std::string b(kPayload);
         // One letter changes and the length stays at 17 bytes, so a check of the size alone would
         // not catch it.
         b[0] = 'T';
         write_file(payload, b);
       },
       "source changed while it was being captured: " + stage_name_of("k") + "/payload"},
      {"journal missing", [&] { fs::remove(journal); }, "source changed while it was being captured: " + journal},
      {"journal short", [&] { fs::resize_file(journal, 100); },
       "invalid repository path at " + journal + ": object-output journal has an invalid length"},
      {"journal edited",
       [&] {
         std::string b = read_file(journal);
         // A single bit is flipped and the length is kept, so the journal passes its length check
         // and is caught by the checksum.
         b[20] ^= 1;
         write_file(journal, b);
       },
       "invalid repository path at " + journal + ": object-output journal checksum mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interrupt_staged();
    c.damage();
    // Listed after the damage, so the comparison covers an added or removed entry as well: the
    // refusal must not tidy up either.
    const auto before = names_in(stage_);
    EXPECT_EQ(outcome(get("k", target_)), c.expected);
    EXPECT_EQ(names_in(stage_), before);
    if (c.name == "foreign output") {
      EXPECT_EQ(read_file(target_), "theirs");
    }
    // Every round uses the same key and output. Stage and output must both go, so that the next
    // interrupted get can stage afresh.
    fs::remove_all(stage_);
    fs::remove(target_);
  }
}

TEST_F(ObjectGetRecovery, APublishedPayloadIsCompletedWithoutWritingAgain) {
  interrupt_published();
  // Taken before the retry, as the inode is the evidence that the published file was kept and not
  // replaced by an equal copy.
  const struct stat published = lstat_of(target_);
  auto retried = get("k", target_);
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_TRUE(retried->replayed);
  EXPECT_EQ(retried->file_inode, static_cast<std::uint64_t>(published.st_ino));
  EXPECT_EQ(lstat_of(target_).st_ino, published.st_ino);
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"file"});
}

// The receipt still requires recovery, but the output is gone and the stage holds no payload to
// publish. The retry therefore refuses instead of quietly writing the file again.
TEST_F(ObjectGetRecovery, APublishedOutputThatVanishedNeedsExplicitRecovery) {
  interrupt_published();
  fs::remove(target_);
  EXPECT_EQ(outcome(get("k", target_), "OPERATION_RECOVERY_REQUIRED"),
            "Operation " + local_operation::LocalOperationId::for_key("k")->to_string() +
                " requires explicit recovery before this mutation");
  EXPECT_EQ(names_in(stage_), std::vector<std::string>{"journal"});
}

TEST_F(ObjectGetRecovery, AReplayFinishesTheCleanupOfACompletedStage) {
  interrupt_cleanup(1);  // the journal's unlink failed
  ASSERT_EQ(names_in(stage_), std::vector<std::string>{"journal"});
  auto retried = get("k", target_);
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_TRUE(retried->replayed);
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"file"});
}

// With the journal already gone the stage has no record left to check, and an empty directory
// under the operation's name is simply removed.
TEST_F(ObjectGetRecovery, AReplayRemovesAnEmptiedStage) {
  interrupt_cleanup(0);  // the stage's removal failed
  ASSERT_EQ(names_in(stage_), std::vector<std::string>{});
  ASSERT_TRUE(get("k", target_));
  EXPECT_EQ(names_in(out_), std::vector<std::string>{"file"});
}

// Once the receipt is completed, the file belongs to its owner. The replay gives the recorded
// answer, leaves the edit alone and keeps the journal, since the output no longer matches it.
TEST_F(ObjectGetRecovery, AnOutputEditedByItsOwnerKeepsTheStageAndReplays) {
  interrupt_cleanup(1);
  write_file(target_, "edited by its owner");
  auto retried = get("k", target_);
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_TRUE(retried->replayed);
  EXPECT_EQ(read_file(target_), "edited by its owner");
  EXPECT_EQ(names_in(stage_), std::vector<std::string>{"journal"});
}

// ---- Damaged objects ----

// Whatever was done to the object file, both a put replay and a get report
// the store's exact verdict instead of an answer the store cannot back.
TEST(ObjectDamage, PutReplaysAndGetsReportTheStoresVerdict) {
  // Builds a damage step that overwrites one byte. Offset npos stands for the last byte, whose
  // position is known only once the file is read. The inner lambda copies both arguments because
  // it outlives this call.
  auto flip = [](std::size_t offset, char value) {
    return [=](const std::string& path) {
      std::string bytes = read_file(path);
      bytes[offset == std::string::npos ? bytes.size() - 1 : offset] = value;
      write_file(path, bytes);
    };
  };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> damage;
    std::string code;
    std::string reason;  // after "object <id> is corrupt: ", or the whole message for other codes
  };
  const Case cases[] = {
      {"symlink",
       [](const std::string& p) {
         // The bytes stay intact and reachable through the link, so the refusal is about the link
         // itself.
         fs::rename(p, p + ".real");
         fs::create_symlink(p + ".real", p);
       },
       "OBJECT_CORRUPT",
       "cannot open object as a regular no-follow file: Too many levels of symbolic links (os error 40)"},
      {"truncated", [](const std::string& p) { fs::resize_file(p, 10); }, "OBJECT_CORRUPT",
       "object frame is truncated"},
      {"trailer", flip(std::string::npos, 0), "OBJECT_CORRUPT", "frame digest trailer does not match object path/ID"},
      {"codec", flip(12, 9), "UNSUPPORTED_OBJECT_FORMAT", "object format is unsupported: unsupported storage codec 9"},
      {"container", flip(8, 2), "UNSUPPORTED_OBJECT_FORMAT",
       "object format is unsupported: unsupported container version 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh repository for each case keeps one case's damage and its used keys out of the next.
    RepoFixture fx;
    auto put = put_blob_idempotent(fx.repo(), "k", "some bytes");
    ASSERT_TRUE(put);
    c.damage(fx.object_file(put->id));
    // Only the corruption verdict names the object; the format errors are compared as they stand.
    const std::string expected =
        c.code == "OBJECT_CORRUPT" ? "object " + put->id.to_string() + " is corrupt: " + c.reason : c.reason;
    // The receipt is complete and the request matches, yet the replay still has to look at the
    // stored object before it answers.
    EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), "k", "some bytes"), c.code), expected);
    EXPECT_EQ(outcome(get_object_to_path_idempotent(fx.repo(), "g", put->id, fx.out("x")), c.code), expected);
    EXPECT_FALSE(exists(fx.out("x")));
  }
}

}  // namespace object_get_test
}  // namespace
}  // namespace quorl::local_commands
