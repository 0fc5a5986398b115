// Modified-path correlation: which paths of the before Checkpoint each added
// path moved or was copied from, with the run's usage counters exact in
// every case, its bounds turning the answer "bounded_incomplete" instead of
// failing it, and its refusals.
#include "origin/correlate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "origin/path_trees.hpp"
#include "support/result.hpp"

namespace quorl::origin {
namespace {
namespace correlate_test {

using id::ObjectId;
using quorl::test::coded;
using namespace checkpoint::test_support;

using test::TreePath;
using test::build_tree;

// One target per line: path, status, pairs considered, then each candidate
// as source, kind, "exact" or the measurement, numerator/denominator/matched
// bytes and rank.
std::vector<std::string> targets_of(const ModifiedPathCorrelationProjection& p) {
  std::vector<std::string> lines;
  for (const ModifiedPathCorrelationTarget& t : p.targets) {
    std::string line = t.target_path.display() + " " + std::string(object::as_str(t.entry_kind)) + " " +
                       std::string(as_str(t.status)) + " " + std::to_string(t.candidates_considered);
    for (const ModifiedPathCorrelationCandidate& c : t.candidates) {
      // Checked for every candidate of every case that goes through here: the exact flag and the
      // name of the measurement must tell the same story.
      EXPECT_EQ(c.exact_identity, c.measurement_algorithm == kExactIdentityMeasurement);
      line += " | " + c.source_path.display() + " " + std::string(as_str(c.kind)) + " " +
              std::string(c.measurement_algorithm) + " " + std::to_string(c.score.numerator) + "/" +
              std::to_string(c.score.denominator) + "/" + std::to_string(c.score.matched_bytes) + " #" +
              std::to_string(c.rank);
    }
    lines.push_back(line);
  }
  return lines;
}

// The usage counters and the completeness.
std::string usage_of(const ModifiedPathCorrelationProjection& p) {
  // The counters are put into one string so that a case states them all and a change in any one
  // fails it. Entries and bytes cover both Checkpoints, since one budget serves the whole query.
  return "entries " + std::to_string(p.tree_entries_scanned) + " blobs " + std::to_string(p.source_blobs_considered) +
         " bytes " + std::to_string(p.source_bytes_scanned) + " cells " + std::to_string(p.comparison_cells) +
         " pairs " + std::to_string(p.candidate_pairs_considered) + " omitted " +
         std::to_string(p.omitted_candidates) + " " + std::string(as_str(p.completeness));
}

// The length includes the line feed, so it is also what the line adds to the matched bytes. It
// must be at least 1, as the unsigned subtraction would wrap at 0.
std::string line_of(std::size_t length, char c) { return std::string(length - 1, c) + "\n"; }

class Correlate : public ::testing::Test {
 protected:
  // Builds both trees in the fixture's store and keeps the two Checkpoint ids in the members,
  // where the test can compare them with those in the answer. Each call replaces the ids of the
  // call before.
  Result<ModifiedPathCorrelationProjection> correlate(const std::vector<TreePath>& before,
                                                      const std::vector<TreePath>& after,
                                                      const CorrelationRequest& request = {}) {
    before_id = g.checkpoint(build_tree(g, before));
    after_id = g.checkpoint(build_tree(g, after));
    return correlate_modified_paths(g.repo(), before_id, after_id, request);
  }

