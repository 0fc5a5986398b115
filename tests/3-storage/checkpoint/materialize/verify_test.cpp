// The exact verification of a materialised directory: the Checkpoint's tree
// with materialisation's modes passes; any change of content, kind, mode or
// the set of names fails, within a bounded amount of listing.
#include "checkpoint/materialize/verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/materialize_fixture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace verify_test {

using quorl::test::outcome;
using test::dir;
using test::file;
using test::MaterializeFixture;
using test::sym;

// A Checkpoint written into out()/d with root mode 0700, and its inspection.
struct Written {
  // The expected side of every check. The overflow test edits its stats, which is why that test
  // holds a non-const Written.
  CheckpointInspection inspection;
  std::string path;
  // Opened before a test changes anything, so the handle and `path` name the same directory
  // throughout.
  unix_fs::DirFd dir;
};

// Stores `nodes` as Blobs and Trees, wraps the root Tree in a parentless Checkpoint, inspects it
// and materialises it. The directory name is fixed, so a fixture can take one call: a second would
// fail make_dir's mkdir expectation. EXPECT is used because ASSERT cannot return from a function
// with a result; a failed write is recorded and the test goes on.
Written write_checkpoint(const MaterializeFixture& fx, const std::vector<test::Node>& nodes) {
  const id::ObjectId checkpoint = fx.checkpoint(fx.tree_of(nodes));
  CheckpointInspection inspection = inspect_checkpoint(fx.repo(), checkpoint).value();
  const unix_fs::DirFd target = fx.make_dir("d", 0700);
  EXPECT_EQ(outcome(materialize_tree(fx.repo(), inspection.root_tree_id, target, "d", 0)), "ok");
  return {std::move(inspection), fx.out("d"), target};
}

// Seven entries below the root: a plain file, an executable one, a directory holding a file, a
// link and an empty directory, and a link at the top. The change cases name these paths, so
// renaming an entry here means editing them too.
const std::vector<test::Node> kTree = {
    file("a", "alpha"),
    file("run", "#!", true),
    dir("sub", {file("x", "x"), sym("l", "../a"), dir("empty", {})}),
    sym("top", "a"),
};

// Gives "ok" or the failure's message, so tests compare exact text. The default root mode is the
// one write_checkpoint creates.
std::string verify(const MaterializeFixture& fx, const Written& w, std::uint32_t root_mode = 0700) {
  return outcome(verify_exact_materialized_directory(fx.repo(), w.inspection, w.dir, w.path, root_mode));
}

TEST(VerifyMaterializedDirectory, AcceptsTheTreeWithExactModesAndTheRootModeGiven) {
  MaterializeFixture fx;
  const Written w = write_checkpoint(fx, kTree);
  EXPECT_EQ(verify(fx, w), "ok");
  // The directory is untouched and still 0700; only the expectation differs, which shows that the
  // root is held to the caller's mode.
  EXPECT_EQ(verify(fx, w, 0755),
            "invalid repository path at " + w.path + ": materialized directory mode is 700, expected 755");
}

