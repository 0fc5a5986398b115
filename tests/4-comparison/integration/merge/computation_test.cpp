// The Integration computation around the merge: the version gate, the
// expansion totals and the path pre-charge of version 2 (never version 1),
// the two descent checks with the effective base of each operation, the
// roots each source brings, descent itself, which derivations survive the
// Conflicts, and the outcome in both modes.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/computation.hpp"
#include "integration/merge/merge_fixture.hpp"
#include "repository/repo_fixture.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quorl::integration {
namespace {
namespace computation_test {

using checkpoint::test_support::dir;
using checkpoint::test_support::Entry;
using checkpoint::test_support::file;
using checkpoint::test_support::ObjectGraph;
using id::ObjectKind;
using object::EntryKind;
using test::coded;
using test::oid;
using test::typed;
using test_support::exact;
using test_support::flat;
using test_support::stored_objects;

history::RunId run(std::uint8_t n) { return typed<history::RunId>(n); }

// The byte of the run also fills the Event ID, so sources with different bytes differ in both.
IntegrationSource source(std::uint8_t run_byte, const id::ObjectId& base, const id::ObjectId& result) {
  return IntegrationSource::make(run(run_byte), oid(ObjectKind::Event, run_byte), base, result).value();
}

// The plan's own IDs are fixed, so two plans of one test differ just by what is passed in. Version
// 2 has its own factory; any other number goes through make.
IntegrationPlan plan(std::uint16_t version, IntegrationOperation operation, const id::ObjectId& destination,
                     std::vector<IntegrationSource> sources) {
  const auto make = version == 2 ? &IntegrationPlan::make_v2 : &IntegrationPlan::make;
  return make(Nonce{}, run(0xa0), typed<history::ChangeId>(0xa1), typed<history::ActorId>(0xa2),
              oid(ObjectKind::Event, 0xa3), destination, operation, std::move(sources))
      .value();
}

// Written out in full, with the code in front as coded() gives it, so the tests pin the wording as
// well as the kind of failure.
std::string not_descending(const id::ObjectId& result, const id::ObjectId& base) {
  return "INVALID_ARGUMENT: invalid argument: source result " + result.to_string() + " does not descend from source base " +
         base.to_string();
}
// The second descent check has a message of its own. For a Revert the ID to pass as base is the
// source's result, because that is its effective base.
std::string destination_not_descending(const id::ObjectId& destination, const id::ObjectId& base) {
  return "INVALID_ARGUMENT: invalid argument: destination Checkpoint " + destination.to_string() +
         " does not descend from effective source base " + base.to_string();
}

// A CheckpointInspector that records what it is asked for.
class RecordingInspector final : public CheckpointInspector {
 public:
  explicit RecordingInspector(const repository::Repository& repo) : full_(repo, false) {}
  Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) override {
    // Noted before the inspection, so a request that fails is on record too.
    asked.push_back(checkpoint_id);
    return full_.inspect(checkpoint_id);
  }
  // In the order of the requests and with repeats kept; the descent test relies on both.
  std::vector<id::ObjectId> asked;

 private:
  FullCheckpointInspector full_;
};

TEST(IntegrationDescent, FollowsParentLinksAndADescendantOfItself) {
  ObjectGraph g;
  const id::ObjectId root = g.tree({});
  const id::ObjectId c0 = g.checkpoint(root);
  const id::ObjectId c1 = g.checkpoint(g.tree({file("a", g.blob("1"))}), {c0});
  const id::ObjectId c2 = g.checkpoint(g.tree({file("a", g.blob("2"))}), {c1});
  const id::ObjectId c3 = g.checkpoint(g.tree({file("b", g.blob("3"))}), {c0});
  // Closes a diamond: c0 has the children c1 and c3, c2 follows c1, and c4 joins c2 and c3. So c0
  // can be reached from c4 on two ways.
  const id::ObjectId c4 = g.checkpoint(g.tree({file("c", g.blob("4"))}), {c2, c3});
  struct Row {
    id::ObjectId descendant;
    id::ObjectId ancestor;
    bool descends;
  };
  // The rows that descend are a checkpoint from itself, over two steps, through the second parent
  // and through the first one. Those that don't are questions asked the wrong way round and across
  // the two branches.
  const std::vector<Row> rows{
      {c1, c1, true}, {c2, c0, true}, {c4, c3, true}, {c4, c1, true},
      {c0, c2, false}, {c3, c1, false}, {c2, c3, false}, {c0, c4, false},
  };
  for (const Row& row : rows) {
    // A new inspector for each row, so its list belongs to one question.
    RecordingInspector inspector(g.repo());
    auto answer = checkpoint_descends_from(row.descendant, row.ancestor, inspector);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, row.descends);
    // The ancestor first; then every Checkpoint visited once.
    ASSERT_FALSE(inspector.asked.empty());
    EXPECT_EQ(inspector.asked.front(), row.ancestor);
    // The first request is left out because the walk may come to the ancestor again. A repeat
    // among the others would make the set smaller than the list.
    std::unordered_set<id::ObjectId> once(inspector.asked.begin() + 1, inspector.asked.end());
    EXPECT_EQ(once.size(), inspector.asked.size() - 1);
  }
}

