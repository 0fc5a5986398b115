// The directory merge's pieces: a frame's child names and the inputs it
// hands on, the depth bound of frames and path decisions, the order of
// push_conflict's checks and what it charges, and the walk at the deepest
// supported nesting on a small stack.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/directory_merge.hpp"
#include "integration/merge/merge_fixture.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::integration {
namespace {
namespace path_decision_test {

using checkpoint::test_support::dir;
using checkpoint::test_support::Entry;
using checkpoint::test_support::file;
using checkpoint::test_support::ObjectGraph;
using id::ObjectKind;
using object::EntryKind;
using test::coded;
using test_support::run_on_small_stack;
using test_support::stored_objects;

// Compared as a whole, code and message together; the frame's bound and the path decision's bound
// must both fail with exactly this text.
constexpr std::string_view kDepthError = "INVALID_TREE: invalid Tree object: integration depth exceeds supported maximum 1024";

// Stores the entries as one Tree and reads it back at depth 0, so the tests work on nodes made by
// the real loader. A failed load ends in value(), so callers get a usable Node or the test stops
// there.
Node load(const ObjectGraph& g, const std::vector<Entry>& entries) {
  return load_tree_node(g.repo(), g.tree(entries), 0).value();
}

// A source of Run `run` whose effective base and source Checkpoints are
// filled with `run` + 1 and `run` + 2.
SourceNode source_node(std::uint8_t run, Node base, Node result) {
  // Run 0x10 gives Event 0x10 and Checkpoints 0x11 and 0x12. Tests that use several sources keep
  // their run bytes well apart, so that these derived ids do not collide.
  IntegrationSource source =
      IntegrationSource::make(test::typed<history::RunId>(run), test::oid(ObjectKind::Event, run),
                              test::oid(ObjectKind::Checkpoint, run + 1), test::oid(ObjectKind::Checkpoint, run + 2))
          .value();
  // The order is base node, source node, plan source, then the effective base and source
  // Checkpoints. The two nodes share a type, as do the two ids, so a swapped pair would still
  // compile and would only turn up as a wrong expectation.
  return {std::move(base), std::move(result), source, test::oid(ObjectKind::Checkpoint, run + 1),
          test::oid(ObjectKind::Checkpoint, run + 2)};
}

TEST(DirectoryMergeFrame, VisitsTheUnionOfChildNamesInByteOrderWithEachSidesChild) {
  ObjectGraph g;
  const id::ObjectId one = g.blob("one\n");
  const Node destination = load(g, {file("b", one), file("a", one)});
  const Node base = load(g, {file("c", one), file("a", g.blob("two\n"))});
  // These names test the order: 'B' is 0x42 and comes before 'a' at 0x61, and "a" comes before the
  // longer "a.b" that starts with it.
  const Node result = load(g, {file("a.b", one), file("B", one)});
  const SourceNode source = source_node(0x10, base, result);
  // A file contributes no names; an absent side neither.
  const Node plain_file(test_support::exact(EntryKind::File, one));

  // The second source has a file as its base and nothing as its result, so neither of its sides
  // can add a name. The frame itself is at depth 7, one less than the depth expected of its
  // children.
  auto frame = DirectoryMergeFrame::make(
      {"x/y", {{&source, &source.base_node, &source.source_node}, {&source, &plain_file, nullptr}}, &destination, 7},
      "y");
  ASSERT_TRUE(frame) << frame.error().message();
  struct Seen {
    std::string name, path;
    const Node *destination, *base, *result, *second_base;
    std::uint64_t depth;
  };
  // Children are collected first and compared after the loop, so that a wrong number of children
  // is reported by the size check before any row is compared.
  std::vector<Seen> seen;
  while (auto child = frame->next_child()) {
    // A child's input keeps both sources, in the frame's order, even where a source has nothing
    // under that name. The checks by index below rely on this.
    ASSERT_EQ(child->input.sources.size(), 2u);
    EXPECT_EQ(child->input.sources[0].source, &source);
    EXPECT_EQ(child->input.sources[1].result, nullptr);
    seen.push_back({child->name, child->input.path, child->input.destination, child->input.sources[0].base,
                    child->input.sources[0].result, child->input.sources[1].base, child->input.depth});
  }
  // source_node takes its nodes by value, so the expected addresses are looked up in the copies
  // the frame's input points to, not in the locals base and result. The destination is passed by
  // address and can be used directly.
  auto in = [](const Node& n, const char* name) { return &n.children.at(name); };
  // Columns are name, path, destination child, base child and result child. "a" is on two sides
  // but must come out once, with both pointers set; a side without the name gives null.
  const std::vector<std::tuple<std::string, std::string, const Node*, const Node*, const Node*>> expected{
      {"B", "x/y/B", nullptr, nullptr, in(source.source_node, "B")},
      {"a", "x/y/a", in(destination, "a"), in(source.base_node, "a"), nullptr},
      {"a.b", "x/y/a.b", nullptr, nullptr, in(source.source_node, "a.b")},
      {"b", "x/y/b", in(destination, "b"), nullptr, nullptr},
      {"c", "x/y/c", nullptr, in(source.base_node, "c"), nullptr},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& [name, path, d, b, s] = expected[i];
    EXPECT_EQ(seen[i].name, name);
    EXPECT_EQ(seen[i].path, path);
    EXPECT_EQ(seen[i].destination, d) << name;
    EXPECT_EQ(seen[i].base, b) << name;
    EXPECT_EQ(seen[i].result, s) << name;
    EXPECT_EQ(seen[i].second_base, nullptr) << name;
    EXPECT_EQ(seen[i].depth, 8u);
  }
  // The loop ended on an empty child, so this is a second call on a finished frame: it must stay
  // finished.
  EXPECT_FALSE(frame->next_child());
}

TEST(DirectoryMergeFrame, ChildOfTheRootIsNamedByItsNameAlone) {
  ObjectGraph g;
  const Node destination = load(g, {file("a", g.blob("one\n"))});
  // With an empty path and no name of its own, the frame must not put a slash before the child's
  // name: "a", not "/a". No sources are needed, since the destination alone supplies the name.
  auto frame = DirectoryMergeFrame::make({"", {}, &destination, 0}, std::nullopt);
  ASSERT_TRUE(frame);
  auto child = frame->next_child();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->input.path, "a");
  EXPECT_EQ(child->input.depth, 1u);
}

TEST(DirectoryMergeFrame, DepthIsBoundedAt1024) {
  // No sources and no destination, so depth alone decides the outcome. 1024 is the last accepted
  // value and 1025 the first refused one.
  EXPECT_EQ(coded(DirectoryMergeFrame::make({"p", {}, nullptr, 1024}, "p")), "ok");
  EXPECT_EQ(coded(DirectoryMergeFrame::make({"p", {}, nullptr, 1025}, "p")), kDepthError);
}

// Below 1,024 nested directories files and links are still merged, while a
// directory on any side fails, changed or not.
TEST(BeginMergePath, DirectoryAtDepth1025FailsWhileFilesMerge) {
  ObjectGraph g;
  const id::ObjectId one = g.blob("one\n");
  const id::ObjectId two = g.blob("two\n");
  // Leaf nodes built from an entry alone; the merge decisions below need no stored Tree for them.
  const Node file_one(test_support::exact(EntryKind::File, one));
  const Node file_two(test_support::exact(EntryKind::File, two));
  const Node directory = load(g, {file("y", one)});
  // The owner says whose change it is. The base and result under test come from the row's
  // pointers, so the owner's own nodes need not match them.
  const SourceNode owner = source_node(0x10, file_one, file_one);

  struct Row {
    const char* name;
    const Node* destination;
    const Node* base;
    const Node* result;
    std::uint64_t depth;
    std::string_view outcome;
  };
  // Three rows put a directory on one side at a time: destination, base with an identical result,
  // and result. The base row passes the same pointer twice, so nothing differs there and it must
  // fail all the same. The last row deletes a directory at depth 1024, the deepest level at which
  // a directory is accepted.
  const std::vector<Row> rows{
      {"file changed by the source", &file_one, &file_one, &file_two, 1025, "ok"},
      {"destination directory, source untouched", &directory, &file_one, &file_one, 1025, kDepthError},
      {"source base directory, untouched", nullptr, &directory, &directory, 1025, kDepthError},
      {"source result directory", &file_one, &file_one, &directory, 1025, kDepthError},
      {"directory one level higher", &directory, &directory, nullptr, 1024, "ok"},
  };
  for (const Row& row : rows) {
    // A fresh state for each row keeps conflicts, derivations and charges of one row out of the
    // next.
    MergeState state(2);
    auto step = begin_merge_path(g.repo(), {"p", {{&owner, row.base, row.result}}, row.destination, row.depth},
                                 state, PublicationMode::Computing);
    EXPECT_EQ(coded(step), row.outcome) << row.name;
  }
}

TEST(PushConflict, RefusesTheRootBeforeCountingAndThe4097thWithoutCharging) {
  ObjectGraph g;
  const Node one = load(g, {file("x", g.blob("one\n"))});
  const SourceNode source = source_node(0x10, one, one);
  // An addition: nothing at the base, a node at the result.
  const std::vector<SourceAtPath> changed{{&source, nullptr, &one}};

  MergeState state(2);
  // Fills the list exactly to its limit with "c0" to "c4095". In version 2 the path lengths add up
  // to 10*2 + 90*3 + 900*4 + 3096*5 = 19370 charged bytes.
  for (std::size_t i = 0; i < kMaxConflicts; ++i)
    ASSERT_TRUE(push_conflict(state, ConflictKind::AddAdd, "c" + std::to_string(i), nullptr, changed, {}));
  const std::uint64_t charged = state.path_budget.charged();

  // The list is already full here, so getting the root message and not the count message shows
  // which check comes first.
  EXPECT_EQ(coded(push_conflict(state, ConflictKind::AddAdd, "", nullptr, changed, {})),
            "INVALID_ARGUMENT: invalid argument: integration cannot retain a root-level Conflict");
  EXPECT_EQ(coded(push_conflict(state, ConflictKind::AddAdd, "next", nullptr, changed, {})),
            "INVALID_ARGUMENT: invalid argument: integration produced more than 4096 conflicts");
  // Neither refusal may leave a trace: the list keeps its 4096 records, and the total is still the
  // one noted before both calls.
  EXPECT_EQ(state.conflicts.size(), kMaxConflicts);
  EXPECT_EQ(state.path_budget.charged(), charged);
}

TEST(PushConflict, RecordsEachChangedSourceWithItsEffectiveCheckpointsAndChargesThePathInVersion2Only) {
  ObjectGraph g;
  const id::ObjectId one = g.blob("one\n");
  const id::ObjectId two = g.blob("two\n");
  const Node base(test_support::exact(EntryKind::File, one));
  const Node result(test_support::exact(EntryKind::File, two, true));
  const Node destination(test_support::exact(EntryKind::File, two));
  const SourceNode later = source_node(0x30, base, result);
  const SourceNode earlier = source_node(0x20, base, base);
  // The sources are given with Run 0x30 before 0x20, and the second has no base at this path. The
  // record must sort them by Run and keep the missing base as an absent entry.
  const std::vector<SourceAtPath> changed{{&later, &base, &result}, {&earlier, nullptr, &base}};

  for (std::uint16_t version : {1, 2}) {
    MergeState state(version);
    ASSERT_TRUE(push_conflict(state, ConflictKind::DeleteModify, "dir/x", &destination, changed, {}));
    // "dir/x" is five bytes long.
    EXPECT_EQ(state.path_budget.charged(), version == 1 ? 0u : 5u);
    ASSERT_EQ(state.conflicts.size(), 1u);
    const ConflictRecord& record = state.conflicts[0];
    EXPECT_EQ(record.kind(), ConflictKind::DeleteModify);
    EXPECT_EQ(record.path(), "dir/x");
    EXPECT_TRUE(record.related_paths().empty());
    EXPECT_EQ(record.destination_entry(), destination.entry);
    // Ascending Runs, the reverse of the order passed in. The Checkpoints are the effective ones
    // held by the SourceNode: 0x21 and 0x22 for Run 0x20, 0x31 and 0x32 for Run 0x30.
    const std::vector<ConflictSource> expected{
        ConflictSource::make(test::typed<history::RunId>(0x20), test::oid(ObjectKind::Checkpoint, 0x21),
                             std::nullopt, test::oid(ObjectKind::Checkpoint, 0x22), base.entry)
            .value(),
        ConflictSource::make(test::typed<history::RunId>(0x30), test::oid(ObjectKind::Checkpoint, 0x31), base.entry,
                             test::oid(ObjectKind::Checkpoint, 0x32), result.entry)
            .value(),
    };
    EXPECT_EQ(record.sources(), expected);
  }
}

// The path is charged before the record is built, so a record refused by its
// constructor still counts; a refused Conflict source stops before.
TEST(PushConflict, ChargesAfterTheSourcesAndBeforeTheRecord) {
  ObjectGraph g;
  const Node one = load(g, {file("x", g.blob("one\n"))});
  const SourceNode source = source_node(0x10, one, one);
  SourceNode misnamed = source;
  // The one change is the kind of the base Checkpoint's id, so building the Conflict source fails
  // while the path and the conflict kind remain acceptable.
  misnamed.base_checkpoint_id = test::oid(ObjectKind::Tree, 0x11);
  // The region is valid by itself; what gets refused later is its use with an add/add Conflict.
  const TextConflictRegion region = TextConflictRegion::make(0, 1, 0, 1, 0, 1).value();

  MergeState state(2);
  EXPECT_EQ(coded(push_conflict(state, ConflictKind::AddAdd, "abc", nullptr, std::vector<SourceAtPath>{{&misnamed, nullptr, &one}}, {})),
            "INVALID_ARGUMENT: invalid argument: conflict base Checkpoint " +
                test::oid(ObjectKind::Tree, 0x11).to_string() + " has kind tree, expected checkpoint");
  // The same state serves both calls, so this zero is also the starting point for the 3 expected
  // after the second one.
  EXPECT_EQ(state.path_budget.charged(), 0u);
  EXPECT_EQ(coded(push_conflict(state, ConflictKind::AddAdd, "abc", nullptr, std::vector<SourceAtPath>{{&source, nullptr, &one}}, {region})),
            "INVALID_ARGUMENT: invalid argument: only a text-overlap Conflict can carry text regions");
  // "abc" is three bytes, and they stay charged although no Conflict was kept.
  EXPECT_EQ(state.path_budget.charged(), 3u);
  EXPECT_TRUE(state.conflicts.empty());
}

// A Tree 1,024 directories deep: its file is merged, a deleted directory
// around it derives the file, and nothing recurses per level.
TEST(MergeDirectory, DeepestNestingOnASmallStack) {
  ObjectGraph g;
  const id::ObjectId one = g.blob("one\n");
  const id::ObjectId two = g.blob("two\n");
  // One Tree holding the file, wrapped 1023 times, makes 1024 nested Trees. Hung below the root as
  // "a", the outermost is at depth 1 and the innermost at depth 1024, which leaves the file at
  // 1025, where files are still merged.
  auto chain = [&](const id::ObjectId& blob) {
    id::ObjectId top = g.tree({file("x", blob)});
    for (std::size_t i = 0; i < 1023; ++i) top = g.tree({dir("d", top)});
    return top;
  };
  const id::ObjectId deep_one = chain(one);
  const id::ObjectId deep_two = chain(two);
  // The destination equals the source's base, so both changes apply without a conflict: "a" gets
  // new content at its bottom and "b" is deleted.
  const Node destination = load(g, {dir("a", deep_one), dir("b", deep_one)});
  const SourceNode source =
      source_node(0x10, load(g, {dir("a", deep_one), dir("b", deep_one)}), load(g, {dir("a", deep_two)}));
  // 1023 times "d/" and then "x", the path of the file within a chain.
  std::string deep_path;
  for (std::size_t i = 0; i < 1023; ++i) deep_path += "d/";
  deep_path += "x";
  // Stored before the objects are counted, so that this Tree does not disturb the comparison made
  // in Computing mode.
  const id::ObjectId expected_root = g.tree({dir("a", deep_two)});

  // Trees are stored and loaded outside, on the ordinary stack. The merge runs inside, and its
  // result is destroyed there too, so neither may use stack in proportion to the nesting.
  run_on_small_stack([&] {
    for (PublicationMode mode : {PublicationMode::Computing, PublicationMode::Publishing}) {
      const std::size_t before = stored_objects(g.repo());
      MergeState state(2);
      const std::vector<SourceAtPath> roots{{&source, &source.base_node, &source.source_node}};
      auto merged = merge_directory(g.repo(), destination, roots, state, mode);
      ASSERT_TRUE(merged) << merged.error().message();
      // Both modes must arrive at the same root id, whether or not they store objects.
      EXPECT_EQ(merged->entry.object_id(), expected_root);
      const std::vector<history::RunId> run{test::typed<history::RunId>(0x10)};
      // The deleted directory is reported by the file it contained, not by its own name "b", and
      // it comes after the file changed below "a".
      const std::vector<IntegrationDerivation> expected{{"a/" + deep_path, run, false},
                                                        {"b/" + deep_path, run, false}};
      EXPECT_EQ(state.derivations, expected);
      EXPECT_TRUE(state.conflicts.empty());
      // Computing must leave the number of stored objects as it was. Publishing has no such limit,
      // so nothing is asserted about its count.
      if (mode == PublicationMode::Computing) {
        EXPECT_EQ(stored_objects(g.repo()), before);
      }
    }
  });
}

}  // namespace path_decision_test
}  // namespace
}  // namespace quorl::integration
