// The keyed capture of the repository root: what the first call commits to
// and stores, replays that never read the directory, a Checkpoint found
// already stored, key conflicts, sources refused before any receipt exists,
// resumption of a pending receipt (and its refusal once the directory
// changed), damaged receipts, and a crash at every write step followed by a
// retry under the same key.
#include "checkpoint/commands/root_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "checkpoint/commands/local_steps.hpp"
#include "checkpoint/source/capture.hpp"
#include "checkpoint/source_fixture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_operation/local_operation.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "support/status_proof.hpp"
#include "support/timestamp_tick.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace root_capture_test {

namespace fault = unix_fs::fault;
using local_commands::test::RepoFixture;
using local_operation::LocalOperationId;
using local_operation::LocalOperationRecoveryState;
using local_operation::LocalOperationRequestDigest;
using quorl::test::blob_id;
using quorl::test::outcome;
using test::make_dir;
using test::make_fifo;
using test::make_link;
using test::RaceAt;
using test::sparse_file;
using test::write_file;
using quorl::test::read_file;
using quorl::test::wait_out_granularity;

std::string conflict(std::string_view key) {
  return "repository-scoped idempotency key `" + std::string(key) + "` was already used for a different request";
}

id::ObjectId tree_id(std::vector<object::TreeEntry> entries) {
  return object::Object(object::Tree::make(std::move(entries)).value()).id();
}

object::TreeEntry entry(std::string name, object::EntryKind kind, const id::ObjectId& child, bool executable = false) {
  return object::TreeEntry::make(std::move(name), kind, executable, child).value();
}

// The source tree every test starts from, in the repository root:
//   a        "hello"
//   d/b      "abc", executable
//   d/.git   "g"     (a nested .git is source like any other name)
//   l     -> "a"
//   .git/HEAD        (left out, as .quorl is)
void write_source(const std::string& root) {
  write_file(root + "/a", "hello");
  make_dir(root + "/d");
  write_file(root + "/d/b", "abc", 0755);
  write_file(root + "/d/.git", "g");
  make_link(root + "/l", "a");
  make_dir(root + "/.git");
  write_file(root + "/.git/HEAD", "ref");
}

// Its root Tree, computed from the objects alone.
id::ObjectId expected_root() {
  const id::ObjectId d = tree_id({entry(".git", object::EntryKind::File, blob_id("g")),
                                  entry("b", object::EntryKind::File, blob_id("abc"), true)});
  return tree_id({entry("a", object::EntryKind::File, blob_id("hello")),
                  entry("d", object::EntryKind::Directory, d),
                  entry("l", object::EntryKind::Symlink, blob_id("a"))});
}

id::ObjectId checkpoint_over(const id::ObjectId& root, std::vector<id::ObjectId> parents = {}) {
  return object::Checkpoint::make(root, std::move(parents)).value().id();
}

constexpr MaterializeStats kCounts{.regular_files = 3, .directories = 2, .symlinks = 1, .file_bytes = 9};
// Four Blobs, two Trees and the Checkpoint.
constexpr std::uint64_t kObjects = 7;

CaptureStats stats(std::uint64_t written, std::uint64_t reused) {
  return {.regular_files = kCounts.regular_files,
          .directories = kCounts.directories,
          .symlinks = kCounts.symlinks,
          .file_bytes = kCounts.file_bytes,
          .objects_written = written,
          .objects_reused = reused};
}

// The guard of a caller that lets every capture of the root go on.
Result<void> any_root() { return ok(); }

class RootCapture : public ::testing::Test {
 protected:
  void SetUp() override { write_source(fx_.root()); }

  Result<KeyedCaptureOutcome> capture(std::string_view key, const std::optional<id::ObjectId>& parent = {},
                                      const RootCaptureGuard& guard = any_root) {
    return capture_checkpoint_idempotent(fx_.repo(), parent, key, guard);
  }

  // What a first call commits to, as an earlier process would have left it
  // pending.
  std::string committed_request(const std::optional<id::ObjectId>& parent = {}) {
    CaptureOptions identify{};
    identify.identify_only = true;
    const CaptureOutcome seen =
        capture_checkpoint_from_directory(fx_.repo(), fx_.repo().root_dir, fx_.root(), parent, identify).value();
    return encode_root_capture_request({.stats = kCounts,
                                        .root_tree_id = seen.root_tree_id,
                                        .checkpoint_id = seen.checkpoint_id,
                                        .parent = parent})
        .value();
  }

  local_operation::LocalOperationPending leave_pending(std::string_view key, std::string_view request) {
    auto prepared = local_operation::prepare_local_operation(fx_.control_directory(), kRootCaptureFamily, key, request);
    EXPECT_TRUE(prepared) << prepared.error().message();
    return std::get<local_operation::Started>(*prepared).pending;
  }

  // The cases of AStoredBlobDamagedIsReportedAsItsReadReportsIt, with the
  // proof by status on or off.
  void expect_damage_reported(bool proof);

  std::string corrupt(std::string_view message) const {
    return "invalid QUORL repository at " + fx_.control() + "/local-operations: " + std::string(message);
  }

  // A capture, and the times its walks opened the file "a": one per walk.
  struct Walked {
    Result<KeyedCaptureOutcome> result;
    int walks = 0;
  };
  Walked capture_counting_walks(std::string_view key, const RootCaptureGuard& guard = any_root) {
    int opens = 0;
    fault::StopObservingReads stop;
    fault::observe_reads([&opens](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::OpenRegular && name == "a") ++opens;
    });
    auto result = capture(key, std::nullopt, guard);
    return {std::move(result), opens};
  }

  RepoFixture fx_{"quorl-root-capture"};
};

