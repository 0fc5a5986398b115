// Prepare and complete over a real control directory: the retry answers, the
// conflicts that change nothing, both layouts, and the damaged or foreign
// namespace contents that every call reports with its exact text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_operation/fixture.hpp"
#include "support/result.hpp"

namespace quorl::local_operation {
namespace {
namespace lifecycle_test {

using quorl::test::outcome;
using test::ControlFixture;
using test::id_of;
using test::kind;
using test::pending_of;

// The message quotes the key, so this constant fits tests that use `key-1`; a test with another
// key has to spell out its own text.
const std::string kConflict = "repository-scoped idempotency key `key-1` was already used for a different request";

// Prints the whole st_mode in octal, file type included, so one comparison checks kind and
// permissions: 40700 is a directory with mode 0700, 100600 a regular file with mode 0600. lstat
// reports a symbolic link as itself, not as its target. Any lstat failure, not just a missing
// file, reads as "absent".
std::string mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", st.st_mode);
  return buf;
}

class LocalOperationLifecycle : public ::testing::Test {
 protected:
  // Hands back the Result unopened, so a test can check a refusal as well as an outcome.
  Result<LocalOperationPrepareOutcome> prepare(std::string_view family, std::string_view key,
                                               std::string_view request) {
    return prepare_local_operation(fx.control(), family, key, request);
  }
  // The directory holding `key`'s records for the fixture's format.
  std::string dir_of(std::string_view key) {
    // The answer follows the format set at the time of the call. A record written flat at format
    // 13 is therefore not where this points after set_format(14), which is why the layout test
    // builds its names from fx.ns().
    return fx.control().format >= 14 ? fx.shard_dir(id_of(key)) : fx.flat_dir();
  }
  // Both states of an operation share the identifier and differ in the prefix alone, so a pending
  // and a completed record of one key can lie side by side in one directory.
  std::string pending_path(std::string_view key) { return dir_of(key) + "/pending-" + id_of(key).hex(); }
  std::string completed_path(std::string_view key) { return dir_of(key) + "/completed-" + id_of(key).hex(); }

  // googletest builds a new fixture object for each test, so no records carry over. The default
  // format is a sharded one, as the `v2/` tree in the first test shows; tests of older layouts
  // call set_format.
  ControlFixture fx;
};

TEST_F(LocalOperationLifecycle, StartedThenResumedThenCompletedReplays) {
  auto first = prepare("object.put", "key-1", "request");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(kind(*first), "started");
  // This token is kept for the rest of the test: it completes the operation and later repeats the
  // completion, when the pending record it describes is gone.
  const LocalOperationPending token = pending_of(*first);
  EXPECT_EQ(token.operation_id, id_of("key-1"));
  EXPECT_EQ(token.canonical_request, "request");

  // The same family, key and request give back an equal token, so a caller that lost the first
  // answer can still complete the operation.
  auto second = prepare("object.put", "key-1", "request");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(kind(*second), "resumed");
  EXPECT_EQ(pending_of(*second), token);

  // The shard is named by the first two hex digits of the identifier: an identifier starting 3f
  // would lie in v2/3f. Comparing the whole tree also proves that no lock or staging file is left
  // in the namespace.
  const std::string shard = id_of("key-1").hex().substr(0, 2);
  EXPECT_EQ(fx.tree(fx.ns()), (std::set<std::string>{"v2/", "v2/" + shard + "/",
                                                     "v2/" + shard + "/pending-" + id_of("key-1").hex()}));
  EXPECT_EQ(mode_of(fx.ns()), "40700");
  EXPECT_EQ(mode_of(fx.ns() + "/v2"), "40700");
  EXPECT_EQ(mode_of(dir_of("key-1")), "40700");
  EXPECT_EQ(mode_of(pending_path("key-1")), "100600");
  // Nothing may remain in tmp once the record is published; the same is checked again after
  // completion.
  EXPECT_TRUE(fx.tree(fx.path("tmp")).empty());

  auto done = complete_local_operation(fx.control(), token, "result bytes");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->exact_result, "result bytes");
  EXPECT_EQ(done->operation_id, token.operation_id);
  // Completion swaps one record for the other: the pending file goes and the completed file stands
  // in the same directory with the same mode.
  EXPECT_EQ(mode_of(pending_path("key-1")), "absent");
  EXPECT_EQ(mode_of(completed_path("key-1")), "100600");
  EXPECT_TRUE(fx.tree(fx.path("tmp")).empty());

