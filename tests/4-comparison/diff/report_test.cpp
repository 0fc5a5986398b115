// The detailed diff report: filters checked and normalised, the changes
// they keep and the order they come in, the descendants listed for a
// filter naming a one-sided directory, the filtered receiver's budgets, and
// patches on request.
#include "diff/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/fixture.hpp"
#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::diff {
namespace {
namespace report_test {

using namespace diff::test;
using id::ObjectKind;
using quorl::test::oid;
using quorl::test::outcome;

// Flattens each entry to its change and path, as in "modified a.txt", and keeps the order, so one
// comparison checks both the selection and the sorting. States and patches are left out of the
// line and have to be checked separately.
std::vector<std::string> detailed_lines(const std::vector<DetailedDiffEntry>& entries) {
  std::vector<std::string> out;
  for (const DetailedDiffEntry& entry : entries) out.push_back(std::string(as_str(entry.change)) + " " + entry.path);
  return out;
}

class ReportTest : public ::testing::Test {
 protected:
  // Between the two states `a` and `src` turn from directories into files, `t` turns from a file
  // into a directory, `new` appears, and `a.txt` and `ab` change content. Nothing is left
  // unchanged, so an unfiltered report has to mention all six top-level names.
  ReportTest() {
    before = store.checkpoint(dir({
        {"a", dir({{"b", dir({{"c", file("1")}})}})},
        {"a.txt", file("1")},
        {"ab", file("1")},
        {"src", dir({{"lib", dir({{"x", file("x")}, {"y", link("x")}})}, {"main.c", file("m")}})},
        {"t", file("file")},
    }));
    after = store.checkpoint(dir({
        {"a", file("now a file")},
        {"a.txt", file("2")},
        {"ab", file("2")},
        {"new", dir({{"e", dir({{"f", file("f")}})}, {"x", file("x")}})},
        {"src", file("src")},
        {"t", dir({{"inside", file("i")}})},
    }));
  }

  Result<DiffReport> report(std::vector<std::string> filters, bool patches = false) {
    return diff_checkpoints_detailed(store.repo(), before, after, DiffOptions{std::move(filters), patches});
  }
  // A failed report is recorded as a test failure and then comes back as an empty list. A case
  // that expects no changes therefore still tells "nothing matched" from "the call failed".
  std::vector<std::string> changes(std::vector<std::string> filters) {
    auto made = report(std::move(filters));
    EXPECT_TRUE(made) << made.error().message();
    return made ? detailed_lines(made->changes) : std::vector<std::string>{};
  }