TEST(IntegrationDescent, ReturnsTheInspectionErrorOfTheAncestorOrOfAnyCheckpointOnTheWay) {
  ObjectGraph g;
  const id::ObjectId c0 = g.checkpoint(g.tree({}));
  const id::ObjectId c1 = g.checkpoint(g.tree({file("a", g.blob("1"))}), {c0});
  const id::ObjectId c2 = g.checkpoint(g.tree({file("a", g.blob("2"))}), {c1});
  // An ID can be made from a payload without storing anything, so this one is well formed but
  // names no object.
  const id::ObjectId absent = id::ObjectId::for_payload(ObjectKind::Checkpoint, "absent");
  FullCheckpointInspector inspector(g.repo(), false);
  // Built from the store's own error and passed through coded(), so the tests below expect exactly
  // that error handed on unchanged.
  const std::string missing_absent = coded(Result<void>(fail(error::Error::object_not_found(absent))));
  // Even a Checkpoint that is its own ancestor must inspect.
  EXPECT_EQ(coded(checkpoint_descends_from(absent, absent, inspector)), missing_absent);
  // Here the descendant is stored and sound, so the failure can come from the ancestor alone.
  EXPECT_EQ(coded(checkpoint_descends_from(c2, absent, inspector)), missing_absent);
  // c1 lost: inspecting c2 proves its parents stored, and fails.
  g.remove(c1);
  // The error names c1, although the question was about c2 and c0.
  EXPECT_EQ(coded(checkpoint_descends_from(c2, c0, inspector)),
            coded(Result<void>(fail(error::Error::object_not_found(c1)))));
}

// The root is loaded twice, through the inspector and by load_tree_node, and both ways must agree,
// first on a complete tree and then on one that has lost a Blob.
TEST(IntegrationRoot, LoadsTheInspectedRootAsAPlainLoadDoesAndFailsWhereItWould) {
  ObjectGraph g;
  const id::ObjectId x = g.blob("x");
  // A nested directory and an executable file are in it, so the comparison covers depth and the
  // mode of a file.
  const id::ObjectId root = g.tree({dir("a", g.tree({file("b", x, true)})), file("c", g.blob("c"))});
  const id::ObjectId checkpoint = g.checkpoint(root);
  FullCheckpointInspector inspector(g.repo(), true);
  auto loaded = load_checkpoint_root_with_inspector(g.repo(), checkpoint, inspector);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->entry, exact(EntryKind::Directory, root));
  EXPECT_EQ(flat(*loaded), flat(load_tree_node(g.repo(), root, 0).value()));

  // A lost Blob fails the root's loading with the store's error, as a plain
  // load of the Tree does.
  const id::ObjectId gone = g.blob("gone");
  const id::ObjectId broken = g.checkpoint(g.tree({dir("a", g.tree({file("g", gone)}))}));
  // The same contents give the same ID, so building the tree again yields the root of the broken
  // checkpoint without inspecting it. It has to happen before the Blob is removed.
  const id::ObjectId broken_root = g.tree({dir("a", g.tree({file("g", gone)}))});
  g.remove(gone);
  FullCheckpointInspector fresh(g.repo(), false);
  const std::string expected = coded(load_tree_node(g.repo(), broken_root, 0));
  // Pins the reference itself: without it, two loads that fail in the same wrong way would still
  // agree.
  EXPECT_EQ(expected, coded(Result<void>(fail(error::Error::object_not_found(gone)))));
  EXPECT_EQ(coded(load_checkpoint_root_with_inspector(g.repo(), broken, fresh)), expected);
}