TEST_F(RootCapture, TheFirstCallCommitsToTheCheckpointAndStoresIt) {
  fault::ScopedFilesystemSync batched(fault::FilesystemSync::Reliable);
  const auto [first, walks] = capture_counting_walks("k1");
  // One walk commits to the Checkpoint, one stores it.
  EXPECT_EQ(walks, 2);
  ASSERT_TRUE(first) << first.error().message();
  const id::ObjectId root = expected_root();
  const id::ObjectId checkpoint = checkpoint_over(root);
  EXPECT_EQ(first->outcome, (CaptureOutcome{.stats = stats(kObjects, 0),
                                            .parent = std::nullopt,
                                            .checkpoint_id = checkpoint,
                                            .root_tree_id = root}));
  EXPECT_FALSE(first->replayed);

  auto receipt = fx_.receipt("k1");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->recovery_state, LocalOperationRecoveryState::None);
  EXPECT_EQ(receipt->command_family, "checkpoint.create-root");
  EXPECT_EQ(receipt->canonical_request.size(), 106u);
  EXPECT_EQ(decode_root_capture_request(receipt->canonical_request).value(),
            (RootCaptureRequest{.stats = kCounts, .root_tree_id = root, .checkpoint_id = checkpoint, .parent = {}}));
  EXPECT_EQ(decode_root_capture_result(receipt->exact_result.value()).value(), first->outcome);
  EXPECT_EQ(first->operation_id, LocalOperationId::for_key("k1").value());
  EXPECT_EQ(first->request_digest,
            LocalOperationRequestDigest::for_request("checkpoint.create-root", receipt->canonical_request).value());

  const CheckpointInspection stored = inspect_checkpoint(fx_.repo(), checkpoint).value();
  EXPECT_TRUE(stored.parents.empty());
  EXPECT_EQ(stored.stats, kCounts);
}

TEST_F(RootCapture, AParentIsCommittedAndStored) {
  const id::ObjectId parent = capture("k1").value().outcome.checkpoint_id;
  write_file(fx_.root() + "/a", "hello!");
  auto child = capture("k2", parent);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(child->outcome.parent, parent);
  EXPECT_EQ(child->outcome.stats.file_bytes, kCounts.file_bytes + 1);
  EXPECT_EQ(fx_.receipt("k2")->canonical_request.size(), 138u);
  EXPECT_EQ(inspect_checkpoint(fx_.repo(), child->outcome.checkpoint_id).value().parents,
            std::vector<id::ObjectId>{parent});
}

// The object files below `control`, by their paths there.
std::vector<std::string> stored_objects(const std::string& control) {
  std::vector<std::string> files;
  for (const auto& found : std::filesystem::recursive_directory_iterator(control + "/objects"))
    if (found.is_regular_file()) files.push_back(std::filesystem::relative(found.path(), control).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Found stored, an object of the parent's graph is durable already (its
// Checkpoint was stored only once the graph was), so a batched capture over
// the parent flushes the shard of no such object, and only the shards that
// receive new objects: fewer directory flushes than with the shortcut
// switched off, for the same answer and the same stored objects; a changed
// file's new Blob and Trees still have theirs flushed.
TEST_F(RootCapture, ACaptureOverAParentFlushesNoShardOfTheParentsGraph) {
  fault::ScopedFilesystemSync batched(fault::FilesystemSync::Reliable);
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}},
      {"a file changed", [](const std::string& root) { write_file(root + "/a", "HELLO"); }},
  };
  // The directory flushes of a capture over a parent of the same root, and
  // its answer; with the shortcut ignored when `ignored`.
  const auto flushes_over_parent = [](const Case& c, bool ignored) {
    RepoFixture fx("quorl-root-durable");
    write_source(fx.root());
    const id::ObjectId parent = capture_checkpoint_idempotent(fx.repo(), std::nullopt, "p", any_root)
                                    .value()
                                    .outcome.checkpoint_id;
    c.change(fx.root());
    set_durable_graph_ignored(ignored);
    fault::reset_counts();
    auto child = capture_checkpoint_idempotent(fx.repo(), parent, "c", any_root);
    const std::uint64_t flushes = fault::calls(fault::Op::SyncDir);
    set_durable_graph_ignored(false);
    EXPECT_TRUE(child) << child.error().message();
    EXPECT_EQ(outcome(inspect_checkpoint(fx.repo(), child->outcome.checkpoint_id)), "ok");
    return std::tuple(flushes, child->outcome, stored_objects(fx.control()));
  };
  std::optional<std::uint64_t> unchanged_flushes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [taken, outcome_taken, objects_taken] = flushes_over_parent(c, false);
    const auto [ignored, outcome_ignored, objects_ignored] = flushes_over_parent(c, true);
    EXPECT_EQ(outcome_taken, outcome_ignored);
    EXPECT_EQ(objects_taken, objects_ignored);
    EXPECT_LT(taken, ignored);
    if (unchanged_flushes)
      EXPECT_GT(taken, *unchanged_flushes) << "a new object's shard went unflushed";
    else
      unchanged_flushes = taken;
  }
}

TEST_F(RootCapture, ARetryAnswersTheReceiptWithoutReadingTheDirectory) {
  const KeyedCaptureOutcome first = capture("k1").value();
  // The directory now holds what no capture accepts, and has changed.
  make_fifo(fx_.root() + "/fifo");
  write_file(fx_.root() + "/a", "changed");
  const auto [retry, walks] = capture_counting_walks("k1");
  EXPECT_EQ(walks, 0);
  ASSERT_TRUE(retry) << retry.error().message();
  KeyedCaptureOutcome expected = first;
  expected.replayed = true;
  EXPECT_EQ(*retry, expected);
  EXPECT_EQ(outcome(capture("k2"), "UNSUPPORTED_FILE_TYPE"),
            "unsupported filesystem entry at " + fx_.root() + "/fifo");
}

