// The receipt steps of the keyed checkpoint commands against a real receipt
// namespace: identity of a found receipt, key conflicts across command
// families, corrupt receipts, canonical digests, the race of a receipt
// created between lookup and preparation, and two completions of one receipt.
#include "checkpoint/commands/local_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "checkpoint/commands/operation_records.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_operation/local_operation.hpp"
#include "support/result.hpp"

namespace quorl::checkpoint {
namespace {
namespace local_steps_test {

using local_commands::test::RepoFixture;
using local_operation::Completed;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationId;
using local_operation::LocalOperationPending;
using local_operation::LocalOperationPrepareOutcome;
using local_operation::LocalOperationRequestDigest;
using local_operation::Resumed;
using local_operation::Started;
using quorl::test::outcome;

// The conflict text is spelled out here rather than taken from local_idempotency_conflict, so a
// change of wording there shows up as a failure.
std::string conflict(std::string_view key) {
  return "repository-scoped idempotency key `" + std::string(key) + "` was already used for a different request";
}

// A first attempt runs the callback that encodes a request, and a retry runs the one that judges
// the retained request. The two counters record those runs, so a test can tell which way a call
// went, not just how it ended.
class LocalSteps : public ::testing::Test {
 protected:
  // The message holds the fixture's own control directory, so the expected text has to be put
  // together at run time.
  std::string corrupt(std::string_view message) const {
    return "invalid QUORL repository at " + fx_.control() + "/local-operations: " + std::string(message);
  }

  // Stores a receipt directly, without going through prepare_checkpoint_operation, so neither
  // counter moves. std::get throws unless the outcome is Started, so `key` must not have a receipt
  // yet.
  LocalOperationPending prepare(std::string_view family, std::string_view key, std::string_view request) {
    auto prepared = local_operation::prepare_local_operation(fx_.control_directory(), family, key, request);
    EXPECT_TRUE(prepared) << prepared.error().message();
    return std::get<Started>(*prepared).pending;
  }

  // Prepares `key` for `family`: the retained request must be `expected`
  // (else a conflict); a first attempt asks for `fresh`.
  Result<LocalOperationPrepareOutcome> prepare_step(std::string_view family, std::string_view key,
                                                    std::string expected, std::string fresh) {
    // The callbacks own copies of `expected` and `fresh`, but `key` stays a view and must outlive
    // their last call.
    return prepare_checkpoint_operation(
        fx_.repo(), family, key,
        [this, key, expected](std::string_view retained) -> Result<void> {
          // Counted before the comparison, so a request that is then refused counts too.
          ++retained_checks_;
          if (retained != expected) return fail(local_idempotency_conflict(key));
          return ok();
        },
        [this, fresh]() -> Result<std::string> {
          ++first_requests_;
          return fresh;
        });
  }

