// `qz query origin` end to end between two Checkpoints captured by the
// program: the whole projection document and its human summary, the usage
// errors of the range options, the refusal when none is given, the
// projection's refusals, and damaged or wrong-kind objects, which fail the
// command with the store's own error and print no document.
#include <gtest/gtest.h>

#include "checkpoint/tree/tree_read.hpp"
#include "cli/commands/command_fixture.hpp"
#include "cli/commands/damaged_objects.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_origin_test {

// The text that the before Checkpoint must hold at main.c: one line of 14 bytes. The byte ranges
// and cell counts below are worked out from this length, so a change here changes those numbers
// too.
const std::string kOld = "int main() {}\n";
const std::string kNew = "int x;\nint main() {}\n";

// Gives each test a repository with two Checkpoints that differ in main.c alone. Both ids are
// captured again for each test, because GoogleTest builds a new fixture object every time.
class QueryOriginCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    // With this file gone, main.c is the only entry of both captured Trees. The expected usage
    // depends on it: one entry in each of two Trees makes tree_entries_scanned 2.
    fs::remove(root_ + "/QUORL.md");
    // This capture must come before main.c is rewritten, or both Checkpoints would hold kNew and
    // there would be no change to query. main.c is not written here, so kOld has to match what the
    // base fixture leaves in it.
    before_ = create_checkpoint(root_, "before");
    write_file(root_ + "/main.c", kNew);
    after_ = create_checkpoint(root_, "after");
  }

  // Builds a command line for main.c over the fixture's pair and appends the words that a test
  // varies. An empty list gives a command without a range option, which one of the refusals below
  // needs.
  std::vector<std::string> origin(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"query", "origin", "main.c", "--before", before_, "--at", after_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Both ids stay text, as they go straight into command lines and expected JSON. The damage test
  // parses after_ where it needs a typed id.
  std::string before_;
  std::string after_;
};

