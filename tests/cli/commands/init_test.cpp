// `qz init` end to end: where it initialises, which key it uses, the exact
// layout it leaves, its document and text, replays and refusals.
#include <gtest/gtest.h>

#include <map>

#include "base/digest.hpp"
#include "cli/commands/command_fixture.hpp"
#include "guide/guide.hpp"
#include "id/id.hpp"
#include "local_operation/record.hpp"
#include "repository/init.hpp"
#include "repository/records.hpp"

namespace quorl::cli::command_test {
namespace {
namespace init_test {

// The digest of the receipt that initialising `root` records.
std::string init_request_digest(const std::string& root) {
  // The record holds the root path and the expected result but not the idempotency key, so
  // initialising one root under different keys gives the same digest. The path is part of the
  // record, so callers must pass it in the form the command resolves it to.
  const auto record = repository::encode_repository_init_record(root, repository::expected_init_result()).value();
  return local_operation::LocalOperationRequestDigest::for_request("repository.init", record).value().digest_hex();
}

std::string blake3_hex(std::string_view bytes) { return id::encode_hex(digest::Hasher().update(bytes).finish()); }

// Every entry below `root` with its permission bits.
std::map<std::string, int> layout(const std::string& root) {
  std::map<std::string, int> out;
  // The iterator's order is unspecified. Collecting into a map keyed by relative path makes two
  // layouts comparable without sorting.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out[fs::relative(entry.path(), root).string()] = mode_of(entry.path().string());
  return out;
}

using InitCommand = CommandTest;

TEST_F(InitCommand, WritesTheLayoutAndAnswersTheEnvelope) {
  const std::string root = dir() + "/repo";
  const auto result = qz({"init", root, "--idempotency-key", "first"});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  // The receipt's file name is built from the hex form of the operation ID, which depends on the
  // key `first`.
  const std::string receipt = "completed-" + local_operation::LocalOperationId::for_key("first").value().hex();
  const std::map<std::string, int> expected_layout = {
      {".quorl", 0755},
      {".quorl/format", 0644},
      {".quorl/local-operations", 0700},
      {".quorl/local-operations/" + receipt, 0600},
      {".quorl/objects", 0755},
      {".quorl/tmp", 0755},
      {"QUORL.md", 0644},
  };
  // Whole maps are compared, so a leftover temporary file or a wrong permission bit fails just as
  // a missing entry does.
  EXPECT_EQ(layout(root), expected_layout);
  EXPECT_EQ(read_file(root + "/QUORL.md"), guide::repository_guide_text());

  // The guide appears with two digests: one computed here from the guide's text, one taken from
  // `guide::digest_hex()`. For a newly created guide they must agree, and writing them from
  // separate sources checks that.
  const json expected = {
      {"command", "init"},
      {"ok", true},
      {"schema_version", 1},
      {"data",
       {
           {"control_directory", ascii_path_json(root + "/.quorl")},
           {"operation_id", operation_id_for("first")},
           {"replayed", false},
           {"repository_format", 14},
           {"repository_guide",
            {
                {"content_blake3_hex", blake3_hex(guide::repository_guide_text())},
                {"document_version", 4},
                {"expected_blake3_hex", guide::digest_hex()},
                {"path", ascii_path_json(root + "/QUORL.md")},
                {"status", "created"},
            }},
           {"repository_root", ascii_path_json(root)},
           {"request_digest_hex", init_request_digest(root)},
       }},
  };
  // Comparing text instead of parsed JSON also fixes the member order, the compact form and the
  // single trailing newline.
  EXPECT_EQ(result.out, expected.dump() + "\n");
}

TEST_F(InitCommand, ChoosesTheTargetAndDerivesTheKeyFromItsFolderName) {
  fs::create_directories(dir() + "/here");
  // Paths are normalised before the key is taken: `new/deeper/d/` gives `d` despite its trailing
  // slash, and `./f/.` gives `f`.
  struct Row {
    std::vector<std::string> args;
    std::string cwd;  // relative to the test directory; empty for the directory itself
    std::string root;
    std::string key;
  } rows[] = {
      {{"init", "a"}, "", "a", "a"},
      {{"--repository", "b", "init"}, "", "b", "b"},
      {{"init"}, "here", "here", "here"},
      // PATH wins over --repository.
      {{"--repository", "ignored", "init", "c"}, "", "c", "c"},
      // A target that does not exist yet is created; its last component is the key.
      {{"init", "new/deeper/d/"}, "", "new/deeper/d", "d"},
      {{"init", "e", "--idempotency-key", "explicit key"}, "", "e", "explicit key"},
      {{"init", "./f/."}, "", "f", "f"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.root);
    const std::string root = dir() + "/" + r.root;
    // Relative targets resolve against the process's working directory, so the row with an empty
    // `cwd` runs in the test directory and `init` without a path uses `here` itself.
    const json data = success_data(qz(r.args, std::nullopt, r.cwd.empty() ? dir() : dir() + "/" + r.cwd), "init");
    EXPECT_EQ(data["repository_root"], ascii_path_json(root));
    EXPECT_EQ(data["operation_id"], operation_id_for(r.key));
    EXPECT_EQ(data["request_digest_hex"], init_request_digest(root));
    EXPECT_EQ(data["replayed"], false);
    EXPECT_EQ(mode_of(root + "/.quorl"), 0755);
  }
  // The --repository value that lost to PATH must not have been created on the side.
  EXPECT_FALSE(fs::exists(dir() + "/ignored"));
}

TEST_F(InitCommand, RetryReplaysTheSameIdentitiesAndAnotherKeyIsRefused) {
  const std::string root = dir() + "/repo";
  // The key passed here equals the folder name, which is what lets the call without a key below
  // count as the same request.
  const json first = init_repository(root, "repo");

  // The same key, explicit or derived from the folder name, replays.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", root, "--idempotency-key", "repo"}, std::vector<std::string>{"init", root}}) {
    const json again = success_data(qz(args), "init");
    EXPECT_EQ(again["replayed"], true);
    EXPECT_EQ(again["operation_id"], first["operation_id"]);
    EXPECT_EQ(again["request_digest_hex"], first["request_digest_hex"]);
    EXPECT_EQ(again["repository_root"], first["repository_root"]);
    // The guide status tells what this call found, not what the first one did, so it is
    // `existing_exact` on a replay and is not compared with `first`.
    EXPECT_EQ(again["repository_guide"]["status"], "existing_exact");
    EXPECT_EQ(again["repository_guide"]["content_blake3_hex"], guide::digest_hex());
  }