  // GoogleTest builds a new fixture object for each test, so tests can reuse names such as "key-1"
  // and the counters start at zero.
  RepoFixture fx_{"quorl-local-steps"};
  int retained_checks_ = 0;
  int first_requests_ = 0;
};

TEST_F(LocalSteps, ErrorsNameTheNamespaceAndTheKey) {
  const error::Error damaged = invalid_local_operation(fx_.repo(), "what is wrong");
  EXPECT_EQ(damaged.code(), "INVALID_REPOSITORY");
  EXPECT_EQ(damaged.message(), corrupt("what is wrong"));
  const error::Error used = local_idempotency_conflict("key-1");
  EXPECT_EQ(used.code(), "IDEMPOTENCY_KEY_CONFLICT");
  EXPECT_EQ(used.message(), conflict("key-1"));
}

TEST_F(LocalSteps, AFoundReceiptMustBeTheCallersKeyAndFamily) {
  // This is the ID that belongs to "key-1", the key the caller presents in the cases below.
  const LocalOperationId id = LocalOperationId::for_key("key-1").value();
  const std::string collision = corrupt("local-operation ID collision resolves to another caller key");
  struct Case {
    std::string name;
    LocalOperationId expected_id;
    std::string stored_family;
    std::string stored_key;
    std::string expected;
  };
  // A different family under the same key is the caller's mistake and gives a conflict. A stored
  // key that does not belong to the ID means the repository is damaged. In the row with another
  // key's ID, the stored key equals the caller's, so comparing the two keys would let it through;
  // the ID has to be compared as well.
  const std::vector<Case> cases = {
      {"same key and family", id, std::string(kRootCaptureFamily), "key-1", "ok"},
      {"another family", id, std::string(kMaterializeFamily), "key-1", conflict("key-1")},
      {"a family of another command", id, "object.put", "key-1", conflict("key-1")},
      {"another key of the same length", id, std::string(kRootCaptureFamily), "key-2", collision},
      {"another key of another length", id, std::string(kRootCaptureFamily), "key-10", collision},
      {"the key, under another key's ID", LocalOperationId::for_key("key-2").value(),
       std::string(kRootCaptureFamily), "key-1", collision},
      // A damaged key is reported before the family is looked at.
      {"a stored key that is no key", id, "object.put", "",
       corrupt("invalid argument: local-operation idempotency key must not be empty")},
      {"a stored key with a control character", id, std::string(kRootCaptureFamily), "key\n",
       corrupt("invalid argument: local-operation idempotency key contains a control character")},
  };
  // The caller's side stays fixed at "key-1" and kRootCaptureFamily; the rows vary the expected ID
  // and what the receipt holds.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(require_local_operation_identity(fx_.repo(), c.expected_id, "key-1", kRootCaptureFamily,
                                                       c.stored_family, c.stored_key)),
              c.expected)
        << c.name;
}

TEST_F(LocalSteps, PendingAndCompletedReceiptsMustCarryTheirCanonicalDigest) {
  // The completed receipt is made from this pending one, so both start out valid and every refusal
  // below comes from the one field that was changed.
  const LocalOperationPending pending = prepare(kRootCaptureFamily, "key-1", "request bytes");
  const LocalOperationCompleted completed =
      local_operation::complete_local_operation(fx_.control_directory(), pending, "result bytes").value();
  EXPECT_EQ(outcome(require_pending_operation(fx_.repo(), pending, kRootCaptureFamily)), "ok");
  EXPECT_EQ(outcome(require_completed_operation(fx_.repo(), completed, kRootCaptureFamily)), "ok");

  // Takes the receipt by value, so the originals keep their digest, and is generic so that it
  // serves both receipt types. The new digest is well formed and for the right family, but it
  // covers other bytes.
  auto other_digest = [](auto receipt) {
    receipt.request_digest = LocalOperationRequestDigest::for_request(kRootCaptureFamily, "other bytes").value();
    return receipt;
  };
  EXPECT_EQ(outcome(require_pending_operation(fx_.repo(), other_digest(pending), kRootCaptureFamily)),
            corrupt("pending local-operation request digest is not canonical"));
  EXPECT_EQ(outcome(require_completed_operation(fx_.repo(), other_digest(completed), kRootCaptureFamily)),
            corrupt("completed local-operation request digest is not canonical"));
  // The digest covers the request bytes.
  LocalOperationPending other_request = pending;
  // One byte differs and the length stays at 13, so a check of the length would miss it. The
  // digest is still the one for "request bytes".
  other_request.canonical_request = "request bytez";
  EXPECT_EQ(outcome(require_pending_operation(fx_.repo(), other_request, kRootCaptureFamily)),
            corrupt("pending local-operation request digest is not canonical"));

  // The receipt itself is intact here, so asking with another family is a conflict and not a
  // corrupt receipt.
  EXPECT_EQ(outcome(require_pending_operation(fx_.repo(), pending, kMaterializeFamily)), conflict("key-1"));
  LocalOperationCompleted other_key = completed;
  // The digest is computed from family and request, not from the key, so it still matches. The
  // change shows because the operation ID still belongs to "key-1".
  other_key.idempotency_key = "key-2";
  EXPECT_EQ(outcome(require_completed_operation(fx_.repo(), other_key, kRootCaptureFamily)),
            corrupt("local-operation ID collision resolves to another caller key"));
  // The digest's own refusals pass through unchanged.
  LocalOperationPending oversized = pending;
  oversized.canonical_request.assign(local_operation::kMaxCanonicalRequestBytes + 1, 'x');
  // The limit is 1048576 bytes and the request has one more, hence 1048577. The message lacks the
  // invalid-repository prefix that the digest mismatches above carry.
  EXPECT_EQ(outcome(require_pending_operation(fx_.repo(), oversized, kRootCaptureFamily), "PAYLOAD_TOO_LARGE"),
            "payload is too large: 1048577 bytes (maximum 1048576)");
}