  // Taken after completion. The replay, the repeated completion and the refused one below must all
  // leave the namespace equal to this snapshot.
  const auto before = fx.snapshot(fx.ns());
  auto replay = prepare("object.put", "key-1", "request");
  ASSERT_TRUE(replay) << replay.error().message();
  ASSERT_EQ(kind(*replay), "completed");
  // The replay has to carry the very view that completion returned, so a retrying caller gets the
  // same result bytes as the first one.
  EXPECT_EQ(std::get<Completed>(*replay).completed, *done);
  EXPECT_EQ(fx.snapshot(fx.ns()), before);

  // Repeating a completion with the same bytes succeeds although no pending record exists any
  // more. Other bytes for the same token are a conflict and do not overwrite the stored result.
  auto again = complete_local_operation(fx.control(), token, "result bytes");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *done);
  EXPECT_EQ(outcome(complete_local_operation(fx.control(), token, "other bytes"), "IDEMPOTENCY_KEY_CONFLICT"),
            kConflict);
  EXPECT_EQ(fx.snapshot(fx.ns()), before);

  auto view = read_local_operation(fx.control(), token.operation_id);
  // There are two layers to check before reading the view: the Result says whether the read
  // worked, the optional inside it whether a record was found.
  ASSERT_TRUE(view && *view);
  EXPECT_EQ((*view)->recovery_state, LocalOperationRecoveryState::None);
  EXPECT_EQ((*view)->exact_result, "result bytes");
}

TEST_F(LocalOperationLifecycle, AnotherRequestUnderAUsedKeyConflictsAndChangesNothing) {
  auto token = pending_of(prepare("object.put", "key-1", "request").value());
  // The order matters: the second pass completes the operation that the first pass left pending,
  // so the same two conflicts are tried against a pending and then a completed record.
  for (bool completed : {false, true}) {
    SCOPED_TRACE(completed ? "after completion" : "while pending");
    if (completed) {
      ASSERT_TRUE(complete_local_operation(fx.control(), token, "r"));
    }
    const auto before = fx.snapshot(fx.ns());
    EXPECT_EQ(outcome(prepare("object.put", "key-1", "other request"), "IDEMPOTENCY_KEY_CONFLICT"), kConflict);
    // The request bytes are the same here and just the family differs, so the family is part of
    // what a key is bound to.
    EXPECT_EQ(outcome(prepare("object.get", "key-1", "request"), "IDEMPOTENCY_KEY_CONFLICT"), kConflict);
    EXPECT_EQ(fx.snapshot(fx.ns()), before);
  }
}

