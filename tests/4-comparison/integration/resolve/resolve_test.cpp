// The resolution of a Conflict Set: the checks in their order, each method's
// rule, the content checks and their walking order, the resolution budgets,
// the validation of the whole resolved tree, and the resolved Checkpoint,
// which both modes identify alike while only publishing writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/resolve/resolve.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::integration {
namespace {
namespace resolve_test {

using checkpoint::test_support::dir;
using checkpoint::test_support::Entry;
using checkpoint::test_support::file;
using checkpoint::test_support::link;
using checkpoint::test_support::ObjectGraph;
using object::EntryKind;
using test::coded;

// kRun is the single source of each Conflict Set built here, while kOtherRun is never given to a
// source, so a resolution that selects it must be refused.
const history::RunId kRun = test::typed<history::RunId>(0x11);
const history::RunId kOtherRun = test::typed<history::RunId>(0x12);
const history::ActorId kActor = test::typed<history::ActorId>(0x21);

ExactEntry entry_of(EntryKind kind, const id::ObjectId& object, bool executable = false) {
  return ExactEntry::make(kind, executable, object).value();
}

// Counts the regular files at any depth below the object directory and skips the directories that
// hold them. The publishing test reads differences in this count as numbers of newly stored
// objects.
std::size_t stored_objects(const repository::Repository& repo) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(repo.objects.objects_path()))
    count += item.is_regular_file() ? 1 : 0;
  return count;
}

// One Integration's Conflict Set over a provisional tree
//   a (file "dest a"), d/x (file "x"), keep (file "keep")
// with one source whose base held "base a" at a and whose result deleted a
// and holds "src b" at b.
class ResolveTest : public ::testing::Test {
 protected:
  // The order follows the references: blobs first, then the trees that name them, then the
  // checkpoints over those trees, and last the source, which needs both base and result. The
  // destination checkpoint lies over the provisional tree itself, so the destination's entry at a
  // is dest_a.
  ResolveTest() {
    dest_a = graph.blob("dest a");
    base_a = graph.blob("base a");
    src_b = graph.blob("src b");
    x = graph.blob("x");
    keep = graph.blob("keep");
    provisional = graph.tree({file("a", dest_a), dir("d", graph.tree({file("x", x)})), file("keep", keep)});
    destination = graph.checkpoint(provisional);
    base = graph.checkpoint(graph.tree({file("a", base_a)}));
    result = graph.checkpoint(graph.tree({file("b", src_b)}));
    source = IntegrationSource::make(kRun, test::oid(id::ObjectKind::Event, 0x31), base, result).value();
  }

  // A Conflict at `path`: the destination's entry and the source's two.
  ConflictRecord conflict(ConflictKind kind, std::string path, std::optional<ExactEntry> dest_entry,
                          std::optional<ExactEntry> base_entry, std::optional<ExactEntry> result_entry) const {
    // The record takes the three entries as given and does not look them up in the checkpoints. A
    // test can therefore place a Conflict at d/n or zzz, although neither the base nor the result
    // tree holds such a path.
    auto source_side = ConflictSource::make(kRun, base, base_entry, result, result_entry).value();
    return ConflictRecord::make(kind, std::move(path), {}, dest_entry, {source_side}, {}).value();
  }

  // delete_modify at a (the destination changed it, the source deleted it)
  // and add_add at b (only the source holds it).
  std::vector<ConflictRecord> two_conflicts() const {
    // At a, all three sides differ: the destination holds dest_a, the base held base_a and the
    // result holds nothing. At b, both destination and base are empty, so keeping the
    // destination's side there means resolving to no entry.
    return {conflict(ConflictKind::DeleteModify, "a", file_entry(dest_a), file_entry(base_a), std::nullopt),
            conflict(ConflictKind::AddAdd, "b", std::nullopt, std::nullopt, file_entry(src_b))};
  }