// The guard is asked right before each capture of the root and for nothing
// else. Refusing, it stops a first call before anything is recorded and a
// pending one with its receipt still pending, the directory unread either
// way; an answer that needs no capture (a completed receipt, a committed
// Checkpoint already stored) is given without asking it. Letting every
// capture go on, it is asked once per walk.
TEST_F(RootCapture, TheGuardIsAskedRightBeforeEachCaptureOfTheRootAndOnlyThen) {
  using State = std::optional<LocalOperationRecoveryState>;
  using Prepare = std::function<void(const std::string& key)>;
  struct Case {
    const char* what;
    Prepare prepare;
    bool refusing;
    std::string expected;
    int asked;
    int walks;
    State left;
  };
  const std::string refused =
      "WORKING_COPY_RECOVERY_REQUIRED: " + error::Error::working_copy_recovery_required().message();
  const Prepare nothing = [](const std::string&) {};
  const Prepare pending = [this](const std::string& key) { leave_pending(key, committed_request()); };
  const Prepare pending_stored = [this](const std::string& key) {
    ASSERT_TRUE(capture("stored-" + key));
    leave_pending(key, committed_request());
  };
  const Prepare completed = [this](const std::string& key) { ASSERT_TRUE(capture(key)); };
  const Case cases[] = {
      {"no receipt, refused", nothing, true, refused, 1, 0, std::nullopt},
      {"a pending receipt, its Checkpoint not stored, refused", pending, true, refused, 1, 0,
       LocalOperationRecoveryState::Required},
      {"a pending receipt, its Checkpoint stored", pending_stored, true, "ok", 0, 0, LocalOperationRecoveryState::None},
      {"a completed receipt", completed, true, "ok", 0, 0, LocalOperationRecoveryState::None},
      {"no receipt, let go on", nothing, false, "ok", 2, 2, LocalOperationRecoveryState::None},
      {"a pending receipt, let go on", pending, false, "ok", 1, 1, LocalOperationRecoveryState::None},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A root of its own, of the same counts: no case finds another's
    // Checkpoint stored.
    const std::string key = "k" + std::to_string(++round);
    write_file(fx_.root() + "/a", "hell" + std::to_string(round));
    c.prepare(key);
    int asked = 0;
    const auto [result, walks] = capture_counting_walks(key, [&]() -> Result<void> {
      ++asked;
      if (c.refusing) return fail(error::Error::working_copy_recovery_required());
      return ok();
    });
    EXPECT_EQ(quorl::test::coded(result), c.expected);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(walks, c.walks);
    const auto receipt = fx_.receipt(key);
    EXPECT_EQ(receipt ? State(receipt->recovery_state) : std::nullopt, c.left);
  }
}

TEST_F(RootCapture, AnotherKeyFindsTheCheckpointStoredAndWalksOnce) {
  const KeyedCaptureOutcome first = capture("k1").value();
  const auto [second, walks] = capture_counting_walks("k2");
  EXPECT_EQ(walks, 1);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->replayed);
  EXPECT_EQ(second->outcome.checkpoint_id, first.outcome.checkpoint_id);
  EXPECT_EQ(second->outcome.stats, stats(0, kCounts.regular_files + kCounts.directories + kCounts.symlinks + 1));
}

// A call inspects the stored Checkpoint three times (before it would store,
// after, and when it answers), sharing what it verified: the later two are
// answered whole from the memo. A tree larger than a small memo once had
// every object past the memo's bound verified again by each later inspection.
TEST_F(RootCapture, AnotherKeyVerifiesEachStoredObjectOnceWhateverTheTreeSize) {
  constexpr int kDirectories = 17;
  constexpr int kFilesEach = 1000;  // 17,000 Blobs: more than a default memo's 16,384 entries
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = fx_.root() + "/many" + std::to_string(d);
    make_dir(dir);
    for (int f = 0; f < kFilesEach; ++f) write_file(dir + "/" + std::to_string(f), std::to_string(d * kFilesEach + f));
  }
  const KeyedCaptureOutcome first = capture("k1").value();
  std::uint64_t object_reads = 0;
  {
    fault::StopObservingReads stop;
    fault::observe_reads([&object_reads](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::OpenRegular && name.size() == 62) ++object_reads;  // a file of objects/<kind>/v1/b3/XX
    });
    auto second = capture("k2");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->outcome.checkpoint_id, first.outcome.checkpoint_id);
  }
  const std::uint64_t objects = first.outcome.stats.objects_written;
  // Every object once, but what the first inspection reads again: the
  // Checkpoint twice (for its parents, then for its graph) and the root Tree
  // (for its top-level names).
  EXPECT_EQ(object_reads, objects + 3);
}

// A call that stores a new Checkpoint then inspects it, and takes the facts
// of its Blobs from the storing walk: each Blob is read once, when the store
// verifies the one it finds stored or reads back the one it wrote, and never
// again by the inspection.
TEST_F(RootCapture, TheInspectionAfterStoringReadsNoBlobAgain) {
  ASSERT_TRUE(capture("k1"));
  write_file(fx_.root() + "/a", "hello again");
  std::map<std::string, int> blob_reads;
  for (const std::string_view bytes : {"abc", "g", "a", "hello again"})
    blob_reads.emplace(blob_id(bytes).to_string().substr(std::string_view("blob:v1:b3:xx").size()), 0);
  {
    fault::StopObservingReads stop;
    fault::observe_reads([&blob_reads](fault::ReadStep step, std::string_view name) {
      if (auto found = blob_reads.find(std::string(name)); step == fault::ReadStep::OpenRegular && found != blob_reads.end())
        ++found->second;
    });
    auto second = capture("k2");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->outcome.stats.objects_written, 3u);  // the Blob, the root Tree, the Checkpoint
  }
  for (const auto& [name, reads] : blob_reads) EXPECT_EQ(reads, 1) << name;
}

// The capture that finds its Checkpoint stored proves the stored copy of
// each Blob against the file it read; a copy damaged behind the store's back
// is never referenced, whatever was done to it: the call fails as a read of
// that object fails, the message included. So it is on the written path;
// proved by status, only a copy damaged without a change of its size may be
// referenced (the damage contract), which every read of it still finds.
TEST_F(RootCapture, AStoredBlobDamagedIsReportedAsItsReadReportsIt) {
  for (const bool proof : {false, true}) {
    SCOPED_TRACE(proof ? "proved by status" : "the written path");
    std::optional<quorl::test::WithoutStatusProof> written_path;
    if (!proof) written_path.emplace();
    expect_damage_reported(proof);
  }
}

void RootCapture::expect_damage_reported(bool proof) {
  const id::ObjectId checkpoint = capture("k1").value().outcome.checkpoint_id;
  const std::string file = fx_.object_file(blob_id("abc"));
  const std::string whole = read_file(file);
  const auto rewrite = [&](std::size_t offset) {
    return [&, offset] {
      std::string bytes = whole;
      bytes[offset] ^= 1;
      write_file(file, bytes, 0600);
    };
  };
  struct Case {
    std::string name;
    std::function<void()> damage;
    bool size_kept;
  };
  const Case cases[] = {
      {"truncated", [&] { std::filesystem::resize_file(file, 40); }, false},
      {"payload byte", rewrite(40), true},
      {"trailer byte", rewrite(whole.size() - 1), true},
      {"emptied", [&] { write_file(file, "", 0600); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (proof && c.size_kept) continue;
    SCOPED_TRACE(c.name);
    c.damage();
    fx_.reopen();  // as the next process finds the store
    auto read = inspect_checkpoint(fx_.repo(), checkpoint);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().variant(), error::Variant::ObjectCorrupt);
    fx_.reopen();
    auto captured = capture("damaged-" + std::to_string(proof) + "-" + std::to_string(n++));
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().code(), read.error().code());
    EXPECT_EQ(captured.error().message(), read.error().message());
    write_file(file, whole, 0600);
  }
  fx_.reopen();
  EXPECT_TRUE(capture("repaired-" + std::to_string(proof)));
}

