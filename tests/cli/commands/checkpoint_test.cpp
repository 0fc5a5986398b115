// `qz checkpoint create`, `show` and `materialize` end to end: the root
// capture's document against identities computed here from the files
// written, its receipt, replay and key conflicts; the inspection document
// and text and the refusals of identities that name no Checkpoint; the
// materialisation's document, the tree it writes, its replay and refusals.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "checkpoint/commands/operation_records.hpp"
#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "local_operation/record.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::cli::command_test {
namespace {
namespace checkpoint_test {

using local_operation::LocalOperationRequestDigest;

// Computes the identity a Blob of these bytes has, without storing anything, so an expected ID
// never depends on what the program wrote.
id::ObjectId blob(std::string_view bytes) { return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes); }

// The executable flag defaults to false; of the entries built here, tool.sh alone sets it, to
// match its chmod in SetUp.
object::TreeEntry tree_entry(std::string name, object::EntryKind kind, const id::ObjectId& child,
                             bool executable = false) {
  return object::TreeEntry::make(std::move(name), kind, executable, child).value();
}

// A Checkpoint's identity comes from its root Tree and its parents. The idempotency key plays no
// part, so captures of one unchanged tree under different keys must share one ID.
id::ObjectId checkpoint_of(const id::ObjectId& root, std::vector<id::ObjectId> parents) {
  return object::Checkpoint::make(root, std::move(parents)).value().id();
}

// The command family goes into the digest along with the encoded request, so callers must pass the
// family name that belongs to the request they encoded.
std::string digest_hex(std::string_view family, const std::string& request) {
  return LocalOperationRequestDigest::for_request(family, request).value().digest_hex();
}

// The source tree every test starts from, and what capturing it must give.
constexpr std::string_view kAlpha = "alpha\n";
constexpr std::string_view kMain = "int main() {}\n";
constexpr std::string_view kTool = "#!/bin/sh\n";

// Gives each test a new repository holding one fixed source tree. The expected identities are
// computed from the constants above, not read back from disk, so they still describe the original
// tree after a test edits a file.
class CheckpointCommand : public CommandTest {
 protected:
  void SetUp() override {
    // The repository is a subdirectory of the test directory, which leaves room beside it for
    // destinations outside the repository, such as dir() + "/out".
    root_ = dir() + "/repo";
    // This leaves a receipt under the key `repo`, which is why that key appears in the receipt
    // lists checked below.
    init_repository(root_, "repo");
    // The guide init writes is an ordinary file; leave it out of these trees.
    fs::remove(root_ + "/QUORL.md");
    write_file(root_ + "/a.txt", kAlpha);
    fs::create_directories(root_ + "/src");
    write_file(root_ + "/src/main.c", kMain);
    write_file(root_ + "/tool.sh", kTool);
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a tree
    // whose executable bit is missing.
    ASSERT_EQ(::chmod((root_ + "/tool.sh").c_str(), 0755), 0);
    // The link is captured as a Blob of its target text, the five bytes `a.txt`, and not of the
    // contents of the file it points to.
    fs::create_symlink("a.txt", root_ + "/link");
    // Left out of every root capture.
    fs::create_directories(root_ + "/.git");
    // With a file inside, a capture that wrongly entered .git would change the root Tree ID and
    // the object counts.
    write_file(root_ + "/.git/config", "[core]\n");
  }

  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  // The root Tree of the source tree as SetUp wrote it.
  static id::ObjectId expected_root_tree() {
    // Trees are built from the bottom up, because the root's entry for src needs the ID of the
    // finished src Tree.
    const auto src = object::Tree::make({tree_entry("main.c", object::EntryKind::File, blob(kMain))}).value();
    return object::Tree::make({tree_entry("a.txt", object::EntryKind::File, blob(kAlpha)),
                               tree_entry("link", object::EntryKind::Symlink, blob("a.txt")),
                               tree_entry("src", object::EntryKind::Directory, src.id()),
                               tree_entry("tool.sh", object::EntryKind::File, blob(kTool), true)})
        .value()
        .id();
  }

