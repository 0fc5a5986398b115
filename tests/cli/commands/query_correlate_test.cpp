// `qz query correlate` end to end between two Checkpoints captured by the
// program: the whole projection document, its one-line human summary, the
// correlation's refusals of its bounds and path, and identities that name no
// stored Checkpoint.
#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "repository/repository.hpp"

namespace quorl::cli::command_test {
namespace {
namespace query_correlate_test {

// Builds one pair of Checkpoints in `SetUp` and puts the same pair through `qz` in each test.
// Between the two captures a file is renamed with its bytes unchanged and an unrelated one is
// added, so one target has an exact match and the other has none. The expected identities are
// hashed from literals that must stay equal to what `SetUp` leaves on disk. The last test changes
// the object store itself, and takes the error it expects from a direct read of the damaged
// object.
class QueryCorrelateCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    // Without this removal the file would be captured in both Checkpoints, and the counts of tree
    // entries (1 before, 2 after) would no longer hold.
    fs::remove(root_ + "/QUORL.md");
    before_ = create_checkpoint(root_, "before");
    // A rename keeps the bytes, so the Blob identity of main.c in `before_` turns up again at
    // moved.c in `after_`. That is what makes the match exact.
    fs::rename(root_ + "/main.c", root_ + "/moved.c");
    write_file(root_ + "/new.txt", "nothing like the source\n");
    after_ = create_checkpoint(root_, "after");
  }

  std::string before_;
  std::string after_;
};

TEST_F(QueryCorrelateCommand, PrintsTheProjectionDocument) {
  const std::string source = "int main() {}\n";
  const std::string source_id = id::ObjectId::for_payload(id::ObjectKind::Blob, source).to_string();
  const std::string added_id =
      id::ObjectId::for_payload(id::ObjectKind::Blob, "nothing like the source\n").to_string();
  // The pair count is two targets against the one source that left its path. The match on moved.c
  // is kept although its 14 matched bytes are below `minimum_matched_bytes` of 32, so that
  // threshold does not filter an exact identity. The 38 bytes scanned are one Blob of 14 and one
  // of 24.
  const json expected = {
      {"after_checkpoint_id", after_},
      {"algorithm", "modified_path_correlation_v1"},
      {"algorithm_version", 1},
      {"authority", "derived"},
      {"before_checkpoint_id", before_},
      {"bounds",
       {{"maximum_bytes_per_blob", 4194304},
        {"maximum_candidate_pairs", 4096},
        {"maximum_candidates_per_target", 64},
        {"maximum_comparison_cells", 4000000},
        {"maximum_targets", 4096},
        {"maximum_total_source_bytes", 67108864},
        {"maximum_tree_entries", 100000}}},
      {"candidate_pairs_considered", 2},
      // new.txt against main.c: one line each, of different lengths.
      {"comparison_cells", 4},
      {"completeness", "complete"},
      {"document_kind", "quorl.modified_path_correlation"},
      {"omitted_candidates", 0},
      {"projection_version", 1},
      {"source_blobs_considered", 2},
      {"source_bytes_scanned", 14 + 24},
      {"targets",
       {{{"candidates",
          {{{"correlation_authority", "derived"},
            {"exact_identity", true},
            {"kind", "move"},
            {"measurement_algorithm", "exact_identity_v1"},
            {"rank", 1},
            {"score", {{"denominator", 28}, {"matched_bytes", 14}, {"numerator", 28}}},
            {"source_object_id", source_id},
            {"source_path", ascii_path_json("main.c")}}}},
         {"candidates_considered", 1},
         {"entry_kind", "file"},
         {"status", "unique"},
         {"target_object_id", source_id},
         {"target_path", ascii_path_json("moved.c")}},
        {{"candidates", json::array()},
         {"candidates_considered", 1},
         {"entry_kind", "file"},
         {"status", "none"},
         {"target_object_id", added_id},
         {"target_path", ascii_path_json("new.txt")}}}},
      {"thresholds", {{"minimum_matched_bytes", 32}, {"minimum_score_denominator", 5}, {"minimum_score_numerator", 3}}},
      {"tree_entries_scanned", 1 + 2},
      {"version", 1},
  };
  EXPECT_EQ(ok({"query", "correlate", before_, after_}, "query.correlate"), expected);
  EXPECT_EQ(human({"query", "correlate", before_, after_}), "2 target(s), Complete; 2 candidate pair(s)");

  // One target against one source is exactly one pair, so bounds of 1 are reached but not exceeded
  // and the answer is still complete. Without `--path` there would be two pairs.
  const json one = ok({"query", "correlate", before_, after_, "--path", "moved.c", "--maximum-candidate-pairs", "1",
                       "--maximum-candidates-per-target", "1"},
                      "query.correlate");
  EXPECT_EQ(one["targets"].size(), 1u);
  EXPECT_EQ(one["bounds"]["maximum_candidate_pairs"], 1);
  EXPECT_EQ(one["bounds"]["maximum_candidates_per_target"], 1);
  EXPECT_EQ(one["completeness"], "complete");

  // A path that is not text reaches the correlation as its bytes; here it
  // names nothing, so nothing is correlated.
  const json raw = ok({"query", "correlate", before_, after_, "--path", "moved\xff"}, "query.correlate");
  // A path that matches nothing is an empty success, not a refusal.
  EXPECT_EQ(raw["targets"], json::array());
  EXPECT_EQ(raw["candidate_pairs_considered"], 0);
}

TEST_F(QueryCorrelateCommand, RefusalsOfTheCorrelation) {
  // Has the form of a Checkpoint identity but names none stored here, so the command gets as far
  // as looking it up.
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, '0');
  // 4097 and 65 are each one past their limit. The case with both bounds at 0 fixes the order of
  // the checks: the candidate-pair bound is reported first. An empty `message` means that only the
  // code is compared.
  const struct {
    std::vector<std::string> extra;
    std::string code;
    std::string message;
  } cases[] = {
      {{before_, after_, "--maximum-candidate-pairs", "4097"},
       "INVALID_ARGUMENT",
       "invalid argument: correlation candidate-pair bound must be in 1..=4096"},
      {{before_, after_, "--maximum-candidate-pairs", "0", "--maximum-candidates-per-target", "0"},
       "INVALID_ARGUMENT",
       "invalid argument: correlation candidate-pair bound must be in 1..=4096"},
      {{before_, after_, "--maximum-candidates-per-target", "65"},
       "INVALID_ARGUMENT",
       "invalid argument: correlation result bound must be in 1..=64"},
      {{before_, after_, "--path", ""}, "INVALID_ARGUMENT", "invalid argument: Explain path must not be empty"},
      {{before_, after_, "--path", ".quorl/index.db"},
       "INVALID_ARGUMENT",
       "invalid argument: Explain path top-level `.quorl` is reserved"},
      {{before_, missing}, "OBJECT_NOT_FOUND", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"query", "correlate"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const json error = failure_error(run(args), "query.correlate");
    EXPECT_EQ(error["code"], c.code) << joined(args);
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << joined(args);
    }
  }
  // Both identities exist in the fixture's repository, but `qz` is called here without its
  // directory, so the missing repository is what gets reported.
  EXPECT_EQ(failure_error(qz({"query", "correlate", before_, after_}), "query.correlate")["code"],
            "REPOSITORY_NOT_FOUND");
}

