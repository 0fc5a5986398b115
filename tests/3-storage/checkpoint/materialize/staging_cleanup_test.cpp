// Removal of prepare directories: after an ordinary failure by the
// identities that were recorded, after a crash by the Tree's shape, and
// never anything that cannot be proved to be the materialisation's own.
#include "checkpoint/materialize/staging_cleanup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/materialize/staging.hpp"
#include "checkpoint/materialize_fixture.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace staging_cleanup_test {

namespace fault = unix_fs::fault;
using quorl::test::outcome;
using test::describe;
using test::dir;
using test::file;
using test::MaterializeFixture;
using test::names_in;
using test::Node;
using test::sym;

// Built in full this gives seven entries (a, sub, sub/x, sub/l, sub/deep, sub/deep/y, top), the 7
// that later tests expect from describe() on an untouched copy. A change here has to be carried
// into those counts and the literal listings.
const std::vector<Node> kTree = {
    file("a", "A"),
    dir("sub", {file("x", "X", true), sym("l", "../a"), dir("deep", {file("y", "Y")})}),
    sym("top", "a"),
};

// Builds kTree into out()/name (mode 0700), stopping with an I/O failure
// before the nth write step when `fail_at` is given.
unix_fs::DirFd build(const MaterializeFixture& fx, const std::string& name, CreatedEntries& created,
                     std::uint64_t fail_at = 0) {
  const id::ObjectId tree = fx.tree_of(kTree);
  const unix_fs::DirFd prepare = fx.make_dir(name, 0700);
  // Counting starts once the tree is stored and the prepare directory exists, so step 1 is the
  // first write of materialize_tree itself.
  fault::reset_counts();
  if (fail_at > 0) fault::arm({.op = fault::Op::Any, .nth = fail_at, .action = fault::Action::Fail, .error = EIO});
  auto built = materialize_tree(fx.repo(), tree, prepare, name, 0, created);
  // Disarmed before returning, so the removal under test meets no injected fault. The check below
  // also needs fail_at to fire: a number past the last step would let the build succeed and fail
  // the test.
  fault::disarm();
  EXPECT_EQ(built.has_value(), fail_at == 0) << outcome(built);
  return prepare;
}

unix_fs::DirFd out_dir(const MaterializeFixture& fx) { return unix_fs::DirFd::open_ambient(fx.out()).value(); }

std::uint64_t steps_to_build() {
  MaterializeFixture fx;
  CreatedEntries created;
  fault::reset_counts();
  build(fx, "p", created);
  return fault::calls(fault::Op::Any);
}

TEST(RemoveCreatedDirectory, RemovesAPrepareDirectoryWhateverStepFailed) {
  const std::uint64_t steps = steps_to_build();
  // Guards the loop against passing for nothing: with a count of 0 it would run the complete build
  // alone and never a failed one.
  ASSERT_GT(steps, 10u);
  for (std::uint64_t n = 1; n <= steps + 1; ++n) {
    SCOPED_TRACE("failed at step " + std::to_string(n));
    MaterializeFixture fx;
    CreatedEntries created;
    // The extra last pass maps to 0, no fault. With 12 steps, n = 1 to 12 each fail at that step
    // and n = 13 removes a complete tree.
    const unix_fs::DirFd prepare = build(fx, "p", created, n > steps ? 0 : n);
    EXPECT_TRUE(remove_created_directory(out_dir(fx), "p", prepare, created));
    EXPECT_TRUE(names_in(fx.out()).empty());
  }
}

TEST(RemoveCreatedDirectory, LeavesWhatItDidNotCreateAndTheDirectoriesHoldingIt) {
  MaterializeFixture fx;
  CreatedEntries created;
  const unix_fs::DirFd prepare = build(fx, "p", created);
  quorl::test::write_file(fx.out("p/sub/deep/foreign"), "theirs");
  ASSERT_EQ(::unlink(fx.out("p/a").c_str()), 0);
  quorl::test::write_file(fx.out("p/a"), "replaced");  // same name, another file
  ASSERT_EQ(::mkdir(fx.out("p/extra").c_str(), 0700), 0);
  // False because the directory could not be emptied. The recorded sub/x, sub/l and top do go; sub
  // stays because deep is still in it, and extra stays although it is empty, since it was never
  // recorded.
  EXPECT_FALSE(remove_created_directory(out_dir(fx), "p", prepare, created));
  // A directory that changed since it was written is not entered at all.
  EXPECT_EQ(describe(fx.out("p")),
            (std::vector<std::string>{"f 644 a = replaced", "d 700 extra", "d 755 sub", "d 755 sub/deep",
                                      "f 644 sub/deep/foreign = theirs", "f 644 sub/deep/y = Y"}));
}