  // In order: 3 regular files, 2 directories (the root itself and src), 1 symlink, and 6 + 14 + 10
  // = 30 file bytes. The link's target text is not counted in the bytes.
  static constexpr checkpoint::MaterializeStats kStats{3, 2, 1, kAlpha.size() + kMain.size() + kTool.size()};

  // The whole document of a root capture under `key`.
  static json capture_document(const std::string& key, const std::optional<id::ObjectId>& parent,
                               std::uint64_t written, std::uint64_t reused, bool replayed) {
    // The root is computed from the constants, so this document fits a capture of the unedited
    // tree, or a replay of one.
    const id::ObjectId root = expected_root_tree();
    const id::ObjectId checkpoint = checkpoint_of(root, parent ? std::vector{*parent} : std::vector<id::ObjectId>{});
    // The encoded request holds the stats, the root, the Checkpoint and the parent, but not the
    // key. Two keys on the same tree therefore share a request digest and differ in their
    // operation ID.
    const std::string request =
        checkpoint::encode_root_capture_request({kStats, root, checkpoint, parent}).value();
    return json{{"checkpoint_id", checkpoint.to_string()},
                {"operation_id", operation_id_for(key)},
                {"parent", parent ? json(parent->to_string()) : json(nullptr)},
                {"replayed", replayed},
                {"request_digest_hex", digest_hex("checkpoint.create-root", request)},
                {"root_tree_id", root.to_string()},
                {"stats",
                 {{"directories", kStats.directories},
                  {"file_bytes", kStats.file_bytes},
                  {"objects_reused", reused},
                  {"objects_written", written},
                  {"regular_files", kStats.regular_files},
                  {"symlinks", kStats.symlinks}}}};
  }

  // Built on the canonical dir(), so error messages that print a resolved path can be compared
  // with it literally.
  std::string root_;
};

TEST_F(CheckpointCommand, CreateCapturesTheRootWithoutItsControlDirectories) {
  // Four Blobs (three files and one link target), two Trees, the Checkpoint.
  EXPECT_EQ(success_data(run({"checkpoint", "create", "--idempotency-key", "first"}), "checkpoint.create"),
            capture_document("first", std::nullopt, 7, 0, false));

  // A new key on the unchanged tree finds the committed Checkpoint stored:
  // every object of the capture counts as reused, nothing is written.
  EXPECT_EQ(success_data(run({"checkpoint", "create", "--idempotency-key", "again"}), "checkpoint.create"),
            capture_document("again", std::nullopt, 0, 7, false));

  // The human answer is the Checkpoint ID alone.
  const auto human = run({"--human", "checkpoint", "create", "--idempotency-key", "human"});
  EXPECT_EQ(human.exit_status, 0);
  // A third key on the same tree still prints the same ID, since the key is not part of the
  // Checkpoint.
  EXPECT_EQ(human.out, checkpoint_of(expected_root_tree(), {}).to_string() + "\n");
  EXPECT_EQ(human.err, "");
}

TEST_F(CheckpointCommand, CreateReplaysUnderItsKeyAndRefusesAnotherRequestUnderIt) {
  const std::string first = create_checkpoint(root_, "k");

  // A completed key answers its record without reading the tree again.
  write_file(root_ + "/a.txt", "changed since\n");
  // The replay repeats the recorded counts, 7 written and 0 reused, although those objects are
  // stored by now. A new capture would see the edited a.txt and give a different root Tree.
  EXPECT_EQ(success_data(run({"checkpoint", "create", "--idempotency-key", "k"}), "checkpoint.create"),
            capture_document("k", std::nullopt, 7, 0, true));

  // `first` is a real stored Checkpoint, so the refusal in the first case comes from the key and
  // not from a bad parent.
  const struct {
    std::vector<std::string> args;
  } conflicts[] = {
      {{"checkpoint", "create", "--idempotency-key", "k", "--parent", first}},  // another parent
      {{"object", "put", "--idempotency-key", "k"}},                           // another command
  };
  for (const auto& c : conflicts) {
    // Calls qz directly to hand `object put` an empty standard input, which run() does not supply.
    const json error = failure_error(qz(c.args, "", root_), c.args[0] == "object" ? "object.put" : "checkpoint.create");
    EXPECT_EQ(error["code"], "IDEMPOTENCY_KEY_CONFLICT");
    EXPECT_EQ(error["message"], "repository-scoped idempotency key `k` was already used for a different request");
  }
}

TEST_F(CheckpointCommand, CreateRecordsAnExplicitParentAndRefusesOneThatIsNoCheckpoint) {
  const auto parent = id::ObjectId::parse(create_checkpoint(root_, "base")).value();
  // The tree is unchanged and the parent is new, so just the Checkpoint is written: 1 written, and
  // 4 Blobs plus 2 Trees make 6 reused.
  EXPECT_EQ(success_data(run({"checkpoint", "create", "--idempotency-key", "child", "--parent", parent.to_string()}),
                         "checkpoint.create"),
            capture_document("child", parent, 1, 6, false));

  // The base capture stored this Blob, so the refusal is about its type and not about a missing
  // object.
  const std::string not_a_checkpoint = blob(kAlpha).to_string();
  // Sixty-four hex digits make a well-formed ID, which gets past argument parsing and fails at the
  // lookup instead.
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, '0');
  const struct {
    std::string parent;
    std::string code;
    std::string message;
  } refusals[] = {
      {not_a_checkpoint, "OBJECT_TYPE_MISMATCH",
       "object " + not_a_checkpoint + " has type blob, expected checkpoint"},
      {missing, "OBJECT_NOT_FOUND", "object " + missing + " does not exist"},
  };
  for (const auto& r : refusals) {
    // Both refusals use the key `bad`, which must then be absent from the receipts.
    const json error = failure_error(run({"checkpoint", "create", "--idempotency-key", "bad", "--parent", r.parent}),
                                     "checkpoint.create");
    EXPECT_EQ(error["code"], r.code);
    EXPECT_EQ(error["message"], r.message);
  }
  // Refused before any receipt was written.
  EXPECT_EQ(receipt_keys(root_), (std::vector<std::string>{"base", "child", "repo"}));
}