  // One store serves all calls within a test, so the rows of a table share it, while each test
  // gets a new one with its fixture.
  ObjectGraph g;
  ObjectId before_id;
  ObjectId after_id;
};

// A case with its two trees, the request, and the expected answer in the two text forms that
// targets_of and usage_of produce.
struct Row {
  std::string name;
  std::vector<TreePath> before;
  std::vector<TreePath> after;
  CorrelationRequest request;
  std::vector<std::string> targets;
  std::string usage;
};

TEST_F(Correlate, CandidatesVerdictsAndUsage) {
  const std::string moved = "moved content\n";  // 14 bytes
  const std::string l31 = line_of(31, 'p');
  const std::string l32 = line_of(32, 'q');
  // With a second line that brings each file to 100 bytes, 59 shared bytes score 118/200 and 60
  // score 120/200, one on each side of the 3/5 threshold.
  const std::string l59 = line_of(59, 's');
  const std::string l60 = line_of(60, 'r');
  // 128 bytes are exactly two chunks, and the NUL at the front keeps the file off the line
  // measure. Ten bytes more on the other side form a third chunk without a partner, hence 256/266.
  const std::string with_nul = std::string(1, '\0') + std::string(127, 'c');
  // The invalid last byte sits alone in a third chunk. The two full chunks before it match and the
  // single bytes do not, which gives 256/258.
  const std::string not_utf8 = std::string(128, 'c') + "\xff";
  // The cell counts can be worked out by hand. For 32 shared bytes, two lines on each side give a
  // table of 3 x 3 = 9, the equal lines cost 32, and the two 18-byte lines differ in their first
  // byte and cost 1, together 42. For 31 shared bytes the table is 3 x 2 and the equal lines cost
  // 31, together 37.
  const std::vector<Row> rows = {
      {"move without change",
       {{"a", 'f', moved}},
       {{"b", 'f', moved}},
       {},
       {"b file unique 1 | a move exact_identity_v1 28/28/14 #1"},
       "entries 2 blobs 0 bytes 0 cells 0 pairs 1 omitted 0 complete"},
      {"copy kept at its old path",
       {{"a", 'f', moved}},
       {{"a", 'f', moved}, {"b", 'f', moved}},
       {},
       {"b file unique 1 | a copy exact_identity_v1 28/28/14 #1"},
       "entries 3 blobs 0 bytes 0 cells 0 pairs 1 omitted 0 complete"},
      {"copy edited at its old path",
       {{"a", 'f', moved}},
       {{"a", 'f', "edited\n"}, {"b", 'f', moved}},
       {},
       {"b file unique 1 | a copy_or_split exact_identity_v1 28/28/14 #1"},
       "entries 3 blobs 0 bytes 0 cells 0 pairs 1 omitted 0 complete"},
      {"executable flag changed: measured, not exact, and the old path now a directory",
       {{"a", 'f', l32 + l32}},
       {{"a/inner", 'f', "x"}, {"b", 'x', l32 + l32}},
       {},
       {"a/inner file none 1", "b file unique 1 | a move weighted_line_lcs_v1 128/128/64 #1"},
       // a/inner: a table of 3 x 2, lines of different lengths. b: the one
       // Blob is loaded once; a table of 3 x 3, and the two equal lines meet
       // four times, 32 bytes each.
       "entries 4 blobs 2 bytes 65 cells 143 pairs 2 omitted 0 complete"},
      {"two added paths keeping one source are both ambiguous",
       {{"a", 'f', moved}},
       {{"b", 'f', moved}, {"c", 'f', moved}},
       {},
       {"b file ambiguous 1 | a move exact_identity_v1 28/28/14 #1",
        "c file ambiguous 1 | a move exact_identity_v1 28/28/14 #1"},
       "entries 3 blobs 0 bytes 0 cells 0 pairs 2 omitted 0 complete"},
      {"empty file moved",
       {{"a", 'f', ""}},
       {{"b", 'f', ""}},
       {},
       {"b file unique 1 | a move exact_identity_v1 1/1/0 #1"},
       "entries 2 blobs 0 bytes 0 cells 0 pairs 1 omitted 0 complete"},
      {"empty file like nothing",
       {{"a", 'f', moved}},
       {{"b", 'f', ""}},
       {},
       {"b file none 1"},
       "entries 2 blobs 2 bytes 14 cells 2 pairs 1 omitted 0 complete"},
      {"31 shared bytes are too few however short the files",
       {{"a", 'f', l31 + "A\n"}},
       {{"b", 'f', l31}},
       {},
       {"b file none 1"},
       "entries 2 blobs 2 bytes 64 cells 37 pairs 1 omitted 0 complete"},
      {"32 shared bytes in two 50-byte files",
       {{"a", 'f', l32 + line_of(18, 'a')}},
       {{"b", 'f', l32 + line_of(18, 'b')}},
       {},
       {"b file unique 1 | a move weighted_line_lcs_v1 64/100/32 #1"},
       "entries 2 blobs 2 bytes 100 cells 42 pairs 1 omitted 0 complete"},
      {"exactly 3/5 is kept",
       {{"a", 'f', l60 + line_of(40, 'a')}},
       {{"b", 'f', l60 + line_of(40, 'b')}},
       {},
       {"b file unique 1 | a move weighted_line_lcs_v1 120/200/60 #1"},
       "entries 2 blobs 2 bytes 200 cells 70 pairs 1 omitted 0 complete"},
      {"just under 3/5 is not",
       {{"a", 'f', l59 + line_of(41, 'a')}},
       {{"b", 'f', l59 + line_of(41, 'b')}},
       {},
       {"b file none 1"},
       "entries 2 blobs 2 bytes 200 cells 69 pairs 1 omitted 0 complete"},
      {"a NUL byte is measured in 64-byte chunks",
       {{"a", 'f', with_nul}},
       {{"b", 'f', with_nul + std::string(10, 'd')}},
       {},
       {"b file unique 1 | a move fixed_chunk_multiset_v1 256/266/128 #1"},
       "entries 2 blobs 2 bytes 266 cells 266 pairs 1 omitted 0 complete"},
      {"one side that is not UTF-8 is measured in chunks",
       {{"a", 'f', not_utf8}},
       {{"b", 'f', std::string(128, 'c') + "\n"}},
       {},
       {"b file unique 1 | a move fixed_chunk_multiset_v1 256/258/128 #1"},
       "entries 2 blobs 2 bytes 258 cells 258 pairs 1 omitted 0 complete"},
      {"symlinks only against symlinks, files only against files; directories never",
       {{"f", 'f', moved}, {"l", 'l', moved}, {"d", 'd', ""}},
       {{"f", 'f', moved}, {"l", 'l', moved}, {"d", 'd', ""}, {"g", 'f', moved}, {"m", 'l', moved},
        {"e/n", 'l', "elsewhere"}},
       {},
       {"e/n symlink none 1", "g file unique 1 | f copy exact_identity_v1 28/28/14 #1",
        "m symlink unique 1 | l copy exact_identity_v1 28/28/14 #1"},
       // e/n against l: one line each, of different lengths.
       "entries 10 blobs 2 bytes 23 cells 4 pairs 3 omitted 0 complete"},
      {"a given path present in both Checkpoints is no target",
       {{"a", 'f', moved}},
       {{"a", 'f', "edited\n"}, {"b", 'f', moved}},
       {.path = "a"},
       {},
       "entries 3 blobs 0 bytes 0 cells 0 pairs 0 omitted 0 complete"},
      {"a given added path is the only target",
       {{"a", 'f', moved}},
       {{"b", 'f', moved}, {"c", 'f', moved}},
       {.path = "c"},
       {"c file unique 1 | a move exact_identity_v1 28/28/14 #1"},
       "entries 3 blobs 0 bytes 0 cells 0 pairs 1 omitted 0 complete"},
      {"pair bound 1: the first target omits two, the second three",
       {{"a", 'f', "alpha\n"}, {"b", 'f', "bravo!\n"}, {"c", 'f', "charlie\n"}},
       {{"a", 'f', "alpha\n"}, {"b", 'f', "bravo!\n"}, {"c", 'f', "charlie\n"}, {"x", 'f', "xray\n"},
        {"y", 'f', "yankee\n"}},
       {.path = std::nullopt, .maximum_candidate_pairs = 1},
       {"x file bounded_incomplete 1", "y file bounded_incomplete 0"},
       "entries 8 blobs 2 bytes 11 cells 4 pairs 1 omitted 5 bounded_incomplete"},
      {"result bound 1 keeps the first of three",
       {{"a", 'f', moved}, {"b", 'f', moved}, {"c", 'f', moved}},
       {{"a", 'f', moved}, {"b", 'f', moved}, {"c", 'f', moved}, {"d", 'f', moved}},
       {.path = std::nullopt, .maximum_candidates_per_target = 1},
       {"d file bounded_incomplete 3 | a copy exact_identity_v1 28/28/14 #1"},
       "entries 7 blobs 0 bytes 0 cells 0 pairs 3 omitted 2 bounded_incomplete"},
      {"rank: exact first, then the higher score, then the source path",
       {{"z", 'f', l60 + line_of(40, 'a')},
        {"m", 'f', l60 + line_of(40, 'b')},
        {"c", 'f', l60 + line_of(40, 'b')},
        {"k", 'f', l60 + line_of(30, 'a')}},
       {{"t", 'f', l60 + line_of(40, 'a')}},
       {},
       {"t file ambiguous 4 | z move exact_identity_v1 200/200/100 #1 | k move weighted_line_lcs_v1 "
        "120/190/60 #2 | c move weighted_line_lcs_v1 120/200/60 #3 | m move weighted_line_lcs_v1 120/200/60 #4"},
       // c and m are one Blob; c and m cost 9 + 60 + 1 cells each, k 9 + 60.
       "entries 5 blobs 3 bytes 290 cells 209 pairs 4 omitted 0 complete"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto projection = correlate(row.before, row.after, row.request);
    // The projection is dereferenced below, so a failed query has to end the test here.
    ASSERT_TRUE(projection) << projection.error().message();
    EXPECT_EQ(targets_of(*projection), row.targets);
    EXPECT_EQ(usage_of(*projection), row.usage);
    EXPECT_EQ(projection->before_checkpoint_id, before_id);
    EXPECT_EQ(projection->after_checkpoint_id, after_id);
    // Only the candidate-pair and per-target bounds follow the request. The other five figures are
    // the same for every row.
    EXPECT_EQ(projection->bounds, (CorrelationBounds{4096, row.request.maximum_candidate_pairs,
                                                     row.request.maximum_candidates_per_target, 4'194'304,
                                                     67'108'864, 4'000'000, 100'000}));
  }
}

TEST_F(Correlate, RequestsOutsideTheirBoundsAreRefusedBeforeAnythingIsRead) {
  // The Checkpoint is removed from the store again, so reading it would give an error of its own.
  // Getting the message about the request instead shows that the request is checked first.
  const ObjectId missing = g.checkpoint_of({});
  g.remove(missing);
  struct Case {
    CorrelationRequest request;
    std::string expected;
  };
  // In the second case both bounds are out of range, and the pair bound is the one reported. The
  // limits are tested one step outside: 0 and 4097 for pairs, 0 and 65 for results.
  const Case cases[] = {
      {{.path = std::nullopt, .maximum_candidate_pairs = 0},
       "INVALID_ARGUMENT: invalid argument: correlation candidate-pair bound must be in 1..=4096"},
      {{.path = std::nullopt, .maximum_candidate_pairs = 4097, .maximum_candidates_per_target = 0},
       "INVALID_ARGUMENT: invalid argument: correlation candidate-pair bound must be in 1..=4096"},
      {{.path = std::nullopt, .maximum_candidates_per_target = 0},
       "INVALID_ARGUMENT: invalid argument: correlation result bound must be in 1..=64"},
      {{.path = std::nullopt, .maximum_candidates_per_target = 65},
       "INVALID_ARGUMENT: invalid argument: correlation result bound must be in 1..=64"},
      {{.path = ""}, "INVALID_ARGUMENT: invalid argument: Explain path must not be empty"},
      {{.path = ".quorl/x"}, "INVALID_ARGUMENT: invalid argument: Explain path top-level `.quorl` is reserved"},
      {{.path = "a//b"},
       "INVALID_ARGUMENT: invalid argument: Explain path must not contain repeated or trailing separators"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(coded(correlate_modified_paths(g.repo(), missing, missing, c.request)), c.expected);
  // The largest bounds are accepted.
  const ObjectId empty = g.checkpoint_of({});
  EXPECT_TRUE(correlate_modified_paths(g.repo(), empty, empty, {std::nullopt, 4096, 64}));
  // The smallest bounds are accepted too, and a well-formed path that neither Checkpoint holds is
  // not an error.
  EXPECT_TRUE(correlate_modified_paths(g.repo(), empty, empty, {"a", 1, 1}));
}

// Blobs over the per-Blob limit are omitted from the analysis, not failed.
TEST_F(Correlate, BlobOverThePerBlobLimitIsOmitted) {
  // One byte over the limit. The target below has the same length but other content, so the pair
  // is not an exact match and has to be loaded to be measured.
  const std::string big(kMaxAnalysisBlobBytes + 1, 'a');
  auto projection = correlate({{"a", 'f', big}}, {{"b", 'f', big.substr(1) + "b"}});
  ASSERT_TRUE(projection) << projection.error().message();
  EXPECT_EQ(targets_of(*projection), (std::vector<std::string>{"b file bounded_incomplete 1"}));
  // Both Blobs count as considered, yet no bytes are charged, because the length alone is enough
  // to refuse them.
  EXPECT_EQ(usage_of(*projection), "entries 2 blobs 2 bytes 0 cells 0 pairs 1 omitted 1 bounded_incomplete");
}

// Sixteen Blobs of 4 MiB fill the 64 MiB of source bytes exactly and are
// all loaded; the seventeenth is refused. Measuring two such Blobs in chunks
// would cost more cells than the whole budget, so no pair is measured.
TEST_F(Correlate, TotalSourceBytesAreFilledExactlyThenRefused) {
  // The NUL puts these Blobs on the chunk measure, and the tag in the second byte makes each one
  // different, so that none is an exact match and none is served from the cache of another.
  auto blob_bytes = [](char tag) {
    std::string bytes(kMaxAnalysisBlobBytes, 'b');
    bytes[0] = '\0';
    bytes[1] = tag;
    return bytes;
  };
  std::vector<TreePath> before;
  // The sixteen candidates run from a to p. The target is loaded right after the first of them, so
  // the sixteen Blobs that fit are the target and a to o, and the one refused is p.
  for (char tag = 'a'; tag < 'a' + 16; ++tag) before.push_back({std::string(1, tag), 'f', blob_bytes(tag)});
  auto projection = correlate(before, {{"t", 'f', blob_bytes('T')}});
  ASSERT_TRUE(projection) << projection.error().message();
  EXPECT_EQ(targets_of(*projection), (std::vector<std::string>{"t file bounded_incomplete 16"}));
  // All sixteen pairs are omitted, for two reasons: p has no bytes to compare, and each of the
  // others would need 8,388,608 cells at once, of which none is charged.
  EXPECT_EQ(usage_of(*projection),
            "entries 17 blobs 17 bytes 67108864 cells 0 pairs 16 omitted 16 bounded_incomplete");
}

// The line table of 1,999 x 1,999 lines costs exactly the 4,000,000 cells,
// so the first byte compared after it runs out; one more line and the table
// alone is too large and nothing is charged.
TEST_F(Correlate, ComparisonCellsRunOutWithoutFailing) {
  std::string lines;
  // One more line is added to each side in the cases, which makes 1,999 lines and so 2,000 rows or
  // columns.
  for (int i = 0; i < 1998; ++i) lines += "a\n";
  struct Case {
    std::string candidate;
    std::string target;
    std::string usage;
  };
  // In the first case 2,000 x 2,000 uses up the budget, and the first byte to compare finds
  // nothing left. In the second, 2,001 x 2,000 is 4,002,000 and is refused whole, so the counter
  // stays at 0. The source bytes are charged in both, because loading comes before measuring.
  const Case cases[] = {
      {lines + "a\n", lines + "b\n", "entries 2 blobs 2 bytes 7996 cells 4000000 pairs 1 omitted 1 bounded_incomplete"},
      {lines + "a\na\n", lines + "b\n", "entries 2 blobs 2 bytes 7998 cells 0 pairs 1 omitted 1 bounded_incomplete"},
  };
  for (const Case& c : cases) {
    auto projection = correlate({{"a", 'f', c.candidate}}, {{"b", 'f', c.target}});
    ASSERT_TRUE(projection) << projection.error().message();
    EXPECT_EQ(targets_of(*projection), (std::vector<std::string>{"b file bounded_incomplete 1"}));
    EXPECT_EQ(usage_of(*projection), c.usage);
  }
}

// Both flattenings charge one budget of 100,000 tree entries: a walk of
// exactly that many passes, one more fails the query.
TEST_F(Correlate, TreeEntriesOfBothCheckpointsShareOneBound) {
  // 100 directories naming one Tree of 999 files: 100,000 entries.
  const ObjectId big = g.checkpoint_of(g.fanout(100, 999));
  const ObjectId empty = g.checkpoint_of({});
  // Without a given path the 99,900 added files would break the limit on targets, and the query
  // would fail for that reason instead.
  const CorrelationRequest one_path{.path = "d0000000/f0000000"};
  auto passes = correlate_modified_paths(g.repo(), empty, big, one_path);
  ASSERT_TRUE(passes) << passes.error().message();
  EXPECT_EQ(passes->tree_entries_scanned, 100'000u);
  EXPECT_EQ(targets_of(*passes), (std::vector<std::string>{"d0000000/f0000000 file none 0"}));

  // The single file here uses one entry of the budget, so the same big Checkpoint that passed
  // above now goes one over.
  const ObjectId one = g.checkpoint_of({file("a", g.blob(""))});
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), one, big, one_path)),
            "QUERY_LIMIT_EXCEEDED: query bound `origin_tree_entries` is 100001, maximum 100000");
  // The extra entry is now in the big Checkpoint itself and the other one is empty, which reaches
  // the same 100,001 from a single walk.
  std::vector<Entry> more = g.fanout(100, 999);
  more.push_back(file("z", g.blob("")));
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), empty, g.checkpoint_of(more), one_path)),
            "QUERY_LIMIT_EXCEEDED: query bound `origin_tree_entries` is 100001, maximum 100000");
}

TEST_F(Correlate, MoreThan4096AddedPathsFailTheQuery) {
  const ObjectId blob = g.blob("");
  const ObjectId empty = g.checkpoint_of({});
  // The before Checkpoint is empty, so no target has a candidate and the number of targets is the
  // only limit in play.
  auto at_bound = correlate_modified_paths(g.repo(), empty, g.checkpoint_of(files(4096, blob)), {});
  ASSERT_TRUE(at_bound) << at_bound.error().message();
  EXPECT_EQ(at_bound->targets.size(), 4096u);
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), empty, g.checkpoint_of(files(4097, blob)), {})),
            "QUERY_LIMIT_EXCEEDED: query bound `correlation_targets` is 4097, maximum 4096");
  // Only the given path counts when one is given.
  EXPECT_TRUE(correlate_modified_paths(g.repo(), empty, g.checkpoint_of(files(4097, blob)), {.path = "f0000000"}));
}