TEST_F(RootCapture, AKeyServesOneParentAndOneCommand) {
  const id::ObjectId parent = capture("k1").value().outcome.checkpoint_id;
  ASSERT_TRUE(capture("with-parent", parent));
  ASSERT_TRUE(local_commands::put_blob_idempotent(fx_.repo(), "put", "bytes"));
  local_operation::prepare_local_operation(fx_.control_directory(), kMaterializeFamily, "materialize", "request")
      .value();
  struct Case {
    std::string key;
    std::optional<id::ObjectId> parent;
  };
  const std::vector<Case> cases = {
      {"k1", parent},
      {"with-parent", std::nullopt},
      {"with-parent", checkpoint_over(expected_root(), {parent})},
      {"put", std::nullopt},
      {"materialize", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(capture(c.key, c.parent), "IDEMPOTENCY_KEY_CONFLICT"), conflict(c.key));
}

TEST_F(RootCapture, UnsupportedSourcesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string code;
    std::string message;
  };
  const std::string root = fx_.root();
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { make_fifo(p); }, "UNSUPPORTED_FILE_TYPE",
       "unsupported filesystem entry at " + root + "/fifo"},
      {"big", [](const std::string& p) { sparse_file(p, 67'108'865); }, "PAYLOAD_TOO_LARGE",
       "payload is too large: 67108865 bytes (maximum 67108864)"},
      {"long-link", [](const std::string& p) { make_link(p, std::string(1024, 't')); }, "INVALID_TREE",
       "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023"},
  };
  for (const Case& c : cases) {
    c.make(root + "/" + c.name);
    fault::reset_counts();
    EXPECT_EQ(outcome(capture(c.name), c.code), c.message) << c.name;
    EXPECT_EQ(fault::calls(fault::Op::Any), 0u) << c.name;
    EXPECT_FALSE(fx_.receipt(c.name)) << c.name;
    std::filesystem::remove(root + "/" + c.name);
  }
}

TEST_F(RootCapture, AParentThatIsNoStoredCheckpointLeavesNoReceipt) {
  const id::ObjectId missing = checkpoint_over(tree_id({}));
  const id::ObjectId tree = tree_id({});
  EXPECT_EQ(outcome(capture("missing", missing), "OBJECT_NOT_FOUND"), "object " + missing.to_string() + " does not exist");
  EXPECT_EQ(outcome(capture("tree", tree), "OBJECT_TYPE_MISMATCH"),
            "object " + tree.to_string() + " has type tree, expected checkpoint");
  EXPECT_FALSE(fx_.receipt("missing"));
  EXPECT_FALSE(fx_.receipt("tree"));
}

TEST_F(RootCapture, OldRepositoriesAreRefusedBeforeTheKeyIsLookedAt) {
  repository::Repository old = fx_.repo();
  old.format = 10;
  fault::reset_counts();
  for (std::string_view key : {"k1", ""})
    EXPECT_EQ(outcome(capture_checkpoint_idempotent(old, std::nullopt, key, any_root), "REPOSITORY_UPGRADE_REQUIRED"),
              "repository format 10 must be upgraded to format 11 before history operations can be used");
  EXPECT_EQ(fault::calls(fault::Op::Any), 0u);
  EXPECT_FALSE(fx_.receipt("k1"));
}

TEST_F(RootCapture, APendingReceiptIsExecutedAgain) {
  leave_pending("k1", committed_request());
  auto resumed = capture("k1");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_TRUE(resumed->replayed);
  EXPECT_EQ(resumed->outcome, (CaptureOutcome{.stats = stats(kObjects, 0),
                                              .parent = std::nullopt,
                                              .checkpoint_id = checkpoint_over(expected_root()),
                                              .root_tree_id = expected_root()}));
  EXPECT_EQ(fx_.receipt("k1")->recovery_state, LocalOperationRecoveryState::None);
}

TEST_F(RootCapture, APendingReceiptWhoseCheckpointIsStoredCompletesWithoutCapturing) {
  leave_pending("k1", committed_request());
  CaptureOptions store{};
  ASSERT_TRUE(capture_checkpoint_from_directory(fx_.repo(), fx_.repo().root_dir, fx_.root(), std::nullopt, store));
  make_fifo(fx_.root() + "/fifo");
  const auto [resumed, walks] = capture_counting_walks("k1");
  EXPECT_EQ(walks, 0);
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_TRUE(resumed->replayed);
  EXPECT_EQ(resumed->outcome.checkpoint_id, checkpoint_over(expected_root()));
  EXPECT_EQ(resumed->outcome.stats, stats(0, kObjects));
}

TEST_F(RootCapture, CompletedReceiptsAreCheckedBeforeTheyAreAnswered) {
  const KeyedCaptureOutcome first = capture("k1").value();
  std::filesystem::remove(fx_.object_file(first.outcome.checkpoint_id));
  EXPECT_EQ(outcome(capture("k1"), "INVALID_REPOSITORY"),
            corrupt("root-capture completion disagrees with its request or immutable Checkpoint"));

  // A result that is a valid record by itself but names another root and
  // its Checkpoint.
  const std::string request = committed_request();
  const id::ObjectId other_root = tree_id({});
  const std::vector<std::pair<std::string, std::string>> results = {
      {encode_root_capture_result({.stats = stats(kObjects, 0),
                                   .parent = std::nullopt,
                                   .checkpoint_id = checkpoint_over(other_root),
                                   .root_tree_id = other_root}),
       "root-capture completion disagrees with its request or immutable Checkpoint"},
      {encode_root_capture_result({.stats = {.regular_files = 4},
                                   .parent = std::nullopt,
                                   .checkpoint_id = checkpoint_over(expected_root()),
                                   .root_tree_id = expected_root()}),
       "root-capture completion disagrees with its request or immutable Checkpoint"},
      {"QUORLCR", "truncated root-capture result"},
  };
  int n = 0;
  for (const auto& [result, message] : results) {
    const std::string key = "damaged-" + std::to_string(n++);
    local_operation::complete_local_operation(fx_.control_directory(), leave_pending(key, request), result).value();
    EXPECT_EQ(outcome(capture(key), "INVALID_REPOSITORY"), corrupt(message)) << key;
  }
  leave_pending("bad-request", "QUORLCRQ");
  EXPECT_EQ(outcome(capture("bad-request"), "INVALID_REPOSITORY"), corrupt("truncated root-capture request version"));
}

