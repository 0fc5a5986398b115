// `qz query semantic-diff` end to end between Checkpoints captured by the
// program: the document and its human line, pages at offsets 0, 4 and 5,
// the language option on an upper-case extension, usage refusals (exit 2),
// the comparison's own refusals, and damaged or wrong-kind objects, which
// fail the command with the store's own error and print no document.
#include <gtest/gtest.h>

#include "checkpoint/tree/tree_read.hpp"
#include "cli/commands/command_fixture.hpp"
#include "cli/commands/damaged_objects.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_semantic_diff_test {

// Byte lengths matter: the first line takes 13 bytes with its newline and `fn edit() { 1 }` takes
// 15, which gives the range 13 to 28 asserted below.
const std::string kOld = "fn keep() {}\nfn edit() { 1 }\nfn gone() {}\n";
// Against kOld, `keep` is unchanged, `edit` has a new body, `gone` is missing and three functions
// are new: five changes in all.
const std::string kNew = "fn keep() {}\nfn edit() { 2 }\nfn add1() {}\nfn add2() {}\nfn add3() {}\n";

// Captures two Checkpoints whose files differ as kOld and kNew do. The ids are all the tests need,
// as the command compares stored Checkpoints.
class QuerySemanticDiffCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    fs::remove(root_ + "/QUORL.md");
    write_file(root_ + "/lib.rs", kOld);
    // Has the same contents as lib.rs in both Checkpoints, so any difference in the answer comes
    // from the extension.
    write_file(root_ + "/UPPER.RS", kOld);
    before_ = create_checkpoint(root_, "before");
    write_file(root_ + "/lib.rs", kNew);
    write_file(root_ + "/UPPER.RS", kNew);
    after_ = create_checkpoint(root_, "after");
  }

  // Builds a valid command line and appends the extra options at the end. The path is passed as
  // given, even when empty, so that refusals can be tested too.
  std::vector<std::string> diff(std::vector<std::string> extra, const std::string& path = "lib.rs") const {
    std::vector<std::string> args = {"query", "semantic-diff", path, "--before", before_, "--at", after_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string before_;
  std::string after_;
};

// Takes the `page` object, not the whole document, and joins key and change into one string, such
// as "function:edit modified", so that order and content are compared together.
std::vector<std::string> keys_of(const json& page) {
  std::vector<std::string> keys;
  for (const json& item : page["items"]) keys.push_back(item["key"].get<std::string>() + " " + item["change"].get<std::string>());
  return keys;
}

TEST_F(QuerySemanticDiffCommand, PrintsTheComparisonAndPagesIt) {
  const json doc = ok(diff({}), "query.semantic-diff");
  EXPECT_EQ(doc["document_kind"], "quorl.semantic_source_comparison");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["status"], "complete");
  EXPECT_EQ(doc["before_checkpoint_id"], before_);
  EXPECT_EQ(doc["after_checkpoint_id"], after_);
  EXPECT_EQ(doc["path"], ascii_path_json("lib.rs"));
  // Computed here from the source text, which ties the "before" side to the exact bytes of kOld.
  EXPECT_EQ(doc["before"]["object_id"], id::ObjectId::for_payload(id::ObjectKind::Blob, kOld).to_string());
  // The counts add up on both sides: before, 1 unchanged + 1 removed + 1 modified = 3; after, 1
  // unchanged + 3 added + 1 modified = 5.
  EXPECT_EQ(doc["summary"], (json{{"definitions_before", 3},
                                  {"definitions_after", 5},
                                  {"unchanged_definitions", 1},
                                  {"added_definitions", 3},
                                  {"removed_definitions", 1},
                                  {"modified_definitions", 1},
                                  {"ambiguous_keys", 0}}));
  // Items come in key order rather than source order, and the unchanged `keep` is not listed.
  EXPECT_EQ(keys_of(doc["page"]),
            (std::vector<std::string>{"function:add1 added", "function:add2 added", "function:add3 added",
                                      "function:edit modified", "function:gone removed"}));
  // Every member is present in every record.
  const json& modified = doc["page"]["items"][3];
  EXPECT_EQ(modified["ambiguity"], nullptr);
  // The end is exclusive: 13 + 15 = 28.
  EXPECT_EQ(modified["before"]["anchor"]["definition_byte_range"], (json{{"start", 13}, {"end", 28}}));
  EXPECT_EQ(modified["after"]["anchor"]["context_byte_range"], nullptr);
  EXPECT_TRUE(doc["reads_immutable_objects_only"]);
  EXPECT_FALSE(doc["consulted_query_index"]);
  EXPECT_EQ(human(diff({})), "complete: 5 of 5 semantic change(s) for lib.rs");

  // With five changes and a limit of 2, offset 0 continues at 2 and offset 4 returns the last item
  // with no next offset. An offset at or past the total is an empty page, not an error, up to
  // 4294967295, the largest 32-bit unsigned value.
  const struct {
    std::string offset;
    std::vector<std::string> keys;
    json next;
  } pages[] = {
      {"0", {"function:add1 added", "function:add2 added"}, 2},
      {"4", {"function:gone removed"}, nullptr},
      {"5", {}, nullptr},
      {"4294967295", {}, nullptr},
  };
  for (const auto& p : pages) {
    const json page = ok(diff({"--offset", p.offset, "--limit", "2"}), "query.semantic-diff")["page"];
    EXPECT_EQ(keys_of(page), p.keys) << p.offset;
    EXPECT_EQ(page["total"], 5) << p.offset;
    EXPECT_EQ(page["returned"], p.keys.size()) << p.offset;
    EXPECT_EQ(page["next_offset"], p.next) << p.offset;
    // The largest offset does not fit a 32-bit signed int, hence the unsigned 64-bit conversion.
    EXPECT_EQ(page["offset"], std::stoull(p.offset));
    EXPECT_EQ(page["limit"], 2);
  }
  EXPECT_EQ(human(diff({"--offset", "4", "--limit", "2"})), "complete: 1 of 5 semantic change(s) for lib.rs");
}