// Damaged objects met by the query give the store's exact error.
TEST_F(Correlate, DamagedObjectsGiveTheStoresErrors) {
  // The two Blobs serve two kinds of pair: b differs from the source and must be measured, while c
  // has the source's own content and is matched exactly.
  const ObjectId source = g.blob("source text of the pair\n");
  const ObjectId added = g.blob("added text of the pair\n");
  const ObjectId before = g.checkpoint_of({file("a", source)});
  const ObjectId after = g.checkpoint_of({file("b", added), file("c", source)});
  // The query succeeds while the store is whole, so the failures below come from the damage done
  // to it.
  ASSERT_TRUE(correlate_modified_paths(g.repo(), before, after, {}));

  const std::string path = g.repo().objects.object_path(added);
  // The owner's write permission is added first, since the file cannot be shortened without it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // Dropping the last byte leaves the object in place but cut short.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  // The expected text is taken from the store itself, so the test asks that the error is passed on
  // unchanged and not how it is worded. The check after it makes sure that the store does notice
  // the damage.
  std::string expected = coded(g.repo().objects.read(added));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), before, after, {})), expected);

  // An exact pair reads the length from the header only; a missing object
  // still fails there.
  g.remove(source);
  // The given path c leaves only the exact pair, which asks for the source's length and does not
  // touch the damaged Blob of b.
  expected = coded(g.repo().objects.canonical_payload_length(source));
  ASSERT_NE(expected, "ok");
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), before, after, {.path = "c"})), expected);

  // A Checkpoint that is not one, before or after.
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), source, after, {})),
            "OBJECT_TYPE_MISMATCH: object " + source.to_string() + " has type blob, expected checkpoint");
  // The mismatch just above is reported although source has been removed by now. Here the wrong
  // object is present and stands on the after side.
  const ObjectId tree = g.tree({});
  EXPECT_EQ(coded(correlate_modified_paths(g.repo(), before, tree, {})),
            "OBJECT_TYPE_MISMATCH: object " + tree.to_string() + " has type tree, expected checkpoint");
}