TEST(IntegrationPrepare, AVersionTwoPlanFailsInAFormat13RepositoryBeforeAnyCheckpointIsRead) {
  quorl::test::TempDir tmp{"quorl-integration"};
  repository::Repository repo =
      repository::Repository::open_root(repository::test_support::make_repository(tmp.path() + "/repo")).value();
  // Changes the format on the opened Repository object, which is all that prepare_integration is
  // given.
  repo.format = 13;
  // The destination, base and result are all this unstored checkpoint. Had the gate come after any
  // read, the answer would be "not found" and not the upgrade error.
  const id::ObjectId missing = id::ObjectId::for_payload(ObjectKind::Checkpoint, "never stored");
  FullCheckpointInspector inspector(repo, true);
  const std::vector<IntegrationSource> sources{source(1, missing, missing)};
  EXPECT_EQ(coded(prepare_integration(repo, plan(2, IntegrationOperation::Integrate, missing, sources), inspector)),
            coded(Result<void>(fail(error::Error::repository_upgrade_required(13, 14)))));
  // Version 1 passes the gate and meets the missing Checkpoint.
  EXPECT_EQ(coded(prepare_integration(repo, plan(1, IntegrationOperation::Integrate, missing, sources), inspector)),
            coded(Result<void>(fail(error::Error::object_not_found(missing)))));
}

// A line of Checkpoints: base (a=1), result (a=1 changed to a=2, b added)
// and a destination that descends from the base only.
struct Line {
  // The destination leaves "a" as the base has it and adds "d", while the result changes "a" and
  // adds "b". No path is changed on both sides, so integrating the result is clean.
  explicit Line(const ObjectGraph& g)
      : base(g.checkpoint(g.tree({file("a", g.blob("1"))}))),
        result(g.checkpoint(g.tree({file("a", g.blob("2")), file("b", g.blob("b"))}), {base})),
        destination(g.checkpoint(g.tree({file("a", g.blob("1")), file("d", g.blob("d"))}), {base})) {}
  // Must stay declared before the other two: members are initialised in this order, and both name
  // the base as their parent.
  id::ObjectId base;
  id::ObjectId result;
  id::ObjectId destination;
};

// For Integrate and Transplant the effective base is the source's base, for Revert it is the
// source's result, since a change can be taken back only where it is present. The result must
// descend from the base in each case.
TEST(IntegrationPrepare, EachOperationChecksDescentFromItsEffectiveBase) {
  ObjectGraph g;
  const Line line(g);
  // Has no parents, so it fails as a result and as a destination alike.
  const id::ObjectId unrelated = g.checkpoint(g.tree({file("u", g.blob("u"))}));
  struct Row {
    IntegrationOperation operation;
    id::ObjectId destination;
    id::ObjectId base;
    id::ObjectId result;
    // What coded() gives: "ok" for success, else the code and message.
    std::string outcome;
  };
  // The sixth row breaks both rules, as the destination doesn't descend from line.result either.
  // Its outcome names the source, which fixes the order: the source's own descent is checked
  // before that of the destination.
  const std::vector<Row> rows{
      {IntegrationOperation::Integrate, line.destination, line.base, line.result, "ok"},
      {IntegrationOperation::Transplant, line.destination, line.base, line.result, "ok"},
      {IntegrationOperation::Revert, line.destination, line.base, line.result,
       destination_not_descending(line.destination, line.result)},
      {IntegrationOperation::Revert, line.result, line.base, line.result, "ok"},
      // A result equal to its base descends from it.
      {IntegrationOperation::Integrate, line.destination, line.base, line.base, "ok"},
      {IntegrationOperation::Integrate, line.destination, line.result, line.base, not_descending(line.base, line.result)},
      {IntegrationOperation::Integrate, line.destination, line.base, unrelated, not_descending(unrelated, line.base)},
      {IntegrationOperation::Integrate, unrelated, line.base, line.result,
       destination_not_descending(unrelated, line.base)},
  };
  // Descent is no matter of the version, so both must give the same outcome for each row.
  for (std::uint16_t version : {1, 2}) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      FullCheckpointInspector inspector(g.repo(), version == 2);
      auto prepared = prepare_integration(
          g.repo(), plan(version, row.operation, row.destination, {source(1, row.base, row.result)}), inspector);
      EXPECT_EQ(coded(prepared), row.outcome) << "version " << version << " row " << i;
    }
  }
}

