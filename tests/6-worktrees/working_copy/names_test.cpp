// The names derived from an operation: receipt names and the suffix both
// retired names of a sync share (cleanup-name digests by b3sum over
// hand-built bytes).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "working_copy/fixture.hpp"
#include "working_copy/names.hpp"

namespace quorl::working_copy {
namespace {
namespace names_test {

using namespace test_fixture;

WorkingCopyJournal journal_with_operation_directory(unix_fs::EntryId operation) {
  return {.before = kUnbound,
          .after = kBound,
          .files = {.root = {1, 2},
                    .control = {1, 3},
                    .record = {1, 4},
                    .operation = operation,
                    .stage = {1, 6},
                    .tomb = {1, 7},
                    .next_record = {1, 8}},
          .foreign_mount_digest = quorl::test::filled(0xF0),
          .operation = std::nullopt};
}

TEST(WorkingCopyNames, ReceiptNameIsTheOperationIdInHex) {
  const auto id = WorkingCopyOperationId::from_digest(unhex_digest(kOperationIdHex));
  EXPECT_EQ(operation_receipt_name(id), "receipt-" + kOperationIdHex);
}

TEST(WorkingCopyNames, CleanupNamesGolden) {
  const WorkingCopyJournal journal = journal_with_operation_directory({1, 5});
  // b3sum of "quorl:working-copy-cleanup-name:v1" 00, device 1 and inode 5
  // (u64 each), B and E.
  const std::string digest = "67af7b2fbd6f96d3a6b2f325a585578c197c21ed1139afa060d6daf0032b01fe";
  EXPECT_EQ(cleanup_name_digest(journal), unhex_digest(digest));
  const std::string suffix = "0000000000000001-0000000000000005-" + digest.substr(0, 32);
  const std::string directory = operation_name_with_prefix(kSyncCleanupPrefix, journal);
  const std::string final_journal = operation_name_with_prefix(kSyncCleanupFinalPrefix, journal);
  EXPECT_EQ(directory, "working-copy-sync-cleanup-" + suffix);
  EXPECT_EQ(final_journal, "working-copy-sync-cleanup-final-" + suffix);
  EXPECT_EQ(directory.size(), 92u);
  EXPECT_EQ(final_journal.size(), 98u);

  // Without a main Event in the after record only the Checkpoint is hashed:
  // b3sum over device 1, inode 5 and A.
  WorkingCopyJournal unbound = journal;
  unbound.after = kUnbound;
  EXPECT_EQ(cleanup_name_digest(unbound),
            unhex_digest("d0fa4ac4dfce9e9745c0f0763ddf0d4a0bb03e910130d9172471ff795c803380"));
}

TEST(WorkingCopyNames, SuffixFollowsOnlyTheOperationDirectoryAndTheAfterRecord) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const WorkingCopyJournal base = journal_with_operation_directory({kMax, 0xabc});
  const std::string name = operation_name_with_prefix("", base);
  EXPECT_EQ(name.substr(0, 34), "ffffffffffffffff-0000000000000abc-");

  WorkingCopyJournal other = base;
  other.before = kBound;
  other.files.root = {9, 9};
  other.files.stage = {9, 10};
  other.foreign_mount_digest = quorl::test::filled(0x01);
  other.operation = identity(kKey, unhex_digest(kSyncHex));
  EXPECT_EQ(operation_name_with_prefix("", other), name);

  other.after = WorkingCopyRecord{kCheckpointA, kEvent};
  EXPECT_NE(operation_name_with_prefix("", other), name);
  other = base;
  other.files.operation.inode = 0xabd;
  EXPECT_NE(operation_name_with_prefix("", other).substr(34), name.substr(34));
}

}  // namespace names_test
}  // namespace
}  // namespace quorl::working_copy
