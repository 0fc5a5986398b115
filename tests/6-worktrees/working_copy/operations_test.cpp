// Whether what is found on disk under an operation ID is the caller's own
// request, and the receipt a sync journal stands for.
#include "working_copy/operations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result.hpp"
#include "working_copy/files.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/storage_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace operations_test {

using namespace test_fixture;
using quorl::test::coded;
using test::attach_receipt;
using test::StorageLab;
using test::sync_receipt;

// The two ends of the sync used below: from Checkpoint A without a main Event to Checkpoint B
// under kEvent.
const WorkingCopyRecord kUnboundRecord{kCheckpointA, std::nullopt};
const WorkingCopyRecord kBoundRecord{kCheckpointB, kEvent};
const history::ActorId kOtherActor = quorl::test::typed<history::ActorId>(0x12);

// Actor and key together make the operation ID. If the ID is the same but the kind or the request
// digest differs, the key was reused for something else: IDEMPOTENCY_KEY_CONFLICT. If the ID
// differs, someone else's operation is in the way, and OPERATION_RECOVERY_REQUIRED names the
// stored one.
TEST(WorkingCopyOperationMatching, OnlyTheSameRequestPasses) {
  const WorkingCopyOperationReceipt stored = sync_receipt(kActor, kKey, kUnboundRecord, kBoundRecord);
  const std::string other_id = WorkingCopyOperationId::for_validated_key(kActor, "key-2").to_string();
  const std::string conflict = "IDEMPOTENCY_KEY_CONFLICT: " +
                               std::string(error::Error::idempotency_key_conflict(kActor, "key-1").message());
  struct Case {
    const char* what;
    WorkingCopyOperationKind kind;
    WorkingCopyOperationIdentity request;
    std::string expected;
  };
  // The row "towards another Event" needs nothing more than a digest unlike the stored one, so any
  // other object ID serves as its input.
  const std::vector<Case> cases = {
      {"the same sync", WorkingCopyOperationKind::Sync, stored.identity, "ok"},
      {"the same key asked as an attach", WorkingCopyOperationKind::Attach, stored.identity, conflict},
      {"the same key towards another Event", WorkingCopyOperationKind::Sync,
       identity(kKey, sync_request_digest(kCheckpointA)), conflict},
      {"another key", WorkingCopyOperationKind::Sync, identity("key-2", sync_request_digest(kEvent)),
       "OPERATION_RECOVERY_REQUIRED: " +
           std::string(error::Error::operation_recovery_required(stored.identity.operation_id().to_string())
                           .message())},
      {"another Actor", WorkingCopyOperationKind::Sync, identity(kKey, sync_request_digest(kEvent), kOtherActor),
       "OPERATION_RECOVERY_REQUIRED: " +
           std::string(error::Error::operation_recovery_required(stored.identity.operation_id().to_string())
                           .message())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(coded(require_matching_operation(stored, c.kind, c.request)), c.expected);
  }
  // Shows that "key-2" really gives another ID; otherwise the "another key" row would not be
  // testing a foreign operation.
  EXPECT_NE(other_id, stored.identity.operation_id().to_string());
}

TEST(WorkingCopyOperationMatching, ExpectedOperationNamesThePendingOne) {
  const WorkingCopyOperationId pending = WorkingCopyOperationId::for_validated_key(kActor, kKey);
  const WorkingCopyOperationId other = WorkingCopyOperationId::for_validated_key(kActor, "key-2");
  EXPECT_EQ(coded(require_expected_operation(pending, pending)), "ok");
  // The first argument is the operation the caller expects, the second the one found pending. The
  // message has to carry the pending ID, since that is the operation that must be recovered.
  const auto refused = require_expected_operation(other, pending);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "OPERATION_RECOVERY_REQUIRED");
  EXPECT_NE(refused.error().message().find(pending.to_string()), std::string::npos) << refused.error().message();
}

TEST(WorkingCopySyncReceiptFromJournal, StandsForTheJournalsOperation) {
  const WorkingCopyOperationReceipt expected = sync_receipt(kActor, kKey, kUnboundRecord, kBoundRecord);
  // The journal carries the same identity and the same two records as the expected receipt, so the
  // receipt can be rebuilt from it with no other source.
  WorkingCopyJournal journal{.before = kUnboundRecord, .after = kBoundRecord, .files = {}, .operation = expected.identity};
  auto receipt = sync_receipt_from_journal(journal);
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_EQ(*receipt, expected);
  // A receipt made from a journal describes the sync itself and not a repeated request, so it is
  // not marked as already applied.
  EXPECT_FALSE(receipt->already_applied);

  // A journal may lack an operation identity. It then has no Actor or key to put in a receipt, and
  // the call refuses instead of making one up.
  journal.operation.reset();
  EXPECT_EQ(coded(sync_receipt_from_journal(journal)),
            "INVALID_WORKING_COPY: " +
                std::string(invalid("legacy working-copy recovery has no Actor-scoped operation identity").message()));

  // A journal whose identity was derived for another target cannot stand
  // for a receipt: the request digest would not be the after record's.
  journal.operation = identity(kKey, sync_request_digest(kCheckpointA));
  // The identity is well formed and has the right Actor and key; what fails is its digest, which
  // was not computed from kEvent, the after record's Event.
  const auto mismatched = sync_receipt_from_journal(journal);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().code(), "INVALID_WORKING_COPY");
}

TEST(WorkingCopyJournalSourceCheckpoints, BeforeIsTestedFirst) {
  StorageLab s;
  const id::ObjectId plain = s.checkpoint_with("src", "x");
  const id::ObjectId git_before = s.checkpoint_with(".git", "before");
  const id::ObjectId git_after = s.checkpoint_with(".git", "after");
  const auto journal = [](const id::ObjectId& before, const id::ObjectId& after) {
    return WorkingCopyJournal{.before = {before, std::nullopt}, .after = {after, kEvent}, .files = {}, .operation = std::nullopt};
  };
  EXPECT_EQ(coded(require_journal_source_checkpoints(s.repo(), journal(plain, plain))), "ok");
  // Each row is before, after and the Checkpoint the error must name. With .git in both, the
  // before Checkpoint is named, which fixes the order of the two tests.
  for (const auto& [before, after, named] : std::vector<std::tuple<id::ObjectId, id::ObjectId, id::ObjectId>>{
           {git_before, plain, git_before}, {plain, git_after, git_after}, {git_before, git_after, git_before}}) {
    EXPECT_EQ(coded(require_journal_source_checkpoints(s.repo(), journal(before, after))),
              "UNSUPPORTED_SOURCE_CHECKPOINT: " +
                  std::string(error::Error::unsupported_source_checkpoint(named, ".git").message()));
  }
}

}  // namespace operations_test
}  // namespace
}  // namespace quorl::working_copy