TEST_F(LocalSteps, AFirstAttemptEncodesItsRequestAndARetryKeepsTheRetainedOne) {
  // No receipt exists yet, so there is nothing to compare with the empty `expected`, and
  // retained_checks_ stays at 0.
  auto first = prepare_step(kRootCaptureFamily, "key-1", "", "first request");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<Started>(*first));
  EXPECT_EQ(std::get<Started>(*first).pending.canonical_request, "first request");
  EXPECT_EQ(first_requests_, 1);
  EXPECT_EQ(retained_checks_, 0);

  // The fresh request differs on purpose: if a retry encoded its request again, first_requests_
  // would reach 2 or the pending receipts would differ.
  auto retry = prepare_step(kRootCaptureFamily, "key-1", "first request", "would be another request");
  ASSERT_TRUE(retry) << retry.error().message();
  ASSERT_TRUE(std::holds_alternative<Resumed>(*retry));
  EXPECT_EQ(std::get<Resumed>(*retry).pending, std::get<Started>(*first).pending);
  EXPECT_EQ(first_requests_, 1);
  EXPECT_EQ(retained_checks_, 1);

  // Completing the receipt moves the key to its third state, so the same call now answers
  // Completed with the stored result instead of Resumed.
  auto completed = complete_or_replay_local_operation(fx_.repo(), std::get<Started>(*first).pending, "result");
  ASSERT_TRUE(completed) << completed.error().message();
  auto replay = prepare_step(kRootCaptureFamily, "key-1", "first request", "");
  ASSERT_TRUE(replay && std::holds_alternative<Completed>(*replay));
  EXPECT_EQ(std::get<Completed>(*replay).completed, *completed);
  EXPECT_EQ(first_requests_, 1);

  // The caller's judgement of the retained request decides.
  EXPECT_EQ(outcome(prepare_step(kRootCaptureFamily, "key-1", "another request", "")), conflict("key-1"));
  // An empty key from the caller is an invalid argument. The same text about a stored key is
  // wrapped as a corrupt repository in AFoundReceiptMustBeTheCallersKeyAndFamily.
  EXPECT_EQ(outcome(prepare_step(kRootCaptureFamily, "", "", ""), "INVALID_ARGUMENT"),
            "invalid argument: local-operation idempotency key must not be empty");
}

TEST_F(LocalSteps, KeysAreScopedToTheRepositoryNotToOneCommand) {
  // One key is taken by a real command outside the checkpoint families, the other by a receipt
  // that is still pending.
  ASSERT_TRUE(local_commands::put_blob_idempotent(fx_.repo(), "shared", "blob bytes"));
  prepare(kMaterializeFamily, "materialized", "materialize request");
  struct Case {
    std::string family;
    std::string key;
  };
  // Each pair asks for a taken key with a family other than the one that took it.
  for (const Case& c : std::vector<Case>{{std::string(kRootCaptureFamily), "shared"},
                                         {std::string(kRootCaptureFamily), "materialized"},
                                         {std::string(kMaterializeFamily), "shared"}}) {
    EXPECT_EQ(outcome(prepare_step(c.family, c.key, "", "request"), "IDEMPOTENCY_KEY_CONFLICT"), conflict(c.key))
        << c.family << " " << c.key;
  }
  // Both counters at zero show that the family conflict is settled before a request is encoded or
  // a retained one is judged.
  EXPECT_EQ(first_requests_, 0);
  EXPECT_EQ(retained_checks_, 0);
}