TEST(IntegrationPrepare, EverySourceBringsTheRootsOfItsEffectiveBaseAndSource) {
  ObjectGraph g;
  const Line line(g);
  // Built from the same contents as in Line, so these are the IDs of the roots of its base and
  // result.
  const id::ObjectId base_root = g.tree({file("a", g.blob("1"))});
  const id::ObjectId result_root = g.tree({file("a", g.blob("2")), file("b", g.blob("b"))});
  struct Row {
    IntegrationOperation operation;
    id::ObjectId destination;
    id::ObjectId effective_base;
    id::ObjectId effective_source;
    id::ObjectId base_root;
    id::ObjectId source_root;
  };
  // A Revert swaps the two ends: it goes from the result back to the base. Its destination is
  // line.result, because it must descend from the effective base to get past the descent check.
  const std::vector<Row> rows{
      {IntegrationOperation::Integrate, line.destination, line.base, line.result, base_root, result_root},
      {IntegrationOperation::Revert, line.result, line.result, line.base, result_root, base_root},
  };
  for (const Row& row : rows) {
    FullCheckpointInspector inspector(g.repo(), true);
    const IntegrationPlan made = plan(2, row.operation, row.destination, {source(7, line.base, line.result)});
    auto prepared = prepare_integration(g.repo(), made, inspector);
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_EQ(prepared->sources.size(), 1u);
    const SourceNode& loaded = prepared->sources[0];
    // The source is kept as the plan has it, also for a Revert; the swap shows in the checkpoint
    // IDs and nodes next to it.
    EXPECT_EQ(loaded.source, made.sources()[0]);
    EXPECT_EQ(loaded.base_checkpoint_id, row.effective_base);
    EXPECT_EQ(loaded.source_checkpoint_id, row.effective_source);
    EXPECT_EQ(loaded.base_node.entry.object_id(), row.base_root);
    EXPECT_EQ(loaded.source_node.entry.object_id(), row.source_root);
    EXPECT_EQ(flat(loaded.source_node), flat(load_tree_node(g.repo(), row.source_root, 0).value()));
    // Preparing loads and checks but merges nothing, so the state that goes to the merge starts
    // without conflicts or derivations.
    EXPECT_TRUE(prepared->state.conflicts.empty());
    EXPECT_TRUE(prepared->state.derivations.empty());
    EXPECT_EQ(prepared->state.algorithm_version(), 2);
  }
}

// `height` directories below a root, each named by 255 bytes of `letter`.
id::ObjectId long_chain(const ObjectGraph& g, std::size_t height, char letter) {
  // Built from the bottom up, starting with an empty Tree that each step wraps in one more
  // directory. Height 0 gives the empty Tree itself.
  id::ObjectId top = g.tree({});
  for (std::size_t i = 0; i < height; ++i) top = g.tree({dir(std::string(255, letter), top)});
  return top;
}