// A damaged object met by the command fails it with the store's own error,
// and no document is printed.
TEST_F(QueryCorrelateCommand, DamagedObjectsGiveTheStoresError) {
  const auto repo = repository::Repository::open_root(root_);
  ASSERT_TRUE(repo) << repo.error().message();
  // The identity comes from the same literal `SetUp` wrote to new.txt. If the two differ, the path
  // below names no stored object.
  const id::ObjectId added = id::ObjectId::for_payload(id::ObjectKind::Blob, "nothing like the source\n");
  const std::string path = repo->objects.object_path(added);
  // The owner's write permission is added first because truncating a file needs it. One byte less
  // is enough to make the read fail.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  fs::resize_file(path, fs::file_size(path) - 1);
  // The store's own read supplies the expected code and message, so the test does not depend on
  // their wording.
  const auto read = repo->objects.read(added);
  ASSERT_FALSE(read);
  const json error = failure_error(run({"query", "correlate", before_, after_}), "query.correlate");
  EXPECT_EQ(error["code"], read.error().code());
  EXPECT_EQ(error["message"], read.error().message());
  // Only the moved path: its exact match reads no Blob, so nothing is damaged.
  EXPECT_EQ(ok({"query", "correlate", before_, after_, "--path", "moved.c"}, "query.correlate")["targets"].size(), 1u);
}

}  // namespace query_correlate_test
}  // namespace
}  // namespace quorl::cli::command_test