// Each change made after materialisation, and the failure that finds it.
struct ChangeCase {
  // Also the suffix of the generated test's name, so it must be unique and made of characters
  // valid in an identifier.
  const char* name;
  std::function<void(const std::string& root)> change;
  std::string message;  // "{}" stands for the directory's path
  // GoogleTest finds this by argument-dependent lookup and prints the case by name.
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class VerifyChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(VerifyChange, IsRefused) {
  MaterializeFixture fx;
  const Written w = write_checkpoint(fx, kTree);
  GetParam().change(w.path);
  std::string expected = GetParam().message;
  // Each search restarts at the front, so the loop ends only because the path itself holds no
  // "{}". For example, "{}/a" becomes the path followed by "/a".
  for (std::size_t at; (at = expected.find("{}")) != std::string::npos;) expected.replace(at, 2, w.path);
  EXPECT_EQ(verify(fx, w), expected);
}

// ASSERT needs a void function, and it returns from this helper only: the lambda that called it
// still runs its next step.
void must(int r) { ASSERT_EQ(r, 0) << std::strerror(errno); }

INSTANTIATE_TEST_SUITE_P(
    Changes, VerifyChange,
    ::testing::Values(
        ChangeCase{"FileMode", [](const std::string& root) { must(::chmod((root + "/a").c_str(), 0664)); },
                   "invalid repository path at {}/a: materialized file mode is 664, expected 644"},
        ChangeCase{"ExecutableBitDropped",
                   [](const std::string& root) { must(::chmod((root + "/run").c_str(), 0644)); },
                   // 0644 is a plain file's mode: the Tree no longer matches.
                   "source changed while it was being captured: {}"},
        ChangeCase{"DirectoryMode", [](const std::string& root) { must(::chmod((root + "/sub").c_str(), 0775)); },
                   "invalid repository path at {}/sub: materialized directory mode is 775, expected 755"},
        ChangeCase{"SameSizeOtherBytes", [](const std::string& root) { quorl::test::write_file(root + "/a", "ALPHA"); },
                   "source changed while it was being captured: {}"},
        ChangeCase{"ExtraFile", [](const std::string& root) { quorl::test::write_file(root + "/sub/zz", ""); },
                   "source changed while it was being captured: {}/sub/zz"},
        ChangeCase{"LinkBecameFile",
                   [](const std::string& root) {
                     // The link goes first, since opening it for writing would follow it to "a".
                     must(::unlink((root + "/top").c_str()));
                     // The same byte as the link's target, so only the kind of the entry differs.
                     quorl::test::write_file(root + "/top", "a");
                     // Sets a plain file's exact mode whatever the umask, so a wrong mode cannot
                     // be what is reported.
                     must(::chmod((root + "/top").c_str(), 0644));
                   },
                   "source changed while it was being captured: {}/top"},
        ChangeCase{"TopLevelGitIsKept", [](const std::string& root) { must(::mkdir((root + "/.git").c_str(), 0755)); },
                   // Counted first, it takes the last directory's place under the ceiling.
                   "source changed while it was being captured: {}/sub/empty"},
        ChangeCase{"TopLevelQuorl", [](const std::string& root) { quorl::test::write_file(root + "/.quorl", ""); },
                   "invalid repository path at {}/.quorl: Workspace root contains reserved `.quorl` entry"}),
    [](const auto& info) { return std::string(info.param.name); });

// The budget is twice the expected count, here 2 x 0 = 0, so the root itself is not counted and a
// single stray file already exceeds it.
TEST(VerifyMaterializedDirectory, EmptyTreeAllowsNoEntryAtAll) {
  MaterializeFixture fx;
  const Written w = write_checkpoint(fx, {});
  EXPECT_EQ(verify(fx, w), "ok");
  quorl::test::write_file(w.path + "/x", "");
  EXPECT_EQ(verify(fx, w), "query bound `materialization_expected_filesystem_entries` is 1, maximum 0");
}

TEST(VerifyMaterializedDirectory, ListsNoMoreThanTwiceTheExpectedEntries) {
  MaterializeFixture fx;
  const Written w = write_checkpoint(fx, {file("a", "")});
  // The directory now holds 51 entries, yet the bound reports 3: counting stops at the first entry
  // over the budget.
  for (int i = 0; i < 50; ++i) quorl::test::write_file(w.path + "/n" + std::to_string(i), "");
  // One expected entry: a budget of 2; the first listing already holds 3.
  EXPECT_EQ(verify(fx, w), "query bound `materialization_expected_filesystem_entries` is 3, maximum 2");
}

TEST(VerifyMaterializedDirectory, ExpectedCountThatOverflowsFailsBeforeWalking) {
  MaterializeFixture fx;
  Written w = write_checkpoint(fx, {});
  // The maximum plus one link would wrap to 0, a count that an empty directory satisfies, so the
  // sum has to be checked for overflow.
  w.inspection.stats.regular_files = std::numeric_limits<std::uint64_t>::max();
  w.inspection.stats.symlinks = 1;
  EXPECT_EQ(verify(fx, w), "invalid Tree object: expanded Tree size overflows u64");
}

}  // namespace verify_test
}  // namespace
}  // namespace quorl::checkpoint
