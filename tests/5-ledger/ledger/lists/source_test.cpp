// The read frame every list and show query runs in: which failures of a
// verified-index read are retried, how often, and what the caller sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/lists/source.hpp"
#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {
namespace {
namespace source_test {

// A table scripts the outcome of each read and checks how many reads read_from makes and which
// outcome reaches the caller. Only a corrupt-index failure under VerifiedIndex earns a second
// read, and a second failure is returned as it is. The last test makes the source itself fail to
// open, so the callback never runs.
error::Error corrupt(std::string reason) { return error::Error::index_corrupt("/index.db", std::move(reason)); }

TEST(ReadFrom, RetriesACorruptVerifiedIndexReadOnce) {
  MutationLab lab;
  Road road(lab);
  const error::Error broken = error::Error::invalid_history(std::nullopt, "broken");
  const struct {
    const char* name;
    ListSource source;
    // An entry beyond the expected calls is a trap: in "another failure is final" a wrong retry
    // would return 3 and turn the outcome into "ok".
    std::vector<Result<int>> reads;  // the outcome of each read, in turn
    int calls;
    std::string outcome;
  } cases[] = {
      {"verified, first read answers", ListSource::VerifiedIndex, {1}, 1, "ok"},
      {"verified, corrupt then answers", ListSource::VerifiedIndex, {fail(corrupt("row")), 2}, 2, "ok"},
      {"verified, corrupt twice: the second failure", ListSource::VerifiedIndex,
       {fail(corrupt("first")), fail(corrupt("second"))}, 2,
       "INDEX_CORRUPT: query index at /index.db is corrupt or cannot be rebuilt: second"},
      {"verified, another failure is final", ListSource::VerifiedIndex, {fail(broken), 3}, 1,
       "INVALID_HISTORY: invalid authoritative history: broken"},
      {"snapshot sources never retry", ListSource::StrictSnapshot, {fail(corrupt("row")), 4}, 1,
       "INDEX_CORRUPT: query index at /index.db is corrupt or cannot be rebuilt: row"},
      {"index-checked never retries", ListSource::IndexChecked, {fail(corrupt("row")), 5}, 1,
       "INDEX_CORRUPT: query index at /index.db is corrupt or cannot be rebuilt: row"},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const Result<int> result = read_from(lab.repo(), c.source, [&](const ListSnapshot& source) -> Result<int> {
      // Checked in every read, a repeated one included: the snapshot handed over must hold the Run
      // of the lab.
      EXPECT_EQ(source.snapshot.runs.count(road.run), 1u) << c.name;
      // Call n takes outcome n, and at() throws if there are more reads than outcomes, as with a
      // third read after two corrupt ones.
      return c.reads.at(static_cast<std::size_t>(calls++));
    });
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(failure_of(result), c.outcome) << c.name;
    if (result) {
      // The answer of a successful row is its last entry: corrupt, then 2, must give 2.
      EXPECT_EQ(*result, c.reads.back().value()) << c.name;
    }
    // Every lock of the frame is released when it returns.
    EXPECT_TRUE(lock_repository_control_with(lab.repo(), true).has_value()) << c.name;
  }
}

TEST(ReadFrom, AFailureToOpenTheSourceIsReturnedWithoutARead) {
  HistoryLab lab;
  // Format 1 is refused for history operations, so all three sources fail alike before any read.
  lab.set_format(1);
  for (ListSource source : {ListSource::StrictSnapshot, ListSource::IndexChecked, ListSource::VerifiedIndex}) {
    int calls = 0;
    const Result<int> result = read_from(lab.repo(), source, [&](const ListSnapshot&) -> Result<int> {
      ++calls;
      return 0;
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(failure_of(result),
              "REPOSITORY_UPGRADE_REQUIRED: repository format 1 must be upgraded to format 2 before history "
              "operations can be used");
  }
}

}  // namespace source_test
}  // namespace
}  // namespace quorl::ledger::test