TEST(IntegrationPrepare, VersionTwoChargesEveryPathOfEveryTreeOnceBeforeTheMerge) {
  ObjectGraph g;
  // Ten levels: the path at level k is 256k - 1 bytes; one tree charges
  // 256 * 55 - 10 = 14,070 and the destination, base and source 42,210.
  const id::ObjectId checkpoint = g.checkpoint(long_chain(g, 10, 'n'));
  for (std::uint16_t version : {1, 2}) {
    FullCheckpointInspector inspector(g.repo(), version == 2);
    // One checkpoint is destination, base and result at once. Its tree is still charged three
    // times, 3 * 14,070 = 42,210, so the charge goes by the trees taken in and not by distinct
    // objects.
    auto prepared = prepare_integration(
        g.repo(), plan(version, IntegrationOperation::Integrate, checkpoint, {source(1, checkpoint, checkpoint)}),
        inspector);
    ASSERT_TRUE(prepared) << prepared.error().message();
    // Version 1 must leave the budget at zero, as it has no such bound to apply.
    EXPECT_EQ(prepared->state.path_budget.charged(), version == 2 ? 42'210u : 0u);
  }
}

TEST(IntegrationPrepare, PathBytesAboveTheBoundFailVersionTwoOnly) {
  ObjectGraph g;
  // 1,024 levels of 255-byte names: one tree charges
  // 256 * 1024 * 1025 / 2 - 1024 = 134,347,776 bytes; the second tree (the
  // source's base) passes 268,435,456 at its deepest path, at 268,695,552.
  const id::ObjectId checkpoint = g.checkpoint(long_chain(g, 1024, 'n'));
  const std::vector<IntegrationSource> sources{source(1, checkpoint, checkpoint)};
  FullCheckpointInspector v2(g.repo(), true);
  // The deepest path has 256 * 1024 - 1 = 262,143 bytes. Before it the sum is 268,695,552 -
  // 262,143 = 268,433,409, still within the bound, so the reported number is the full charge of
  // two trees and the third is never reached.
  EXPECT_EQ(coded(prepare_integration(g.repo(), plan(2, IntegrationOperation::Integrate, checkpoint, sources), v2)),
            "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is 268695552, maximum 268435456");
  FullCheckpointInspector v1(g.repo(), false);
  EXPECT_EQ(coded(prepare_integration(g.repo(), plan(1, IntegrationOperation::Integrate, checkpoint, sources), v1)),
            "ok");
}

TEST(IntegrationPrepare, ExpansionTotalsOverEveryInspectedCheckpointBindVersionTwoOnly) {
  ObjectGraph g;
  // Adds nothing to either total, so the numbers below come from the source alone. It has no
  // parents either, which is what version 1 fails on later.
  const id::ObjectId empty = g.checkpoint(g.tree({}));
  // 600 directories of 999 files: 600 + 599,400 = 600,000 entries; base and
  // result together 1,200,000.
  const id::ObjectId many = g.checkpoint_of(g.fanout(600, 999));
  // 36 directories of 1,000 files naming one 1 MiB Blob: 37,748,736,000
  // bytes; base and result together 75,497,472,000.
  const id::ObjectId mib = g.blob(std::string(1 << 20, 'm'));
  // With its directories this makes 36,036 entries, or 72,072 for base and result. That is far
  // below the bound on entries, so the bound on file bytes is the one that answers.
  const id::ObjectId heavy = g.checkpoint_of(checkpoint::test_support::dirs(36, g.tree(checkpoint::test_support::files(1000, mib))));
  struct Row {
    id::ObjectId big;
    std::string v2;
  };
  const std::vector<Row> rows{
      {many, "QUERY_LIMIT_EXCEEDED: query bound `integration_expanded_entries` is 1200000, maximum 1000000"},
      {heavy, "QUERY_LIMIT_EXCEEDED: query bound `integration_expanded_file_bytes` is 75497472000, maximum 68719476736"},
  };
  for (const Row& row : rows) {
    // Base and result are equal, so the source passes its own descent check and version 1 gets as
    // far as the destination.
    const std::vector<IntegrationSource> sources{source(1, row.big, row.big)};
    FullCheckpointInspector v2(g.repo(), true);
    // The destination doesn't descend from the base here either, yet version 2 reports the total:
    // the totals are checked ahead of descent.
    EXPECT_EQ(coded(prepare_integration(g.repo(), plan(2, IntegrationOperation::Integrate, empty, sources), v2)),
              row.v2);
    // Version 1 counts nothing and goes on to the descent check.
    FullCheckpointInspector v1(g.repo(), false);
    EXPECT_EQ(coded(prepare_integration(g.repo(), plan(1, IntegrationOperation::Integrate, empty, sources), v1)),
              destination_not_descending(empty, row.big));
  }
}

TEST(IntegrationDerivations, DropThoseAtOrBelowAConflictPathAndSortTheRestByBytes) {
  ObjectGraph g;
  const id::ObjectId blob = id::ObjectId::for_payload(ObjectKind::Blob, "x");
  // A file that the base has and the source no longer has. For this test the path is what counts.
  const auto conflict_at = [&](std::string path) {
    const ExactEntry entry = exact(EntryKind::File, blob);
    std::vector<ConflictSource> sides{ConflictSource::make(run(1), oid(ObjectKind::Checkpoint, 1), entry,
                                                           oid(ObjectKind::Checkpoint, 2), std::nullopt)
                                          .value()};
    return ConflictRecord::make(ConflictKind::DeleteModify, std::move(path), {}, entry, std::move(sides), {}).value();
  };
  // One conflict at the top and one below a directory, so that the directory above a conflict can
  // be tested as well.
  const std::vector<ConflictRecord> conflicts{conflict_at("a"), conflict_at("x/y")};
  const auto d = [](std::string path, bool automatic) { return IntegrationDerivation{std::move(path), {}, automatic}; };
  // Five of the twelve go: "a", "a/b" and "a/b/c" for the first conflict, "x/y" and "x/y/z" for
  // the second. "ab", "a-" and "x/yz" share a prefix with a conflict but are not below it, and "x"
  // lies above one, so these stay.
  const std::vector<IntegrationDerivation> recorded{
      d("b", false), d("a/b", false), d("ab", false),  d("a", true),    d("x", false),   d("x/y/z", false),
      d("x/yz", false), d("\xff", false), d("a-", false), d("b", true), d("x/y", true), d("a/b/c", false),
  };
  // Bytes compare as unsigned, so "\xff" comes last. '-' sorts before '/', so "a-" falls between
  // "a" and "a/b" in byte order: what lies below a conflict isn't always right behind it. The two
  // derivations for "b" both stay.
  const std::vector<IntegrationDerivation> expected{
      d("a-", false), d("ab", false), d("b", false), d("b", true), d("x", false), d("x/yz", false), d("\xff", false),
  };
  EXPECT_EQ(retained_derivations(recorded, conflicts), expected);
  // Without Conflicts nothing is dropped.
  EXPECT_EQ(retained_derivations({d("b", false), d("a/b", true)}, {}),
            (std::vector<IntegrationDerivation>{d("a/b", true), d("b", false)}));
}

// Names run 1, the run of the single source in the plans below. The two Checkpoint IDs are made up
// and stored nowhere, and no algorithm version is given; finish_integration has to bring that in.
ConflictRecord delete_modify_at(std::string path) {
  const ExactEntry entry = exact(EntryKind::File, id::ObjectId::for_payload(ObjectKind::Blob, "x"));
  std::vector<ConflictSource> sides{ConflictSource::make(run(1), oid(ObjectKind::Checkpoint, 1), entry,
                                                         oid(ObjectKind::Checkpoint, 2), std::nullopt)
                                        .value()};
  return ConflictRecord::make(ConflictKind::DeleteModify, std::move(path), {}, entry, std::move(sides), {}).value();
}

TEST(IntegrationFinish, ACleanResultNamesEachParentOnceAndOnlyPublishingStoresIt) {
  ObjectGraph g;
  const Line line(g);
  const id::ObjectId other = g.checkpoint(g.tree({file("o", g.blob("o"))}), {line.base});
  // The second source's result is the destination itself.
  const IntegrationPlan made = plan(2, IntegrationOperation::Integrate, line.destination,
                                    {source(1, line.base, line.result), source(2, line.base, line.destination),
                                     source(3, line.base, other)});
  std::vector<id::ObjectId> parents{line.destination, line.result, other};
  // Parents are held sorted by ID, which depends on the contents, so the order can't be written
  // down by hand.
  std::sort(parents.begin(), parents.end());
  // Any stored tree will do: finish_integration takes the merged tree as given and doesn't compare
  // it with the sources.
  const id::ObjectId root = g.tree({file("m", g.blob("merged"))});
  // Made but not stored, so the first loop turn still finds the store without it.
  const id::ObjectId expected = object::Checkpoint::make(root, parents).value().id();

  // Computing has to come first. After publishing, the checkpoint would already be stored, and a
  // write in computing mode would no longer change the count.
  for (PublicationMode mode : {PublicationMode::Computing, PublicationMode::Publishing}) {
    const std::size_t before = stored_objects(g.repo());
    MergeState state(2);
    ASSERT_TRUE(state.retain_derivation({"m", {run(1)}, false}));
    auto finished =
        finish_integration(g.repo(), made, load_tree_node(g.repo(), root, 0).value(), false, std::move(state), mode);
    ASSERT_TRUE(finished) << finished.error().message();
    const auto* clean = std::get_if<CleanIntegration>(&*finished);
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->parent_checkpoint_ids, parents);
    EXPECT_EQ(clean->checkpoint_id, expected);
    EXPECT_EQ(clean->root_tree_id, root);
    EXPECT_EQ(clean->derivations, (std::vector<IntegrationDerivation>{{"m", {run(1)}, false}}));
    // Publishing adds exactly one object, the checkpoint. The tree was in the store before, and
    // without a rename pass it isn't written again.
    EXPECT_EQ(stored_objects(g.repo()), before + (mode == PublicationMode::Publishing ? 1 : 0));
  }
  EXPECT_TRUE(g.repo().objects.read(expected));
}