TEST_F(LocalOperationLifecycle, CompletionNeedsAPreparedCanonicalToken) {
  // Builds the record in memory and writes nothing. The token is well formed, which leaves the
  // absence of a stored record as the reason for the next two refusals.
  auto record = LocalOperationRecord::pending("object.put", "key-1", "request").value();
  const LocalOperationPending token = record.pending_view();
  EXPECT_EQ(outcome(complete_local_operation(fx.control(), token, "r"), "INVALID_ARGUMENT"),
            "invalid argument: local operation was not prepared");
  // A refused completion must not create the namespace as a side effect.
  EXPECT_FALSE(fx.exists(fx.ns()));

  // Preparing another key brings the namespace into being. The same token now gets past the check
  // for a namespace and fails on its own missing record, hence the different text.
  ASSERT_TRUE(prepare("object.put", "other-key", "request"));
  EXPECT_EQ(outcome(complete_local_operation(fx.control(), token, "r"), "INVALID_ARGUMENT"),
            "invalid argument: local operation has no durable pending record");

  // From here on `key-1` has a pending record on disk, so the refusals that follow are caused by
  // the token itself.
  ASSERT_TRUE(prepare("object.put", "key-1", "request"));
  // The token holds both the request and its digest. Changing either one alone makes the two
  // disagree: first the digest is that of "requesT", then the digest is right and the request text
  // is altered.
  LocalOperationPending altered = token;
  altered.request_digest = LocalOperationRequestDigest::for_request("object.put", "requesT").value();
  EXPECT_EQ(outcome(complete_local_operation(fx.control(), altered, "r"), "INVALID_ARGUMENT"),
            "invalid argument: local-operation pending token is not canonical");
  altered = token;
  altered.canonical_request = "requesT";
  EXPECT_EQ(outcome(complete_local_operation(fx.control(), altered, "r"), "INVALID_ARGUMENT"),
            "invalid argument: local-operation pending token is not canonical");
  // Neither altered token may have published a result.
  EXPECT_EQ(mode_of(completed_path("key-1")), "absent");
}

TEST_F(LocalOperationLifecycle, ConstructorFailuresComeBeforeAnyFileIsTouched) {
  EXPECT_EQ(outcome(prepare("Object.put", "key-1", "r"), "INVALID_ARGUMENT"),
            "invalid argument: local-operation command family must be a lowercase ASCII token");
  EXPECT_EQ(outcome(prepare("object.put", "", "r"), "INVALID_ARGUMENT"),
            "invalid argument: local-operation idempotency key must not be empty");
  // The limit itself is allowed, so the smallest refused size is one byte more: 1048576 + 1 =
  // 1048577.
  EXPECT_EQ(outcome(prepare("object.put", "k", std::string(kMaxCanonicalRequestBytes + 1, 'x')), "PAYLOAD_TOO_LARGE"),
            "payload is too large: 1048577 bytes (maximum 1048576)");
  EXPECT_FALSE(fx.exists(fx.ns()));
}

// A crash between publishing the completed record and removing the pending
// one leaves both; the next prepare or complete finishes the cleanup.
TEST_F(LocalOperationLifecycle, BothRecordsPresentAreCleanedUpByTheNextCall) {
  // The two passes use different keys, so the second starts from its own pair of files and not
  // from what the first cleaned up.
  for (bool by_prepare : {true, false}) {
    SCOPED_TRACE(by_prepare ? "prepare" : "complete");
    const std::string key = by_prepare ? "key-p" : "key-c";
    auto token = pending_of(prepare("object.put", key, "request").value());
    // A completed record is derived from a pending one, so the pending record is rebuilt from the
    // same inputs. Writing the completed file by hand beside the one prepare left produces the
    // state after the crash.
    auto pending = LocalOperationRecord::pending("object.put", key, "request").value();
    fx.write_file(completed_path(key), LocalOperationRecord::completed(pending, "result").value().encode());

    auto view = read_local_operation(fx.control(), token.operation_id).value();
    ASSERT_TRUE(view);
    // The result is already readable in this state. Reading does not clean up: in the second pass
    // the pending file is still there after this read and a refused completion.
    EXPECT_EQ(view->recovery_state, LocalOperationRecoveryState::PublishedCleanup);
    EXPECT_EQ(view->exact_result, "result");

    if (by_prepare) {
      auto replay = prepare("object.put", key, "request");
      ASSERT_TRUE(replay) << replay.error().message();
      ASSERT_EQ(kind(*replay), "completed");
      EXPECT_EQ(std::get<Completed>(*replay).completed.exact_result, "result");
    } else {
      // A wrong result is refused before any cleanup, so the pending file must survive it. The
      // matching result then finishes the job.
      EXPECT_EQ(outcome(complete_local_operation(fx.control(), token, "other"), "IDEMPOTENCY_KEY_CONFLICT"),
                "repository-scoped idempotency key `key-c` was already used for a different request");
      EXPECT_EQ(mode_of(pending_path(key)), "100600");
      auto done = complete_local_operation(fx.control(), token, "result");
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_EQ(done->exact_result, "result");
    }
    EXPECT_EQ(mode_of(pending_path(key)), "absent");
    EXPECT_EQ(mode_of(completed_path(key)), "100600");
  }
}