TEST_F(CheckpointCommand, ShowPrintsTheVerifiedCheckpoint) {
  const std::string base = create_checkpoint(root_, "base");
  // The child captures the same tree as the base, so the two share a root and stats and differ in
  // their ID and parents.
  const std::string child =
      success_data(run({"checkpoint", "create", "--idempotency-key", "child", "--parent", base}), "checkpoint.create")
          ["checkpoint_id"];
  const std::string root = expected_root_tree().to_string();
  const json stats = {{"directories", 2}, {"file_bytes", 30}, {"regular_files", 3}, {"symlinks", 1}};
  const struct {
    std::string id;
    json parents;
  } cases[] = {{base, json::array()}, {child, json::array({base})}};
  for (const auto& c : cases) {
    EXPECT_EQ(success_data(run({"checkpoint", "show", c.id}), "checkpoint.show"),
              (json{{"checkpoint_id", c.id}, {"parents", c.parents}, {"root_tree_id", root}, {"stats", stats}}));
    const auto human = run({"checkpoint", "show", c.id, "--human"});
    EXPECT_EQ(human.exit_status, 0);
    // The human text gives the number of parents, 0 for the base and 1 for the child, where the
    // JSON document lists their IDs.
    EXPECT_EQ(human.out, "Checkpoint " + c.id + "\nroot tree: " + root + "\nparents: " +
                             std::to_string(c.parents.size()) + "\nfiles: 3  directories: 2  symlinks: 1  bytes: 30\n");
  }
}