  // Passing root swaps only the provisional tree; destination, source and parents stay those of
  // the fixture. Callers must take their records from the returned set's conflicts() and not from
  // the vector they passed in, because the algorithm version set at the end can change the
  // fingerprints that resolutions refer to.
  ConflictSet set_of(std::vector<ConflictRecord> conflicts, std::uint16_t version = 2,
                     std::optional<id::ObjectId> root = std::nullopt) const {
    std::vector<IntegrationSource> sources{*source};
    auto parents = derive_parent_checkpoint_ids(destination, sources);
    auto made = ConflictSet::make(IntegrationPlanId::from_digest(test::filled(0x41)), destination, sources, parents,
                                  root.value_or(provisional), std::move(conflicts));
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made).with_algorithm_version(version);
  }

  static ExactEntry file_entry(const id::ObjectId& blob) { return entry_of(EntryKind::File, blob); }

  // A resolution is tied to its Conflict by the record's fingerprint, not by its path. selected
  // goes with the Source method and reused with the Reuse method; the other methods leave both
  // empty.
  ConflictResolution resolution(const ConflictRecord& record, ResolutionMethod method,
                                std::optional<ExactEntry> entry, std::optional<history::RunId> selected = {},
                                std::optional<ConflictResolutionId> reused = {}, std::uint8_t nonce = 0) const {
    Nonce n{};
    // Only the first byte varies, which is enough to make two otherwise equal resolutions distinct
    // records.
    n[0] = nonce;
    return ConflictResolution::make(n, record.fingerprint(), kActor, method, selected, entry, reused, {}).value();
  }

  // Computing is the default, so a test that only looks at the outcome leaves the store as it was.
  Result<id::ObjectId> resolve(const ConflictSet& set, const std::vector<ConflictResolution>& resolutions,
                               PublicationMode mode = PublicationMode::Computing) const {
    return resolve_conflict_set_with_publication(graph.repo(), set, resolutions, mode);
  }

  // The Checkpoint a resolution must give: `root` with the set's parents.
  id::ObjectId checkpoint_over(const ConflictSet& set, const id::ObjectId& root) const {
    // The identifier is computed from the object in memory and nothing is stored. Comparing it
    // with a result checks the root Tree and the parents, including their order, in one step.
    return object::Checkpoint::make(root, set.parent_checkpoint_ids()).value().id();
  }

  ObjectGraph graph;
  id::ObjectId dest_a, base_a, src_b, x, keep, provisional, destination, base, result;
  // Filled at the end of the constructor, so set_of may dereference it without asking.
  std::optional<IntegrationSource> source;
};

// The resolutions are passed as b, then a, the reverse of the set's order, which shows that they
// are matched by fingerprint and not by position.
TEST_F(ResolveTest, BothModesGiveTheResolvedCheckpointAndOnlyPublishingWrites) {
  const ConflictSet set = set_of(two_conflicts());
  const ConflictRecord& at_a = set.conflicts()[0];
  const ConflictRecord& at_b = set.conflicts()[1];
  ASSERT_EQ(at_a.path(), "a");
  // Keep the destination's a; take the source's b.
  const std::vector<ConflictResolution> resolutions{
      resolution(at_b, ResolutionMethod::Source, file_entry(src_b), kRun),
      resolution(at_a, ResolutionMethod::Current, file_entry(dest_a))};
  // make_tree yields the root Tree without storing it, unlike tree. The root must stay absent
  // here, since the publishing step below counts it among the objects it adds.
  const id::ObjectId expected = checkpoint_over(
      set, object::Object(graph.make_tree({file("a", dest_a), file("b", src_b),
                                           dir("d", graph.tree({file("x", x)})), file("keep", keep)}))
               .id());

  // Counted after the expected tree is built, so that nothing the preparation stored is taken for
  // a write of the resolution.
  const std::size_t before = stored_objects(graph.repo());
  auto computed = resolve(set, resolutions, PublicationMode::Computing);
  ASSERT_EQ(coded(computed), "ok");
  EXPECT_EQ(*computed, expected);
  EXPECT_EQ(stored_objects(graph.repo()), before);

  auto published = resolve(set, resolutions, PublicationMode::Publishing);
  ASSERT_EQ(coded(published), "ok");
  EXPECT_EQ(*published, expected);
  // The two resolutions, the new root Tree and the Checkpoint.
  EXPECT_EQ(stored_objects(graph.repo()), before + 4);
  // The count alone would not tell which objects were added, so both resolutions and the
  // checkpoint are read back by their identifiers.
  for (const ConflictResolution& r : resolutions) EXPECT_TRUE(graph.repo().objects.read(r.id().id()));
  EXPECT_TRUE(graph.repo().objects.read(expected));
}

