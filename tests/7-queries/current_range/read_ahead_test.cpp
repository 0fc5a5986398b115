// Reading ahead of the current-range walk: what reaches the query's memo
// is exactly what read and verified successfully, the Checkpoints flattened
// are those of transitions where the path changed, and nothing is read past
// the window the walk has reached.
#include "current_range/read_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "checkpoint/object_graph.hpp"

namespace quorl::current_range {
namespace {
namespace read_ahead_test {

using id::ObjectId;
using namespace checkpoint::test_support;

// Seven Checkpoints, newest first as the walk meets them: `f` changes at
// every transition but the second, and the fourth Checkpoint's `f` is a
// damaged Blob.
struct Chain {
  ObjectGraph g;
  std::vector<ObjectId> blobs;
  std::vector<ObjectId> checkpoints;

  Chain() {
    const std::vector<std::string> texts = {"one\n", "two\n", "three\n", "broken\n", "five\n", "five\n", "six\n"};
    for (const std::string& text : texts) {
      blobs.insert(blobs.begin(), g.blob(text));
      std::vector<ObjectId> parents;
      if (!checkpoints.empty()) parents.push_back(checkpoints.front());
      checkpoints.insert(checkpoints.begin(),
                         g.checkpoint(g.tree({file("f", blobs.front()), file("g", g.blob("same\n"))}), parents));
    }
    g.damage(blobs[3]);
  }
};

void walk_to(Chain& c, origin::QueryMemo& memo, std::size_t last) {
  quorl::thread_pool::with_crew(4, [&](quorl::thread_pool::Crew& crew) {
    BacktraceReadAhead ahead(c.g.repo(), "f", c.checkpoints, memo, crew);
    for (std::size_t i = 0; i <= last; ++i) ahead.before_transition(i);
  });
}

TEST(BacktraceReadAhead, KeepsWhatReadSoundlyAndFlattensWhereThePathChanged) {
  Chain c;
  origin::QueryMemo memo;
  walk_to(c, memo, 5);
  for (std::size_t i = 0; i < c.checkpoints.size(); ++i)
    EXPECT_EQ(memo.kept_blob(c.blobs[i]).has_value(), i != 3) << i;
  // Transition i goes from Checkpoint i + 1 to i: 0, 4 and 5 change `f`,
  // 1 does not, and 2 and 3 have the damaged Blob on one side, which the
  // walk will meet itself.
  const std::vector<bool> flattened = {true, true, false, false, true, true, true};
  for (std::size_t i = 0; i < c.checkpoints.size(); ++i)
    EXPECT_EQ(memo.kept_flattening(c.checkpoints[i]) != nullptr, flattened[i]) << i;
}

TEST(BacktraceReadAhead, ReadsNoFurtherThanItsWindow) {
  Chain c;
  origin::QueryMemo memo;
  // The first window holds two transitions: three Checkpoints.
  walk_to(c, memo, 0);
  for (std::size_t i = 0; i < c.checkpoints.size(); ++i)
    EXPECT_EQ(memo.kept_blob(c.blobs[i]).has_value(), i < 3) << i;
}

}  // namespace read_ahead_test
}  // namespace
}  // namespace quorl::current_range