  // A new key is a new request, not a retry, so the existing control directory makes it fail.
  const json error = failure_error(qz({"init", root, "--idempotency-key", "other"}), "init");
  EXPECT_EQ(error["code"], "REPOSITORY_ALREADY_EXISTS");
  EXPECT_EQ(error["message"], "a repository control path already exists at " + root + "/.quorl");
}

TEST_F(InitCommand, HumanTextNamesTheRootAndWhatBecameOfTheGuide) {
  fs::create_directories(dir() + "/busy");
  // One unrelated file is enough to make the target nonblank, and the guide is then skipped.
  write_file(dir() + "/busy/README", "not blank\n");
  fs::create_directories(dir() + "/own");
  write_file(dir() + "/own/QUORL.md", "my notes\n");
  struct Row {
    std::string name;
    std::string status;
    // This is JSON rather than a string because a skipped guide has no file to hash and is
    // reported as null.
    json content;  // the digest the document reports for the guide file
  } rows[] = {
      {"blank", "created", guide::digest_hex()},
      {"busy", "skipped_nonblank", nullptr},
      {"own", "preserved_existing", blake3_hex("my notes\n")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string root = dir() + "/" + r.name;
    const auto human = qz({"--human", "init", root, "--idempotency-key", "k"});
    EXPECT_EQ(human.exit_status, 0) << human.err;
    EXPECT_EQ(human.out, "Initialized QUORL repository at " + root + "\nRepository guide: " + root + "/QUORL.md (" +
                             r.status + ")\n");
    EXPECT_EQ(human.err, "");
    const json data = success_data(qz({"init", root, "--idempotency-key", "k"}), "init");
    // The second call repeats the key. Only the `blank` row changes status, from `created` to
    // `existing_exact`, because its guide file now exists; the other two describe files the first
    // call left alone.
    EXPECT_EQ(data["repository_guide"]["status"], r.status == "created" ? "existing_exact" : r.status);
    EXPECT_EQ(data["repository_guide"]["content_blake3_hex"], r.content);
  }
  EXPECT_EQ(read_file(dir() + "/own/QUORL.md"), "my notes\n");
}

TEST_F(InitCommand, RefusesKeysItCannotUse) {
  fs::create_directories(dir() + "/bad\x01name");
  fs::create_directories(dir() + "/\xff\xfe");
  // The first four rows fail while a key is being derived from the folder name, and their messages
  // point to --idempotency-key. The last row passes that option with an empty value, which is
  // refused rather than replaced by the folder name `empty`.
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{"init", "/"},
       "invalid argument: cannot derive the init idempotency key because the target root has no normal folder name; "
       "pass --idempotency-key explicitly"},
      {{"init", "sub/.."},
       "invalid argument: cannot derive the init idempotency key because the target root has no normal folder name; "
       "pass --idempotency-key explicitly"},
      {{"init", "\xff\xfe"},
       "invalid argument: cannot derive the init idempotency key from a non-UTF-8 target root folder name; pass "
       "--idempotency-key explicitly"},
      {{"init", "bad\x01name"},
       // The key check's own message, prefix included, is quoted whole.
       "invalid argument: cannot use the target root folder name as the init idempotency key: invalid argument: "
       "local-operation idempotency key contains a control character; pass --idempotency-key explicitly"},
      {{"init", "empty", "--idempotency-key", ""}, "invalid argument: local-operation idempotency key must not be empty"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    const json error = failure_error(qz(r.args), "init");
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(error["message"], r.message);
    EXPECT_EQ(error["details"], json::object());
  }
  // The refusal of `/` must come before anything is written to the file system root.
  EXPECT_FALSE(fs::exists("/.quorl"));

  const auto human = qz({"--human", "init", "/"});
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  // Human errors go to standard error with the code in brackets, and standard output stays empty.
  EXPECT_EQ(human.err, "error [INVALID_ARGUMENT]: " + std::string(rows[0].message) + "\n");
}

}  // namespace init_test
}  // namespace
}  // namespace quorl::cli::command_test