// Scores are compared as exact fractions: 2/4 ties 1/2, and the tie falls
// to the source path's raw bytes, then the object.
TEST(CorrelationOrder, ExactFirstThenScoreAsAFractionThenPathThenObject) {
  // The two ids differ only in the first byte of the digest, so low sorts before high and they can
  // settle a tie between equal paths.
  const ObjectId low{id::ObjectKind::Blob, {}};
  id::Digest high_digest{};
  high_digest[0] = 1;
  const ObjectId high{id::ObjectKind::Blob, high_digest};
  // The kind, matched bytes and rank are the same for every candidate made here, so only the
  // fields passed in can decide a comparison.
  auto candidate = [](std::string path, const ObjectId& object, bool exact, std::uint64_t n, std::uint64_t d) {
    return ModifiedPathCorrelationCandidate{QueryPath::from_bytes(path), object, CorrelationKind::Move, exact,
                                            exact ? kExactIdentityMeasurement : kWeightedLineMeasurement,
                                            CorrelationScore{n, d, 0}, 0, {}};
  };
  // Less means ranked earlier. Each comparison below changes one thing against this candidate: an
  // equal fraction, an earlier path, a higher object. The 5/11 case has the earlier path and still
  // loses, because 2 x 11 = 22 is more than 5 x 4 = 20.
  const auto half = candidate("b", low, false, 2, 4);
  EXPECT_EQ(compare_correlation_candidates(half, candidate("b", low, false, 1, 2)), std::weak_ordering::equivalent);
  EXPECT_EQ(compare_correlation_candidates(half, candidate("a", low, false, 1, 2)), std::weak_ordering::greater);
  EXPECT_EQ(compare_correlation_candidates(half, candidate("b", high, false, 1, 2)), std::weak_ordering::less);
  EXPECT_EQ(compare_correlation_candidates(half, candidate("a", low, false, 5, 11)), std::weak_ordering::less);
  // The exact candidate comes first although the other has a full score, an earlier path and a
  // lower object.
  EXPECT_EQ(compare_correlation_candidates(candidate("z", high, true, 1, 1), candidate("a", low, false, 9, 9)),
            std::weak_ordering::less);
  // Raw bytes, not the display: 0x01 before "0", and 0xff after both.
  EXPECT_EQ(compare_correlation_candidates(candidate("a\x01", low, false, 1, 2), candidate("a0", low, false, 1, 2)),
            std::weak_ordering::less);
  // The bytes have to be compared as unsigned values: as a signed char, 0xff would be -1 and sort
  // before the digit.
  EXPECT_EQ(compare_correlation_candidates(candidate("a\xff", low, false, 1, 2), candidate("a0", low, false, 1, 2)),
            std::weak_ordering::greater);
  // Products beyond 64 bits are still compared exactly.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // With M as the largest value, the cross products are M x (M - 2) and (M - 1) x (M - 1), and the
  // second is larger by exactly 1, so b has the better score. In double precision both scores
  // would round to 1, and the tie would go to path a.
  EXPECT_EQ(compare_correlation_candidates(candidate("a", low, false, big, big - 1),
                                           candidate("b", low, false, big - 1, big - 2)),
            std::weak_ordering::greater);
}

}  // namespace correlate_test
}  // namespace
}  // namespace quorl::origin