// The merged tree is changed in memory in both turns, and just the flag differs. Without it the
// root ID that the node was loaded with is trusted as it is; with it the ID is worked out anew
// from the changed tree.
TEST(IntegrationFinish, TheTreeIsStoredAgainOnlyWhenTheRenamePassChangedIt) {
  ObjectGraph g;
  const Line line(g);
  const IntegrationPlan made = plan(1, IntegrationOperation::Integrate, line.destination, {source(1, line.base, line.result)});
  const id::ObjectId before_rename = g.tree({file("a", g.blob("1"))});
  // Gives the ID that the changed tree must get.
  const id::ObjectId after_rename = g.tree({file("a", g.blob("2"))});
  for (bool renamed : {false, true}) {
    Node merged = load_tree_node(g.repo(), before_rename, 0).value();
    // Stands for what a rename pass does to a node tree: the file below the root is exchanged.
    ASSERT_TRUE(replace_node_at_path(merged, "a", Node(exact(EntryKind::File, g.blob("2")))));
    // The new root ID has to come out in computing mode too, where nothing may be published.
    auto finished =
        finish_integration(g.repo(), made, std::move(merged), renamed, MergeState(1), PublicationMode::Computing);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(std::get<CleanIntegration>(*finished).root_tree_id, renamed ? after_rename : before_rename);
  }
}