// Two ways to end with no entry: Custom removes a, which the destination has, and Current leaves b
// out because the destination has nothing there. Only d and keep remain in the root.
TEST_F(ResolveTest, AResolutionWithoutEntryRemovesThePath) {
  const ConflictSet set = set_of(two_conflicts());
  auto resolved = resolve(set, {resolution(set.conflicts()[0], ResolutionMethod::Custom, std::nullopt),
                                resolution(set.conflicts()[1], ResolutionMethod::Current, std::nullopt)});
  ASSERT_EQ(coded(resolved), "ok");
  EXPECT_EQ(*resolved, checkpoint_over(set, object::Object(graph.make_tree({dir("d", graph.tree({file("x", x)})),
                                                                            file("keep", keep)}))
                                                .id()));
}

// The order is repository format, number of resolutions, duplicate fingerprints, then missing
// resolutions. Most inputs also break a later rule, so the message shows which check ran first:
// two resolutions of b have the right count but also leave a unresolved, and the duplicate is what
// gets reported.
TEST_F(ResolveTest, ChecksComeInTheirOrder) {
  const ConflictSet v2 = set_of(two_conflicts());
  const ConflictSet v1 = set_of(two_conflicts(), 1);
  const ConflictRecord& at_a = v2.conflicts()[0];
  const ConflictRecord& at_b = v2.conflicts()[1];
  const ConflictResolution keep_a = resolution(at_a, ResolutionMethod::Current, file_entry(dest_a));
  const ConflictResolution drop_b = resolution(at_b, ResolutionMethod::Custom, std::nullopt);
  // Nonce 1 makes this a different record for the same Conflict, so the duplicate is recognised by
  // the Conflict's fingerprint and not by the resolution's own identity.
  const ConflictResolution drop_b_again = resolution(at_b, ResolutionMethod::Custom, std::nullopt, {}, {}, 1);
  const ConflictRecord unrelated = conflict(ConflictKind::AddAdd, "zzz", std::nullopt, std::nullopt, file_entry(x));
  // Answers a Conflict that v2 does not contain. Together with keep_a it makes the count of two
  // come out right, so the call gets as far as the search for missing resolutions. With equal
  // counts and no duplicates, a foreign resolution always leaves some Conflict of the set
  // unanswered.
  const ConflictResolution stranger = resolution(unrelated, ResolutionMethod::Custom, std::nullopt);

  // The format is lowered on a copy, so the fixture's repository keeps its own. The version 2 set
  // is refused at format 13, even though its single resolution would also fail the count, while
  // the version 1 set below passes at the same format.
  repository::Repository format13 = graph.repo();
  format13.format = 13;
  EXPECT_EQ(coded(resolve_conflict_set_with_publication(format13, v2, {keep_a}, PublicationMode::Computing)),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 13 must be upgraded to format 14 before history "
            "operations can be used");
  // Version 1 fingerprints differ: the resolutions name the version 1 records.
  EXPECT_EQ(coded(resolve_conflict_set_with_publication(
                format13, v1,
                {resolution(v1.conflicts()[0], ResolutionMethod::Current, file_entry(dest_a)),
                 resolution(v1.conflicts()[1], ResolutionMethod::Custom, std::nullopt)},
                PublicationMode::Computing)),
            "ok");

  const ConflictSet three = set_of({two_conflicts()[0], two_conflicts()[1], unrelated});
  EXPECT_EQ(coded(resolve(three, {keep_a, drop_b})),
            "INVALID_ARGUMENT: invalid argument: Conflict Set requires exactly 3 resolutions, received 2");
  EXPECT_EQ(coded(resolve(v2, {drop_b, drop_b_again})),
            "INVALID_ARGUMENT: invalid argument: duplicate Conflict Resolution fingerprint");
  // b, the first Conflict in the set's order without its resolution.
  EXPECT_EQ(coded(resolve(v2, {stranger, keep_a})),
            "INVALID_ARGUMENT: invalid argument: missing resolution for Conflict " +
                at_b.fingerprint().to_string());
}