// Records are staged only under the namespace's lock: the next prepare,
// holding it, removes every staging record a failed writer left, even one
// whose process still runs, and leaves the store's temporary files of a
// running writer alone.
TEST_F(LocalOperationLifecycle, PrepareSweepsLeftoverStagingRecordsUnderTheLock) {
  // The names carry a process id and a hex suffix. One staging file bears the id of this running
  // test, one another id, and the object file again the running one, so the name prefix and not
  // the owner decides what is removed.
  const std::string live = std::to_string(::getpid());
  const std::string staged = fx.path("tmp/.local-operation-" + live + "-00000000000000aa");
  const std::string dead = fx.path("tmp/.local-operation-4194305-00000000000000bb");
  const std::string object = fx.path("tmp/.object-" + live + "-00000000000000cc");
  // The contents are not a valid record, so the sweep cannot depend on decoding what it removes.
  for (const std::string& file : {staged, dead, object}) fx.write_file(file, "left");
  auto prepared = prepare("object.put", "key-1", "request");
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(mode_of(staged), "absent");
  EXPECT_EQ(mode_of(dead), "absent");
  EXPECT_EQ(mode_of(object), "100600");
}

TEST_F(LocalOperationLifecycle, DisagreeingPairIsReportedAndKeptAsIs) {
  auto token = pending_of(prepare("object.put", "key-1", "request").value());
  // A completed record of the same key but another request.
  auto other = LocalOperationRecord::pending("object.put", "key-1", "other").value();
  // Both files are valid on their own and share an identifier, since that comes from the key. The
  // mismatch shows up only when the two are compared with each other.
  fx.write_file(completed_path("key-1"), LocalOperationRecord::completed(other, "r").value().encode());
  const auto before = fx.snapshot(fx.ns());
  // The error names the namespace and not one of the files, because neither file is wrong by
  // itself.
  const std::string disagree =
      "invalid QUORL repository at " + fx.ns() + ": pending and completed local-operation records disagree";
  EXPECT_EQ(outcome(read_local_operation(fx.control(), token.operation_id), "INVALID_REPOSITORY"), disagree);
  // Each stored record is compared with the request before the pair check.
  EXPECT_EQ(outcome(prepare("object.put", "key-1", "request")), kConflict);
  // This request matches the completed record but not the pending one, the reverse of the line
  // above. One mismatch is enough for a conflict.
  EXPECT_EQ(outcome(prepare("object.put", "key-1", "other")), kConflict);
  // This token agrees with the completed record, yet the call reports the pair and not a conflict.
  EXPECT_EQ(outcome(complete_local_operation(fx.control(), other.pending_view(), "r")), disagree);
  EXPECT_EQ(fx.snapshot(fx.ns()), before);
}

TEST_F(LocalOperationLifecycle, RemovalRefusesAPendingRecordReplacedAfterLoading) {
  auto token = pending_of(prepare("object.put", "key-1", "request").value());
  // Runs the inner steps by hand, lock, locate and load, so that the file can be swapped between
  // loading and removal. The first value() opens the Result, the second the optional inside it.
  auto root = lock_namespace(fx.control(), false).value().value();
  auto located = locate_records(fx.control(), root, token.operation_id).value().value();
  auto loaded = load_pending_for(located, token.operation_id).value().value();

  const std::string path = pending_path("key-1");
  // The replacement has the same bytes and the same name but is a different file. Comparing
  // contents would miss the swap, so removal has to recognise the file it loaded.
  const std::string bytes = quorl::test::read_file(path);
  fx.write_file(path + ".new", bytes);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);

  EXPECT_EQ(outcome(remove_pending(located.directory, loaded), "SOURCE_CHANGED"),
            "source changed while it was being captured: " + path);
  // The refusal must leave the replacement where it is.
  EXPECT_EQ(quorl::test::read_file(path), bytes);
}

