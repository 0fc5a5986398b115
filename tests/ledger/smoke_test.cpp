/*
 * Replays the small history that `basics` writes and expects three ordered entries, one run and
 * `start` as the whole frontier.
 */
#include <gtest/gtest.h>

#include "ledger/history_lab.hpp"

namespace quorl::ledger::test {
namespace {

TEST(LedgerSmoke, BasicsReplay) {
  HistoryLab lab;
  auto b = lab.basics();
  auto r = lab.replay();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->order.size(), 3u);
  EXPECT_EQ(r->frontier, std::vector<id::ObjectId>{b.start});
  EXPECT_EQ(r->runs.size(), 1u);
}

}  // namespace
}  // namespace quorl::ledger::test