  // GoogleTest builds a new fixture for each TEST_F, so a test may remove objects from this store
  // without touching the others.
  DiffRepo store;
  id::ObjectId before, after;
};

TEST_F(ReportTest, WithoutFiltersEveryChangeInTreeDiffOrder) {
  auto made = report({});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->before_checkpoint_id, before);
  EXPECT_EQ(made->after_checkpoint_id, after);
  EXPECT_TRUE(made->path_filters.empty());
  EXPECT_FALSE(made->patches_included);
  // Pre-order by component: `a` comes before `a.txt`, and `new/e/f` before `new/x`. `a`, `src` and
  // `t` changed type, so each is one line with nothing listed below it.
  EXPECT_EQ(detailed_lines(made->changes),
            (std::vector<std::string>{"type_changed a", "modified a.txt", "modified ab", "added new", "added new/e",
                                      "added new/e/f", "added new/x", "type_changed src", "type_changed t"}));
  for (const DetailedDiffEntry& entry : made->changes) EXPECT_FALSE(entry.patch) << entry.path;
}

// A filter keeps a path that equals it or continues it after a separator. Filter `a` therefore
// leaves out `a.txt` and `ab`, although both start with the same byte.
TEST_F(ReportTest, FiltersKeepTheirPathsAndWhatLiesBelowInPathByteOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> filters;
    std::vector<std::string> expected;
  };
  // Results come in byte order of the whole path, whatever order the filters were given in: `new`
  // is passed first, yet `a.txt` leads the list.
  const std::vector<Case> cases = {
      {"a prefix of names is no filter of them", {"a"}, {"type_changed a"}},
      {"byte order, not pre-order: the dot sorts before the separator",
       {"new", "a.txt"},
       {"modified a.txt", "added new", "added new/e", "added new/e/f", "added new/x"}},
      {"a filter naming nothing yields nothing", {"nowhere", "new/none"}, {}},
      {"a filter below an added directory", {"new/e"}, {"added new/e", "added new/e/f"}},
      {"a file that became a directory: only the type change", {"t"}, {"type_changed t"}},
      // The tree diff lists nothing below a type change, but the filter
      // path itself is compared, and a directory it names on one side only
      // is listed whole.
      {"below a directory that became a file",
       {"src/lib"},
       {"removed src/lib", "removed src/lib/x", "removed src/lib/y"}},
      {"a file below a directory that became a file", {"a/b/c"}, {"removed a/b/c"}},
      {"a directory below a directory that became a file", {"a/b"}, {"removed a/b", "removed a/b/c"}},
      {"below a file that became a directory", {"t/inside"}, {"added t/inside"}},
      {"filters inside each other", {"new", "new/e/f"}, {"added new", "added new/e", "added new/e/f", "added new/x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(changes(c.filters), c.expected) << c.name;
}

TEST_F(ReportTest, FiltersAreReportedSortedAndOnce) {
  // `src` is given twice and must be reported once. The sorted form is byte order of the full
  // path: `.` is 0x2E and `/` is 0x2F, so `a.txt` stands before `a/b`.
  auto made = report({"src", "a.txt", "src", "a/b", "a"});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->path_filters, (std::vector<std::string>{"a", "a.txt", "a/b", "src"}));
  // Filter `a` alone brings just the type change. The two removed lines come from filter `a/b`,
  // which names a directory that exists on the before side only and so is listed with its
  // contents.
  EXPECT_EQ(detailed_lines(made->changes), (std::vector<std::string>{"type_changed a", "modified a.txt", "removed a/b",
                                                            "removed a/b/c", "type_changed src"}));
}

TEST(ReportOrderTest, FiltersTurnPreOrderIntoPathByteOrder) {
  DiffRepo store;
  // The two states differ in the content of three files and nothing else. `a` and `a/b` are
  // directories on both sides, so they get no line of their own.
  const auto old_state = store.checkpoint(
      dir({{"a", dir({{"b", dir({{"c", file("1")}})}})}, {"a.txt", file("1")}, {"ab", file("1")}}));
  const auto new_state = store.checkpoint(
      dir({{"a", dir({{"b", dir({{"c", file("2")}})}})}, {"a.txt", file("2")}, {"ab", file("2")}}));
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> expected;
  };
  // Without filters the tree diff's order stands and `a/b/c` comes before `a.txt`; with filters
  // `a.txt` comes first. In the last case `a/b/c` is covered by two filters and is still listed
  // once.
  const std::vector<Case> cases = {
      {{}, {"modified a/b/c", "modified a.txt", "modified ab"}},
      {{"a"}, {"modified a/b/c"}},
      {{"a", "a.txt"}, {"modified a.txt", "modified a/b/c"}},
      {{"ab", "a/b/c", "a/b"}, {"modified a/b/c", "modified ab"}},
  };
  for (const Case& c : cases) {
    auto made = diff_checkpoints_detailed(store.repo(), old_state, new_state, DiffOptions{c.filters, false});
    ASSERT_TRUE(made) << made.error().message();
    // The cases have 0, 1, 2 and 3 filters, so the printed size is enough to tell which one
    // failed.
    EXPECT_EQ(detailed_lines(made->changes), c.expected) << c.filters.size();
  }
}

TEST_F(ReportTest, EveryFilterIsCheckedBeforeAnythingIsRead) {
  // This ID is in no store and serves as both sides below. If a Checkpoint were read before the
  // filters were checked, the cases would report a missing object instead of the filter's message.
  const auto unstored = oid(ObjectKind::Checkpoint, 0x61);
  struct Case {
    std::vector<std::string> filters;
    std::string expected;
  };
  const std::string f = "invalid argument: Diff filter ";
  // With several bad filters the first in the caller's order decides. `.quorl/objects` is reported
  // before the empty filter, and the 256-byte component before `a/`, which would come first after
  // sorting.
  const std::vector<Case> cases = {
      {{"src", "a//b"}, f + "must not contain repeated or trailing separators"},
      {{"src/"}, f + "must not contain repeated or trailing separators"},
      {{".quorl"}, f + "top-level `.quorl` is reserved"},
      {{".quorl/objects", ""}, f + "top-level `.quorl` is reserved"},
      // Checked in the caller's order, not the sorted one.
      {{"b/" + std::string(256, 'x'), "a/"}, f + "component is 256 bytes; maximum is 255"},
      {{"ok", ""}, f + "must not be empty"},
      {{"/abs"}, f + "must be repository-relative"},
      {{"a/../b"}, f + "must not contain `.` or `..` components"},
  };
  for (const Case& c : cases) {
    auto made = diff_checkpoints_detailed(store.repo(), unstored, unstored, DiffOptions{c.filters, true});
    EXPECT_EQ(outcome(made, "INVALID_ARGUMENT"), c.expected) << c.filters.front();
  }
  // Valid filters, then the Checkpoints are verified.
  EXPECT_EQ(outcome(diff_checkpoints_detailed(store.repo(), unstored, after, DiffOptions{{"src/.quorl"}, false})),
            not_found(unstored));
}

TEST_F(ReportTest, VerifiesBothCheckpointsWhole) {
  // Both Checkpoints hold this Tree under the same identity and the filter used below does not
  // touch it, so comparing `a` alone would have no need to open it.
  const auto shared = store.write(dir({{"s", file("s")}}));
  const auto one = store.checkpoint(dir({{"a", file("1")}, {"shared", tree_ref(shared)}}));
  const auto two = store.checkpoint(dir({{"a", file("2")}, {"shared", tree_ref(shared)}}));
  const auto tree = store.write(dir());
  EXPECT_EQ(outcome(diff_checkpoints_detailed(store.repo(), one, tree, DiffOptions{})),
            mismatch(tree, "tree", "checkpoint"));
  // Once the shared Tree is gone, a report filtered to `a` fails as well: verification covers the
  // whole Checkpoints, not just the filtered part.
  store.remove(shared);
  EXPECT_EQ(outcome(diff_checkpoints_detailed(store.repo(), one, two, DiffOptions{{"a"}, false})), not_found(shared));
}

TEST_F(ReportTest, PatchesOnRequest) {
  auto made = report({"a.txt", "new/x", "src"}, true);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->patches_included);
  // Fatal on purpose: the checks at index 0 and index 2 below need all three entries to be there.
  ASSERT_EQ(detailed_lines(made->changes),
            (std::vector<std::string>{"modified a.txt", "added new/x", "type_changed src"}));
  for (const DetailedDiffEntry& entry : made->changes) {
    ASSERT_TRUE(entry.patch) << entry.path;
    // The same change without its patch, given to `build_patch` directly. The report must attach
    // exactly what that call makes from the path, the change and the two states.
    DiffEntry plain{entry.path, entry.change, entry.before, entry.after};
    EXPECT_EQ(*entry.patch, build_patch(store.repo().objects, plain).value()) << entry.path;
  }
  EXPECT_EQ(made->changes[0].patch->kind(), "text");
  // A directory that became a file still carries a patch value; its kind says that no patch
  // applies.
  EXPECT_EQ(made->changes[2].patch->kind(), "not_applicable");
}