TEST_F(LocalOperationLifecycle, FormatGatesAndLayouts) {
  // Format 10 is refused before the namespace is created. The message asks for format 11, not 14,
  // because flat records already work from there.
  fx.set_format(10);
  EXPECT_EQ(outcome(prepare("object.put", "key-1", "r"), "REPOSITORY_UPGRADE_REQUIRED"),
            "repository format 10 must be upgraded to format 11 before history operations can be used");
  EXPECT_FALSE(fx.exists(fx.ns()));

  // Format 13 writes flat records; after the upgrade to 14 the operation is
  // still resumed and completed where it lives, and new ones go to shards.
  fx.set_format(13);
  auto token = pending_of(prepare("object.put", "key-1", "r").value());
  EXPECT_EQ(fx.tree(fx.ns()), (std::set<std::string>{"pending-" + id_of("key-1").hex()}));
  fx.set_format(14);
  auto resumed = prepare("object.put", "key-1", "r");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(kind(*resumed), "resumed");
  // The token was issued at format 13 and is used at format 14. Completion follows the record to
  // its flat place and does not move it into a shard.
  ASSERT_TRUE(complete_local_operation(fx.control(), token, "done"));
  ASSERT_TRUE(prepare("object.put", "key-2", "r"));
  const std::string shard = id_of("key-2").hex().substr(0, 2);
  // Both layouts now stand side by side: key-1 completed in the flat one, key-2 pending in its
  // shard. That is allowed as long as no key is in both.
  EXPECT_EQ(fx.tree(fx.ns()), (std::set<std::string>{"completed-" + id_of("key-1").hex(), "v2/", "v2/" + shard + "/",
                                                     "v2/" + shard + "/pending-" + id_of("key-2").hex()}));

  // The same key in both layouts.
  const std::string flat_copy = fx.ns() + "/pending-" + id_of("key-2").hex();
  // The copy is byte for byte the sharded record, so both are valid and agree. Being in two places
  // is in itself the error.
  fx.write_file(flat_copy, quorl::test::read_file(fx.shard_dir(id_of("key-2")) + "/pending-" + id_of("key-2").hex()));
  EXPECT_EQ(outcome(prepare("object.put", "key-2", "r"), "INVALID_REPOSITORY"),
            "invalid QUORL repository at " + fx.ns() + ": one local-operation key occurs in both legacy and sharded layouts");
  ::unlink(flat_copy.c_str());

  // A sharded layout in a format-13 repository.
  fx.set_format(13);
  // key-3 has no record anywhere; the `v2` directory left from format 14 is what stops the call.
  EXPECT_EQ(outcome(prepare("object.put", "key-3", "r"), "INVALID_REPOSITORY"),
            "invalid QUORL repository at " + fx.ns() + ": sharded local-operation layout requires repository format 14");
}

