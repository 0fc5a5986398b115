// Relation declaration: an Actor's typed derivation between two Runs
// (retry_of, derived_from, fixes_failure_from) or two Changes (depends_on).
//
// The declaration is checked on its own before the lock (declarable kind,
// endpoint types, no self reference) and its request digest depends only on
// the Actor, the kind and the two endpoints. Every rule about its place in
// history (the Actor and endpoints recorded and ancestors of the new Event,
// the kind's constraints, uniqueness per (kind, subject, antecedent), an
// acyclic depends_on graph) is the replay's: the append replays the new
// Event and returns its refusal unchanged, with nothing stored. So there is
// no lookup of this mutation's own before the append, and the same relation
// under a new key is refused by the uniqueness rule, not answered.
//
// A declared Relation never changes; a retry answers the view recorded by
// its Event, read from the state right after that Event.
#pragma once

#include <string>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/records.hpp"
#include "relation/relation.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// `actor` declares that `subject` stands in relation `kind` to `antecedent`.
struct RelationDeclarationRequest {
  history::ActorId actor;
  relation::RelationKind kind;
  relation::RelationEndpoint subject;
  relation::RelationEndpoint antecedent;
};

// In order: RepositoryUpgradeRequired below format 12; InvalidArgument from
// the declaration's constructor, then for the key; the lock and load
// failures; IdempotencyKeyConflict (a retry returns here); those of the
// nonce, the clock and the append (the replay's InvalidHistory among them);
// InvalidHistory naming the Event when the recorded Relation is missing
// from the state that records it.
Result<OperationMutationOutcome<RelationView>> declare_relation_idempotent(
    const repository::Repository& repo, const RelationDeclarationRequest& request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
