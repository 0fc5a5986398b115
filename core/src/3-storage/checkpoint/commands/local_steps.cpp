/*
 * Prepares and completes local operations that are recorded as receipts under a caller's
 * idempotency key, so that repeating a call resumes or replays the recorded one. Preparation looks
 * for a receipt first and builds a new request only when there is none; completion accepts a
 * result that another process recorded earlier. Before a retained request is used again, its
 * receipt has to match the caller's key and command family and pass the caller's own check. Since
 * other processes may act between a lookup and a write, a conflict leads to one more read instead
 * of an immediate failure.
 */
#include "checkpoint/commands/local_steps.hpp"

#include <optional>
#include <utility>

#include "local_commands/receipts.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

using error::Error;
using local_operation::LocalOperationId;
using local_operation::LocalOperationRequestDigest;

namespace {

// What the identity and digest checks read of a pending or completed receipt.
template <class Receipt>
Result<void> require_receipt(const repository::Repository& repository, const Receipt& receipt,
                             std::string_view family, std::string_view digest_message) {
  // The receipt's own key serves as both caller and stored key, so the key comparison holds
  // trivially. What is tested is that this key derives the receipt's operation ID and that the
  // family is the expected one.
  QUORL_CHECK(require_local_operation_identity(repository, receipt.operation_id, receipt.idempotency_key, family,
                                               receipt.command_family, receipt.idempotency_key));
  // The digest is computed anew from the stored family and request, so a receipt whose request no
  // longer fits its recorded digest is refused.
  const LocalOperationRequestDigest digest =
      QUORL_TRY(LocalOperationRequestDigest::for_request(receipt.command_family, receipt.canonical_request));
  if (digest != receipt.request_digest) return fail(invalid_local_operation(repository, std::string(digest_message)));
  return ok();
}

// Step 2 on a receipt found under the caller's key: its request is retained.
Result<std::string> retained_request(const repository::Repository& repository, const LocalOperationId& id,
                                     std::string_view family, std::string_view key,
                                     const local_operation::LocalOperationView& found,
                                     const RetainedRequestCheck& check_retained) {
  // Identity comes first, so `check_retained` sees only a request recorded under this key and
  // family.
  QUORL_CHECK(
      require_local_operation_identity(repository, id, key, family, found.command_family, found.idempotency_key));
  QUORL_CHECK(check_retained(found.canonical_request));
  return found.canonical_request;
}

}  // namespace

Error invalid_local_operation(const repository::Repository& repository, std::string message) {
  return Error::invalid_repository(local_commands::control_directory(repository).namespace_path(),
                                   std::move(message));
}

Error local_idempotency_conflict(std::string_view key) {
  return Error::repository_idempotency_key_conflict(std::string(key));
}

// The order decides the error: a key that does not fit the ID means an invalid repository, while
// the right key under another family is the caller's conflict. A key first used for one command
// and then for another therefore gives the conflict.
Result<void> require_local_operation_identity(const repository::Repository& repository,
                                              const LocalOperationId& expected_id, std::string_view caller_key,
                                              std::string_view expected_family, std::string_view stored_family,
                                              std::string_view stored_key) {
  // The stored key comes from the repository, so a failure to derive an ID from it is reported
  // against the control directory and not as a bad argument.
  auto derived = LocalOperationId::for_key(stored_key);
  if (!derived) return fail(invalid_local_operation(repository, derived.error().message()));
  if (stored_key.size() != caller_key.size() || *derived != expected_id || stored_key != caller_key)
    return fail(invalid_local_operation(repository, "local-operation ID collision resolves to another caller key"));
  if (stored_family != expected_family) return fail(local_idempotency_conflict(caller_key));
  return ok();
}

Result<void> require_pending_operation(const repository::Repository& repository,
                                       const local_operation::LocalOperationPending& pending,
                                       std::string_view family) {
  return require_receipt(repository, pending, family, "pending local-operation request digest is not canonical");
}

Result<void> require_completed_operation(const repository::Repository& repository,
                                         const local_operation::LocalOperationCompleted& completed,
                                         std::string_view family) {
  return require_receipt(repository, completed, family, "completed local-operation request digest is not canonical");
}

// Returns the recorded result when another process was first, so the returned result may differ
// from the `result` passed in.
Result<local_operation::LocalOperationCompleted> complete_or_replay_local_operation(
    const repository::Repository& repository, const local_operation::LocalOperationPending& pending,
    std::string_view result) {
  const auto control = local_commands::control_directory(repository);
  auto completed = local_operation::complete_local_operation(control, pending, result);
  // Success and every error except the key conflict go straight back; only that conflict can mean
  // that the receipt is already completed.
  if (completed || completed.error().variant() != error::Variant::RepositoryIdempotencyKeyConflict)
    return completed;
  // Another process executing the same receipt completed it first: its
  // result is the one on record.
  auto recorded = QUORL_TRY(local_commands::prepare_again(control, pending));
  // With no completed receipt to replay, the conflict from the first attempt stands.
  if (!recorded) return completed;
  return std::move(*recorded);
}

// The request comes from the receipt when one exists and from `first_request` otherwise. A receipt
// can appear at two points, while `first_request` runs or just before the new receipt is written,
// and each has its own second read.
Result<local_operation::LocalOperationPrepareOutcome> prepare_checkpoint_operation(
    const repository::Repository& repository, std::string_view family, std::string_view key,
    const RetainedRequestCheck& check_retained, const FirstRequest& first_request) {
  const auto control = local_commands::control_directory(repository);
  const LocalOperationId id = QUORL_TRY(LocalOperationId::for_key(key));
  // This lookup has to precede `first_request`: a retry would otherwise face the checks of a first
  // attempt, which its own earlier work may make fail.
  auto found = QUORL_TRY(local_operation::read_local_operation(control, id));
  std::string request;
  if (found) {
    request = QUORL_TRY(retained_request(repository, id, family, key, *found, check_retained));
  } else if (auto first = first_request()) {
    request = std::move(*first);
  } else {
    // A concurrent call of this key may have recorded its receipt since the
    // lookup and acted on it, making the very state that the first
    // attempt's checks refuse (its published destination): then it is
    // judged as a retry would judge it.
    found = QUORL_TRY(local_operation::read_local_operation(control, id));
    // Still no receipt, so the refusal was a genuine one and its own error is returned.
    if (!found) return fail(std::move(first).error());
    request = QUORL_TRY(retained_request(repository, id, family, key, *found, check_retained));
  }
  // For a receipt found above, `request` is the retained text, so preparing again presents the
  // same request under the same key.
  auto prepared = local_operation::prepare_local_operation(control, family, key, request);
  // When `found` is set, the retained request has already been used, so another read would gain
  // nothing and the conflict is returned as it is.
  if (prepared || found || prepared.error().variant() != error::Variant::RepositoryIdempotencyKeyConflict)
    return prepared;
  // Another process created the receipt after the lookup: it wins, and is
  // judged as a retry would judge it.
  auto created = QUORL_TRY(local_operation::read_local_operation(control, id));
  // A conflict without a readable receipt leaves nothing to judge or resume, so the caller gets
  // the conflict on its key.
  if (!created) return fail(local_idempotency_conflict(key));
  const std::string retained = QUORL_TRY(retained_request(repository, id, family, key, *created, check_retained));
  // The retained request replaces the one built here. This second attempt is the last, and its
  // outcome is returned whatever it is, so the function cannot loop.
  return local_operation::prepare_local_operation(control, family, key, retained);
}

}  // namespace quorl::checkpoint