TEST_F(CheckpointCommand, ShowRefusesIdentitiesThatNameNoCheckpoint) {
  create_checkpoint(root_, "base");
  const std::string tree = expected_root_tree().to_string();
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, 'f');
  // No object is stored under this ID, so a type mismatch rather than OBJECT_NOT_FOUND shows that
  // the kind named in the ID is judged before any lookup.
  const std::string event = "event:v1:b3:" + std::string(64, '1');
  const struct {
    std::string id;
    std::string code;
    std::string message;
  } cases[] = {
      // A stored object of another kind, and an identity of another kind
      // refused without reading anything.
      {tree, "OBJECT_TYPE_MISMATCH", "object " + tree + " has type tree, expected checkpoint"},
      {event, "OBJECT_TYPE_MISMATCH", "object " + event + " has type event, expected checkpoint"},
      {missing, "OBJECT_NOT_FOUND", "object " + missing + " does not exist"},
  };
  for (const auto& c : cases) {
    const json error = failure_error(run({"checkpoint", "show", c.id}), "checkpoint.show");
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
    // In human mode a failure goes to standard error and leaves standard output empty; in JSON
    // mode the error envelope is on standard output.
    const auto human = run({"--human", "checkpoint", "show", c.id});
    EXPECT_EQ(human.exit_status, 1);
    EXPECT_EQ(human.out, "");
    EXPECT_EQ(human.err, "error [" + c.code + "]: " + c.message + "\n");
  }
}

TEST_F(CheckpointCommand, MaterializeWritesTheTreeIntoANewDirectoryAndReplays) {
  const std::string checkpoint = create_checkpoint(root_, "base");
  const std::string destination = dir() + "/out";
  // The materialize request records the device and inode of the destination's parent directory, so
  // the expected digest has to take them from the real directory.
  struct stat parent;
  ASSERT_EQ(::stat(dir().c_str(), &parent), 0);
  const std::string request =
      checkpoint::encode_materialize_request({id::ObjectId::parse(checkpoint).value(), parent.st_dev, parent.st_ino,
                                              0700, destination})
          .value();
  // The stats are written as literals, 30 bytes being 6 + 14 + 10, which checks the program
  // against plain numbers.
  json expected = {{"checkpoint_id", checkpoint},
                   {"destination", ascii_path_json(destination)},
                   {"operation_id", operation_id_for("m")},
                   {"replayed", false},
                   {"request_digest_hex", digest_hex("checkpoint.materialize", request)},
                   {"stats", {{"directories", 2}, {"file_bytes", 30}, {"regular_files", 3}, {"symlinks", 1}}}};
  // A relative destination names the canonical path it resolves to.
  EXPECT_EQ(success_data(run({"checkpoint", "materialize", checkpoint, "../out", "--idempotency-key", "m"}),
                         "checkpoint.materialize"),
            expected);

  EXPECT_EQ(read_file(destination + "/a.txt"), kAlpha);
  EXPECT_EQ(read_file(destination + "/src/main.c"), kMain);
  EXPECT_EQ(read_file(destination + "/tool.sh"), kTool);
  EXPECT_EQ(fs::read_symlink(destination + "/link"), "a.txt");
  EXPECT_FALSE(fs::exists(destination + "/.git"));
  // The new top directory gets the 0700 named in the request, while the entries below it get 0755
  // or 0644 according to their kind and executable flag.
  EXPECT_EQ(mode_of(destination), 0700);
  EXPECT_EQ(mode_of(destination + "/src"), 0755);
  EXPECT_EQ(mode_of(destination + "/a.txt"), 0644);
  EXPECT_EQ(mode_of(destination + "/tool.sh"), 0755);

  // The second run spells the destination as an absolute path and is still the same request. It
  // succeeds although the directory now exists, because the key is already completed.
  expected["replayed"] = true;
  EXPECT_EQ(success_data(run({"checkpoint", "materialize", checkpoint, destination, "--idempotency-key", "m"}),
                         "checkpoint.materialize"),
            expected);

  const auto human =
      run({"--human", "checkpoint", "materialize", checkpoint, dir() + "/human", "--idempotency-key", "h"});
  EXPECT_EQ(human.exit_status, 0);
  EXPECT_EQ(human.out, "Materialized " + checkpoint + " at " + dir() + "/human\n");
  EXPECT_EQ(read_file(dir() + "/human/a.txt"), kAlpha);
}