// Each row varies the resolution of one Conflict and pairs it with a plain valid one for the
// other, so an error can only come from the method under test.
TEST_F(ResolveTest, EachMethodAdmitsOnlyItsEntry) {
  const ConflictSet set = set_of(two_conflicts());
  const ConflictRecord& at_a = set.conflicts()[0];
  const ConflictRecord& at_b = set.conflicts()[1];
  const ConflictResolution drop_b = resolution(at_b, ResolutionMethod::Custom, std::nullopt);
  const ConflictResolution keep_a = resolution(at_a, ResolutionMethod::Current, file_entry(dest_a));

  // A Resolution stored earlier, reusable where fingerprint and entry match.
  const ConflictResolution earlier = resolution(at_b, ResolutionMethod::Custom, file_entry(keep), {}, {}, 9);
  // Reuse reads the earlier resolution from the store, so it has to be there before the rows run.
  ASSERT_TRUE(graph.repo().objects.put(object::Object(earlier)));
  // Never stored. It names the same Conflict and the same entry x as the row that reuses it, which
  // leaves its absence as the only reason to fail.
  const ConflictResolution unstored = resolution(at_b, ResolutionMethod::Custom, file_entry(x), {}, {}, 8);

  // outcome holds the full text to compare, except for OBJECT_NOT_FOUND, where it holds the code
  // alone.
  struct Row {
    std::string what;
    ConflictResolution for_a;
    ConflictResolution for_b;
    std::string outcome;
  };
  // Source compares with the entry in the source's result: the source deleted a, so no entry is
  // right there and base_a, the entry it started from, is refused. The mismatching Reuse rows each
  // break one half of the rule: one asks for x where keep was stored, the other asks for keep but
  // at a different Conflict.
  const std::vector<Row> rows = {
      {"current, the destination's entry", keep_a, drop_b, "ok"},
      {"current, none where the destination has one",
       resolution(at_a, ResolutionMethod::Current, std::nullopt), drop_b,
       "INVALID_ARGUMENT: invalid argument: current resolution does not equal the exact destination entry"},
      {"current, none where the destination has none", keep_a,
       resolution(at_b, ResolutionMethod::Current, std::nullopt), "ok"},
      {"source, its result", resolution(at_a, ResolutionMethod::Source, std::nullopt, kRun), drop_b, "ok"},
      {"source, another entry", resolution(at_a, ResolutionMethod::Source, file_entry(base_a), kRun), drop_b,
       "INVALID_ARGUMENT: invalid argument: source resolution does not equal the selected source Run's exact "
       "result entry"},
      {"source, a Run not among the sources", resolution(at_a, ResolutionMethod::Source, std::nullopt, kOtherRun),
       drop_b,
       "INVALID_ARGUMENT: invalid argument: selected Run " + kOtherRun.to_string() +
           " is not an exact Conflict source"},
      {"reuse, the same fingerprint and entry", keep_a,
       resolution(at_b, ResolutionMethod::Reuse, file_entry(keep), {}, earlier.id()), "ok"},
      {"reuse, another entry", keep_a, resolution(at_b, ResolutionMethod::Reuse, file_entry(x), {}, earlier.id()),
       "INVALID_ARGUMENT: invalid argument: reused Resolution does not match the exact fingerprint and result"},
      {"reuse, another fingerprint", resolution(at_a, ResolutionMethod::Reuse, file_entry(keep), {}, earlier.id()),
       drop_b,
       "INVALID_ARGUMENT: invalid argument: reused Resolution does not match the exact fingerprint and result"},
      {"reuse, nothing stored", keep_a, resolution(at_b, ResolutionMethod::Reuse, file_entry(x), {}, unstored.id()),
       "OBJECT_NOT_FOUND"},
      {"custom, anything", resolution(at_a, ResolutionMethod::Custom, file_entry(x)), drop_b, "ok"},
  };
  for (const Row& row : rows) {
    std::string got = coded(resolve(set, {row.for_a, row.for_b}));
    // Keeps only the text before the first colon. If the call gives "ok" instead, there is no
    // colon, the whole text stays and the comparison still fails.
    if (row.outcome == "OBJECT_NOT_FOUND") got = got.substr(0, got.find(':'));
    EXPECT_EQ(got, row.outcome) << row.what;
  }
}

