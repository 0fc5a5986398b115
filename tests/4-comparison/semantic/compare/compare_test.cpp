// The comparison driver over objects stored straight into a repository: the
// Checkpoint, parent, Tree and Blob loads and their budgets at each
// boundary, the path walk (a file in the middle, a reserved root entry, a
// Tree met twice), the usage counters, what stops the analysis inside a
// successful document, and the errors of damaged or wrong-kind objects,
// which give no document at all.
#include "semantic/compare/compare.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "origin/path_trees.hpp"
#include "semantic/compare/source_load.hpp"
#include "support/files.hpp"

namespace quorl::semantic {
namespace {
namespace compare_test {

using id::ObjectId;
using namespace checkpoint::test_support;
using origin::test::TreePath;
using origin::test::build_tree;

using S = SemanticAnalysisStatus;
using R = SemanticAnalysisReason;

class SemanticCompare : public ::testing::Test {
 protected:
  Result<SemanticSourceComparison> compare(const ObjectId& before, const ObjectId& after, const std::string& path,
                                           SemanticLanguage language = SemanticLanguage::Auto,
                                           std::uint32_t offset = 0, std::uint16_t limit = 100) const {
    return compare_semantic_source(g.repo(), before, after, path, offset, limit, language);
  }
  ObjectId checkpoint(const std::vector<TreePath>& paths, std::vector<ObjectId> parents = {}) const {
    return g.checkpoint(build_tree(g, paths), std::move(parents));
  }
  // The error of a call that must fail; the test fails if it did not.
  static error::Error error_of(const Result<SemanticSourceComparison>& result) {
    EXPECT_FALSE(result.has_value());
    return result ? error::Error::invalid_argument("the comparison succeeded") : result.error();
  }

  ObjectGraph g;
};

// A Checkpoint payload is its root digest, a count and 32 bytes per parent.
std::uint64_t checkpoint_bytes(std::size_t parents) { return 36 + 32 * parents; }

TEST_F(SemanticCompare, TheSameCheckpointTwiceIsVerifiedOnce) {
  const ObjectId p1 = checkpoint({{"a.txt", 'f', "1"}});
  const ObjectId p2 = checkpoint({{"a.txt", 'f', "2"}});
  const ObjectId c = checkpoint({{"a.txt", 'f', "3"}, {"b.txt", 'f', "4"}}, {p1, p2});
  const auto result = compare(c, c, "a.txt");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->transition, SemanticPathTransition::Unchanged);
  EXPECT_EQ(result->byte_fallback.status, SemanticFallbackStatus::ExactIdentity);
  EXPECT_EQ(result->status, S::UnsupportedLanguage);
  EXPECT_EQ(result->reason, R::UnsupportedExtension);
  EXPECT_EQ(result->detected_language, std::nullopt);
  // The root Tree is read once per side; the Blob is verified once.
  EXPECT_EQ(result->usage, (SemanticSourceUsage{4, 3, checkpoint_bytes(2) + 2 * checkpoint_bytes(0), 1, 1, 0, 0, 0}));

  // The after Checkpoint's parent is the before Checkpoint: not verified again.
  const ObjectId child = checkpoint({{"a.txt", 'f', "5"}}, {c});
  const auto chained = compare(c, child, "a.txt");
  ASSERT_TRUE(chained) << chained.error().message();
  EXPECT_EQ(chained->usage.checkpoints_verified, 4);
  EXPECT_EQ(chained->usage.checkpoint_bytes_verified, checkpoint_bytes(2) + checkpoint_bytes(1) + 2 * checkpoint_bytes(0));
  EXPECT_EQ(chained->transition, SemanticPathTransition::Modified);
  EXPECT_EQ(chained->usage.blobs_verified, 2);
}

TEST_F(SemanticCompare, SixtyFourParentsPassSixtyFiveFail) {
  std::vector<ObjectId> parents;
  for (int i = 0; i < 65; ++i) parents.push_back(checkpoint({{"n", 'f', std::to_string(i)}}));
  const ObjectId sixty_four = checkpoint({{"a.txt", 'f', "x"}}, {parents.begin(), parents.begin() + 64});
  const auto accepted = compare(sixty_four, sixty_four, "a.txt");
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->usage.checkpoints_verified, 65);
  EXPECT_EQ(accepted->usage.checkpoint_bytes_verified, checkpoint_bytes(64) + 64 * checkpoint_bytes(0));

