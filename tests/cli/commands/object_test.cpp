// `qz object put` and `qz object get` end to end: the input forms of put,
// its receipt, replay and deduplication; get to standard output (raw bytes in
// human mode) and to a new file under a key; the refusals in the order the
// commands check them; and a JSON answer too large to print.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "local_commands/blob_put.hpp"
#include "local_operation/record.hpp"
#include "support/bytes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace object_test {

// The text of the Blob identity of `bytes`, as the envelopes show it.
std::string blob_id(std::string_view bytes) { return quorl::test::blob_id(bytes).to_string(); }

// Bytes no text rendering would pass through unchanged.
std::string binary_bytes(std::size_t n, std::uint32_t seed) {
  // Each step is a linear congruential update; unsigned arithmetic wraps modulo 2^32, so equal
  // arguments give equal bytes and a test can call this once for the input and again for the
  // expected Blob. With seed 1 the first state is 1664525 + 1013904223 = 1015568748, whose top
  // byte is 60, so the output starts with '<'.
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat quickly: multiplier and
    // increment are both odd, so the lowest bit merely alternates.
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

// Gives each test a repository at root_ and starts the commands there, so that relative names such
// as input.bin or out.bin mean the files which the tests write and read under root_.
class ObjectCommand : public CommandTest {
 protected:
  void SetUp() override {
    root_ = dir() + "/repo";
    // The second argument comes back as the receipt key `repo`. Lists of receipt keys therefore
    // hold that entry even when no object command has recorded anything.
    init_repository(root_, "repo");
  }

  // Standard input defaults to an empty string rather than nullopt, so a test that needs no input
  // can leave it out.
  test::ProcessResult run(const std::vector<std::string>& args, std::optional<std::string> stdin_bytes = std::string()) const {
    return qz(args, std::move(stdin_bytes), root_);
  }

  // The object file of a Blob: objects/blob/v1/b3/<2 hex>/<62 hex>.
  std::string object_file(const std::string& id_text) const {
    // The digest is the last 64 characters whatever the prefix: `blob:v1:b3:` takes 11, so a
    // 75-character ID is cut at 11. A text shorter than 64 wraps the subtraction and makes substr
    // throw std::out_of_range.
    const std::string hex = id_text.substr(id_text.size() - 64);
    return root_ + "/.quorl/objects/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
  }

  // The whole document `object put` answers for a first put of `bytes`.
  json put_document(std::string_view bytes, const std::string& key, bool deduplicated) const {
    // The ID is computed here from the bytes, not taken from the command's answer, so comparing
    // the documents also checks the identity the command assigned.
    const std::string id = blob_id(bytes);
    // The request is made of the Blob ID and its length. The key is not part of it, so the same
    // bytes under k1 and k2 have the same request digest but different operation IDs.
    const auto request = local_commands::encode_blob_put_request(id::ObjectId::parse(id).value(), bytes.size());
    // canonical_bytes is the payload length, while stored_bytes is read from the object file on
    // disk. Call this only after the put: fs::file_size throws when the file does not exist.
    return json{{"canonical_bytes", bytes.size()},
                {"deduplicated", deduplicated},
                {"id", id},
                {"kind", "blob"},
                {"operation_id", operation_id_for(key)},
                {"replayed", false},
                {"request_digest_hex",
                 local_operation::LocalOperationRequestDigest::for_request("object.put", request)->digest_hex()},
                {"stored_bytes", fs::file_size(object_file(id))}};
  }

  std::string root_;
};

TEST_F(ObjectCommand, PutStoresStandardInputOrAFileAsABlob) {
  write_file(root_ + "/input.bin", binary_bytes(1000, 1));
  // With a real file named `-` in the working directory, the second row shows that a bare `-`
  // still means standard input, and the fourth that `./-` reaches the file. The rows that name a
  // file get "ignored" on standard input, so reading the wrong source would yield another Blob ID.
  write_file(root_ + "/-", "a file named dash");
  struct Row {
    std::vector<std::string> args;
    std::string stdin_bytes;
    std::string stored;  // the bytes that must become the Blob
  } rows[] = {
      {{"object", "put", "--idempotency-key", "from-stdin"}, "hello from stdin", "hello from stdin"},
      {{"object", "put", "-", "--idempotency-key", "from-dash"}, binary_bytes(300, 2), binary_bytes(300, 2)},
      {{"object", "put", "input.bin", "--idempotency-key", "from-file"}, "ignored", binary_bytes(1000, 1)},
      {{"object", "put", "./-", "--idempotency-key", "from-dash-file"}, "ignored", "a file named dash"},
      {{"object", "put", "--idempotency-key", "empty"}, "", ""},
  };
  for (const Row& r : rows) {
    // The key must stay the last argument of each row, and must differ between rows: a reused key
    // with other bytes is a conflict.
    const std::string key = r.args.back();
    SCOPED_TRACE(key);
    const auto result = run(r.args, r.stdin_bytes);
    const json data = success_data(result, "object.put");
    // `deduplicated` is false for each row because no two rows store the same bytes. A new row
    // must keep its payload distinct.
    EXPECT_EQ(data, put_document(r.stored, key, false));
    EXPECT_EQ(success_data(run({"object", "get", blob_id(r.stored)}), "object.get")["data_base64"],
              encoding::base64_encode(r.stored));
  }
}

TEST_F(ObjectCommand, PutReplaysUnderItsKeyAndDeduplicatesUnderAnother) {
  const std::string bytes = "same bytes";
  const json first = success_data(run({"object", "put", "--idempotency-key", "k1"}, bytes), "object.put");
  EXPECT_EQ(first, put_document(bytes, "k1", false));

  json replay = success_data(run({"object", "put", "--idempotency-key", "k1"}, bytes), "object.put");
  EXPECT_EQ(replay["replayed"], true);
  // Only the flag may differ from the first answer. `deduplicated` thus stays false in the replay
  // although the Blob exists by then: the retry gives the original outcome, not a fresh
  // evaluation.
  replay["replayed"] = false;
  EXPECT_EQ(replay, first);

  // A new key is a new operation with its own operation ID and `replayed` false; only the storing
  // is shared, which `deduplicated` reports.
  EXPECT_EQ(success_data(run({"object", "put", "--idempotency-key", "k2"}, bytes), "object.put"),
            put_document(bytes, "k2", true));

  // k1 is already bound to the request for "same bytes". Other bytes change the ID and length in
  // the request, so its digest no longer matches.
  const json conflict = failure_error(run({"object", "put", "--idempotency-key", "k1"}, "other bytes"), "object.put");
  EXPECT_EQ(conflict["code"], "IDEMPOTENCY_KEY_CONFLICT");

  // The human answer is the Blob ID alone.
  const auto human = run({"--human", "object", "put", "--idempotency-key", "k3"}, "human bytes");
  EXPECT_EQ(human.exit_status, 0);
  EXPECT_EQ(human.out, blob_id("human bytes") + "\n");
  EXPECT_EQ(human.err, "");
}

TEST_F(ObjectCommand, PutRefusesInputsThatAreNotRegularFilesAndRecordsNothing) {
  write_file(root_ + "/target.txt", "behind a link");
  // The link points at a readable regular file, so the link itself is the only reason for refusal.
  fs::create_symlink("target.txt", root_ + "/link");
  fs::create_directories(root_ + "/folder");
  // No process opens the writing end, so a blocking open for reading would hang the test rather
  // than fail it.
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  struct Row {
    std::string input;
    std::string code;
    std::string message_start;
  } rows[] = {
      {"link", "IO_ERROR", "I/O failure while attempting to open input file without following links at link: "},
      {"missing", "IO_ERROR", "I/O failure while attempting to open input file without following links at missing: "},
      {"folder", "INVALID_PATH", "invalid repository path at folder: object input must be a regular file"},
      // Opened without waiting for a writer, then refused.
      {"fifo", "INVALID_PATH", "invalid repository path at fifo: object input must be a regular file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    // The input name doubles as the key, which gives each row a fresh one; no row can fail through
    // a key conflict.
    const json error = failure_error(run({"object", "put", r.input, "--idempotency-key", r.input}), "object.put");
    EXPECT_EQ(error["code"], r.code);
    // Only the start is compared: for `link` and `missing` the expected text stops after the last
    // colon, and the cause that follows is left open.
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(r.message_start)) << error["message"];
  }
  // Each refused put carried a valid key, yet only the key from SetUp is listed, so those keys
  // remain unused.
  EXPECT_EQ(receipt_keys(root_), std::vector<std::string>{"repo"});
}

TEST_F(ObjectCommand, GetToStandardOutputEmbedsThePayloadOrWritesItRaw) {
  // The explicit length 2 is needed, since a plain C string would end at the NUL. The payload is
  // 779 bytes, and its final newline exposes output that trims or adds one.
  const std::string bytes = binary_bytes(777, 3) + std::string("\0\n", 2);
  const std::string id = blob_id(bytes);
  ASSERT_EQ(run({"object", "put", "--idempotency-key", "p"}, bytes).exit_status, 0);

  const json expected = {{"command", "object.get"},
                         {"ok", true},
                         {"schema_version", 1},
                         {"data",
                          {{"canonical_bytes", bytes.size()},
                           {"data_base64", encoding::base64_encode(bytes)},
                           {"id", id},
                           {"kind", "blob"},
                           {"output", nullptr}}}};
  // Compared as text rather than parsed, so spacing, key order and the single closing newline are
  // fixed too.
  EXPECT_EQ(run({"object", "get", id}).out, expected.dump() + "\n");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--human", "object", "get", id},
                                               std::vector<std::string>{"--human", "object", "get", id, "--output", "-"}}) {
    // The argument count tells the two forms apart in a failure: 4 without `--output`, 6 with it.
    SCOPED_TRACE(args.size());
    const auto raw = run(args);
    EXPECT_EQ(raw.exit_status, 0);
    EXPECT_EQ(raw.out, bytes) << "exactly the payload, no newline added";
    EXPECT_EQ(raw.err, "");
  }
  // Reading to standard output records nothing.
  EXPECT_EQ(receipt_keys(root_), (std::vector<std::string>{"p", "repo"}));
}

