// The program with and without the Events' lists read in place from the
// replay checkpoint, a block at a time (QUORL_TEST_IGNORE_PAGED_LISTING=1
// reads them whole at load): every read and keyed writes of random kinds
// answer with the same bytes, status, objects and index; a checkpoint
// changed inside the lists is never trusted either way; and lists a broken
// writer sealed out of order are met where a block is read, never answered
// from.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace paged_listing_test {

namespace rc = ledger::replay_checkpoint;

class PagedListingDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = "QUORL_TEST_IGNORE_PAGED_LISTING";
    const ledger::test::FullHistory f = build_bulk_history(lab_, 600);
    bob_ = f.bob.to_string();
  }

  // The Events' IDs in ascending order, as the body lays them out (their
  // digests one after another).
  std::string ascending_ids() {
    std::vector<id::ObjectId> ids = lab_.replay().value().order.to_vector();
    std::ranges::sort(ids);
    std::string out;
    for (const id::ObjectId& event_id : ids) out.append(reinterpret_cast<const char*>(event_id.digest.data()), 32);
    return out;
  }

  ledger::test::HistoryLab lab_;
  std::string bob_;
};

TEST_F(PagedListingDifferential, EveryReadAndKeyedWriteAnswersAlike) { expect_reads_and_random_writes_alike(151); }

// One byte of the IDs in ID order changed in place, in the first block, a
// middle one and the last: only a page's digest tells, and every answer is
// the written load's, with the switch set and not, and with the body proof
// ignored.
TEST_F(PagedListingDifferential, ChangedIdsInIdOrderAreNeverTrusted) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(intact));
  const std::string ids = ascending_ids();
  for (const std::size_t offset : {std::size_t{5}, ids.size() / 2 + 7, ids.size() - 1}) {
    SCOPED_TRACE(offset);
    std::string bytes = intact;
    ASSERT_TRUE(test::flip_in_unique_run(bytes, ids, offset)) << "the IDs in ID order in the checkpoint";
    expect_checkpoint_never_trusted(bytes);
  }
}

// A checkpoint sealed over a body whose last two IDs in ID order are
// exchanged (what only a broken writer makes: every digest holds). The
// block that holds them is refused where it is read: reads answer as the
// written load, and a keyed write, whose Event-set fingerprint walks the IDs
// to their end, stores its Event after the true frontier and answers as it
// would have without the checkpoint.
TEST_F(PagedListingDifferential, IdsSealedOutOfOrderAreMetNotUsed) {
  ASSERT_EQ(run({"log", "--limit", "1"}).exit_status, 0);
  const std::string intact = test::read_file(checkpoint_path());
  std::optional<rc::Parsed> parsed = rc::parse(intact);
  ASSERT_TRUE(parsed);
  const std::string ids = ascending_ids();
  std::string body(parsed->body);
  const std::size_t at = body.find(ids);
  ASSERT_NE(at, std::string::npos) << "the IDs in ID order in the body";
  const std::size_t last = at + ids.size() - 32;
  const std::string before_last = body.substr(last - 32, 32);
  body.replace(last - 32, 32, body.substr(last, 32));
  body.replace(last, 32, before_last);
  rc::Header header = parsed->header;
  rc::cover_body(header, body);
  ASSERT_TRUE(rc::write_file(lab_.repo().control_dir, header, body, nullptr));
  const std::string forged = test::read_file(checkpoint_path());
  ASSERT_TRUE(rc::parse(forged));
  const auto place = [&] {
    fs::remove(checkpoint_path());
    test::write_file(checkpoint_path(), forged, 0600);
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log", "--limit", "5"}, std::vector<std::string>{"operation", "log"}})
    expect_damage_never_trusted(args, place, switch_);

  const ledger::LedgerSnapshot before = ledger::load_written_history_locked(lab_.repo()).value();
  place();
  const test::ProcessResult wrote = run(
      {"change", "create", "--actor", bob_, "--intent", "on forged lists", "--idempotency-key", "forged"});
  ASSERT_EQ(wrote.exit_status, 0) << wrote.out << wrote.err;
  const ledger::LedgerSnapshot after = ledger::load_written_history_locked(lab_.repo()).value();
  ASSERT_EQ(after.order.size(), before.order.size() + 1);
  ASSERT_EQ(after.frontier.size(), 1u);
  EXPECT_EQ(after.events.at(after.frontier.front()).parents(), before.frontier);
}

}  // namespace paged_listing_test
}  // namespace
}  // namespace quorl::cli::command_test