TEST_F(QuerySemanticDiffCommand, LanguageOfAnUpperCaseExtension) {
  // Automatic detection does not accept the upper-case extension. The command still succeeds: the
  // status carries the outcome, and a byte comparison is offered in place of definitions.
  const json automatic = ok(diff({}, "UPPER.RS"), "query.semantic-diff");
  EXPECT_EQ(automatic["status"], "unsupported_language");
  EXPECT_EQ(automatic["reason"], "unsupported_extension");
  EXPECT_EQ(automatic["detected_language"], nullptr);
  EXPECT_EQ(automatic["byte_fallback"]["status"], "exact_ranges");
  EXPECT_EQ(human(diff({}, "UPPER.RS")), "unsupported_language: 0 of 0 semantic change(s) for UPPER.RS");
  // Naming the language bypasses the extension, and the same five changes as for lib.rs are found.
  const json rust = ok(diff({"--language", "rust"}, "UPPER.RS"), "query.semantic-diff");
  EXPECT_EQ(rust["status"], "complete");
  EXPECT_EQ(rust["detected_language"], "rust");
  EXPECT_EQ(rust["page"]["total"], 5);
  // A path on neither side: not applicable, and its display is escaped.
  const json nowhere = ok(diff({}, "gone\x1b.rs"), "query.semantic-diff");
  EXPECT_EQ(nowhere["status"], "not_applicable");
  EXPECT_EQ(nowhere["reason"], "both_paths_absent");
  EXPECT_EQ(nowhere["before"], nullptr);
  // The input holds one escape byte; the C++ hex escape ends at the dot, which is not a hex digit.
  // The output must show it as the four visible characters `\x1b`.
  EXPECT_EQ(human(diff({}, "gone\x1b.rs")), "not_applicable: 0 of 0 semantic change(s) for gone\\x1b.rs");
}

