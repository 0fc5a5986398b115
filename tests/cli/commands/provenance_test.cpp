// `qz rationale` and `qz context-manifest` end to end through the real
// program: every subject form and its refusals (a source range checked
// against the exact Checkpoint entry and its Blob), the --entry objects read
// by the strict reader, retries under a key, the lists paged exactly with
// their projections, and every document checked against its shape in both
// output modes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "id/id.hpp"
#include "support/race.hpp"

namespace quorl::cli::command_test {
namespace {
namespace provenance_test {

namespace shapes = quorl::test::shapes;
using quorl::test::shape::matches;
using quorl::test::shape::Shape;

// The anchors below name main.c by the ID of these bytes, so the string must equal main.c as the
// base Checkpoint holds it. Its length is the 14 in the range refusals and in the accepted ranges
// 0..14 and 13..14; changing it means changing those numbers too.
constexpr const char* kMain = "int main() {}\n";  // 14 bytes

// Gives a timestamp as the human output prints it: seconds, a point and exactly nine digits of
// nanoseconds. Seconds 12 with nanoseconds 5000 give "12.000005000", since "5000" has four digits
// and gets five zeros. Nanoseconds must be below 1000000000: with ten digits the unsigned 9 - size
// wraps and building the zeros throws.
std::string time_text(const json& timestamp) {
  std::string nanos = std::to_string(timestamp["nanoseconds"].get<std::uint64_t>());
  return std::to_string(timestamp["seconds"].get<std::int64_t>()) + "." + std::string(9 - nanos.size(), '0') + nanos;
}

// Works the ID out from the bytes and the kind, without asking the repository. It can therefore
// name a stored Blob, as with kMain, or one that no Checkpoint here holds.
std::string blob_of(std::string_view bytes) {
  return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes).to_string();
}

// A well-formed identity of `kind` that names nothing in the repository.
std::string unknown(id::ObjectKind kind) { return id::ObjectId::for_payload(kind, "nothing here").to_string(); }

// Joins argument lists left to right, so a command's own arguments come first and the added
// options after them. The left list is taken by value, which leaves the caller's list as it was
// and lets one head serve several requests. A bare braced list cannot be an operand in C++, which
// is why the callers spell out the vector type.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The two attach commands, each as the arguments that make a request of it
// about the subject options that follow.
struct Attach {
  // This is the dotted name that a refusal's envelope must carry, not the words typed on the
  // command line. The tests also put it into idempotency keys to keep the two commands' requests
  // apart.
  std::string command;  // the identity
  // A plain function pointer, so the lambdas in the table may capture nothing: the Actor and the
  // key, which differ by test, come in as arguments.
  std::vector<std::string> (*args)(const std::string& actor, const std::string& key);
};

// Each row is a complete request except for its subject. A refusal in the tests that loop over
// this table thus comes from the subject appended to it, and both commands are held to the same
// codes and messages.
const Attach kAttaches[] = {
    {"rationale.attach",
     [](const std::string& actor, const std::string& key) {
       // The kind and the text are fixed, so two requests made here differ in the Actor, the key
       // and the subject alone.
       return std::vector<std::string>{"rationale", "attach", "--actor", actor, "--kind", "approach",
                                       "--text",    "why",    "--idempotency-key", key};
     }},
    {"context-manifest.attach",
     [](const std::string& actor, const std::string& key) {
       // One well-formed entry with a locator and no Blob, so that neither the entry reader nor a
       // Blob lookup can be what refuses the request.
       return std::vector<std::string>{"context-manifest", "attach", "--actor", actor, "--entry",
                                       R"({"kind":"doc","locator":"README.md"})", "--idempotency-key", key};
     }},
};

// Gives each test a small history: one Actor, two Checkpoints in a row, a Change, and a Run
// started on the first Checkpoint. The tests name these by the IDs kept in the fields and build
// their subjects from them.
class ProvenanceCommand : public RepositoryCommandTest {
 protected:
  // The order matters: the Change needs the Actor, and the Run needs the Actor, the Change and the
  // base Checkpoint. Every write has its own key, and the tests choose others for their own
  // requests.
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    // Taken before notes.txt is written. The base therefore lacks that path and the later
    // Checkpoint has it, which the anchor tests use to show that a path is looked up in the
    // Checkpoint named and not in the working files.
    base_ = create_checkpoint(root_, "base");
    write_file(root_ + "/notes.txt", "later\n");
    // Created with the base as its parent. It serves as the comparison Checkpoint of a `before`
    // anchor and as the one place where an anchor on notes.txt holds.
    later_ = success_data(run({"checkpoint", "create", "--parent", base_, "--idempotency-key", "later"}),
                          "checkpoint.create")["checkpoint_id"];
    change_ = ok({"change", "create", "--actor", actor_, "--intent", "x", "--idempotency-key", "c"},
                 "change.create")["change_id"];
    const json started = ok({"run", "start", "--change", change_, "--actor", actor_, "--base-checkpoint", base_,
                             "--idempotency-key", "r"},
                            "run.start");
    run_ = started["run_id"];
    // An Event that exists but decides nothing about a Change. It lets a test tell a --decision of
    // the wrong sort from one that is missing.
    run_started_event_ = started["started_event_id"];
  }

  // The source anchor options on main.c of the base Checkpoint, exact side.
  std::vector<std::string> anchor() const {
    // Complete and valid as it stands: it has no byte range, no executable flag and no comparison
    // Checkpoint. Tests append options to it, so an addition that is refused is itself the reason
    // for the refusal.
    return {"--source-path",       "main.c", "--source-checkpoint", base_, "--source-side",
            "exact",               "--source-entry-kind", "file",    "--source-object", blob_of(kMain)};
  }