TEST_F(RootCapture, TheCommittedCheckpointMustBeStoredAsCommitted) {
  const KeyedCaptureOutcome first = capture("k1").value();
  const RootCaptureRequest committed{.stats = kCounts,
                                     .root_tree_id = first.outcome.root_tree_id,
                                     .checkpoint_id = first.outcome.checkpoint_id,
                                     .parent = std::nullopt};
  EXPECT_EQ(checkpoint_matches_root_capture_request(fx_.repo(), committed).value(), true);

  RootCaptureRequest absent = committed;
  absent.root_tree_id = tree_id({});
  absent.checkpoint_id = checkpoint_over(absent.root_tree_id);
  EXPECT_EQ(checkpoint_matches_root_capture_request(fx_.repo(), absent).value(), false);

  RootCaptureRequest not_a_checkpoint = committed;
  not_a_checkpoint.checkpoint_id = first.outcome.root_tree_id;
  EXPECT_EQ(outcome(checkpoint_matches_root_capture_request(fx_.repo(), not_a_checkpoint), "OBJECT_TYPE_MISMATCH"),
            "object " + first.outcome.root_tree_id.to_string() + " has type tree, expected checkpoint");

  RootCaptureRequest other_content = committed;
  other_content.parent = first.outcome.checkpoint_id;
  EXPECT_EQ(outcome(checkpoint_matches_root_capture_request(fx_.repo(), other_content), "INVALID_REPOSITORY"),
            corrupt("retained root-capture Checkpoint ID resolves to unexpected canonical content"));

  RootCaptureRequest other_counts = committed;
  other_counts.stats.symlinks = 2;
  EXPECT_EQ(outcome(checkpoint_matches_root_capture_request(fx_.repo(), other_counts), "INVALID_REPOSITORY"),
            corrupt("retained root-capture Checkpoint graph disagrees with its request"));
}

// The storing side of a call, whether its objects go through one write
// batch or one by one: how many times it walks the directory, and that a
// directory which no longer makes the committed Checkpoint publishes
// nothing of itself. Through a batch the storing walk is checked before
// the batch is committed; one by one, an identifying walk checks first.
struct StoringWay {
  fault::FilesystemSync sync;
  int walks = 0;  // of a first call, the committing one included
};

class RootCaptureStoring : public RootCapture, public testing::WithParamInterface<StoringWay> {
 protected:
  // Nothing of the changed directory was published or left staged.
  void expect_nothing_of(std::string_view content) {
    EXPECT_EQ(outcome(fx_.repo().objects.read(blob_id(content)), "OBJECT_NOT_FOUND"),
              "object " + blob_id(content).to_string() + " does not exist");
    EXPECT_EQ(local_commands::test::names_in(fx_.tmp()), std::vector<std::string>{});
  }

  fault::ScopedFilesystemSync sync_{GetParam().sync};
};

TEST_P(RootCaptureStoring, AFirstCallWalksAsOftenAsItsWayOfStoringNeeds) {
  const auto [first, walks] = capture_counting_walks("k1");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(walks, GetParam().walks);
  EXPECT_EQ(first->outcome.checkpoint_id, checkpoint_over(expected_root()));
  EXPECT_EQ(first->outcome.stats, stats(kObjects, 0));
}

// The link changes target between the committing walk and the storing
// side, while the subdirectory before it is entered: every walk after is
// consistent in itself, and makes another Tree with the same counts.
TEST_P(RootCaptureStoring, ADirectoryChangedAfterTheCommitmentPublishesNothing) {
  {
    RaceAt race(fault::ReadStep::OpenDir, "d", 2, [this] {
      std::filesystem::remove(fx_.root() + "/l");
      make_link(fx_.root() + "/l", "b");
    });
    EXPECT_EQ(outcome(capture("k1"), "SOURCE_CHANGED"), "source changed while it was being captured: " + fx_.root());
  }
  EXPECT_EQ(fx_.receipt("k1")->recovery_state, LocalOperationRecoveryState::Required);
  expect_nothing_of("b");
  std::filesystem::remove(fx_.root() + "/l");
  make_link(fx_.root() + "/l", "a");
  auto resumed = capture("k1");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_TRUE(resumed->replayed);
  EXPECT_EQ(resumed->outcome.checkpoint_id, checkpoint_over(expected_root()));
}

TEST_P(RootCaptureStoring, AFileChangedUnderTheStoringWalkLeavesTheReceiptPending) {
  {
    // The last walk of the call, the one that stores, meets the change.
    RaceAt race(fault::ReadStep::OpenRegular, "a", GetParam().walks,
                [this] { test::append_file(fx_.root() + "/a", "!"); });
    EXPECT_EQ(outcome(capture("k1"), "SOURCE_CHANGED"), "source changed while it was being captured: " + fx_.root() + "/a");
  }
  EXPECT_EQ(fx_.receipt("k1")->recovery_state, LocalOperationRecoveryState::Required);
  expect_nothing_of("hello!");
  EXPECT_EQ(outcome(capture("k1"), "SOURCE_CHANGED"), "source changed while it was being captured: " + fx_.root());
  write_file(fx_.root() + "/a", "hello");
  auto resumed = capture("k1");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_TRUE(resumed->replayed);
  EXPECT_EQ(resumed->outcome.checkpoint_id, checkpoint_over(expected_root()));
}

TEST_P(RootCaptureStoring, APendingReceiptRefusesADirectoryThatChanged) {
  leave_pending("k1", committed_request());
  write_file(fx_.root() + "/a", "changed");
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(outcome(capture("k1"), "SOURCE_CHANGED"),
              "source changed while it was being captured: " + fx_.root());
  EXPECT_EQ(fx_.receipt("k1")->recovery_state, LocalOperationRecoveryState::Required);
  expect_nothing_of("changed");
}