TEST_F(LocalSteps, AnUndecodableRetainedRequestIsACorruptReceipt) {
  // The receipt is stored in the usual way, so its digest fits these bytes. The damage comes to
  // light when the callback decodes them and finds the version cut off.
  prepare(kRootCaptureFamily, "key-1", "QUORLCRQ");
  auto prepared = prepare_checkpoint_operation(
      fx_.repo(), kRootCaptureFamily, "key-1",
      [this](std::string_view retained) -> Result<void> {
        auto decoded = decode_root_capture_request(retained);
        // The decoder's error does not say which repository is affected; wrapping it adds the
        // receipt namespace and the INVALID_REPOSITORY code.
        if (!decoded) return fail(invalid_local_operation(fx_.repo(), decoded.error()));
        return ok();
      },
      []() -> Result<std::string> { return std::string("unused"); });
  EXPECT_EQ(outcome(prepared, "INVALID_REPOSITORY"), corrupt("truncated root-capture request version"));
}

TEST_F(LocalSteps, AReceiptCreatedAfterTheLookupIsJudgedAsARetry) {
  // Another process publishes its receipt while this one prepares its first
  // request: the retained request wins when it is the same request...
  auto same = prepare_checkpoint_operation(
      fx_.repo(), kRootCaptureFamily, "key-1",
      [](std::string_view retained) -> Result<void> {
        // The lookup finds no receipt, so this check runs only because the later preparation comes
        // upon one.
        if (retained != "their request") return fail(local_idempotency_conflict("key-1"));
        return ok();
      },
      [this]() -> Result<std::string> {
        // This callback runs after the lookup has found nothing and before the step stores its own
        // receipt, which is exactly the gap another process could use. The nested call takes the
        // key first.
        prepare(kRootCaptureFamily, "key-1", "their request");
        return std::string("our request");
      });
  ASSERT_TRUE(same) << same.error().message();
  // Resumed, not Started: the outer call adopts the receipt it met, and "our request" is dropped.
  ASSERT_TRUE(std::holds_alternative<Resumed>(*same));
  EXPECT_EQ(std::get<Resumed>(*same).pending.canonical_request, "their request");

  // ...and is a conflict when it is another family's.
  auto other = prepare_checkpoint_operation(
      fx_.repo(), kRootCaptureFamily, "key-2", [](std::string_view) -> Result<void> { return ok(); },
      [this]() -> Result<std::string> {
        // The retained check of this call accepts everything, so the conflict can come only from
        // the family of the receipt that got in first.
        prepare(kMaterializeFamily, "key-2", "their request");
        return std::string("our request");
      });
  EXPECT_EQ(outcome(other, "IDEMPOTENCY_KEY_CONFLICT"), conflict("key-2"));
}

TEST_F(LocalSteps, TheFirstCompletionIsTheOneEveryoneReports) {
  const LocalOperationPending pending = prepare(kRootCaptureFamily, "key-1", "request");
  auto first = complete_or_replay_local_operation(fx_.repo(), pending, "first result");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->exact_result, "first result");
  // Completes the same pending receipt again with other bytes. The call succeeds, but it returns
  // the stored completion and drops "second result".
  auto second = complete_or_replay_local_operation(fx_.repo(), pending, "second result");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  // Reads the receipt back from the repository, to show that the stored result was not overwritten
  // either.
  EXPECT_EQ(fx_.receipt("key-1")->exact_result, "first result");
}

}  // namespace local_steps_test
}  // namespace
}  // namespace quorl::checkpoint