TEST_F(CheckpointCommand, MaterializeRefusesUnsafeOrTakenDestinationsAndOtherRequestsUnderItsKey) {
  const std::string checkpoint = create_checkpoint(root_, "base");
  // This success sets up two of the cases below: the key `m` is used and the destination `out` is
  // taken.
  ASSERT_EQ(run({"checkpoint", "materialize", checkpoint, dir() + "/out", "--idempotency-key", "m"}).exit_status, 0);
  const std::string tree = expected_root_tree().to_string();
  // Each case has one thing wrong. For example, the first names a free destination, so only its
  // key can be refused, and the second brings a new key to a taken destination.
  const struct {
    std::string id;
    std::string destination;
    std::string key;
    std::string code;
    std::string message;
  } cases[] = {
      {checkpoint, dir() + "/other", "m", "IDEMPOTENCY_KEY_CONFLICT",
       "repository-scoped idempotency key `m` was already used for a different request"},
      {checkpoint, dir() + "/out", "n", "DESTINATION_EXISTS",
       "materialization destination already exists: " + dir() + "/out"},
      {checkpoint, "inside", "n", "UNSAFE_DESTINATION",
       "unsafe materialization destination " + root_ + "/inside: destination cannot be inside repository root"},
      {tree, dir() + "/tree", "n", "OBJECT_TYPE_MISMATCH", "object " + tree + " has type tree, expected checkpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const json error = failure_error(run({"checkpoint", "materialize", c.id, c.destination, "--idempotency-key", c.key}),
                                     "checkpoint.materialize");
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
  }
  EXPECT_FALSE(fs::exists(dir() + "/other"));
  EXPECT_FALSE(fs::exists(root_ + "/inside"));
  // `m` comes from the successful run above. The key `n`, tried in three refused cases, left no
  // receipt.
  EXPECT_EQ(receipt_keys(root_), (std::vector<std::string>{"base", "m", "repo"}));
}

TEST_F(CheckpointCommand, UsageErrorsAndAMissingRepository) {
  // Well formed on purpose, so that the materialize cases fail over their missing or empty
  // destination and not over the ID.
  const std::string checkpoint = "checkpoint:v1:b3:" + std::string(64, '0');
  const std::vector<std::string> usage_errors[] = {
      {"checkpoint"},
      {"checkpoint", "create"},
      {"checkpoint", "list", "--limit", "0"},
      {"checkpoint", "show", "checkpoint:v1:b3:00"},
      {"checkpoint", "materialize", checkpoint, "--idempotency-key", "k"},
      {"checkpoint", "materialize", checkpoint, "", "--idempotency-key", "k"},
  };
  for (const auto& args : usage_errors) {
    const auto result = run(args);
    // Usage errors exit with 2, not 1, so failure_error, which expects 1, cannot be used here.
    EXPECT_EQ(result.exit_status, 2) << args.back();
    const json doc = envelope(result);
    // The envelope names `cli` and not the attempted subcommand, even where that subcommand was
    // recognisable.
    EXPECT_EQ(doc["command"], "cli");
    EXPECT_EQ(doc["error"]["code"], "CLI_USAGE");
  }

  // Each command looks for its repository before anything else.
  const struct {
    std::vector<std::string> args;
    std::string command;
  } outside[] = {
      {{"checkpoint", "create", "--idempotency-key", "k"}, "checkpoint.create"},
      {{"checkpoint", "show", checkpoint}, "checkpoint.show"},
      // Before the projection is judged.
      {{"checkpoint", "list", "--expand", "captures"}, "checkpoint.list"},
      {{"checkpoint", "materialize", checkpoint, "out", "--idempotency-key", "k"}, "checkpoint.materialize"},
  };
  for (const auto& o : outside) {
    // With no directory given, qz runs in the test directory, the parent of the repository, and a
    // repository further down must not be found. Inside the repository, the all-zero ID would give
    // OBJECT_NOT_FOUND instead.
    const json error = failure_error(qz(o.args), o.command);
    EXPECT_EQ(error["code"], "REPOSITORY_NOT_FOUND");
  }
}

}  // namespace checkpoint_test
}  // namespace
}  // namespace quorl::cli::command_test