TEST_F(ObjectCommand, GetRefusalsComeInTheirOrderBeforeTheObjectIsRead) {
  // A well-formed ID with no object behind it. Had a command looked for the object first, the
  // argument rows would answer OBJECT_NOT_FOUND. The second row breaks two rules at once and so
  // shows that the missing `--human` is reported before the needless key.
  const std::string absent = blob_id("never stored");
  struct Row {
    std::vector<std::string> args;
    int exit_status;
    std::string code;
    std::string message;  // empty: not compared
  } rows[] = {
      {{"object", "get", absent, "--output", "-"}, 1, "INVALID_ARGUMENT",
       "invalid argument: `--output -` requires `--human` because JSON output owns stdout"},
      {{"object", "get", absent, "--output", "-", "--idempotency-key", "k"}, 1, "INVALID_ARGUMENT",
       "invalid argument: `--output -` requires `--human` because JSON output owns stdout"},
      {{"object", "get", absent, "--output", "out.bin"}, 1, "INVALID_ARGUMENT",
       "invalid argument: --idempotency-key is required when --output names a file"},
      {{"object", "get", absent}, 1, "OBJECT_NOT_FOUND", "object " + absent + " does not exist"},
      {{"object", "get", absent, "--idempotency-key", "k"}, 2, "CLI_USAGE", ""},
      {{"object", "get", "blob:v1:b3:00"}, 2, "CLI_USAGE", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    const auto result = run(r.args);
    EXPECT_EQ(result.exit_status, r.exit_status);
    const json doc = envelope(result);
    EXPECT_EQ(doc["error"]["code"], r.code);
    // An empty message marks the usage errors, for which only exit status 2 and the code are
    // checked.
    if (!r.message.empty()) {
      EXPECT_EQ(doc["command"], "object.get");
      EXPECT_EQ(doc["error"]["message"], r.message);
      if (r.code == "INVALID_ARGUMENT") {
        EXPECT_EQ(doc["error"]["details"], json::object());
      }
    }
  }
  // With `--human` given, the first rule of the two-fault row is met and the second refusal, the
  // key without a file, comes to light.
  const auto human = run({"--human", "object", "get", absent, "--output", "-", "--idempotency-key", "k"});
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err,
            "error [INVALID_ARGUMENT]: invalid argument: --idempotency-key is only valid when --output names a file\n");
  EXPECT_FALSE(fs::exists(root_ + "/out.bin"));
  EXPECT_EQ(receipt_keys(root_), std::vector<std::string>{"repo"});
}