TEST_F(LocalOperationLifecycle, DamagedNamespaceEntriesAreReported) {
  auto token = pending_of(prepare("object.put", "key-1", "request").value());
  const std::string path = pending_path("key-1");
  const std::string good = quorl::test::read_file(path);
  const std::string at = "invalid QUORL repository at " + path + ": ";
  // On an intact record this call would answer "resumed", so the message it gets comes from the
  // damage done just before. A step that leaves its damage in place would spoil the next
  // expectation.
  auto expect_prepare = [&](const std::string& expected) {
    EXPECT_EQ(outcome(prepare("object.put", "key-1", "request")), expected);
  };

  ::chmod(path.c_str(), 0644);
  expect_prepare(at + "local-operation record has invalid type, mode, or length");
  // 119 bytes fail the length check, while 121 bytes pass it and reach the checksum, which then
  // fails because the record is cut short.
  fx.write_file(path, good.substr(0, 119));
  expect_prepare(at + "local-operation record has invalid type, mode, or length");
  fx.write_file(path, good.substr(0, 121));
  expect_prepare(at + "local-operation record checksum mismatch");
  // A valid record of another state under this name.
  auto pending = LocalOperationRecord::pending("object.put", "key-1", "request").value();
  // This record decodes without error, but its state is completed while the file name says
  // pending, so the comparison with the name has to catch it.
  fx.write_file(path, LocalOperationRecord::completed(pending, "r").value().encode());
  expect_prepare(at + "local-operation record does not match its canonical file name");
  ::unlink(path.c_str());
  // The link points at nothing, yet the error is "too many levels of symbolic links" and not "no
  // such file": a no-follow open stops at the link itself.
  ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
  expect_prepare(at + "cannot open local-operation record as a regular no-follow file: Too many levels of symbolic "
                      "links (os error 40)");
  ::unlink(path.c_str());
  // The good record is put back before the directories are damaged, so the next messages cannot
  // come from the file.
  fx.write_file(path, good);

  ::chmod(dir_of("key-1").c_str(), 0755);
  expect_prepare("invalid QUORL repository at " + dir_of("key-1") +
                 ": local-operation directories must remain real mode-0700 directories");
  ::chmod(dir_of("key-1").c_str(), 0700);

  ::chmod(fx.ns().c_str(), 0755);
  expect_prepare("invalid QUORL repository at " + fx.ns() + ": local-operation namespace must be a mode-0700 directory");
  ::chmod(fx.ns().c_str(), 0700);

  // The link leads to the real and intact namespace, so being a link is the sole reason for the
  // refusal. Its relative target is resolved from the directory that holds the link.
  ASSERT_EQ(::rename(fx.ns().c_str(), (fx.ns() + ".real").c_str()), 0);
  ASSERT_EQ(::symlink("local-operations.real", fx.ns().c_str()), 0);
  // The system error is whatever the no-link open answers for a link.
  EXPECT_TRUE(outcome(prepare("object.put", "key-1", "request"))
                  .starts_with("invalid QUORL repository at " + fx.ns() +
                               ": local-operation namespace must be a real no-follow directory: "));
  ::unlink(fx.ns().c_str());
  // The link has to be removed first, because a directory cannot be renamed over a symbolic link.
  ASSERT_EQ(::rename((fx.ns() + ".real").c_str(), fx.ns().c_str()), 0);

  auto resumed = prepare("object.put", "key-1", "request");
  ASSERT_TRUE(resumed) << resumed.error().message();
  // With all damage undone the first token comes back, so none of the failed calls altered the
  // record.
  EXPECT_EQ(pending_of(*resumed), token);
}

// Below format 14 every call checks the whole flat namespace first: a stray
// entry there stops even an unrelated key. At format 14 nothing is read.
TEST_F(LocalOperationLifecycle, LegacyCheckReportsStrayEntries) {
  fx.set_format(13);
  ASSERT_TRUE(prepare("object.put", "key-1", "r"));
  fx.write_file(fx.ns() + "/notes.txt", "x");
  // key-2 has nothing to do with the stray file, and the error names that file and not the key.
  EXPECT_EQ(outcome(prepare("object.put", "key-2", "r"), "INVALID_REPOSITORY"),
            "invalid QUORL repository at " + fx.ns() + "/notes.txt: unexpected entry in local-operation namespace");
  EXPECT_EQ(outcome(read_local_operation(fx.control(), id_of("key-1")), "INVALID_REPOSITORY"),
            "invalid QUORL repository at " + fx.ns() + "/notes.txt: unexpected entry in local-operation namespace");
  // The stray file is still there. key-1 lies flat beside it and is read all the same.
  fx.set_format(14);
  EXPECT_TRUE(prepare("object.put", "key-2", "r"));
  EXPECT_TRUE(read_local_operation(fx.control(), id_of("key-1")));
}