TEST_F(QueryOriginCommand, PrintsTheProjectionDocument) {
  // The ids are computed from the contents and not taken from the answer, so the document has to
  // name the Blobs of exactly these bytes.
  const std::string old_id = id::ObjectId::for_payload(id::ObjectKind::Blob, kOld).to_string();
  const std::string new_id = id::ObjectId::for_payload(id::ObjectKind::Blob, kNew).to_string();
  const json expected = {
      {"after_checkpoint_id", after_},
      {"algorithm", "exact_line_occurrence_v1"},
      {"authority", "derived"},
      {"before_checkpoint_id", before_},
      {"bounds",
       {{"maximum_candidates", 64},
        {"maximum_comparison_cells", 4000000},
        {"maximum_range_bytes", 65536},
        {"maximum_range_lines", 4096},
        {"maximum_source_bytes_per_blob", 4194304},
        {"maximum_total_source_bytes", 67108864},
        {"maximum_tree_entries", 100000}}},
      {"completeness", "complete"},
      {"document_kind", "quorl.source_origin"},
      {"entry_kind", "file"},
      {"executable", false},
      {"path", ascii_path_json("main.c")},
      {"projection_version", 1},
      {"segments",
       {{{"origins",
          {{{"anchor",
             {{"byte_range", {{"end", 14}, {"start", 0}}},
              {"checkpoint_id", before_},
              {"entry_kind", "file"},
              {"executable", false},
              {"object_id", old_id},
              {"path", ascii_path_json("main.c")}}},
            {"correlation", nullptr},
            {"correlation_authority", "not_applicable"},
            {"lifecycle_edge_authority", "none"},
            {"relation", "same_path"},
            {"source_state_authority", "authoritative_immutable"}}}},
         {"outcome", "exact"},
         {"reason", nullptr},
         {"target_byte_range", {{"end", 21}, {"start", 7}}},
         {"target_line_range", {{"end", 3}, {"start", 2}}}}}},
      {"selector", {{"byte_end", 21}, {"byte_start", 7}, {"end", 3}, {"kind", "lines"}, {"start", 2}}},
      {"target_object_id", new_id},
      // One offset for the 14-byte line in the 14-byte source.
      {"usage",
       {{"candidates_returned", 1},
        {"comparison_cells", 14},
        {"source_blobs_considered", 2},
        {"source_bytes_scanned", 14 + 21},
        {"tree_entries_scanned", 2}}},
      {"version", 1},
  };
  EXPECT_EQ(ok(origin({"--lines", "2:3"}), "query.origin"), expected);
  EXPECT_EQ(human(origin({"--lines", "2:3"})), "1 range segment(s), Complete (exact_line_occurrence_v1)");

  // "int x;\n" against "int main() {}\n": 5 cells at offset 0, 3 at
  // offset 6 ("in" then "t" against "("), 1 at each of the other six.
  const json two = ok(origin({"--lines", "1:3"}), "query.origin");
  // A range of two lines is answered line by line. The inserted line has no equal in the old file,
  // so it gets a segment with a reason and no origins, and the next line is still traced.
  EXPECT_EQ(two["segments"][0], (json{{"origins", json::array()},
                                      {"outcome", "unattributed"},
                                      {"reason", "no_retained_source_match"},
                                      {"target_byte_range", {{"end", 7}, {"start", 0}}},
                                      {"target_line_range", {{"end", 2}, {"start", 1}}}}));
  EXPECT_EQ(two["segments"][1], expected["segments"][0]);
  // Cells add up over the segments. The 7-byte line can start at 14 - 7 + 1 = 8 offsets, and a
  // comparison stops at its first mismatch, which gives 5 + 3 + 6 = 14. The second line adds its
  // own 14, for 28 in all.
  EXPECT_EQ(two["usage"]["comparison_cells"], 5 + 3 + 6 + 14);

  const json bytes = ok(origin({"--bytes", "+7:+10"}), "query.origin");
  // The plus signs are accepted and do not reach the selector, which holds the plain numbers 7 and
  // 10.
  EXPECT_EQ(bytes["selector"], (json{{"kind", "bytes"}, {"start", 7}, {"end", 10}}));
  EXPECT_EQ(bytes["algorithm"], "exact_range_occurrence_v1");
  // A byte range need not end on a line boundary: 7 to 10 is just "int", so the segment carries no
  // line range.
  EXPECT_EQ(bytes["segments"][0]["target_line_range"], nullptr);

  const json hunk = ok(origin({"--hunk", "0"}), "query.origin");
  EXPECT_EQ(hunk["algorithm"], "lcs_v1_exact_line_origin_v1");
  EXPECT_EQ(hunk["selector"]["kind"], "hunk");
  EXPECT_EQ(hunk["selector"]["patch_algorithm"], "lcs_v1");
  EXPECT_TRUE(hunk["selector"]["hunk_id"].get<std::string>().starts_with("origin-hunk:v1:b3:"));
  EXPECT_EQ(hunk["segments"].size(), 2u);
  EXPECT_EQ(human(origin({"--hunk", "0"})), "2 range segment(s), Complete (lcs_v1_exact_line_origin_v1)");
}