TEST(RemoveCreatedDirectory, RemovesNothingOnceTheNameIsAnotherDirectory) {
  MaterializeFixture fx;
  CreatedEntries created;
  const unix_fs::DirFd prepare = build(fx, "p", created);
  // The open descriptor follows the directory to its new name, while "p" now names a different
  // one. Both the newcomer and the moved tree, with its seven entries, must survive.
  ASSERT_EQ(::rename(fx.out("p").c_str(), fx.out("moved").c_str()), 0);
  ASSERT_EQ(::mkdir(fx.out("p").c_str(), 0700), 0);
  EXPECT_FALSE(remove_created_directory(out_dir(fx), "p", prepare, created));
  EXPECT_EQ(names_in(fx.out()), (std::vector<std::string>{"moved", "p"}));
  EXPECT_EQ(describe(fx.out("moved")).size(), 7u);
}

const local_operation::LocalOperationId kOperation = local_operation::LocalOperationId::for_key("k").value();

std::string prepare_name(std::string_view pid, std::string_view random = "00000000000000ab") {
  return prepare_name_prefix(kOperation) + std::string(pid) + "-" + std::string(random);
}

TEST(RemoveAbandonedPrepareDirectories, RemovesUnheldPrepareDirectoriesOfTheOperationByTheTreesShape) {
  MaterializeFixture fx;
  const id::ObjectId tree = fx.tree_of(kTree);
  // Filled by the builds but never handed to the removal, which has only the Tree to go by, as
  // after a crash.
  CreatedEntries ignored;
  const std::string complete = prepare_name("4242");
  const std::string partial = prepare_name("7", "0123456789abcdef");
  const std::string foreign = prepare_name("8");
  const std::string held = prepare_name("9");
  const std::string other_operation =
      prepare_name_prefix(local_operation::LocalOperationId::for_key("other").value()) + "1-00000000000000ab";
  // A process id with a leading zero does not count as a prepare name, so this complete build is
  // left alone.
  const std::string malformed = prepare_name("01");
  build(fx, complete, ignored);
  build(fx, partial, ignored, 9);
  build(fx, foreign, ignored);
  quorl::test::write_file(fx.out(foreign + "/sub/deep/z"), "theirs");
  ASSERT_EQ(::chmod(fx.out(foreign + "/sub/x").c_str(), 0666), 0);  // never a materialised mode
  const unix_fs::DirFd holder = build(fx, held, ignored);
  // holder stays open until the test ends, so the lock is still in force when the removal reaches
  // this directory.
  ASSERT_TRUE(holder.lock_exclusive());
  build(fx, other_operation, ignored);
  build(fx, malformed, ignored);
  // The link has a well-formed prepare name but is no directory. It must stay, and the held tree
  // it points to must not be emptied through it.
  ASSERT_EQ(::symlink(fx.out(held).c_str(), fx.out(prepare_name("10")).c_str()), 0);

  remove_abandoned_prepare_directories(fx.repo(), out_dir(fx), kOperation, tree);

  std::vector<std::string> left = {foreign, held, other_operation, malformed, prepare_name("10")};
  // Sorted as strings to match the order of names_in: the name with process id 10 comes before the
  // one with 8.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(fx.out()), left);
  // Entries that still match the Tree are gone, including sub/deep/y, although z was added beside
  // it; removal by recorded identities would have left y in such a changed directory. x stays
  // because its mode no longer fits.
  EXPECT_EQ(describe(fx.out(foreign)),
            (std::vector<std::string>{"d 755 sub", "d 755 sub/deep", "f 644 sub/deep/z = theirs", "f 666 sub/x = X"}));
  EXPECT_EQ(describe(fx.out(held)).size(), 7u);
  EXPECT_EQ(describe(fx.out(other_operation)).size(), 7u);
}

}  // namespace staging_cleanup_test
}  // namespace
}  // namespace quorl::checkpoint