TEST_F(LocalOperationLifecycle, ReadAnswersNoneWithoutNamespaceOrRecord) {
  // Finding nothing is a success with an empty optional, not an error, and the read does not
  // create the namespace. The second read gets the same answer with a namespace that holds another
  // key.
  auto none = read_local_operation(fx.control(), id_of("key-1"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fx.exists(fx.ns()));
  ASSERT_TRUE(prepare("object.put", "key-2", "r"));
  none = read_local_operation(fx.control(), id_of("key-1"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto required = read_local_operation(fx.control(), id_of("key-2")).value();
  ASSERT_TRUE(required);
  // Required means a pending record without a completed one, so there is no result to show.
  EXPECT_EQ(required->recovery_state, LocalOperationRecoveryState::Required);
  EXPECT_FALSE(required->exact_result);
}

// 65,536 flat operations fill a format-13 namespace: a new key is refused,
// but the one capacity migration is still admitted as the 65,537th, after
// which existing keys keep resuming. Records are written directly, since
// preparing each would re-check the whole namespace; every call here walks
// all of them, so the test keeps to few calls.
// Every repository holds the legacy namespace to 65,536 operations; the test
// lowers the bound so that four records fill it.
static_assert(kLegacyOperationBound == 65'536);

TEST_F(LocalOperationLifecycle, FullLegacyNamespaceAdmitsOnlyTheCapacityMigration) {
  // Pins the default before it is lowered, so this test cannot hide a change of the real bound.
  EXPECT_EQ(fx.control().legacy_operation_bound, kLegacyOperationBound);
  fx.set_format(13);
  fx.control().legacy_operation_bound = 4;
  // Going through prepare creates the namespace directory; the loop then adds key-1 to key-3,
  // which makes four records.
  ASSERT_TRUE(prepare("object.put", "key-0", "r"));
  {
    // With a umask of 0 the files get exactly the 0600 passed to open. A umask that took owner
    // bits away would produce records that fail the mode check.
    quorl::test::ScopedUmask open_modes(0);
    for (int i = 1; i < 4; ++i) {
      auto record = LocalOperationRecord::pending("object.put", "key-" + std::to_string(i), "r").value();
      const std::string path = fx.ns() + "/pending-" + record.operation_id().hex();
      const std::string bytes = record.encode();
      // O_EXCL makes the open fail if the name exists, so a successful pass has added a record and
      // not rewritten one.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << path;
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    }
  }
  // Four records are kept and the bound is four, so a fifth ordinary key is refused. The message
  // quotes the lowered bound.
  EXPECT_EQ(outcome(prepare("object.put", "new-key", "r"), "INVALID_ARGUMENT"),
            "invalid argument: legacy local-operation namespace already retains the maximum of 4 operations; "
            "migrate with the current CLI");

  // This callback on the control decides from the request text what counts as the capacity
  // migration. It stays set for the resume below, where the namespace again holds more than its
  // bound.
  fx.control().is_capacity_migration = [](std::string_view request) { return request == "capacity"; };
  {
    // The guard holds the namespace lock and has to go out of scope before the ordinary prepare
    // below, which needs the same lock.
    auto guard = lock_repository_migration_local_operations(fx.control()).value();
    auto migration =
        prepare_repository_migration_local_operation_locked(fx.control(), guard.root, "capacity-key", "capacity");
    ASSERT_TRUE(migration) << migration.error().message();
    EXPECT_EQ(kind(*migration), "started");
  }
  // The namespace now holds five records against a bound of four. The recognised pending migration
  // excuses the surplus, so an existing key still resumes.
  auto resumed = prepare("object.put", "key-3", "r");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(kind(*resumed), "resumed");

  // The same 5 receipts without a recognised capacity migration.
  fx.control().is_capacity_migration = nullptr;
  // Nothing on disk has changed since the resume above. Without the callback the fifth record has
  // no excuse, and even a key that was there from the start is refused.
  EXPECT_EQ(outcome(prepare("object.put", "key-0", "r"), "INVALID_REPOSITORY"),
            "invalid QUORL repository at " + fx.ns() +
                ": legacy local-operation namespace exceeds its operation bound without the unique pending format-14 "
                "migration");
}

}  // namespace lifecycle_test
}  // namespace
}  // namespace quorl::local_operation