  // A refusal: the subject options, the error code and the whole message.
  struct Refusal {
    // Appended after the attach command's arguments; an empty list makes a request with no subject
    // at all.
    std::vector<std::string> subject;
    std::string code;
    // Compared as a whole, so a changed word, ID or number in the program's text fails the case.
    std::string message;
  };

  // Each refusal, made of both attach commands, each under a fresh key.
  void expect_refusals(const std::vector<Refusal>& cases) const {
    // The counter starts again for each command, so both use `refused-1`, `refused-2` and so on
    // with the same Actor. This relies on a refused request leaving its key unused. A row that
    // should be accepted belongs in a list of accepted subjects, where the keys also carry the
    // command.
    for (const Attach& attach : kAttaches) {
      int key = 0;
      for (const Refusal& c : cases) {
        const auto args = attach.args(actor_, "refused-" + std::to_string(++key)) + c.subject;
        const json error = failure_error(run(args), attach.command);
        // Reading with a default turns a missing member into an empty string, which fails the
        // comparison rather than throwing. The checks do not stop the loop, so one run reports
        // every row that differs.
        EXPECT_EQ(error.value("code", ""), c.code) << attach.command << " " << c.message;
        EXPECT_EQ(error.value("message", ""), c.message) << attach.command;
      }
    }
  }