TEST_F(QuerySemanticDiffCommand, UsageErrorsAndRefusals) {
  // Well formed but of the wrong kind, to show that `--before` accepts only Checkpoint ids.
  const std::string run_id = "run:v1:b3:" + std::string(64, '3');
  // Covers values just outside the limits (0 and 1001; 4294967296 is one more than the largest
  // offset accepted above), language names that are not accepted, and missing, misnamed or
  // positional arguments.
  const std::vector<std::vector<std::string>> usage = {
      diff({"--limit", "0"}),
      diff({"--limit", "1001"}),
      diff({"--offset", "4294967296"}),
      diff({"--offset", "-1"}),
      diff({"--language", "RUST"}),
      diff({"--language", "c"}),
      {"query", "semantic-diff", "lib.rs", "--before", before_, "--after", after_},
      {"query", "semantic-diff", "lib.rs", "--at", after_},
      {"query", "semantic-diff", "--before", before_, "--at", after_},
      {"query", "semantic-diff", "lib.rs", "--before", run_id, "--at", after_},
      {"query", "semantic-diff", "lib.rs", before_, after_},
  };
  // Exit status 2 marks a command line that was rejected as such; the refusals further down exit
  // with 1. Both still print an envelope with an error code.
  for (const auto& args : usage) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_status, 2) << joined(args) << "\n" << r.out;
    EXPECT_EQ(envelope(r)["error"]["code"], "CLI_USAGE") << joined(args);
    EXPECT_FALSE(envelope(r).contains("data")) << joined(args);
  }
  // A well-formed id with no object stored under it, so the refusal comes from the lookup and not
  // from parsing the argument.
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, '0');
  // An empty message means that only the code is checked for that row.
  const struct {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  } refused[] = {
      {diff({}, ""), "INVALID_ARGUMENT", "invalid argument: Explain path must not be empty"},
      {diff({}, "a//b.rs"), "INVALID_ARGUMENT", ""},
      {diff({}, ".quorl/format"), "INVALID_ARGUMENT", "invalid argument: Explain path top-level `.quorl` is reserved"},
      {{"query", "semantic-diff", "lib.rs", "--before", missing, "--at", after_}, "OBJECT_NOT_FOUND", ""},
  };
  for (const auto& c : refused) {
    const auto r = run(c.args);
    const json error = failure_error(r, "query.semantic-diff");
    EXPECT_EQ(r.exit_status, 1) << joined(c.args);
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << joined(c.args);
    }
  }
  // Here qz is called without the repository root, unlike in the other cases, so the same valid
  // arguments find no repository.
  EXPECT_EQ(failure_error(qz(diff({})), "query.semantic-diff")["code"], "REPOSITORY_NOT_FOUND");
}

// Each damaged object fails the command with exactly the error its own read
// gives, never a crash or a partial document.
TEST_F(QuerySemanticDiffCommand, DamagedAndWrongKindObjectsGiveTheStoresError) {
  const auto repo = repository::Repository::open_root(root_);
  ASSERT_TRUE(repo) << repo.error().message();
  const id::ObjectId old_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, kOld);
  const id::ObjectId after_id = id::ObjectId::parse(after_).value();
  // Read while the objects are still intact, because the Tree's id can only be learned through the
  // after Checkpoint.
  const id::ObjectId after_tree = checkpoint::read_checkpoint(*repo, after_id).value().root();
  const auto stored = [&](const id::ObjectId& object) { return stored_bytes(*repo, object); };
  // The stored bytes are collected here, before any case is run. The first three cases shorten an
  // object; the last two put another object's complete bytes under the wrong id, so the failure
  // does not depend on truncation.
  const std::vector<DamagedObject> cases = {
      {"the before Blob truncated", old_blob, cut_short(stored(old_blob))},
      {"the after Tree truncated", after_tree, cut_short(stored(after_tree))},
      {"the after Checkpoint truncated", after_id, cut_short(stored(after_id))},
      {"a Tree where the before Blob should be", old_blob, stored(after_tree)},
      {"a Blob where the after Tree should be", after_tree, stored(old_blob)},
  };
  // The command is passed as a callable so that it can be run anew for each case rather than once
  // up front.
  expect_each_damage_gives_the_stores_error(*repo, cases, [&] { return run(diff({})); }, "query.semantic-diff");
}

}  // namespace query_semantic_diff_test
}  // namespace
}  // namespace quorl::cli::command_test