INSTANTIATE_TEST_SUITE_P(BothWaysOfMakingObjectsDurable, RootCaptureStoring,
                         testing::Values(StoringWay{fault::FilesystemSync::Reliable, 2},
                                         StoringWay{fault::FilesystemSync::Unreliable, 3}),
                         [](const auto& info) { return std::string(fault::to_string(info.param.sync)); });

// A keyed capture as its twins are compared: its result, or its error with
// the root's path made "<root>", and whether the receipt of key "k1" is
// completed.
std::string answer_of(const RepoFixture& fx, const Result<KeyedCaptureOutcome>& result) {
  std::string text = result ? encode_root_capture_result(result->outcome)
                            : std::string(result.error().code()) + ": " + result.error().message();
  for (std::size_t at; (at = text.find(fx.root())) != std::string::npos;) text.replace(at, fx.root().size(), "<root>");
  const auto receipt = fx.receipt("k1");
  return text + (receipt && receipt->recovery_state == LocalOperationRecoveryState::None ? " completed" : " pending");
}

// Every stored object file's bytes, by its path below the objects directory.
std::map<std::string, std::string> stored_object_bytes(const RepoFixture& fx) {
  std::map<std::string, std::string> bytes;
  const std::string objects = fx.control() + "/objects";
  for (const auto& found : std::filesystem::recursive_directory_iterator(objects))
    if (found.is_regular_file())
      bytes.emplace(std::filesystem::relative(found.path(), objects).string(), read_file(found.path()));
  return bytes;
}

// A capture of an unchanged root over a parent whose graph holds its Tree,
// whose identifying walk took every file from the stat cache, stores the
// Checkpoint without walking the root again: every status that walk took
// is checked once more instead. Each call answers as one that walks again
// to store (set_stored_root_ignored), on a twin repository of its own, in
// stored objects and receipt too, whether the root is unchanged or changed
// by the guard right before the storing side; only the unchanged one is
// spared its second walk.
TEST(RootCaptureOverItsParent, AnswersAsAStoringWalkWouldWithoutWalkingAnUnchangedRoot) {
  const auto rewrite_keeping_times = [](const std::string& root) {
    struct stat before {};
    ASSERT_EQ(::lstat((root + "/a").c_str(), &before), 0);
    write_file(root + "/a", "HELLO");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/a").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr},
      {"a file appended to", [](const std::string& root) { test::append_file(root + "/a", "!"); }},
      {"a file rewritten, its times put back", rewrite_keeping_times},
      {"a file made executable", [](const std::string& root) { ::chmod((root + "/a").c_str(), 0755); }},
      {"a file added to a subdirectory", [](const std::string& root) { write_file(root + "/d/c", "c"); }},
      {"a file removed", [](const std::string& root) { std::filesystem::remove(root + "/d/b"); }},
      {"a link retargeted",
       [](const std::string& root) {
         std::filesystem::remove(root + "/l");
         make_link(root + "/l", "d");
       }},
      {"a directory replaced by a file",
       [](const std::string& root) {
         std::filesystem::remove_all(root + "/d");
         write_file(root + "/d", "now a file");
       }},
  };
  struct Answer {
    std::string result;
    std::map<std::string, std::string> objects;  // path below the objects directory, bytes
    int walks = 0;                               // openings of the subdirectory
  };
  const auto call = [](const Case& c, bool walk_again) {
    RepoFixture fx{"quorl-root-capture-over-parent"};
    write_source(fx.root());
    wait_out_granularity(fx.root());
    RootFilesCache files{.anchor = stat_cache::Anchor{}};
    const id::ObjectId parent =
        capture_checkpoint_idempotent(fx.repo(), std::nullopt, "base", any_root, &files).value().outcome.checkpoint_id;
    int guarded = 0;
    const RootCaptureGuard guard = [&]() -> Result<void> {
      if (++guarded == 2 && c.change) c.change(fx.root());
      return ok();
    };
    Answer answer;
    std::optional<Result<KeyedCaptureOutcome>> result;
    {
      fault::StopObservingReads stop;
      fault::observe_reads([&answer](fault::ReadStep step, std::string_view name) {
        if (step == fault::ReadStep::OpenDir && name == "d") ++answer.walks;
      });
      set_stored_root_ignored(walk_again);
      result.emplace(capture_checkpoint_idempotent(fx.repo(), parent, "k1", guard, &files));
      set_stored_root_ignored(false);
    }
    answer.result = answer_of(fx, *result);
    answer.objects = stored_object_bytes(fx);
    return answer;
  };
  for (const fault::FilesystemSync sync : {fault::FilesystemSync::Reliable, fault::FilesystemSync::Unreliable}) {
    fault::ScopedFilesystemSync filesystem(sync);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fault::to_string(sync)) + ", " + c.what);
      const Answer walked = call(c, true);
      const Answer taken = call(c, false);
      EXPECT_EQ(taken.result, walked.result);
      EXPECT_EQ(taken.objects, walked.objects);
      if (c.change) {
        EXPECT_EQ(taken.walks, walked.walks);
      } else {
        EXPECT_EQ(taken.walks, 1);
        EXPECT_GT(walked.walks, 1);
      }
    }
  }
}