TEST(IntegrationFinish, ConflictsGiveASetOfThePlansVersionWithTheSurvivingDerivations) {
  ObjectGraph g;
  const Line line(g);
  const id::ObjectId root = g.tree({file("a", g.blob("1"))});
  for (std::uint16_t version : {1, 2}) {
    const IntegrationPlan made =
        plan(version, IntegrationOperation::Integrate, line.destination, {source(1, line.base, line.result)});
    for (PublicationMode mode : {PublicationMode::Computing, PublicationMode::Publishing}) {
      MergeState state(version);
      // Given in the wrong order on purpose; the set must return them sorted by path, "a" before
      // "z".
      state.conflicts = {delete_modify_at("z"), delete_modify_at("a")};
      // Lies below the conflict at "a" and must vanish, while "c" has no conflict above it and
      // must survive with its flag.
      ASSERT_TRUE(state.retain_derivation({"a/b", {run(1)}, false}));
      ASSERT_TRUE(state.retain_derivation({"c", {run(1)}, true}));
      const std::size_t before = stored_objects(g.repo());
      auto finished = finish_integration(g.repo(), made, load_tree_node(g.repo(), root, 0).value(), false,
                                         std::move(state), mode);
      ASSERT_TRUE(finished) << finished.error().message();
      const auto& conflicted = std::get<ConflictedIntegration>(*finished);
      const ConflictSet& set = conflicted.conflict_set;
      // The set takes its version from the plan and the state, and the checks further down show
      // that its records take it too.
      EXPECT_EQ(set.algorithm_version(), version);
      EXPECT_EQ(set.integration_plan_id(), made.id());
      EXPECT_EQ(set.destination_checkpoint_id(), line.destination);
      EXPECT_EQ(set.sources(), made.sources());
      std::vector<id::ObjectId> parents{line.destination, line.result};
      std::sort(parents.begin(), parents.end());
      EXPECT_EQ(set.parent_checkpoint_ids(), parents);
      EXPECT_EQ(set.provisional_root_tree_id(), root);
      // An ASSERT, as the lines below index into the list.
      ASSERT_EQ(set.conflicts().size(), 2u);
      EXPECT_EQ(set.conflicts()[0].path(), "a");
      EXPECT_EQ(set.conflicts()[1].path(), "z");
      EXPECT_EQ(set.conflicts()[0].algorithm_version(), version);
      // The records were made before the version was known, so a fingerprint left over from then
      // would not match the one computed now.
      EXPECT_EQ(set.conflicts()[0].fingerprint(), set.conflicts()[0].compute_fingerprint());
      EXPECT_EQ(conflicted.derivations, (std::vector<IntegrationDerivation>{{"c", {run(1)}, true}}));
      // The one object added is the conflict set; the provisional tree is already stored. The
      // count also rises in the second version's turn, so the two versions give sets with
      // different IDs.
      EXPECT_EQ(stored_objects(g.repo()), before + (mode == PublicationMode::Publishing ? 1 : 0));
      if (mode == PublicationMode::Publishing) {
        // Reads the set back from the store, so equality covers writing and parsing it, not just
        // the value in memory.
        auto stored = g.repo().objects.read(set.id().id());
        ASSERT_TRUE(stored) << stored.error().message();
        EXPECT_EQ(*stored->get<ConflictSet>(), set);
      }
    }
  }
}

TEST(IntegrationFinish, MoreThan4096ConflictsAreRefusedEvenWhenTheyReachTheOutcome) {
  ObjectGraph g;
  const Line line(g);
  const IntegrationPlan made = plan(2, IntegrationOperation::Integrate, line.destination, {source(1, line.base, line.result)});
  const id::ObjectId root = g.tree({});
  std::vector<ConflictRecord> conflicts;
  // Paths are numbered from zero, so all 4,097 records have paths of their own and none can fall
  // together with another.
  for (std::size_t i = 0; i < 4097; ++i) conflicts.push_back(delete_modify_at(checkpoint::test_support::numbered('p', i)));
  for (std::size_t count : {4096u, 4097u}) {
    MergeState state(2);
    // Put straight into the state, past whatever the merge does when it adds one, so the limit
    // tested is that of finish_integration itself.
    state.conflicts.assign(conflicts.begin(), conflicts.begin() + static_cast<std::ptrdiff_t>(count));
    auto finished = finish_integration(g.repo(), made, load_tree_node(g.repo(), root, 0).value(), false,
                                       std::move(state), PublicationMode::Computing);
    // The limit is inclusive: 4,096 conflicts still give a set that holds them all, and one more
    // is an error with the count in its text.
    if (count == 4096) {
      ASSERT_TRUE(finished) << finished.error().message();
      EXPECT_EQ(std::get<ConflictedIntegration>(*finished).conflict_set.conflicts().size(), 4096u);
    } else {
      EXPECT_EQ(coded(finished), "INVALID_ARGUMENT: invalid argument: integration produced 4097 conflicts; maximum is 4096");
    }
  }
}

