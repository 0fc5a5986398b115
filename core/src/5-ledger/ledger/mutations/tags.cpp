/*
 * Binds a name to the Checkpoint that a given `main` Event made canonical. The caller names the
 * Event it expects to be `main`; its target is looked up in history, and both go into the Tag
 * definition from which the request digest is made. That is why, here, the lock is taken before
 * the digest and the key are handled. A retry returns the Tag as it stood right after its creation
 * Event, while a new Tag must also find the expected Event still current.
 */
#include "ledger/mutations/tags.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/coordination.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "tag/tag.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

// The Checkpoint that the `main` update `event_id` made canonical: the
// target of its acceptance or selection, inside its wrapper or not.
Result<id::ObjectId> expected_main_target(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  // Accepts a `main` update from any point in history, not just the current one; whether it is
  // current is decided later, for new requests alone.
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end())
    return fail(Error::invalid_argument(format("expected canonical main Event {} does not exist", event_id)));
  if (std::optional<id::ObjectId> target = main_update_target(semantic_payload(found->second))) return *target;
  return fail(Error::invalid_argument(format("Event {} is not a canonical main update", event_id)));
}

}  // namespace

Result<OperationMutationOutcome<TagView>> create_tag_idempotent(const repository::Repository& repo,
                                                                TagCreationRequest request, std::string idempotency_key,
                                                                IndexInstaller& installer) {
  const history::ActorId& actor = request.actor;
  const id::ObjectId& expected_main_event = request.expected_main_event;
  QUORL_CHECK(require_format(repo, formats::kTags));
  // Needs no history, so a wrong kind of ID is refused before the lock is taken.
  if (expected_main_event.kind != id::ObjectKind::Event)
    return fail(Error::invalid_argument("expected canonical main identity must be an Event"));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  const LedgerSnapshot& snapshot = held.snapshot;
  if (!snapshot.canonical_main) return fail(Error::canonical_ref_not_found());
  // Resolving an older update keeps retries stable. If a Tag was made at M1 and `main` is now M2,
  // a retry naming M1 finds the same target, builds the same definition and digests the same.
  const id::ObjectId target = QUORL_TRY(expected_main_target(snapshot, expected_main_event));
  const tag::TagDefinitionV1 definition =
      QUORL_TRY(tag::TagDefinitionV1::make(actor, std::move(request.name), expected_main_event, target));
  const digest::Digest digest = operation::tag_creation_request_digest(definition);
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, std::move(idempotency_key), digest, std::nullopt));

  if (auto recorded =
          QUORL_TRY(replayed_operation(snapshot.actor_mutations, history::EventType::TagCreated, envelope))) {
    // Ends the use of `snapshot`, which refers to the moved value; what follows reads `at`.
    const LedgerSnapshot at = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    std::optional<TagView> view = tag_view(at, definition.name());
    if (!view) return fail(invalid_history(*recorded, "replayed Tag creation is absent from its authoritative projection"));
    // The name alone is not proof: it must lead back to the very Event recorded for this key.
    if (view->tag_event_id != *recorded)
      return fail(invalid_history(*recorded, "replayed Tag name resolves to another creation Event"));
    return OperationMutationOutcome<TagView>{std::move(*view), *recorded, true};
  }

  QUORL_CHECK(require_recorded(snapshot, actor));
  if (std::optional<TagView> bound = tag_view(snapshot, definition.name()))
    return fail(Error::tag_already_exists(definition.name(), bound->tag_event_id));
  // Reached by new requests alone, so a retry survives a later move of `main`. The lock keeps the
  // answer true until the append.
  if (snapshot.canonical_main->main_event_id != expected_main_event)
    return fail(Error::tag_main_conflict(expected_main_event, snapshot.canonical_main->main_event_id));

  // The definition is copied into the payload, not moved, because its name is needed to find the
  // new Tag below.
  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::TagCreated{definition}, installer));
  std::optional<TagView> view = tag_view(appended.snapshot, definition.name());
  if (!view)
    return fail(invalid_history(appended.event_id, "published Tag creation is absent from its authoritative projection"));
  return OperationMutationOutcome<TagView>{std::move(*view), appended.event_id, false};
}

}  // namespace quorl::ledger