// An identifying walk over the stat cache takes each file the cache stands
// for with the cache's record, unread and uninspected until its final check
// proves it: an unchanged root's files are each inspected once less than by
// a walk that inspects every entry on the way (set_cached_statuses_ignored).
// Whatever changed since the cache was gathered, or within the tick of it,
// the call answers as that walk does, on a twin of its own: the same result,
// receipt and stored objects, and a cache that says the same of each file.
TEST(RootCaptureOverItsParent, TakesCachedStatusesAndAnswersAsAWalkInspectingEveryEntry) {
  // `replace` true: the new bytes come in by a rename over the name, a new
  // inode; false: rewritten in place, or, with `removed`, written again
  // right after the file was removed, which may reuse its inode.
  const auto same_size_and_times = [](bool replace, bool removed) {
    return [replace, removed](const std::string& root) {
      struct stat before {};
      ASSERT_EQ(::lstat((root + "/a").c_str(), &before), 0);
      const std::string written = replace ? root + "/a.new" : root + "/a";
      if (removed) std::filesystem::remove(root + "/a");
      write_file(written, "HELLO");
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      if (replace) std::filesystem::rename(written, root + "/a");
    };
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
    bool settled = true;  // the source's times a tick older than the base capture's cache
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr},
      {"unchanged, the cache gathered within the tick of the writes", nullptr, false},
      {"a same-size edit within the tick of the cache", [](const std::string& root) { write_file(root + "/a", "HELLO"); },
       false},
      {"a file appended to", [](const std::string& root) { test::append_file(root + "/a", "!"); }},
      {"a file rewritten, its size and times kept", same_size_and_times(false, false)},
      {"a file replaced by one of the same size and times", same_size_and_times(true, false)},
      {"a file removed and written again, its size and times kept", same_size_and_times(false, true)},
      {"a file made executable", [](const std::string& root) { ::chmod((root + "/a").c_str(), 0755); }},
      {"a file replaced by a directory",
       [](const std::string& root) {
         std::filesystem::remove(root + "/a");
         make_dir(root + "/a");
         write_file(root + "/a/x", "x");
       }},
      {"a file replaced by a link",
       [](const std::string& root) {
         std::filesystem::remove(root + "/d/b");
         make_link(root + "/d/b", "../a");
       }},
      {"a file replaced by a fifo",
       [](const std::string& root) {
         std::filesystem::remove(root + "/d/b");
         make_fifo(root + "/d/b");
       }},
      {"a file removed", [](const std::string& root) { std::filesystem::remove(root + "/d/b"); }},
  };
  struct Answer {
    std::string result;
    std::map<std::string, std::string> objects;  // path below the objects directory, bytes
    std::vector<std::string> cache;              // what the cache says of each file, its status aside
    int file_inspections = 0;                    // lstats of the names of the source's files
  };
  const auto call = [](const Case& c, bool inspect_every_entry) {
    RepoFixture fx{"quorl-root-capture-cached-statuses"};
    write_source(fx.root());
    if (c.settled) wait_out_granularity(fx.root());
    RootFilesCache files{.anchor = stat_cache::Anchor{}};
    const id::ObjectId parent =
        capture_checkpoint_idempotent(fx.repo(), std::nullopt, "base", any_root, &files).value().outcome.checkpoint_id;
    if (c.change) c.change(fx.root());
    Answer answer;
    std::optional<Result<KeyedCaptureOutcome>> result;
    {
      fault::StopObservingReads stop;
      fault::observe_reads([&answer](fault::ReadStep step, std::string_view name) {
        if (step == fault::ReadStep::Lstat && (name == "a" || name == "b" || name == ".git")) ++answer.file_inspections;
      });
      set_cached_statuses_ignored(inspect_every_entry);
      result.emplace(capture_checkpoint_idempotent(fx.repo(), parent, "k1", any_root, &files));
      set_cached_statuses_ignored(false);
    }
    answer.result = answer_of(fx, *result);
    answer.objects = stored_object_bytes(fx);
    const std::optional<stat_cache::Cache> cache = stat_cache::parse(read_file(fx.control() + "/stat-cache/root"));
    EXPECT_TRUE(cache);
    if (cache)
      for (const stat_cache::Entry& entry : cache->entries)
        answer.cache.push_back(entry.path + " " + std::to_string(entry.mode) + " " + std::to_string(entry.size) + " " +
                               entry.blob_id().to_string() + " " + std::to_string(entry.frame_length));
    return answer;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer inspected = call(c, true);
    const Answer taken = call(c, false);
    EXPECT_EQ(taken.result, inspected.result);
    EXPECT_EQ(taken.objects, inspected.objects);
    EXPECT_EQ(taken.cache, inspected.cache);
    // The source's three files, each inspected once less where the cache
    // stands for it.
    if (!c.change && c.settled) {
      EXPECT_EQ(taken.file_inspections, inspected.file_inspections - 3);
    }
  }
}

// The Checkpoint such a call stores is inspected with its root Tree's size
// as the parent's inspection verified it in the call: the subdirectory's
// Tree is read by that inspection alone, not once more after the store.
// The answer, receipt and stored objects are those of a call that reads
// every Tree again (set_lent_root_tree_ignored), on a twin of its own,
// with an unchanged parent and with a parent over other content, whose
// graph does not hold the root Tree (the root is then walked again).
TEST(RootCaptureOverItsParent, InspectsTheStoredCheckpointWithItsRootTreeAsTheParentsInspectionVerifiedIt) {
  struct Answer {
    std::string result;
    std::map<std::string, std::string> objects;  // path below the objects directory, bytes
    int subtree_reads = 0;                       // openings of the subdirectory's Tree file
  };
  const std::string subtree = id::encode_hex(tree_id({entry(".git", object::EntryKind::File, blob_id("g")),
                                                      entry("b", object::EntryKind::File, blob_id("abc"), true)})
                                                 .digest)
                                  .substr(2);
  const auto call = [&](bool same_parent, bool read_again) {
    RepoFixture fx{"quorl-root-capture-lent-tree"};
    write_source(fx.root());
    if (!same_parent) write_file(fx.root() + "/extra", "only in the parent");
    wait_out_granularity(fx.root());
    RootFilesCache files{.anchor = stat_cache::Anchor{}};
    const id::ObjectId parent =
        capture_checkpoint_idempotent(fx.repo(), std::nullopt, "base", any_root, &files).value().outcome.checkpoint_id;
    if (!same_parent) std::filesystem::remove(fx.root() + "/extra");
    Answer answer;
    std::optional<Result<KeyedCaptureOutcome>> result;
    {
      fault::StopObservingReads stop;
      fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
        if (step == fault::ReadStep::OpenRegular && name == subtree) ++answer.subtree_reads;
      });
      set_lent_root_tree_ignored(read_again);
      result.emplace(capture_checkpoint_idempotent(fx.repo(), parent, "k1", any_root, &files));
      set_lent_root_tree_ignored(false);
    }
    EXPECT_TRUE(*result) << (*result).error().message();
    if (!*result) return answer;
    EXPECT_EQ((*result)->outcome.root_tree_id, expected_root());
    answer.result = answer_of(fx, *result);
    answer.objects = stored_object_bytes(fx);
    return answer;
  };
  for (const bool same_parent : {true, false}) {
    SCOPED_TRACE(same_parent ? "over the same tree" : "over other content");
    const Answer read = call(same_parent, true);
    const Answer lent = call(same_parent, false);
    EXPECT_EQ(lent.result, read.result);
    EXPECT_EQ(lent.objects, read.objects);
    if (same_parent) {
      EXPECT_EQ(lent.subtree_reads, 1);
      EXPECT_GT(read.subtree_reads, 1);
    } else {
      EXPECT_EQ(lent.subtree_reads, read.subtree_reads);
    }
  }
}