// A hunk that only removes lines (a file emptied: no context either side)
// selects no after bytes: one empty, unattributed segment, and no search.
// Only the patch charges cells: (2 before lines + 1) x (0 after lines + 1).
TEST_F(QueryOriginCommand, ADeletionOnlyHunkIsOneEmptySegment) {
  write_file(root_ + "/t.txt", "a\nb\n");
  const std::string two_lines = create_checkpoint(root_, "two lines");
  write_file(root_ + "/t.txt", "");
  const std::string emptied = create_checkpoint(root_, "emptied");
  // The words are written out because origin() is bound to main.c and the fixture's own pair of
  // Checkpoints.
  const std::vector<std::string> args = {"query", "origin", "t.txt", "--before", two_lines, "--at", emptied,
                                         "--hunk", "0"};
  json data = ok(args, "query.origin");
  EXPECT_TRUE(data["selector"]["hunk_id"].get<std::string>().starts_with("origin-hunk:v1:b3:"));
  // The id is removed once its prefix is checked, so that the rest of the selector can be compared
  // as one object. Erased earlier, it would be missing when the prefix is read.
  data["selector"].erase("hunk_id");
  EXPECT_EQ(data["selector"], (json{{"after_lines", 0},
                                    {"after_start", 0},
                                    {"before_lines", 2},
                                    {"before_start", 1},
                                    {"byte_end", 0},
                                    {"byte_start", 0},
                                    {"index", 0},
                                    {"kind", "hunk"},
                                    {"patch_algorithm", "lcs_v1"}}));
  // The reason tells this case from no_retained_source_match, which is given when a search was
  // made and found nothing.
  EXPECT_EQ(data["segments"], json::array({{{"origins", json::array()},
                                            {"outcome", "unattributed"},
                                            {"reason", "target_has_no_after_bytes"},
                                            {"target_byte_range", {{"end", 0}, {"start", 0}}},
                                            {"target_line_range", nullptr}}}));
  // An emptied file is still an entry of the Tree and has a Blob with a zero-length payload, so
  // there is a target id to report. A path that is not in the Tree is refused instead.
  EXPECT_EQ(data["target_object_id"], id::ObjectId::for_payload(id::ObjectKind::Blob, "").to_string());
  // Finding no origin does not make the answer incomplete: the only segment is unattributed and
  // the projection still counts as complete.
  EXPECT_EQ(data["completeness"], "complete");
  // Both Blobs are read for the patch (4 + 0 bytes) over two Trees of two
  // entries (main.c, t.txt); nothing is searched.
  EXPECT_EQ(data["usage"], (json{{"candidates_returned", 0},
                                 {"comparison_cells", 3},
                                 {"source_blobs_considered", 2},
                                 {"source_bytes_scanned", 4},
                                 {"tree_entries_scanned", 4}}));
  EXPECT_EQ(human(args), "1 range segment(s), Complete (lcs_v1_exact_line_origin_v1)");
}

TEST_F(QueryOriginCommand, RangeOptionsAndUsageErrors) {
  // A well-formed id of another kind. The row that uses it is refused for the kind alone, as a
  // usage error.
  const std::string run_id = "run:v1:b3:" + std::string(64, '3');
  // The range options exclude each other, in pairs and all together, and --bytes may not be given
  // twice. An empty range such as 3:3, a range without a colon and one without numbers are refused
  // too. 18446744073709551616 is 2^64, one more than an unsigned 64-bit index can hold. The last
  // rows use --after in place of --at, lack --before or the path, or pass the Checkpoints as bare
  // words.
  const std::vector<std::vector<std::string>> usage = {
      origin({"--bytes", "0:1", "--lines", "1:2"}),
      origin({"--bytes", "0:1", "--hunk", "0"}),
      origin({"--lines", "1:2", "--hunk", "0"}),
      origin({"--bytes", "0:1", "--lines", "1:2", "--hunk", "0"}),
      origin({"--bytes", "0:1", "--bytes", "0:2"}),
      origin({"--bytes", "3:3"}),
      origin({"--bytes", "1"}),
      origin({"--lines", "one:two"}),
      origin({"--hunk", "-1"}),
      origin({"--hunk", "18446744073709551616"}),
      {"query", "origin", "main.c", "--before", before_, "--after", after_, "--lines", "1:2"},
      {"query", "origin", "main.c", "--at", after_, "--lines", "1:2"},
      {"query", "origin", "--before", before_, "--at", after_, "--lines", "1:2"},
      {"query", "origin", "main.c", "--before", run_id, "--at", after_, "--lines", "1:2"},
      {"query", "origin", "main.c", before_, after_, "--lines", "1:2"},
  };
  for (const auto& args : usage) {
    const auto r = run(args);
    // The loop runs on after a failed check, so the joined words are needed to tell which row it
    // was.
    EXPECT_EQ(r.exit_status, 2) << joined(args) << "\n" << r.out;
    EXPECT_EQ(envelope(r)["error"]["code"], "CLI_USAGE") << joined(args);
  }

  // Leaving out all three range options is not a usage error: the command line is accepted, and
  // the command then refuses it with a code of its own.
  const json none = failure_error(run(origin({})), "query.origin");
  EXPECT_EQ(none["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(none["message"], "invalid argument: query origin requires exactly one of --bytes, --lines, or --hunk");
  // Outside a repository the repository is missed first.
  EXPECT_EQ(failure_error(qz(origin({})), "query.origin")["code"], "REPOSITORY_NOT_FOUND");
  // A valid range gives the same code, so the answer outside a repository does not depend on the
  // range options.
  EXPECT_EQ(failure_error(qz(origin({"--bytes", "0:1"})), "query.origin")["code"], "REPOSITORY_NOT_FOUND");
}

TEST_F(QueryOriginCommand, RefusalsOfTheProjection) {
  // Well formed, but the id of no stored object. Unlike the run id above it gets past the usage
  // checks, and fails when the object is looked up.
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, '0');
  const struct {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  } cases[] = {
      {origin({"--bytes", "0:22"}), "INVALID_ARGUMENT",
       "invalid argument: origin byte range ends at 22, but the target has 21 bytes"},
      {origin({"--lines", "1:4"}), "INVALID_ARGUMENT",
       "invalid argument: origin line range ends at 4, but the target has 2 lines"},
      {origin({"--lines", "1:4098"}), "INVALID_ARGUMENT",
       "invalid argument: origin line range has 4097 lines; maximum is 4096"},
      {origin({"--hunk", "1"}), "INVALID_ARGUMENT", "invalid argument: origin hunk index 1 is outside 0..1"},
      {{"query", "origin", "gone.c", "--before", before_, "--at", after_, "--lines", "1:2"}, "INVALID_ARGUMENT",
       "invalid argument: origin target does not exist in the after Checkpoint"},
      {{"query", "origin", "", "--before", before_, "--at", after_, "--lines", "1:2"}, "INVALID_ARGUMENT",
       "invalid argument: Explain path must not be empty"},
      {{"query", "origin", "main.c", "--before", before_, "--at", before_, "--hunk", "0"}, "INVALID_ARGUMENT",
       "invalid argument: origin hunk path has no change"},
      {{"query", "origin", "main.c", "--before", missing, "--at", after_, "--lines", "1:2"}, "OBJECT_NOT_FOUND", ""},
  };
  for (const auto& c : cases) {
    const json error = failure_error(run(c.args), "query.origin");
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    // A row with an empty message is checked by its code alone.
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << joined(c.args);
    }
  }
}