// The inspector handed in serves version 1 and is never asked for version 2, whether a memo is
// lent or not. The memo in turn stays empty for version 1.
TEST(IntegrationEntryPoints, ReplayInspectsVersionOneThroughItsOwnInspectorAndVersionTwoThroughTheScopedMemo) {
  ObjectGraph g;
  const Line line(g);
  for (std::uint16_t version : {1, 2}) {
    const IntegrationPlan made = plan(version, IntegrationOperation::Integrate, line.destination,
                                      {source(1, line.base, line.result)});
    for (bool lend_scope : {false, true}) {
      // New in each turn, with the scope below, so what they hold afterwards comes from one call.
      RecordingInspector replay(g.repo());
      checkpoint::ScopedCheckpointInspections scope;
      auto replayed = recompute_integration_with_scoped_inspections(g.repo(), made, replay,
                                                                    lend_scope ? &scope : nullptr);
      ASSERT_TRUE(replayed) << replayed.error().message();
      const bool through_replay = version == 1;
      // The list of requests has to be non-empty exactly for version 1.
      EXPECT_EQ(!replay.asked.empty(), through_replay) << version << lend_scope;
      // The scoped memo remembers the destination, base and result.
      EXPECT_EQ(scope.inspections.size(), version == 2 && lend_scope ? 3u : 0u) << version << lend_scope;
      auto explained = recompute_integration(g.repo(), made);
      ASSERT_TRUE(explained);
      // std::get throws on a conflicted result, so this also requires both to be clean. The way of
      // inspecting must not alter the outcome.
      EXPECT_EQ(std::get<CleanIntegration>(*replayed).checkpoint_id,
                std::get<CleanIntegration>(*explained).checkpoint_id);
    }
  }
}

TEST(IntegrationEntryPoints, TheDeepestTreesComputeOnASmallStack) {
  ObjectGraph g;
  // 1,024 directories "d" with a file "f" at the bottom: the source changes
  // it, the destination adds a file at the top, so the merge descends the
  // whole chain and stores every directory on the way back up.
  const auto chain = [&](const std::string& content, bool top_file) {
    // The lowest directory. The loop wraps it 1,023 times and the root once more, which makes
    // 1,024 directories named "d" above the file.
    id::ObjectId top = g.tree({file("f", g.blob(content))});
    for (int i = 1; i < 1024; ++i) top = g.tree({dir("d", top)});
    std::vector<Entry> root{dir("d", top)};
    // Goes into the root and not into the chain, so it differs from the source's change at the
    // other end of the tree.
    if (top_file) root.push_back(file("top", g.blob("t")));
    return g.tree(root);
  };
  const id::ObjectId base = g.checkpoint(chain("1", false));
  const id::ObjectId theirs = g.checkpoint(chain("2", false), {base});
  const id::ObjectId ours = g.checkpoint(chain("1", true), {base});
  // The source's content at the bottom together with the destination's file at the top, built
  // directly to have the ID to compare with.
  const id::ObjectId merged = chain("2", true);
  for (std::uint16_t version : {1, 2}) {
    const IntegrationPlan made = plan(version, IntegrationOperation::Integrate, ours, {source(1, base, theirs)});
    // A Result needs a value before the lambda assigns one. If the lambda never ran, the assertion
    // below would show "not run".
    Result<IntegrationComputation> computed = fail(error::Error::invalid_argument("not run"));
    // 256 KiB over 1,024 levels is 256 bytes a level, too little for a call frame per directory
    // with a node or two in it. A step that recurses down the tree would overflow here, so walks
    // over trees must keep their own stack on the heap.
    test_support::run_on_small_stack([&] { computed = recompute_integration(g.repo(), made); }, 256 * 1024);
    ASSERT_TRUE(computed) << computed.error().message();
    EXPECT_EQ(std::get<CleanIntegration>(*computed).root_tree_id, merged);
  }
}

}  // namespace computation_test
}  // namespace
}  // namespace quorl::integration
