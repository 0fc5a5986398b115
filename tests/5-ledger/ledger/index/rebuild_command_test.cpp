// `index rebuild` under a retry receipt: what a first call, a retry, a new
// key and a damaged receipt answer, and that a retry leaves the index alone.
#include "ledger/index/rebuild_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ledger/index/protocol.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "local_commands/receipts.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::ledger::test {
namespace {
namespace rebuild_command_test {

namespace h = quorl::history;

// Takes rebuild_index_idempotent through receipts that are absent, completed, pending or damaged.
// The retry key picks the receipt: a known key answers from it, a new one builds again. States
// that a finished command does not leave behind are made by hand with prepare_local_operation and
// complete_local_operation in the control directory. Whether the index was touched is read from
// the file's identity, or from its absence.
class IndexRebuildCommand : public SnapshotIndex {
 protected:
  IndexRebuildCommand() { unlock(); }

  // The file's identity and change time: a replaced index has another inode.
  std::pair<ino_t, std::int64_t> index_identity() const {
    struct stat st {};
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this function must
    // return one.
    EXPECT_EQ(::stat(index_file().c_str(), &st), 0);
    // Inode numbers can be reused, so the change time is compared as well. Seconds are widened
    // before the multiplication: 2 s and 5 ns give 2'000'000'005.
    return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
};

TEST_F(IndexRebuildCommand, ARetryAnswersTheRecordedCountsWithoutTouchingTheIndex) {
  const IndexRebuildCommandOutcome first = rebuild_index_idempotent(repo(), "k").value();
  EXPECT_FALSE(first.replayed);
  EXPECT_EQ(first.counts, index_counts(*snapshot));
  const auto installed = index_identity();

  // One more Event lies between the call and its retry. A retry that rebuilt would count it, so
  // equal counts below can only come from the receipt.
  const h::ChangeId change = lab.change(f.bob, "later");
  const id::ObjectId event_id = lab.emit(h::ChangeCreated{change});
  ASSERT_TRUE(repo().objects.put(object::Object(lab.events().at(event_id))));

  const IndexRebuildCommandOutcome retry = rebuild_index_idempotent(repo(), "k").value();
  EXPECT_TRUE(retry.replayed);
  EXPECT_EQ(retry.counts, first.counts);
  EXPECT_EQ(retry.operation_id, first.operation_id);
  EXPECT_EQ(retry.request_digest, first.request_digest);
  EXPECT_EQ(index_identity(), installed);

  const IndexRebuildCommandOutcome fresh = rebuild_index_idempotent(repo(), "k2").value();
  EXPECT_FALSE(fresh.replayed);
  EXPECT_EQ(fresh.counts.events_indexed, first.counts.events_indexed + 1);
  EXPECT_EQ(fresh.counts.changes_indexed, first.counts.changes_indexed + 1);
}

TEST_F(IndexRebuildCommand, APendingReceiptIsRebuiltAndCompletedByItsRetry) {
  const auto control = local_commands::control_directory(repo());
  const std::string request = encode_index_rebuild_request(repo().format);
  // Prepared but not completed, as a process leaves it that stops between the two steps.
  ASSERT_TRUE(local_operation::prepare_local_operation(control, kIndexRebuildFamily, "k", request));
  ASSERT_FALSE(std::filesystem::exists(index_file()));
  const IndexRebuildCommandOutcome resumed = rebuild_index_idempotent(repo(), "k").value();
  // replayed tells that the receipt was already there, not that the counts were: this call still
  // built the index itself.
  EXPECT_TRUE(resumed.replayed);
  EXPECT_EQ(resumed.counts, index_counts(*snapshot));
  EXPECT_TRUE(std::filesystem::exists(index_file()));
  EXPECT_TRUE(verify());
}

TEST_F(IndexRebuildCommand, ARecordedResultThatDoesNotDecodeIsAnInvalidRepository) {
  const auto control = local_commands::control_directory(repo());
  const std::string request = encode_index_rebuild_request(repo().format);
  const std::string whole = encode_index_rebuild_result(index_counts(*snapshot));
  struct Case {
    std::string result;
    std::string reason;
  };
  // The first byte of a result is its version, so the third row changes that byte and keeps the
  // length, which leaves the version as the only fault.
  const Case cases[] = {
      {whole.substr(0, 128), "record is truncated"},
      {"", "record is truncated"},
      {"\x02" + whole.substr(1), "unsupported version 2"},
      {whole + "x", "record has trailing bytes"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row needs its own key, damaged-0 to damaged-3, because a receipt completed under a
    // shared key would no longer start as new.
    const std::string key = "damaged-" + std::to_string(n++);
    auto prepared = local_operation::prepare_local_operation(control, kIndexRebuildFamily, key, request).value();
    // pending refers into prepared, which must therefore outlive it. std::get throws if the key
    // already had a receipt.
    const auto& pending = std::get<local_operation::Started>(prepared).pending;
    ASSERT_TRUE(local_operation::complete_local_operation(control, pending, c.result));
    const error::Error failure = rebuild_index_idempotent(repo(), key).error();
    EXPECT_EQ(failure.code(), "INVALID_REPOSITORY") << c.reason;
    EXPECT_NE(failure.message().find("invalid index-rebuild completion: " + c.reason), std::string::npos)
        << failure.message();
    EXPECT_NE(failure.message().find("local-operation/" + pending.operation_id.to_string()), std::string::npos);
  }
  // A damaged completion is reported and not rebuilt over, so after four refusals there is still
  // no index.
  EXPECT_FALSE(std::filesystem::exists(index_file()));
}

TEST_F(IndexRebuildCommand, RepositoriesWithoutReceiptsAreRefusedBeforeAnything) {
  lab.set_format(10);
  const error::Error failure = rebuild_index_idempotent(lab.repo(), "k").error();
  EXPECT_EQ(failure.code(), "REPOSITORY_UPGRADE_REQUIRED");
  EXPECT_NE(failure.message().find("11"), std::string::npos) << failure.message();
  // The format is checked before a receipt is prepared, so the refused call leaves no directory
  // behind.
  EXPECT_FALSE(std::filesystem::exists(lab.repo().control_path + "/local-operation"));
  EXPECT_FALSE(std::filesystem::exists(index_file()));
}

}  // namespace rebuild_command_test
}  // namespace
}  // namespace quorl::ledger::test
