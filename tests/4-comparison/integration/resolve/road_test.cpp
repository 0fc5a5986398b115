// The road of one Integration whose sources move a file apart: the
// computation reports the disputed rename, the Conflict Set is resolved, and
// replay's computing mode derives the resolved Checkpoint the ledger's
// publishing mode stored, without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/computation.hpp"
#include "integration/resolve/resolve.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::integration {
namespace {
namespace road_test {

using checkpoint::test_support::file;
using checkpoint::test_support::ObjectGraph;
using object::EntryKind;
using test::coded;

// Counts the regular files below the objects directory, so two equal counts around a call mean
// that it added no object file. Directories are left out.
std::size_t stored_objects(const repository::Repository& repo) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(repo.objects.objects_path()))
    count += item.is_regular_file() ? 1 : 0;
  return count;
}

// Both sources start from a Checkpoint holding only a, and each puts the same Blob under a new
// name, one b and the other c. The plan is given that base itself where its destination goes, so a
// is still there when the two renames meet.
TEST(ResolutionRoad, MovedApartThenResolvedGivesOneCheckpointInBothModes) {
  ObjectGraph graph;
  const id::ObjectId content = graph.blob("moved content\n");
  const id::ObjectId base = graph.checkpoint_of({file("a", content)});
  const history::RunId s1 = test::typed<history::RunId>(0x11);
  const history::RunId s2 = test::typed<history::RunId>(0x12);
  const id::ObjectId to_b = graph.checkpoint(graph.tree({file("b", content)}), {base});
  const id::ObjectId to_c = graph.checkpoint(graph.tree({file("c", content)}), {base});
  std::vector<IntegrationSource> sources{
      IntegrationSource::make(s1, test::oid(id::ObjectKind::Event, 0x31), base, to_b).value(),
      IntegrationSource::make(s2, test::oid(id::ObjectKind::Event, 0x32), base, to_c).value()};
  const IntegrationPlan plan =
      IntegrationPlan::make_v2(Nonce{}, test::typed<history::RunId>(0x40), test::typed<history::ChangeId>(0x41),
                               test::typed<history::ActorId>(0x42), test::oid(id::ObjectKind::Event, 0x43), base,
                               IntegrationOperation::Integrate, sources)
          .value();

  auto computed = compute_integration(graph.repo(), plan);
  ASSERT_EQ(coded(computed), "ok");
  // On another alternative get_if gives null instead of throwing, so the assertion below stops the
  // test before the pointer is used.
  auto* conflicted = std::get_if<ConflictedIntegration>(&*computed);
  ASSERT_NE(conflicted, nullptr);
  const ConflictSet& set = conflicted->conflict_set;
  ASSERT_EQ(set.conflicts().size(), 3u);
  // The three paths carry one Blob, so a single entry serves as the answer for a and for b.
  const ExactEntry moved = ExactEntry::make(EntryKind::File, false, content).value();
  // The provisional tree holds the destination's a and neither b nor c.
  EXPECT_EQ(set.provisional_root_tree_id(), object::Object(graph.make_tree({file("a", content)})).id());

  // Keep a, take S1's b, drop c.
  std::vector<ConflictResolution> resolutions;
  for (const ConflictRecord& record : set.conflicts()) {
    EXPECT_EQ(record.kind(), ConflictKind::RenameAmbiguity) << record.path();
    // These defaults are what c ends up with: a Custom method with no entry and no selected
    // source, which drops the path.
    ResolutionMethod method = ResolutionMethod::Custom;
    std::optional<ExactEntry> entry;
    std::optional<history::RunId> selected;
    // The answer is chosen by path, so the loop does not depend on the order in which the set
    // lists its records.
    if (record.path() == "a") {
      method = ResolutionMethod::Current;
      entry = moved;
    } else if (record.path() == "b") {
      method = ResolutionMethod::Source;
      entry = moved;
      selected = s1;
    }
    resolutions.push_back(ConflictResolution::make(Nonce{}, record.fingerprint(), test::typed<history::ActorId>(0x42),
                                                   method, selected, entry, std::nullopt, {})
                              .value());
  }
  // The expected id is built from the tree {a, b} and the set's own parents, not taken from either
  // mode, so the two modes cannot agree on a wrong Checkpoint unnoticed.
  const id::ObjectId expected =
      object::Object(object::Checkpoint::make(object::Object(graph.make_tree({file("a", content), file("b", content)})).id(),
                                              set.parent_checkpoint_ids())
                         .value())
          .id();

  // Taken after all the setup, so that objects stored by the graph helpers are already in the
  // count.
  const std::size_t before = stored_objects(graph.repo());
  // Computing has to run first: once Publishing has stored the Checkpoint, a stray write of the
  // same objects need not change the count.
  auto replayed = resolve_conflict_set_with_publication(graph.repo(), set, resolutions, PublicationMode::Computing);
  ASSERT_EQ(coded(replayed), "ok");
  EXPECT_EQ(*replayed, expected);
  EXPECT_EQ(stored_objects(graph.repo()), before);

  auto applied = resolve_conflict_set_with_publication(graph.repo(), set, resolutions, PublicationMode::Publishing);
  ASSERT_EQ(coded(applied), "ok");
  EXPECT_EQ(*applied, *replayed);
  EXPECT_TRUE(graph.repo().objects.read(expected));
}

}  // namespace road_test
}  // namespace
}  // namespace quorl::integration