  // All are IDs in their text form, set once in SetUp and read by the tests.
  std::string actor_, base_, later_, change_, run_, run_started_event_;
};

// Starts from an anchor that holds and spoils one thing at a time: the range, the path, the
// object, the flag, the kind, the Checkpoint or the side. The accepted list then sits on the other
// side of the same limits, so a check made too strict fails here as well as one made too loose.
TEST_F(ProvenanceCommand, ASourceRangeMustLieWithinTheExactCheckpointEntry) {
  // A well-formed Blob ID for content that main.c does not have. The path exists in the base, so
  // the answer must be a mismatch of the entry and not an absent path.
  const std::string other = blob_of("int main() { return 1; }\n");
  const std::string missing = unknown(id::ObjectKind::Checkpoint);
  const auto with = [&](std::vector<std::string> extra) { return anchor() + extra; };
  // Builds the anchor anew with its path, Checkpoint and object chosen by the caller, because
  // appending to anchor() would give those options a second time instead of replacing them.
  auto anchor_on = [&](const std::string& path, const std::string& checkpoint, const std::string& object) {
    return std::vector<std::string>{"--source-path",       path, "--source-checkpoint", checkpoint, "--source-side",
                                    "exact", "--source-entry-kind", "file", "--source-object", object};
  };
  // Ranges are half-open: 0..15 ends one byte past the Blob, and 14..20 starts where it ends. An
  // empty range such as 5..5 is INVALID_ARGUMENT, as are the wrong uses of a comparison
  // Checkpoint, while faults found against stored objects are INVALID_SOURCE_ANCHOR. An absent
  // path is printed as the decimal values of its bytes, so `nothere` begins with 110 for `n`.
  const std::vector<Refusal> cases = {
      // The range: within the Blob's 14 bytes, nonempty.
      {with({"--source-byte-start", "0", "--source-byte-end", "15"}), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: byte range 0..15 exceeds Blob length 14"},
      {with({"--source-byte-start", "14", "--source-byte-end", "20"}), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: byte range 14..20 exceeds Blob length 14"},
      {with({"--source-byte-start", "5", "--source-byte-end", "5"}), "INVALID_ARGUMENT",
       "invalid argument: source anchor byte range must be nonempty and half-open"},
      // The entry: path, Blob, kind and executable flag as the Checkpoint has them.
      {anchor_on("nothere", base_, blob_of(kMain)), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: path [110, 111, 116, 104, 101, 114, 101] is absent"},
      {anchor_on("notes.txt", base_, blob_of("later\n")), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: path [110, 111, 116, 101, 115, 46, 116, 120, 116] is absent"},
      {anchor_on("main.c", base_, other), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: entry does not match the exact Checkpoint path state"},
      {with({"--source-executable"}), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: entry does not match the exact Checkpoint path state"},
      {{"--source-path", "main.c", "--source-checkpoint", base_, "--source-side", "exact", "--source-entry-kind",
        "symlink", "--source-object", blob_of(kMain)},
       "INVALID_SOURCE_ANCHOR", "invalid source anchor: entry does not match the exact Checkpoint path state"},
      {anchor_on("main.c", missing, blob_of(kMain)), "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: Checkpoint path cannot be resolved: object " + missing + " does not exist"},
      // The side: a comparison Checkpoint exactly for before and after, and a stored one.
      {{"--source-path", "main.c", "--source-checkpoint", base_, "--source-side", "before", "--source-entry-kind",
        "file", "--source-object", blob_of(kMain)},
       "INVALID_ARGUMENT", "invalid argument: before/after source anchor requires a comparison Checkpoint"},
      {with({"--source-comparison-checkpoint", later_}), "INVALID_ARGUMENT",
       "invalid argument: exact source anchor must not have a comparison Checkpoint"},
      {{"--source-path", "main.c", "--source-checkpoint", base_, "--source-side", "after", "--source-entry-kind",
        "file", "--source-object", blob_of(kMain), "--source-comparison-checkpoint", missing},
       "INVALID_SOURCE_ANCHOR",
       "invalid source anchor: comparison Checkpoint " + missing + " is invalid: object " + missing +
           " does not exist"},
  };
  expect_refusals(cases);

  // What the refusals border on is accepted, by both records.
  const std::vector<std::vector<std::string>> accepted = {
      with({"--source-byte-start", "0", "--source-byte-end", "14"}),
      with({"--source-byte-start", "13", "--source-byte-end", "14"}),
      anchor(),
      {"--source-path", "main.c", "--source-checkpoint", base_, "--source-side", "before", "--source-entry-kind",
       "file", "--source-object", blob_of(kMain), "--source-comparison-checkpoint", later_},
      anchor_on("notes.txt", later_, blob_of("later\n")),
  };
  // The ranges 0..14 and 13..14 reach the end of the Blob without passing it, and an anchor with
  // no range is accepted too. The notes.txt row is the same anchor that the base refused, now made
  // on the later Checkpoint.
  for (const Attach& attach : kAttaches) {
    int key = 0;
    for (const auto& subject : accepted) {
      // The command's name in the key keeps the two commands' requests apart. Without it both
      // would send different requests under one key for one Actor.
      const auto r = run(attach.args(actor_, attach.command + "-accepted-" + std::to_string(++key)) + subject);
      EXPECT_EQ(r.exit_status, 0) << attach.command << " " << r.out;
    }
  }
}

TEST_F(ProvenanceCommand, EverySubjectKindIsCheckedAgainstHistory) {
  // These IDs have the right kind for their options. One of another kind would stop at the option
  // parser as a usage error and never reach the lookup tested here.
  const std::string no_change = unknown(id::ObjectKind::Change);
  const std::string no_run = unknown(id::ObjectKind::Run);
  const std::string no_event = unknown(id::ObjectKind::Event);
  const std::string no_set = unknown(id::ObjectKind::ConflictSet);
  const std::string no_checkpoint = unknown(id::ObjectKind::Checkpoint);
  // A --candidate that names no Run fails as a missing Run, and one that names the started Run
  // fails as not being a Candidate, so existence is settled first. --decision behaves alike: an
  // unknown Event is not found, while the Run's start Event is found and refused for what it is.
  const std::vector<Refusal> cases = {
      {{}, "INVALID_ARGUMENT",
       "invalid argument: a provenance subject is required: use --change, --run, --candidate, --checkpoint, "
       "--decision, --conflict-set, or --source-path"},
      {{"--change", no_change}, "CHANGE_NOT_FOUND", "Change " + no_change + " does not exist"},
      {{"--run", no_run}, "RUN_NOT_FOUND", "Run " + no_run + " does not exist"},
      {{"--candidate", no_run}, "RUN_NOT_FOUND", "Run " + no_run + " does not exist"},
      {{"--candidate", run_}, "RUN_NOT_CANDIDATE", "Run " + run_ + " is not a Candidate"},
      {{"--checkpoint", no_checkpoint}, "OBJECT_NOT_FOUND", "object " + no_checkpoint + " does not exist"},
      {{"--decision", no_event}, "SELECTION_DECISION_NOT_FOUND",
       "Selection Decision acceptance Event " + no_event + " does not exist"},
      {{"--decision", run_started_event_}, "INVALID_ARGUMENT",
       "invalid argument: Event " + run_started_event_ + " is not a Change decision"},
      {{"--conflict-set", no_set}, "CONFLICT_SET_NOT_FOUND", "Integration Conflict Set " + no_set + " does not exist"},
  };
  // Runs while the Run is merely started. The steps below change its state, and the same
  // --candidate refusal is then asked for again on the failed Run.
  expect_refusals(cases);

  // A failed Run is a subject; as a Candidate it is not. A decision Event is.
  ok({"run", "fail", run_, "--reason", "broke", "--idempotency-key", "f"}, "run.fail");
  // The rejection's operation_id serves below as the ID of the decision Event, so this must come
  // before the loop that uses it as a --decision subject.
  const json rejected =
      ok({"change", "reject", change_, "--actor", actor_, "--reason", "no", "--idempotency-key", "rej"},
         "change.reject");
  for (const Attach& attach : kAttaches) {
    int key = 0;
    for (const std::vector<std::string>& subject :
         {std::vector<std::string>{"--change", change_}, {"--run", run_}, {"--checkpoint", base_},
          {"--decision", rejected["operation_id"].get<std::string>()}}) {
      // Each accepted subject gets a key made of the command and a counter, so the requests are
      // new ones and none is a replay.
      const auto r = run(attach.args(actor_, attach.command + "-kind-" + std::to_string(++key)) + subject);
      EXPECT_EQ(r.exit_status, 0) << attach.command << " " << r.out;
    }
    // Both commands may use the key `kind-c` because neither request is recorded.
    const json error = failure_error(run(attach.args(actor_, "kind-c") + std::vector<std::string>{"--candidate", run_}),
                                     attach.command);
    EXPECT_EQ(error["code"], "RUN_NOT_CANDIDATE");
  }
}

// Covers the entries' JSON form, the rules between their fields, the order in which subject,
// entries and Blobs are checked, and the bounds on the whole list. Rows with two faults fix that
// order: the message expected is that of the check that comes first.
TEST_F(ProvenanceCommand, EntriesAreReadByTheStrictReaderInOrder) {
  const std::string json_error = "invalid argument: invalid Context entry JSON: ";
  // The reader lists its fields in this order in its message, so the order here is part of what is
  // compared.
  const std::string keys = "one of `kind`, `locator`, `digest_algorithm`, `digest_base64`, `blob_id`";
  const std::string no_blob = unknown(id::ObjectKind::Blob);
  // Each element of `entries` becomes one --entry option, in the order given. An empty `subject`
  // leaves the subject options out.
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> subject;
    std::string code;
    std::string message;
  };
  const std::vector<std::string> on_run = {"--run", run_};
  // A kind and a locator are enough for a valid entry. It stands before a bad entry in one row,
  // and twice in another to make a duplicate.
  const std::string good = R"({"kind":"doc","locator":"a"})";
  std::vector<std::string> too_many;
  // Makes 65 entries, one more than the bound, with the locators "0" to "64". They must differ, or
  // the check for duplicates could answer in place of the count.
  for (int i = 0; i < 65; ++i) too_many.push_back(R"({"kind":"doc","locator":")" + std::to_string(i) + "\"}");
  // The columns count from 1 and point at the last character of the field name. In
  // {"kind":"doc","Locator":"l"} the second name opens at column 15 and closes at column 23, and a
  // second "kind" closes at column 20. The text `not json` fails at column 2, where its `o` does
  // not continue the `null` that the `n` began.
  const Case cases[] = {
      {{R"({"kind":"doc","Locator":"l"})"}, on_run, "INVALID_ARGUMENT",
       json_error + "unknown field `Locator`, expected " + keys + " at line 1 column 23"},
      {{R"({"kind":"doc","kind":"x"})"}, on_run, "INVALID_ARGUMENT",
       json_error + "duplicate field `kind` at line 1 column 20"},
      {{R"({"kind":"doc","locator":"l","locator":"l"})"}, on_run, "INVALID_ARGUMENT",
       json_error + "duplicate field `locator` at line 1 column 37"},
      {{"not json"}, on_run, "INVALID_ARGUMENT", json_error + "expected ident at line 1 column 2"},
      {{R"({"kind":"doc","locator":"l","digest_algorithm":"sha256"})"}, on_run, "INVALID_ARGUMENT",
       "invalid argument: Context entry digest_algorithm and digest_base64 must be provided together"},
      {{R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":"AA"})"}, on_run, "INVALID_ARGUMENT",
       "invalid argument: invalid Context entry digest_base64: missing padding"},
      {{R"({"kind":"doc"})"}, on_run, "INVALID_ARGUMENT",
       "invalid argument: Context entry requires a locator, digest, or Blob"},
      // The first failing entry is reported; the third is never read.
      {{good, R"({"kind":"doc","size":1})", "not json"}, on_run, "INVALID_ARGUMENT",
       json_error + "unknown field `size`, expected " + keys + " at line 1 column 20"},
      // The subject comes first, then the entries' form, then their Blobs.
      {{"not json"}, {}, "INVALID_ARGUMENT",
       "invalid argument: a provenance subject is required: use --change, --run, --candidate, --checkpoint, "
       "--decision, --conflict-set, or --source-path"},
      {{R"({"kind":"doc","blob_id":")" + no_blob + "\"}"}, {"--change", unknown(id::ObjectKind::Change)},
       "CHANGE_NOT_FOUND", "Change " + unknown(id::ObjectKind::Change) + " does not exist"},
      {{R"({"kind":"doc","blob_id":")" + no_blob + "\"}"}, on_run, "OBJECT_NOT_FOUND",
       "object " + no_blob + " does not exist"},
      // The Manifest's own bounds.
      {{good, good}, on_run, "INVALID_ARGUMENT", "invalid argument: Context entries must not contain duplicates"},
      {too_many, on_run, "INVALID_ARGUMENT", "invalid argument: Context entry count must be 1 to 64; actual is 65"},
  };
  for (const Case& c : cases) {
    // Every row uses the key `e`, which works because a refused request records nothing. A row
    // that was accepted by mistake would also show up in the list checked after the loop.
    std::vector<std::string> args = {"context-manifest", "attach", "--actor", actor_, "--idempotency-key", "e"};
    for (const std::string& entry : c.entries) args = args + std::vector<std::string>{"--entry", entry};
    // The subject options come last on the command line, yet a missing or unknown subject is
    // reported before a bad entry. The order of the checks therefore does not follow the order of
    // the arguments.
    const json error = failure_error(run(args + c.subject), "context-manifest.attach");
    EXPECT_EQ(error.value("code", ""), c.code) << c.message;
    EXPECT_EQ(error.value("message", ""), c.message);
  }
  // Nothing was recorded by any of them, so the key is still free.
  EXPECT_EQ(ok({"context-manifest", "list"}, "context-manifest.list")["context_manifests"], json::array());
}

// Fixes what makes two requests the same under one key. The Rationale part changes its text, then
// its key; the Context Manifest part changes the order of its entries, then their number.
TEST_F(ProvenanceCommand, ARetryReplaysAndAnotherRequestUnderTheKeyIsRefused) {
  // Later steps edit copies of this list by position: index 9 is the text and the last element is
  // the key. An option added or moved here shifts both.
  const std::vector<std::string> rationale = {"rationale", "attach", "--actor", actor_, "--run", run_, "--kind",
                                              "tradeoff", "--text", "  spaces kept  ", "--idempotency-key", "k"};
  const json first = document(rationale, "rationale.attach", shapes::rationale_attachment());
  EXPECT_EQ(first["replayed"], false);
  EXPECT_EQ(first["operation_id"], first["rationale"]["attachment_event_id"]);
  EXPECT_EQ(first["rationale"]["text"], "  spaces kept  ");
  json again = document(rationale, "rationale.attach", shapes::rationale_attachment());
  EXPECT_EQ(again["replayed"], true);
  // A replay must equal the first answer in everything but this flag, so the flag is set back and
  // the two documents are compared whole. That covers the IDs, the time and the text in one check.
  again["replayed"] = false;
  EXPECT_EQ(again, first);
  auto changed = rationale;
  changed[9] = "other text";
  const json conflict = failure_error(run(changed), "rationale.attach");
  EXPECT_EQ(conflict["code"], "IDEMPOTENCY_KEY_CONFLICT");
  EXPECT_EQ(conflict["message"],
            "idempotency key `k` for Actor " + actor_ + " was already used for a different request");
  auto renewed = rationale;
  // The same content under a new key is a new record with its own ID; equal Rationales are not
  // merged.
  renewed.back() = "k2";
  EXPECT_NE(ok(renewed, "rationale.attach")["rationale"]["rationale_id"], first["rationale"]["rationale_id"]);

  // The same entries in another order are the same request.
  const std::string a = R"({"kind":"doc","locator":"b"})";
  const std::string b = R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":"AAEC"})";
  const std::string c = R"({"kind":"api","blob_id":")" + blob_of(kMain) + "\"}";
  // Holds everything but the entries, so the three requests made from it can differ in their
  // entries alone.
  const std::vector<std::string> head = {"context-manifest", "attach", "--actor", actor_, "--change", change_,
                                         "--idempotency-key", "m"};
  const json manifest = document(head + std::vector<std::string>{"--entry", a, "--entry", b, "--entry", c},
                                 "context-manifest.attach", shapes::context_manifest_attachment());
  EXPECT_EQ(manifest["replayed"], false);
  // Canonical order: kind, then locator (absent first), then digest.
  const json entries = manifest["context_manifest"]["entries"];
  // Stops the test on a wrong count, because the checks below index a const array, where a missing
  // element is undefined behavior.
  ASSERT_EQ(entries.size(), 3u);
  // Given as a, b, c, the entries come back as c, b, a. The kind `api` sorts before `doc`, and of
  // the two `doc` entries the one without a locator precedes the one with the locator "b".
  EXPECT_EQ(entries[0], json({{"blob_id", blob_of(kMain)}, {"digest", nullptr}, {"kind", "api"}, {"locator", nullptr}}));
  EXPECT_EQ(entries[1],
            json({{"blob_id", nullptr}, {"digest", {{"algorithm", "sha256"}, {"value_base64", "AAEC"}}}, {"kind", "doc"},
                  {"locator", nullptr}}));
  EXPECT_EQ(entries[2], json({{"blob_id", nullptr}, {"digest", nullptr}, {"kind", "doc"}, {"locator", "b"}}));
  const json reordered = document(head + std::vector<std::string>{"--entry", c, "--entry", a, "--entry", b},
                                  "context-manifest.attach", shapes::context_manifest_attachment());
  EXPECT_EQ(reordered["replayed"], true);
  // The replay answers with the stored manifest and its Event, so the order sent the second time
  // leaves no trace.
  EXPECT_EQ(reordered["context_manifest"], manifest["context_manifest"]);
  EXPECT_EQ(reordered["operation_id"], manifest["operation_id"]);
  // Leaving entries out makes another request, even though the one that remains was part of the
  // first.
  const json dropped = failure_error(run(head + std::vector<std::string>{"--entry", a}), "context-manifest.attach");
  EXPECT_EQ(dropped["code"], "IDEMPOTENCY_KEY_CONFLICT");
}

TEST_F(ProvenanceCommand, RationaleShowsAndListsPageExactlyInBothModes) {
  // Kept in the order of attachment, which is also the order the lists must give. The tests below
  // index it directly: 0 and 2 are on the Run, 1 is on the source anchor.
  std::vector<json> attached;
  // The first text holds a newline and quotes, to show how human output escapes them. The second
  // is 257 bytes long, one more than a preview holds. The three kinds differ, so a filter on a
  // kind can pick out one record.
  const std::vector<std::vector<std::string>> requests = {
      {"--run", run_, "--kind", "approach", "--text", "line one\nline \"two\""},
      anchor() + std::vector<std::string>{"--source-byte-start", "0", "--source-byte-end", "3", "--kind",
                                          "constraint", "--text", std::string(257, 'x')},
      {"--run", run_, "--kind", "tradeoff", "--text", "t"},
  };
  int key = 0;
  for (const auto& request : requests)
    attached.push_back(document(std::vector<std::string>{"rationale", "attach", "--actor", actor_,
                                                         "--idempotency-key", "r" + std::to_string(++key)} +
                                    request,
                                "rationale.attach", shapes::rationale_attachment())["rationale"]);

  // Show, in both modes.
  const json shown = document({"rationale", "show", attached[0]["rationale_id"]}, "rationale.show",
                              shapes::rationale_view());
  EXPECT_EQ(shown, attached[0]);
  EXPECT_EQ(shown["subject"], json({{"kind", "run"}, {"run_id", run_}}));
  const std::string id0 = attached[0]["rationale_id"];
  // The human form prints the kind, the text and the key as JSON strings. The newline in the text
  // comes out as a backslash and an `n`, so each field stays on one line.
  EXPECT_EQ(human({"rationale", "show", id0}),
            "Rationale " + id0 + "\nactor: " + actor_ + "\nsubject: run " + run_ +
                "\nkind: \"approach\"\ntext: \"line one\\nline \\\"two\\\"\"\nattached: " +
                time_text(shown["attached_at"]) + "\nattachment event: " +
                shown["attachment_event_id"].get<std::string>() + "\nidempotency key: \"r1\"");
  const json anchored = attached[1]["subject"];
  // The flag and the comparison Checkpoint were not given on the command line, yet they appear as
  // false and null: the stored anchor states every member.
  EXPECT_EQ(anchored, json({{"kind", "source"},
                            {"anchor",
                             {{"byte_range", {{"end", 3}, {"start", 0}}},
                              {"checkpoint_id", base_},
                              {"comparison_checkpoint_id", nullptr},
                              {"entry_kind", "file"},
                              {"executable", false},
                              {"object_id", blob_of(kMain)},
                              {"path", ascii_path_json("main.c")},
                              {"side", "exact"}}}}));
  const std::string missing = unknown(id::ObjectKind::Rationale);
  // The show answers after the query index is verified: a missing one is rebuilt first.
  ASSERT_TRUE(fs::remove(root_ + "/.quorl/index.db"));
  EXPECT_TRUE(matches(envelope(run({"rationale", "show", missing})),
                      shapes::failure("rationale.show", "RATIONALE_NOT_FOUND", shapes::rationale_not_found_details())));
  // The command failed because of the missing Rationale, and the index file is back all the same.
  EXPECT_TRUE(fs::exists(root_ + "/.quorl/index.db"));
  const json not_found = failure_error(run({"rationale", "show", missing}), "rationale.show");
  EXPECT_EQ(not_found["code"], "RATIONALE_NOT_FOUND");
  EXPECT_EQ(not_found["message"], "Rationale " + missing + " does not exist");

  // The complete list, oldest first, and its filters.
  const json none = {{"declaring_actor_id", nullptr}, {"kind", nullptr}, {"subject", nullptr}};
  // With no paging option the answer is the whole list and has no `page` member. The filters are
  // echoed even when none is set, each as null.
  EXPECT_EQ(document({"rationale", "list"}, "rationale.list", shapes::rationale_list(false)),
            json({{"filters", none}, {"rationales", attached}}));
  // The filters are combined: two records are on this Run and all three are by this Actor, but one
  // has the kind `approach`. The subject is echoed in the same form that a record carries.
  const json by_kind = document({"rationale", "list", "--kind", "approach", "--run", run_, "--actor", actor_},
                                "rationale.list", shapes::rationale_list(false));
  EXPECT_EQ(by_kind, json({{"filters", {{"declaring_actor_id", actor_}, {"kind", "approach"}, {"subject", shown["subject"]}}},
                           {"rationales", {attached[0]}}}));
  // The kind is compared byte for byte.
  EXPECT_EQ(ok({"rationale", "list", "--kind", "Approach"}, "rationale.list")["rationales"], json::array());
  // A subject filter matches the whole anchor: another range does not.
  auto other_range = std::vector<std::string>{"rationale", "list"} + anchor() +
                     std::vector<std::string>{"--source-byte-start", "0", "--source-byte-end", "4"};
  EXPECT_EQ(ok(other_range, "rationale.list")["rationales"], json::array());
  // The last argument is the end of the range. Changing it from 4 to the stored 3 makes the same
  // filter match, so the range alone kept the record out before.
  other_range[other_range.size() - 1] = "3";
  EXPECT_EQ(ok(other_range, "rationale.list")["rationales"], json::array({attached[1]}));

  // Pages: exact offsets, counts and continuations.
  const json first_page =
      document({"rationale", "list", "--limit", "2", "--count"}, "rationale.list", shapes::rationale_list(true));
  // Two of three records are returned from offset 0, so the next offset is 0 + 2 and the page is
  // marked truncated. The count of 3 covers every match, not the page.
  EXPECT_EQ(first_page["rationales"], json::array({attached[0], attached[1]}));
  EXPECT_EQ(first_page["page"], json({{"count", 3}, {"limit", 2}, {"next_offset", 2}, {"offset", 0}, {"returned", 2},
                                      {"truncated", true}}));
  const json last_page = document({"rationale", "list", "--limit", "2", "--offset", "2"}, "rationale.list",
                                  shapes::rationale_list(true));
  EXPECT_EQ(last_page["rationales"], json::array({attached[2]}));
  // One record is left at offset 2, so there is no next offset. The count is null because --count
  // was not given.
  EXPECT_EQ(last_page["page"], json({{"count", nullptr}, {"limit", 2}, {"next_offset", nullptr}, {"offset", 2},
                                     {"returned", 1}, {"truncated", false}}));
  // An offset past the end is an empty page and not an error. Giving --offset alone is enough to
  // get a page, with a limit of 100.
  const json beyond = document({"rationale", "list", "--offset", "9"}, "rationale.list", shapes::rationale_list(true));
  EXPECT_EQ(beyond["rationales"], json::array());
  EXPECT_EQ(beyond["page"]["limit"], 100);

  // Summary rows: the text bounded to 256 bytes, whole and the mutation only when expanded.
  const json bare = document({"rationale", "list", "--detail", "summary"}, "rationale.list",
                             shapes::rationale_summary_list(false, false, false));
  EXPECT_EQ(bare["projection"], json({{"detail", "summary"}, {"expanded", json::array()}, {"version", 1}}));
  EXPECT_EQ(bare["rationales"][1]["text_byte_length"], 257);
  EXPECT_EQ(bare["rationales"][1]["text_preview"], std::string(256, 'x'));
  EXPECT_EQ(bare["rationales"][1]["text_preview_truncated"], true);
  const json expanded =
      document({"rationale", "list", "--detail", "summary", "--expand", "text,mutation", "--offset", "1", "--limit",
                "1"},
               "rationale.list", shapes::rationale_summary_list(true, true, true));
  // Asked for as `text,mutation` but echoed in name order, so the projection does not depend on
  // how the request was written.
  EXPECT_EQ(expanded["projection"]["expanded"], json::array({"mutation", "text"}));
  ASSERT_EQ(expanded["rationales"].size(), 1u);
  EXPECT_EQ(expanded["rationales"][0]["text"], std::string(257, 'x'));
  EXPECT_EQ(expanded["rationales"][0]["mutation"], attached[1]["mutation"]);
  // One row from offset 1 leads to offset 2, where the third record still waits.
  EXPECT_EQ(expanded["page"]["next_offset"], 2);
  document({"rationale", "list", "--detail", "summary", "--expand", "mutation"}, "rationale.list",
           shapes::rationale_summary_list(false, false, true));
  // `entries` can be expanded in the list of Context Manifests but not here: each list command has
  // its own set of expansions, and the message names those it allows.
  const json refused = failure_error(run({"rationale", "list", "--detail", "summary", "--expand", "entries"}),
                                     "rationale.list");
  EXPECT_EQ(refused["message"],
            "invalid argument: unsupported expansion `entries` for this list command; allowed expansions: "
            "`mutation`, `text`");

  // Human lines: the same line at both details, the count appended on request.
  std::vector<std::string> lines;
  // Builds the part that all lines share; the three lines after the loop append the subjects,
  // which take a different form for a Run and for a source anchor.
  for (const json& r : attached)
    lines.push_back(r["rationale_id"].get<std::string>() + " | \"" + r["kind"].get<std::string>() + "\" | actor=" +
                    actor_ + " | subject=");
  lines[0] += "run " + run_;
  lines[1] += "source exact " + base_ + ":main.c object=" + blob_of(kMain) + " comparison=null range=0..3";
  lines[2] += "run " + run_;
  EXPECT_EQ(human({"rationale", "list"}), lines[0] + "\n" + lines[1] + "\n" + lines[2]);
  // The count line gives all three matches although the limit lets one row through.
  EXPECT_EQ(human({"rationale", "list", "--detail", "summary", "--limit", "1", "--count"}),
            lines[0] + "\nmatched: 3");
  EXPECT_EQ(human({"rationale", "list", "--kind", "nothing"}), "");
  // Human output of an attach is the bare ID. Kind, text and key repeat the first request, so this
  // is a replay and must print the first ID; any difference would be a key conflict.
  EXPECT_EQ(human({"rationale", "attach", "--actor", actor_, "--run", run_, "--kind", "approach", "--text",
                   "line one\nline \"two\"", "--idempotency-key", "r1"}),
            id0);
}

TEST_F(ProvenanceCommand, ContextManifestShowsAndListsPageExactlyInBothModes) {
  std::vector<json> attached;
  // The first manifest has two entries, one with quotes in its locator and one with a digest, and
  // the second names a Blob. Between them the three forms of reference all reach the output, and
  // the entry counts of 2 and 1 can be told apart in the rows.
  const std::vector<std::vector<std::string>> requests = {
      {"--run", run_, "--entry", R"({"kind":"doc","locator":"say \"hi\""})", "--entry",
       R"({"kind":"log","digest_algorithm":"sha256","digest_base64":"AAEC"})"},
      {"--checkpoint", base_, "--entry", R"({"kind":"src","blob_id":")" + blob_of(kMain) + "\"}"},
      {"--run", run_, "--entry", R"({"kind":"doc","locator":"x"})"},
  };
  int key = 0;
  for (const auto& request : requests)
    attached.push_back(document(std::vector<std::string>{"context-manifest", "attach", "--actor", actor_,
                                                         "--idempotency-key", "m" + std::to_string(++key)} +
                                    request,
                                "context-manifest.attach", shapes::context_manifest_attachment())["context_manifest"]);

  const std::string id0 = attached[0]["context_manifest_id"];
  const json shown = document({"context-manifest", "show", id0}, "context-manifest.show",
                              shapes::context_manifest_view());
  EXPECT_EQ(shown, attached[0]);
  // An absent locator, digest or Blob is printed as a bare null, while a locator that is present
  // is quoted, so the two cannot be confused.
  EXPECT_EQ(human({"context-manifest", "show", id0}),
            "Context Manifest " + id0 + "\nactor: " + actor_ + "\nsubject: run " + run_ +
                "\nentries:\n  kind=\"doc\" locator=\"say \\\"hi\\\"\" digest=null blob=null"
                "\n  kind=\"log\" locator=null digest=sha256:AAEC blob=null\nattached: " +
                time_text(shown["attached_at"]) + "\nattachment event: " +
                shown["attachment_event_id"].get<std::string>() + "\nidempotency key: \"m1\"");
  const std::string missing = unknown(id::ObjectKind::ContextManifest);
  EXPECT_TRUE(matches(envelope(run({"context-manifest", "show", missing})),
                      shapes::failure("context-manifest.show", "CONTEXT_MANIFEST_NOT_FOUND",
                                      shapes::context_manifest_not_found_details())));
  const json not_found = failure_error(run({"context-manifest", "show", missing}), "context-manifest.show");
  EXPECT_EQ(not_found["code"], "CONTEXT_MANIFEST_NOT_FOUND");
  EXPECT_EQ(not_found["message"], "Context Manifest " + missing + " does not exist");

  const json none = {{"declaring_actor_id", nullptr}, {"subject", nullptr}};
  EXPECT_EQ(document({"context-manifest", "list"}, "context-manifest.list", shapes::context_manifest_list(false)),
            json({{"context_manifests", attached}, {"filters", none}}));
  EXPECT_EQ(ok({"context-manifest", "list", "--checkpoint", base_}, "context-manifest.list"),
            json({{"context_manifests", {attached[1]}},
                  {"filters", {{"declaring_actor_id", nullptr}, {"subject", attached[1]["subject"]}}}}));
  // A filter on an Actor that does not exist gives an empty list and not a refusal, unlike the
  // unknown subjects of an attach.
  EXPECT_EQ(ok({"context-manifest", "list", "--actor", unknown(id::ObjectKind::Actor)},
               "context-manifest.list")["context_manifests"],
            json::array());

  const json first_page = document({"context-manifest", "list", "--limit", "1", "--offset", "1", "--count"},
                                   "context-manifest.list", shapes::context_manifest_list(true));
  EXPECT_EQ(first_page["context_manifests"], json::array({attached[1]}));
  EXPECT_EQ(first_page["page"], json({{"count", 3}, {"limit", 1}, {"next_offset", 2}, {"offset", 1}, {"returned", 1},
                                      {"truncated", true}}));

  // Summary rows: the entries counted, listed only when expanded.
  const json bare = document({"context-manifest", "list", "--detail", "summary"}, "context-manifest.list",
                             shapes::context_manifest_summary_list(false, false));
  // Without the expansion the entries are held back but still counted: none of the two is
  // returned, and so the list is marked truncated.
  EXPECT_EQ(bare["context_manifests"][0]["entries"],
            json({{"items", json::array()}, {"returned", 0}, {"total", 2}, {"truncated", true}}));
  // --expand may be given once for each name as well as once with names joined by commas.
  const json expanded = document({"context-manifest", "list", "--detail", "summary", "--expand", "entries",
                                  "--expand", "mutation", "--limit", "1"},
                                 "context-manifest.list", shapes::context_manifest_summary_list(true, true));
  EXPECT_EQ(expanded["context_manifests"][0]["entries"],
            json({{"items", attached[0]["entries"]}, {"returned", 2}, {"total", 2}, {"truncated", false}}));
  EXPECT_EQ(expanded["context_manifests"][0]["mutation"], attached[0]["mutation"]);
  EXPECT_EQ(expanded["projection"]["expanded"], json::array({"entries", "mutation"}));

  const std::string line0 = id0 + " | actor=" + actor_ + " | subject=run " + run_ + " | entries=2";
  const std::string line1 = attached[1]["context_manifest_id"].get<std::string>() + " | actor=" + actor_ +
                            " | subject=checkpoint " + base_ + " | entries=1";
  EXPECT_EQ(human({"context-manifest", "list", "--limit", "2"}), line0 + "\n" + line1);
  EXPECT_EQ(human({"context-manifest", "list", "--detail", "summary", "--limit", "2", "--count"}),
            line0 + "\n" + line1 + "\nmatched: 3");
  // Repeats the request under `m1` with its two entries exchanged. It replays because the order of
  // entries is not part of the request, so it prints the first ID.
  EXPECT_EQ(human({"context-manifest", "attach", "--actor", actor_, "--idempotency-key", "m1", "--run", run_,
                   "--entry", R"({"kind":"log","digest_algorithm":"sha256","digest_base64":"AAEC"})", "--entry",
                   R"({"kind":"doc","locator":"say \"hi\""})"}),
            id0);
}