// A crash before each write step of a first call, then a retry under the
// same key, ends where the uninterrupted call ends: the same Checkpoint,
// stored and verified, and a completed receipt that answers every later
// retry. Object counts are the retry's own: what the crashed attempt had
// stored is reused, and nothing it staged is left. The same holds whether
// the objects go through one batch or one by one, whether the crash
// stops the process or cuts the power, and whether the call captures a
// fresh root or one over a parent whose graph holds most of its objects
// (which it finds stored and leaves unflushed) or all of them (an
// unchanged root the stat cache stands for, which it does not walk again);
// a call that returned before a power cut is replayed, its whole graph
// there.
class RootCaptureCrash : public testing::TestWithParam<std::tuple<fault::FilesystemSync, fault::Crash>> {};

TEST_P(RootCaptureCrash, EveryInterruptedStepIsFinishedByARetry) {
  fault::ScopedFilesystemSync filesystem(std::get<0>(GetParam()));
  const fault::Crash crash = std::get<1>(GetParam());
  struct Way {
    const char* what;
    bool over_parent = false;
    // The root left unchanged over its parent, with a stat cache that
    // stands for every file: the call stores the Checkpoint alone.
    bool cached = false;
  };
  for (const Way& way : {Way{"no parent"}, Way{"over a parent", true}, Way{"unchanged over its parent", true, true}}) {
    SCOPED_TRACE(way.what);
    const bool over_parent = way.over_parent;
    RootFilesCache files;
    if (way.cached) files.anchor = stat_cache::Anchor{};
    const RootFilesCache* cache = way.cached ? &files : nullptr;
    // The source, and the parent the call captures over: the same source
    // before one file changed (its length kept, so the counts hold), or
    // the same source unchanged.
    const auto prepare = [&](RepoFixture& fx) -> std::optional<id::ObjectId> {
      write_source(fx.root());
      if (!over_parent) return std::nullopt;
      if (way.cached) wait_out_granularity(fx.root());
      auto parent = capture_checkpoint_idempotent(fx.repo(), std::nullopt, "parent", any_root, cache);
      EXPECT_TRUE(parent) << parent.error().message();
      if (!way.cached) write_file(fx.root() + "/a", "HELLO");
      return parent->outcome.checkpoint_id;
    };
    CaptureOutcome uninterrupted;
    std::uint64_t steps = 0;
    {
      RepoFixture fx("quorl-root-crash");
      const std::optional<id::ObjectId> parent = prepare(fx);
      fault::reset_counts();
      uninterrupted = capture_checkpoint_idempotent(fx.repo(), parent, "key", any_root, cache).value().outcome;
      steps = fault::calls(fault::Op::Any);
    }
    ASSERT_GT(steps, over_parent ? 2u : kObjects);
    if (way.cached) {
      EXPECT_EQ(uninterrupted.stats.objects_written, 1u) << "more than the Checkpoint was stored";
    }
    for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
      RepoFixture fx("quorl-root-crash");
      const std::optional<id::ObjectId> parent = prepare(fx);
      ASSERT_EQ(fault::run_crashed_at(crash, {fx.temp()}, fault::Op::Any, n,
                                      [&] { (void)capture_checkpoint_idempotent(fx.repo(), parent, "key", any_root, cache); }),
                fault::end_at(n, steps))
          << "step " << n;
      const bool pending = fx.receipt("key").has_value();
      if (n > steps) {
        EXPECT_TRUE(pending) << "acknowledged, then lost";
      }
      fx.reopen();
      auto retried = capture_checkpoint_idempotent(fx.repo(), parent, "key", any_root, cache);
      ASSERT_TRUE(retried) << "step " << n << ": " << retried.error().message();
      EXPECT_EQ(retried->replayed, pending) << "step " << n;
      const CaptureOutcome& got = retried->outcome;
      EXPECT_EQ(got.checkpoint_id, uninterrupted.checkpoint_id) << "step " << n;
      EXPECT_EQ(got.root_tree_id, uninterrupted.root_tree_id) << "step " << n;
      EXPECT_EQ(got.parent, uninterrupted.parent) << "step " << n;
      EXPECT_EQ(got.stats.objects_written + got.stats.objects_reused, kObjects) << "step " << n;
      CaptureStats counts = got.stats;
      counts.objects_written = uninterrupted.stats.objects_written;
      counts.objects_reused = uninterrupted.stats.objects_reused;
      EXPECT_EQ(counts, uninterrupted.stats) << "step " << n;
      EXPECT_EQ(fx.receipt("key")->recovery_state, LocalOperationRecoveryState::None) << "step " << n;
      EXPECT_EQ(outcome(inspect_checkpoint(fx.repo(), got.checkpoint_id)), "ok") << "step " << n;
      EXPECT_EQ(inspect_checkpoint(fx.repo(), got.checkpoint_id).value().stats, kCounts) << "step " << n;
      // Nothing the stopped child staged is left: the retry reclaims it.
      EXPECT_EQ(local_commands::test::names_in(fx.tmp()), std::vector<std::string>{}) << "step " << n;
      auto replay = capture_checkpoint_idempotent(fx.repo(), parent, "key", any_root, cache);
      ASSERT_TRUE(replay) << "step " << n;
      EXPECT_EQ(replay->outcome, got) << "step " << n;
      EXPECT_TRUE(replay->replayed) << "step " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothWaysOfMakingObjectsDurable, RootCaptureCrash,
                         testing::Combine(testing::Values(fault::FilesystemSync::Reliable,
                                                          fault::FilesystemSync::Unreliable),
                                          testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut)),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) + "_" +
                                  fault::to_string(std::get<1>(info.param));
                         });

}  // namespace root_capture_test
}  // namespace
}  // namespace quorl::checkpoint