// An empty target and one of 1024 bytes, a single byte over the maximum, give different messages.
// Where a tree holds both, the message tells which link the walk reached first.
TEST_F(ResolveTest, ResolvedContentIsCheckedBeforeItIsUsed) {
  const id::ObjectId empty = graph.blob("");
  const id::ObjectId long_target = graph.blob(std::string(1024, 't'));
  const id::ObjectId missing = graph.blob("missing");
  // Storing and then removing the blob gives a well-formed identifier with no object behind it.
  graph.remove(missing);
  const ConflictSet set = set_of(two_conflicts());
  const ConflictRecord& at_a = set.conflicts()[0];
  const ConflictRecord& at_b = set.conflicts()[1];
  const ConflictResolution drop_b = resolution(at_b, ResolutionMethod::Custom, std::nullopt);
  // Custom accepts whatever entry it is given, so a failure from this helper comes from checking
  // the content and not from the method's rule.
  auto custom_a = [&](const ExactEntry& entry) {
    return coded(resolve(set, {resolution(at_a, ResolutionMethod::Custom, entry), drop_b}));
  };

  EXPECT_EQ(custom_a(entry_of(EntryKind::Symlink, empty)),
            "INVALID_TREE: invalid Tree object: symbolic link target is empty or contains NUL");
  // The prefix of 17 characters is the code with its colon; the rest of the message is not
  // compared.
  EXPECT_EQ(custom_a(entry_of(EntryKind::File, missing)).substr(0, 17), "OBJECT_NOT_FOUND:");
  // Inside a directory: the files and links of a Tree before its
  // subdirectories, subdirectories in ascending name order.
  const id::ObjectId bad_link_below = graph.tree({dir("sub", graph.tree({link("l", long_target)})),
                                                  link("z", empty)});
  // sub sorts before z and holds the overlong link, yet the empty target of z is reported, because
  // the links of the upper Tree are checked before the walk descends.
  EXPECT_EQ(custom_a(entry_of(EntryKind::Directory, bad_link_below)),
            "INVALID_TREE: invalid Tree object: symbolic link target is empty or contains NUL");
  const id::ObjectId two_subdirs = graph.tree({dir("p", graph.tree({link("l", long_target)})),
                                               dir("q", graph.tree({link("l", empty)}))});
  // Both bad links lie one level down, so name order decides: p is entered before q and its
  // 1024-byte target is reported.
  EXPECT_EQ(custom_a(entry_of(EntryKind::Directory, two_subdirs)),
            "INVALID_TREE: invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023");
  // Plain files below a directory are looked up too, not only link targets.
  EXPECT_EQ(custom_a(entry_of(EntryKind::Directory, graph.tree({file("gone", missing)}))).substr(0, 17),
            "OBJECT_NOT_FOUND:");
}

TEST_F(ResolveTest, SharedTreesAreWalkedOnceUnlessTheyCouldFailDeeper) {
  // 200 levels of two names for one Tree: 2^200 paths, 201 Trees.
  id::ObjectId doubling = graph.tree({});
  // Both names point to the Tree of the previous round, so each round adds one Tree and doubles
  // the paths. A walk that did not remember the Trees it had seen would not finish.
  for (int i = 0; i < 200; ++i) doubling = graph.tree({dir("l", doubling), dir("r", doubling)});
  // The path has one component, so the walk starts at depth 1 and the lowest Tree lies at 201,
  // well within the maximum of 1024.
  EXPECT_EQ(coded(check_resolved_content(graph.repo(), entry_of(EntryKind::Directory, doubling), "x")), "ok");

  // One Tree 10 levels high, first met at depth 2, then again at depth 1,015
  // where its lowest Tree lies at 1,025.
  const id::ObjectId shared = graph.chain(10);
  id::ObjectId lowered = shared;
  for (int i = 0; i < 1013; ++i) lowered = graph.tree({dir("d", lowered)});
  // The names set the order: a is walked first and passes, its lowest Tree lying at 2 + 10 = 12.
  // If the walk then skipped the shared Tree under b merely because it had been seen, the branch
  // that goes too deep would be missed, so what it remembers has to take depth into account.
  const id::ObjectId both = graph.tree({dir("a", shared), dir("b", lowered)});
  EXPECT_EQ(coded(check_resolved_content(graph.repo(), entry_of(EntryKind::Directory, both), "r")),
            "INVALID_TREE: invalid Tree object: directory depth exceeds supported maximum 1024");
}