// Six processes compete for two keys, three on each. Whichever comes first on a key must record,
// and the other two must answer with its record and not fail.
TEST_F(ProvenanceCommand, CompetingProcessesRecordOneRecordPerKey) {
  constexpr int kProcesses = 6;
  const std::string a = R"({"kind":"doc","locator":"a"})";
  const std::string b = R"({"kind":"doc","locator":"b"})";
  const auto answers = test::race(kProcesses, [&](int i) {
    // Even numbers attach the Rationale and odd ones the Context Manifest. Of the odd ones, 1 and
    // 5 list the entries as a, b and 3 lists them as b, a.
    if (i % 2 == 0)
      return run({"rationale", "attach", "--actor", actor_, "--change", change_, "--kind", "approach", "--text", "t",
                  "--idempotency-key", "same"})
          .out;
    // The same entries listed in either order are one request.
    return run({"context-manifest", "attach", "--actor", actor_, "--change", change_, "--entry", i % 4 == 1 ? a : b,
                "--entry", i % 4 == 1 ? b : a, "--idempotency-key", "shared"})
        .out;
  });
  std::set<std::string> ids;
  int first_answers = 0;
  for (const std::string& out : answers) {
    const json doc = json::parse(out, nullptr, false);
    ASSERT_EQ(doc.value("ok", false), true) << out;
    const json& data = doc["data"];
    // The answers do not say which process made them, so the member present in the data tells the
    // two commands apart.
    ids.insert(data.contains("rationale") ? data["rationale"]["rationale_id"].get<std::string>()
                                          : data["context_manifest"]["context_manifest_id"].get<std::string>());
    if (data["replayed"] == false) ++first_answers;
  }
  EXPECT_EQ(ids.size(), 2u);
  // One answer for each key may say it was not replayed, so the other four are replays.
  EXPECT_EQ(first_answers, 2);
  // The lists are read as well, because the answers could agree on one ID while a second record
  // had been stored.
  EXPECT_EQ(ok({"rationale", "list"}, "rationale.list")["rationales"].size(), 1u);
  EXPECT_EQ(ok({"context-manifest", "list"}, "context-manifest.list")["context_manifests"].size(), 1u);
}