TEST_F(ObjectCommand, GetToAFileWritesANewFileUnderAKeyAndReplays) {
  const std::string bytes = binary_bytes(4096, 4);
  const std::string id = blob_id(bytes);
  ASSERT_EQ(run({"object", "put", "--idempotency-key", "p"}, bytes).exit_status, 0);

  const json first = success_data(run({"object", "get", id, "--output", "out.bin", "--idempotency-key", "g"}), "object.get");
  EXPECT_EQ(read_file(root_ + "/out.bin"), bytes);
  EXPECT_EQ(mode_of(root_ + "/out.bin"), 0600);
  // request_digest_hex is copied from the answer, so this comparison cannot check it. What holds
  // it is the length check below and the replay, which must repeat the same value.
  json expected = {{"canonical_bytes", bytes.size()},
                   {"data_base64", nullptr},
                   {"id", id},
                   {"kind", "blob"},
                   {"output", ascii_path_json(root_ + "/out.bin")},
                   {"operation_id", operation_id_for("g")},
                   {"replayed", false},
                   {"request_digest_hex", first["request_digest_hex"]}};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(first["request_digest_hex"].get<std::string>().size(), 64u);

  // The replay succeeds although out.bin now exists; a known key is answered from its record
  // instead of being refused for the destination.
  expected["replayed"] = true;
  EXPECT_EQ(success_data(run({"object", "get", id, "--output", "out.bin", "--idempotency-key", "g"}), "object.get"),
            expected);

  // Another key never replaces an existing file.
  const json exists = failure_error(run({"object", "get", id, "--output", "out.bin", "--idempotency-key", "h"}), "object.get");
  EXPECT_EQ(exists["code"], "DESTINATION_EXISTS");

  const auto human = run({"--human", "object", "get", id, "--output", "human-out.bin", "--idempotency-key", "i"});
  EXPECT_EQ(human.exit_status, 0);
  EXPECT_EQ(human.out, "Wrote 4096 canonical bytes\n");
  EXPECT_EQ(read_file(root_ + "/human-out.bin"), bytes);
}