// Each damaged object fails the command with exactly the error its own read
// gives, never a crash or a partial document.
TEST_F(QueryOriginCommand, DamagedAndWrongKindObjectsGiveTheStoresError) {
  const auto repo = repository::Repository::open_root(root_);
  ASSERT_TRUE(repo) << repo.error().message();
  const id::ObjectId old_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, kOld);
  const id::ObjectId new_blob = id::ObjectId::for_payload(id::ObjectKind::Blob, kNew);
  // create_checkpoint gives back only the Checkpoint's id, so the id of its Tree is read from the
  // object here, while it is still intact.
  const auto after_checkpoint = checkpoint::read_checkpoint(*repo, id::ObjectId::parse(after_).value());
  ASSERT_TRUE(after_checkpoint);
  const id::ObjectId after_tree = after_checkpoint->root();

  const id::ObjectId after_id = id::ObjectId::parse(after_).value();
  // Gives the bytes of an object's stored file. It is called only while the list below is built,
  // before anything is damaged, so the Tree's bytes that stand in for another object are whole
  // even though an earlier row cuts that same Tree.
  const auto stored = [&](const id::ObjectId& object) { return stored_bytes(*repo, object); };
  // Each object the command reads, cut one byte short or replaced by the
  // stored file of an object of another kind.
  const std::vector<DamagedObject> cases = {
      {"the source Blob truncated", old_blob, cut_short(stored(old_blob))},
      {"the target Blob truncated", new_blob, cut_short(stored(new_blob))},
      {"the after Tree truncated", after_tree, cut_short(stored(after_tree))},
      {"the after Checkpoint truncated", after_id, cut_short(stored(after_id))},
      {"a Tree where the target Blob should be", new_blob, stored(after_tree)},
      {"a Blob where the after Tree should be", after_tree, stored(new_blob)},
      {"a Tree where the after Checkpoint should be", after_id, stored(after_tree)},
  };
  expect_each_damage_gives_the_stores_error(*repo, cases, [&] { return run(origin({"--lines", "2:3"})); },
                                            "query.origin");
}

}  // namespace query_origin_test
}  // namespace
}  // namespace quorl::cli::command_test