TEST_F(ProvenanceCommand, RefusalsPrintTheirEnvelopes) {
  // The path is absent from the base, so the parser accepts the options and the command itself
  // refuses, with exit status 1. The usage errors below exit with 2.
  const auto r = run({"rationale", "attach", "--actor", actor_, "--kind", "k", "--text", "t", "--idempotency-key",
                      "x", "--source-path", "nothere", "--source-checkpoint", base_, "--source-side", "exact",
                      "--source-entry-kind", "file", "--source-object", blob_of(kMain)});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(
      matches(envelope(r), shapes::failure("rationale.attach", "INVALID_SOURCE_ANCHOR",
                                           shapes::invalid_source_anchor_details())));
  // Two subjects, a range without its path, an identifier of another kind or
  // a group without its subcommand are usage errors of the parser.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rationale", "list", "--run", run_, "--change", change_},
        {"context-manifest", "list", "--source-byte-start", "1", "--source-byte-end", "2"},
        {"rationale", "list", "--source-path", "main.c"},
        {"context-manifest", "attach", "--actor", actor_, "--run", run_, "--idempotency-key", "k"},
        {"rationale", "show", unknown(id::ObjectKind::ContextManifest)},
        {"context-manifest", "show", unknown(id::ObjectKind::Rationale)},
        {"rationale", "list", "--change", run_},
        {"rationale"},
        {"context-manifest"}}) {
    // The rows also cover a source path without the rest of its anchor and an attach without an
    // --entry. The envelope names `cli` as its command, since the parser stopped before a command
    // ran.
    const auto usage = run(args);
    EXPECT_EQ(usage.exit_status, 2) << usage.out;
    EXPECT_EQ(envelope(usage).value("command", ""), "cli");
  }
}

}  // namespace provenance_test
}  // namespace
}  // namespace quorl::cli::command_test