TEST(FilteredDiffEntriesTest, KeepsThePathOnceAndPaysTwiceItsLength) {
  // Each kept path costs twice its length. `b/c` costs 6 and `a` 2, which makes 8; `xy` would make
  // 12 and is refused; `z` then brings the total to exactly 10.
  FilteredDiffEntries receiver(path_bytes_budget(10));
  const auto blob = oid(ObjectKind::Blob, 1);
  auto added = [&](std::string path) { return DiffEntry{std::move(path), DiffKind::Added, std::nullopt, state("file", blob)}; };
  ASSERT_EQ(outcome(receiver.retain(added("b/c"))), "ok");
  // A second entry at one path is dropped without charge; the first stays.
  ASSERT_EQ(outcome(receiver.retain(DiffEntry{"b/c", DiffKind::Removed, state("file", blob), std::nullopt})), "ok");
  ASSERT_EQ(outcome(receiver.retain(added("a"))), "ok");
  EXPECT_EQ(receiver.path_bytes().used, 8u);
  EXPECT_EQ(outcome(receiver.retain(added("xy")), "QUERY_LIMIT_EXCEEDED"), limit("diff_path_bytes", 12, 10));
  // The refused `xy` must not have been charged. Had its 4 bytes stayed in the sum, there would be
  // no room left for `z`.
  ASSERT_EQ(outcome(receiver.retain(added("z"))), "ok");
  EXPECT_EQ(lines(std::move(receiver).into_entries()), (std::vector<std::string>{"added a", "added b/c", "added z"}));
}

TEST(FilteredDiffEntriesTest, DescendantsOfAOneSidedDirectory) {
  DiffRepo store;
  const auto inner = store.write(dir({{"f", file("f")}}));
  const auto top = store.write(dir({{"z", file("z")}, {"e", tree_ref(inner)}, {"l", link("t")}}));
  {
    FilteredDiffEntries receiver;
    // `false` has the descendants listed as removed. The list starts below `p/d`: the directory
    // itself gets no line here, and `e` is followed by its own contents before `l`.
    ASSERT_EQ(outcome(insert_state_descendants(store.repo(), receiver, "p/d", state("directory", top), false, 1)), "ok");
    EXPECT_EQ(lines(std::move(receiver).into_entries()),
              (std::vector<std::string>{"removed p/d/e", "removed p/d/e/f", "removed p/d/l", "removed p/d/z"}));
  }
  {
    // Both Trees read are paid for: 4 + 3 x 39 for the directory, 4 + 39 for e.
    FilteredDiffEntries receiver(path_bytes_budget(), tree_bytes_budget(163));
    // The first Tree costs 121 and fits within 163. The second costs 43 and would bring the sum to
    // 164, so the call fails on reaching `e`.
    EXPECT_EQ(outcome(insert_state_descendants(store.repo(), receiver, "d", state("directory", top), true, 0)),
              limit("diff_tree_bytes", 164, 163));
  }
  {
    // Entries below a directory at depth 1,024 would lie at depth 1,025.
    FilteredDiffEntries receiver;
    // `inner` holds a single file, so its one entry lies at depth 1,024 here, the deepest that is
    // accepted.
    EXPECT_EQ(outcome(insert_state_descendants(store.repo(), receiver, "deep", state("directory", inner), true, 1023)),
              "ok");
    EXPECT_EQ(outcome(insert_state_descendants(store.repo(), receiver, "deep", state("directory", inner), true, 1024),
                      "INVALID_TREE"),
              kDepthExceeded);
  }
}

}  // namespace report_test
}  // namespace
}  // namespace quorl::diff