TEST_F(ResolveTest, AResolvedDirectoryStartsAtTheDepthOfItsPath) {
  // A Conflict at d/n, two components deep: a chain of 1,022 more levels
  // below it reaches depth 1,024, one more passes it.
  const ConflictRecord at_dn =
      conflict(ConflictKind::AddAdd, "d/n", std::nullopt, std::nullopt, file_entry(src_b));
  const ConflictSet set = set_of({at_dn});
  const ConflictRecord& record = set.conflicts()[0];
  // The record describes a file from the source, but Custom may put a whole directory in its
  // place.
  auto resolved_with = [&](const id::ObjectId& tree) {
    return resolve(set, {resolution(record, ResolutionMethod::Custom, entry_of(EntryKind::Directory, tree))});
  };
  const id::ObjectId deepest = graph.chain(1022);
  auto fits = resolved_with(deepest);
  ASSERT_EQ(coded(fits), "ok");
  // The new directory n joins x inside d; the sibling and the other root entries are kept.
  EXPECT_EQ(*fits, checkpoint_over(set, object::Object(graph.make_tree({file("a", dest_a),
                                                                         dir("d", graph.tree({file("x", x),
                                                                                              dir("n", deepest)})),
                                                                         file("keep", keep)}))
                                            .id()));
  // The entry n lies at depth 2 and 2 + 1023 = 1025. The same chain would fit if depth were
  // counted from the resolved directory instead of from the root.
  EXPECT_EQ(coded(resolved_with(graph.chain(1023))),
            "INVALID_TREE: invalid Tree object: directory depth exceeds supported maximum 1024");
}

TEST_F(ResolveTest, TheResolvedTreeIsValidatedWhole) {
  const id::ObjectId empty = graph.blob("");
  const id::ObjectId long_target = graph.blob(std::string(1024, 't'));
  // The only Conflict is at b, which none of these roots contains, and it is resolved to no entry.
  // The resolved tree therefore equals the given root, and an error must come from content that no
  // resolution supplied.
  auto resolve_over = [&](const id::ObjectId& root) {
    const ConflictSet set = set_of({conflict(ConflictKind::AddAdd, "b", std::nullopt, std::nullopt,
                                             file_entry(src_b))},
                                   2, root);
    return coded(resolve(set, {resolution(set.conflicts()[0], ResolutionMethod::Custom, std::nullopt)}));
  };
  // An entry named .quorl inherited from the provisional tree is refused at
  // the root only.
  EXPECT_EQ(resolve_over(graph.tree({file(".quorl", keep), file("a", dest_a)})),
            "INVALID_CHECKPOINT: invalid Checkpoint object: root Tree contains reserved `.quorl` entry");
  // The same name one level down is accepted.
  EXPECT_EQ(resolve_over(graph.tree({dir("d", graph.tree({file(".quorl", keep)}))})), "ok");
  // Links the provisional tree brought along are checked, the last name first.
  EXPECT_EQ(resolve_over(graph.tree({link("a", long_target), link("b2", empty)})),
            "INVALID_TREE: invalid Tree object: symbolic link target is empty or contains NUL");
}

TEST_F(ResolveTest, OnlyVersionTwoSetsAreBudgeted) {
  // 66 directories of 1,000 one-MiB files: more than 64 GiB of files, from
  // one Blob and two Trees.
  const id::ObjectId mib = graph.blob(std::string(1 << 20, 'm'));
  std::vector<Entry> files;
  // Counting from 1000 keeps the numbers at four digits, so name order and numeric order agree;
  // without it f10 would sort before f2. The directories below count from 10 for the same effect.
  for (int i = 0; i < 1000; ++i) files.push_back(file("f" + std::to_string(1000 + i), mib));
  const id::ObjectId thousand = graph.tree(files);
  std::vector<Entry> dirs;
  for (int i = 0; i < 66; ++i) dirs.push_back(dir("d" + std::to_string(10 + i), thousand));
  const id::ObjectId big = graph.tree(dirs);
  // The resolution itself brings in no entry, so the file bytes that pass the bound come from the
  // provisional tree alone.
  auto resolve_over = [&](std::uint16_t version) {
    const ConflictSet set = set_of({conflict(ConflictKind::AddAdd, "b", std::nullopt, std::nullopt,
                                             file_entry(src_b))},
                                   version, big);
    return coded(resolve(set, {resolution(set.conflicts()[0], ResolutionMethod::Custom, std::nullopt)}));
  };
  // 65 directories hold 68,157,440,000 bytes and still fit; the 66th raises the sum to
  // 69,206,016,000, past the maximum of 68,719,476,736.
  EXPECT_EQ(resolve_over(2),
            "QUERY_LIMIT_EXCEEDED: query bound `integration_resolution_file_bytes` is 69206016000, maximum "
            "68719476736");
  // The same tree and the same kind of resolution pass under version 1, so the refusal above
  // depends on the set's version and not on the tree being unreadable or malformed.
  EXPECT_EQ(resolve_over(1), "ok");
}

}  // namespace resolve_test
}  // namespace
}  // namespace quorl::integration