  const ObjectId sixty_five = checkpoint({{"a.txt", 'f', "x"}}, parents);
  for (const auto& [before, after] : {std::pair{sixty_five, sixty_four}, std::pair{sixty_four, sixty_five}}) {
    const error::Error e = error_of(compare(before, after, "a.txt"));
    EXPECT_EQ(e.code(), "QUERY_LIMIT_EXCEEDED");
    EXPECT_EQ(e.message(), "query bound `semantic_checkpoint_parents` is 65, maximum 64");
  }
}

TEST_F(SemanticCompare, CheckpointBytesUpTo262144) {
  // Eight Checkpoints of 36 bytes plus 32 per parent named: 8,183 parent
  // digests in all make exactly 262,144 bytes. The parents' own parents
  // are never read, so they need not be stored.
  const auto made_up = [](std::size_t count, char tag) {
    std::vector<ObjectId> ids;
    for (std::size_t i = 0; i < count; ++i)
      ids.push_back(ObjectId::for_payload(id::ObjectKind::Checkpoint, tag + std::to_string(i)));
    return ids;
  };
  const auto run = [&](std::size_t last_parent_count) {
    std::vector<ObjectId> before_parents;
    std::vector<ObjectId> after_parents;
    const std::size_t counts[] = {1'363, 1'363, 1'363, 1'363, 1'363, last_parent_count};
    for (std::size_t i = 0; i < 6; ++i) {
      const ObjectId parent = g.checkpoint(g.tree({}), made_up(counts[i], static_cast<char>('a' + i)));
      (i < 3 ? before_parents : after_parents).push_back(parent);
    }
    const ObjectId root = build_tree(g, {{"a.txt", 'f', "x"}});
    return compare(g.checkpoint(root, before_parents), g.checkpoint(root, after_parents), "a.txt");
  };
  const auto exact = run(1'362);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->usage.checkpoint_bytes_verified, 262'144u);
  EXPECT_EQ(exact->usage.checkpoints_verified, 8);

  const error::Error over = error_of(run(1'363));
  EXPECT_EQ(over.code(), "QUERY_LIMIT_EXCEEDED");
  EXPECT_EQ(over.message(), "query bound `semantic_checkpoint_bytes` is 262176, maximum 262144");
}

TEST_F(SemanticCompare, PathTreeEntriesUpTo262144) {
  // One root of 131,072 entries, loaded once per side.
  const auto run = [&](std::size_t entries) {
    const ObjectId c = g.checkpoint_of(files(entries, g.blob("x")));
    return compare(c, c, numbered('f', 0));
  };
  const auto exact = run(131'072);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->usage.path_tree_entries_loaded, 262'144u);
  const error::Error over = error_of(run(131'073));
  EXPECT_EQ(over.code(), "QUERY_LIMIT_EXCEEDED");
  EXPECT_EQ(over.message(), "query bound `semantic_path_tree_entries` is 262146, maximum 262144");
}

TEST_F(SemanticCompare, WhatThePathNames) {
  const ObjectId before = checkpoint({{"src/lib.rs", 'f', "fn a() {}\n"},
                                      {"src/mod.txt", 'f', "text"},
                                      {"dir/inner.txt", 'f', "i"},
                                      {"link", 'l', "src/lib.rs"},
                                      {"flip", 'f', "x"}});
  const ObjectId after = checkpoint({{"src/lib.rs", 'f', "fn a() {}\n"},
                                     {"src/mod.txt", 'f', "text"},
                                     {"dir/inner.txt", 'f', "i"},
                                     {"dir/more.txt", 'f', "m"},
                                     {"link", 'l', "src/lib.rs"},
                                     {"flip/x", 'f', "x"}});
  const struct {
    std::string path;
    SemanticLanguage language;
    bool before_present;
    bool after_present;
    SemanticPathTransition transition;
    S status;
    std::optional<R> reason;
    std::uint64_t tree_entries;
  } rows[] = {
      // A file in the middle of the path: absent, not an error.
      {"src/lib.rs/x.rs", SemanticLanguage::Auto, false, false, SemanticPathTransition::Absent, S::NotApplicable,
       R::BothPathsAbsent, 4 + 2 + 4 + 2},
      {"nothing.rs", SemanticLanguage::Rust, false, false, SemanticPathTransition::Absent, S::NotApplicable,
       R::BothPathsAbsent, 4 + 4},
      {"dir", SemanticLanguage::Rust, true, true, SemanticPathTransition::Modified, S::NotApplicable, R::Directory,
       4 + 1 + 4 + 2},
      {"link", SemanticLanguage::Rust, true, true, SemanticPathTransition::Unchanged, S::NotApplicable, R::Symlink,
       4 + 4},
      {"flip", SemanticLanguage::Rust, true, true, SemanticPathTransition::TypeChanged, S::NotApplicable,
       R::TypeChanged, 4 + 4 + 1},
      {"src/mod.txt", SemanticLanguage::Auto, true, true, SemanticPathTransition::Unchanged, S::UnsupportedLanguage,
       R::UnsupportedExtension, 4 + 2 + 4 + 2},
  };
  for (const auto& row : rows) {
    const auto result = compare(before, after, row.path, row.language);
    ASSERT_TRUE(result) << row.path << ": " << result.error().message();
    EXPECT_EQ(result->before.has_value(), row.before_present) << row.path;
    EXPECT_EQ(result->after.has_value(), row.after_present) << row.path;
    EXPECT_EQ(result->transition, row.transition) << row.path;
    EXPECT_EQ(result->status, row.status) << row.path;
    EXPECT_EQ(result->reason, row.reason) << row.path;
    EXPECT_EQ(result->diagnostic, std::nullopt) << row.path;
    EXPECT_EQ(result->summary, SemanticDefinitionSummary{}) << row.path;
    EXPECT_EQ(result->page, (SemanticDefinitionPage{0, 100, 0, 0, std::nullopt, {}})) << row.path;
    EXPECT_EQ(result->usage.path_tree_entries_loaded, row.tree_entries) << row.path;
    EXPECT_EQ(result->usage.source_bytes_admitted, 0u) << row.path;
    if (row.status == S::NotApplicable) {
      EXPECT_EQ(result->detected_language, std::nullopt) << row.path;
    }
  }
  // A directory's anchor names its Tree and has no byte range; a link's
  // anchor covers its target bytes.
  const auto dir = compare(before, after, "dir").value();
  EXPECT_EQ(dir.after->entry_kind, object::EntryKind::Directory);
  EXPECT_EQ(dir.after->object_id.kind, id::ObjectKind::Tree);
  EXPECT_EQ(dir.after->byte_range, std::nullopt);
  EXPECT_TRUE(dir.after->payload_verified);
  EXPECT_EQ(dir.byte_fallback.reason, SemanticFallbackReason::Directory);
  const auto link = compare(before, after, "link").value();
  EXPECT_EQ(link.before->byte_range, (ByteRange{0, 10}));
  EXPECT_EQ(link.usage.blobs_verified, 1);
}

TEST_F(SemanticCompare, SourceSizeAndEncodingStopTheAnalysisInsideTheDocument) {
  const std::string large(4'194'305, ' ');
  const ObjectId small = checkpoint({{"a.rs", 'f', "// small\n"}});
  const ObjectId big = checkpoint({{"a.rs", 'f', large}});
  const ObjectId bad = checkpoint({{"a.rs", 'f', "fn \xFF() {}\n"}});
  const ObjectId bad_too = checkpoint({{"a.rs", 'f', "ok\xE2\x82"}});
  const ObjectId absent = checkpoint({{"b.rs", 'f', "fn b() {}\n"}});
  const struct {
    std::string name;
    ObjectId before, after;
    S status;
    R reason;
    std::optional<InvalidUtf8Diagnostic> diagnostic;
    std::uint64_t admitted;
  } rows[] = {
      {"before too large", big, small, S::AnalysisLimit, R::BeforeSourceTooLarge, {}, 0},
      {"after too large", small, big, S::AnalysisLimit, R::AfterSourceTooLarge, {}, 0},
      {"both too large", big, big, S::AnalysisLimit, R::BeforeSourceTooLarge, {}, 0},
      {"before not UTF-8", bad, small, S::InvalidUtf8, R::BeforeInvalidUtf8,
       InvalidUtf8Diagnostic{SemanticSourceSide::before, 3, 1}, 10 + 9},
      {"after ends inside a sequence", small, bad_too, S::InvalidUtf8, R::AfterInvalidUtf8,
       InvalidUtf8Diagnostic{SemanticSourceSide::after, 2, std::nullopt}, 9 + 4},
      {"both bad: the before side is reported", bad, bad_too, S::InvalidUtf8, R::BeforeInvalidUtf8,
       InvalidUtf8Diagnostic{SemanticSourceSide::before, 3, 1}, 10 + 4},
      {"bad and absent", absent, bad_too, S::InvalidUtf8, R::AfterInvalidUtf8,
       InvalidUtf8Diagnostic{SemanticSourceSide::after, 2, std::nullopt}, 4},
  };
  for (const auto& row : rows) {
    const auto result = compare(row.before, row.after, "a.rs");
    ASSERT_TRUE(result) << row.name << ": " << result.error().message();
    EXPECT_EQ(result->status, row.status) << row.name;
    EXPECT_EQ(result->reason, row.reason) << row.name;
    EXPECT_EQ(result->detected_language, SemanticLanguage::Rust) << row.name;
    EXPECT_EQ(result->usage.source_bytes_admitted, row.admitted) << row.name;
    EXPECT_EQ(result->usage.definitions_before + result->usage.definitions_after, 0u) << row.name;
    if (row.diagnostic) {
      EXPECT_EQ(result->diagnostic, std::optional<SemanticDiagnostic>(*row.diagnostic)) << row.name;
    } else {
      EXPECT_EQ(result->diagnostic, std::nullopt) << row.name;
    }
  }
  // The byte fallback is computed whatever the analysis says.
  const auto too_large = compare(big, small, "a.rs").value();
  EXPECT_EQ(too_large.byte_fallback.status, SemanticFallbackStatus::IdentityOnly);
  EXPECT_EQ(too_large.byte_fallback.reason, SemanticFallbackReason::SourceTooLarge);
  EXPECT_EQ(too_large.usage.canonical_blob_bytes_verified, 4'194'305u + 9);
  const auto invalid = compare(bad, small, "a.rs").value();
  EXPECT_EQ(invalid.byte_fallback.status, SemanticFallbackStatus::ExactRanges);
  EXPECT_EQ(invalid.byte_fallback.common_prefix_bytes, 0u);
}

TEST_F(SemanticCompare, ArgumentRefusals) {
  const ObjectId c = checkpoint({{"a.rs", 'f', ""}});
  const struct {
    std::string path;
    std::uint16_t limit;
    std::string code;
    std::string message;
  } rows[] = {
      {"", 100, "INVALID_ARGUMENT", "invalid argument: Explain path must not be empty"},
      {"/a.rs", 100, "INVALID_ARGUMENT", ""},
      {"a/../a.rs", 100, "INVALID_ARGUMENT", ""},
      {".quorl/x.rs", 100, "INVALID_ARGUMENT", "invalid argument: Explain path top-level `.quorl` is reserved"},
      {"a.rs", 0, "QUERY_LIMIT_EXCEEDED", "query bound `semantic_page_limit` is 0, maximum 1000"},
      {"a.rs", 1'001, "QUERY_LIMIT_EXCEEDED", "query bound `semantic_page_limit` is 1001, maximum 1000"},
  };
  for (const auto& row : rows) {
    const error::Error e = error_of(compare(c, c, row.path, SemanticLanguage::Auto, 0, row.limit));
    EXPECT_EQ(e.code(), row.code) << row.path;
    if (!row.message.empty()) {
      EXPECT_EQ(e.message(), row.message) << row.path;
    }
  }
  EXPECT_TRUE(compare(c, c, "a.rs", SemanticLanguage::Auto, 4'294'967'295u, 1'000));
}

TEST_F(SemanticCompare, DamagedAndWrongKindObjectsGiveTheirErrorAndNoDocument) {
  const ObjectId good = checkpoint({{"a.rs", 'f', "fn a() {}\n"}});
  // A symbolic link of 1,024 bytes, and one of 1,023 that passes.
  const ObjectId long_link = checkpoint({{"a.rs", 'l', std::string(1'024, 'x')}});
  const ObjectId ok_link = checkpoint({{"a.rs", 'l', std::string(1'023, 'x')}});
  // A file too large to keep, then a link to the same Blob.
  const std::string large(4'194'305, 'y');
  const ObjectId large_file = checkpoint({{"a.rs", 'f', large}});
  const ObjectId large_link = checkpoint({{"a.rs", 'l', large}});
  const ObjectId nul_link = checkpoint({{"a.rs", 'l', std::string("a\0b", 3)}});
  const ObjectId reserved = g.checkpoint(g.tree({file(".quorl", g.blob("x")), file("a.rs", g.blob(""))}));
  const ObjectId tree = g.tree({});

  const struct {
    std::string name;
    ObjectId before, after;
    std::string code;
    std::string message;
  } rows[] = {
      {"a Tree given as the before Checkpoint", tree, good, "OBJECT_TYPE_MISMATCH",
       "object " + tree.to_string() + " has type tree, expected checkpoint"},
      {"a symbolic link of 1,024 bytes", good, long_link, "INVALID_TREE",
       "invalid Tree object: symbolic link target is 1024 bytes; supported range is 1..=1023"},
      {"a link to a Blob verified without its bytes", large_file, large_link, "INVALID_TREE",
       "invalid Tree object: verified symlink Blob bytes were not retained"},
      {"a link of the same Blob verified first", large_link, large_file, "INVALID_TREE",
       "invalid Tree object: symbolic link target is 4194305 bytes; supported range is 1..=1023"},
      {"a link target with NUL", nul_link, good, "INVALID_TREE",
       "invalid Tree object: symbolic link target is empty or contains NUL"},
      {"a reserved root entry", good, reserved, "INVALID_CHECKPOINT",
       "invalid Checkpoint object: root Tree contains reserved `.quorl` entry"},
  };
  for (const auto& row : rows) {
    const error::Error e = error_of(compare(row.before, row.after, "a.rs"));
    EXPECT_EQ(e.code(), row.code) << row.name;
    EXPECT_EQ(e.message(), row.message) << row.name;
  }
  const auto accepted = compare(ok_link, ok_link, "a.rs");
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->reason, R::Symlink);

  // A truncated Blob fails with the store's own error.
  const ObjectId blob = g.blob("fn a() {}\n");
  const std::string path = g.repo().objects.object_path(blob);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::string stored = test::read_file(path);
  stored.pop_back();
  test::write_file(path, stored);
  const auto read = g.repo().objects.read(blob);
  ASSERT_FALSE(read);
  const error::Error e = error_of(compare(good, good, "a.rs"));
  EXPECT_EQ(e.code(), read.error().code());
  EXPECT_EQ(e.message(), read.error().message());
}

TEST_F(SemanticCompare, ATreeMetTwiceOnThePathIsACycle) {
  // Content addressing makes a real cycle impossible to store, so the walk
  // reads forged Trees: "a" names a Tree whose "a" names the same Tree.
  const ObjectId loop = ObjectId::for_payload(id::ObjectKind::Tree, "loop");
  const ObjectId root = ObjectId::for_payload(id::ObjectKind::Tree, "root");
  std::map<ObjectId, object::Tree> trees;
  trees.emplace(root, g.make_tree({dir("a", loop)}));
  trees.emplace(loop, g.make_tree({dir("a", loop)}));
  std::vector<ObjectId> read;
  const SemanticTreeSource source = [&](const ObjectId& id) -> Result<object::Tree> {
    read.push_back(id);
    return trees.at(id);
  };
  const auto cycle = resolve_semantic_path(root, "a/a/x.rs", source);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().code(), "INVALID_TREE");
  EXPECT_EQ(cycle.error().message(),
            "invalid Tree object: Tree cycle repeats " + loop.to_string() + " while resolving the selected path");
  EXPECT_EQ(read, (std::vector<ObjectId>{root, loop}));
  // The root itself counts as visited.
  trees.insert_or_assign(root, g.make_tree({dir("a", root)}));
  EXPECT_FALSE(resolve_semantic_path(root, "a/x.rs", source));
  // Stopping at the Tree before the repeat is no cycle.
  const auto leaf = resolve_semantic_path(loop, "a", source);
  ASSERT_TRUE(leaf);
  EXPECT_EQ((*leaf)->kind, object::EntryKind::Directory);
}

}  // namespace compare_test
}  // namespace
}  // namespace quorl::semantic