TEST_F(ObjectCommand, AJsonAnswerOverTheOutputBoundIsRefusedAndSaysARetryNeedsTheKey) {
  // Base64 makes 3.3 MB of payload larger than the 4 MiB machine line.
  const std::string bytes = binary_bytes(3'300'000, 5);
  // 3,300,000 bytes are 1,100,000 groups of three, so Base64 alone takes 4,400,000 characters,
  // above the bound of 4,194,304. A payload must stay above 3,145,728 bytes for its Base64 text
  // alone to pass that bound.
  write_file(root_ + "/big.bin", bytes);
  ASSERT_EQ(run({"object", "put", "big.bin", "--idempotency-key", "big"}).exit_status, 0);
  const std::string id = blob_id(bytes);

  const json error = failure_error(run({"object", "get", id}), "object.get");
  EXPECT_EQ(error["code"], "MACHINE_OUTPUT_LIMIT_EXCEEDED");
  EXPECT_EQ(error["message"], "machine-readable success document exceeds the installed output bound");
  const json& details = error["details"];
  EXPECT_GT(details["actual_bytes"].get<std::uint64_t>(), 4'194'304u);
  EXPECT_EQ(details["maximum_bytes"], 4194304);
  EXPECT_EQ(details["success_was_computed"], true);
  // Expected even for this read, which was given no key, so a client must not take the flag as
  // proof that something was written.
  EXPECT_EQ(details["mutation_may_have_completed"], true);
  EXPECT_EQ(details["retry_key_required_after_mutation_ambiguity"], true);
  EXPECT_EQ(details["recovery_identity_required"], false);

  // The same object is fetched whole through human mode or a file.
  EXPECT_EQ(run({"--human", "object", "get", id}).out, bytes);
  // With a file as output the JSON answer carries null in data_base64, so its size does not grow
  // with the payload and the bound is not met.
  ASSERT_EQ(run({"object", "get", id, "--output", "copy.bin", "--idempotency-key", "copy"}).exit_status, 0);
  EXPECT_EQ(read_file(root_ + "/copy.bin"), bytes);
}

}  // namespace object_test
}  // namespace
}  // namespace quorl::cli::command_test
