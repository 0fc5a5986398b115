/*
 * Records a typed relation as one Event and returns the Relation that history then shows for it.
 * The declaration and key are checked before the write lock; under it, a retry is answered from
 * the state its Event produced, and a new request goes straight to the append. The declaration
 * travels inside the Event, so no separate object is put in the store. Both paths find their view
 * by Event id.
 */
#include "ledger/mutations/relations.hpp"

#include <optional>

#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/replay/rules.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The Relation whose basis is `event_id`; the map is keyed by (kind,
// subject, antecedent), so it is searched by value.
std::optional<RelationView> relation_recorded_by(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  // A linear scan that returns a copy, so the view may outlive the snapshot.
  for (const auto& [key, view] : snapshot.relations)
    if (view.basis_event_id == event_id) return view;
  return std::nullopt;
}

}  // namespace

Result<OperationMutationOutcome<RelationView>> declare_relation_idempotent(const repository::Repository& repo,
                                                                           const RelationDeclarationRequest& request,
                                                                           std::string idempotency_key,
                                                                           IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, formats::kRelations));
  const relation::RelationDeclarationV1 declaration = QUORL_TRY(
      relation::RelationDeclarationV1::make(request.actor, request.kind, request.subject, request.antecedent));
  const digest::Digest digest = operation::relation_declaration_request_digest(declaration);
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(request.actor, std::move(idempotency_key), digest, std::nullopt));

  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  if (auto recorded = QUORL_TRY(
          replayed_operation(held.snapshot.actor_mutations, history::EventType::RelationDeclared, envelope))) {
    // Goes back to the state right after the recorded Event, so Events added since cannot affect
    // the answer. This uses up the loaded snapshot, which is fine because the branch always
    // returns.
    const LedgerSnapshot at = QUORL_TRY(snapshot_after(repo, std::move(held.snapshot), *recorded));
    std::optional<RelationView> view = relation_recorded_by(at, *recorded);
    if (!view) return fail(invalid_history(*recorded, "replayed Relation declaration is absent from its projection"));
    return OperationMutationOutcome<RelationView>{std::move(*view), *recorded, true};
  }

  Appended appended = QUORL_TRY(append_operation(repo, held.lock, std::move(held.snapshot), std::move(envelope),
                                                 history::RelationDeclared{declaration}, installer));
  std::optional<RelationView> view = relation_recorded_by(appended.snapshot, appended.event_id);
  // The Event is already appended when this is checked, so the failure reports a mismatch in the
  // projection and not a refused request.
  if (!view)
    return fail(invalid_history(appended.event_id, "published Relation declaration is absent from its projection"));
  return OperationMutationOutcome<RelationView>{std::move(*view), appended.event_id, false};
}

}  // namespace quorl::ledger
