// The replay rules that other checks of history share: the query index's
// witness checks, the operation log and the mutations call them on a
// replayed snapshot exactly as the replay calls them while building one.
//
// Each names the Event being admitted in its InvalidHistory (never the
// missing record), checks existence before causality, and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/event_payload.hpp"
#include "history/event_type.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/plan.hpp"
#include "ledger/replay/snapshot.hpp"
#include "provenance/subject.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// InvalidHistory carrying `event_id` (when there is one) and `reason`.
error::Error invalid_history(std::optional<id::ObjectId> event_id, std::string reason);

// The effect of an Event: the wrapped payload of an OperationCommitted
// wrapper, the payload itself otherwise.
const history::EventPayload& semantic_payload(const history::Event& event);

// The prefix of a rejection or supersession ("rejection" or
// "supersession" as `noun`): the Actor registered and an ancestor, the Change
// known, undecided and an ancestor.
Result<void> validate_change_decision_prefix(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                             const history::ActorId& actor, const history::ChangeId& change,
                                             std::string_view noun);

// The terminal rule of Integration Runs for a completion with `result`; any
// other Run passes at once. Errors of the Checkpoint descent test pass through.
Result<void> validate_integration_terminal(const repository::Repository& repo, ReplayVerificationCache& cache,
                                           const LedgerSnapshot& snapshot, const history::RunId& run,
                                           const id::ObjectId& result, const id::ObjectId& event_id);

// The common prefix of the Workspace Event rules (types 16, 17 and 18).
Result<void> validate_workspace_mutation_event(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                               history::EventType type, const history::RunId& run,
                                               const workspace::WorkspaceId& workspace,
                                               const history::MutationEnvelopeV1& mutation);

// The mutation admission of types 19 to 24: the Actor registered and an
// ancestor, its key not yet used.
Result<void> validate_provenance_mutation_event(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                                history::EventType type,
                                                const history::MutationEnvelopeV1& mutation);

// Whether an Event's effect decides a Change: accepted, rejected,
// superseded or selected.
bool is_change_decision(const history::EventPayload& semantic);

// The subject of a provenance publication exists at that point of history
// and the publication follows the fact that made it exist.
Result<void> validate_provenance_subject(const repository::Repository& repo, ReplayVerificationCache& cache,
                                         const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                         const provenance::ProvenanceSubject& subject);

// The Actor responsible for an unwrapped effect recorded by `event_id`:
// InvalidHistory "Operation effect {} disappeared from its logical
// projection" when the record it names is missing.
Result<history::ActorId> semantic_effect_actor_id(const LedgerSnapshot& snapshot,
                                                  const history::EventPayload& semantic, const id::ObjectId& event_id);

// The Checkpoint that an Event's effect made canonical `main`: the target of
// an acceptance (change_accepted or change_selected); none for every other
// type.
std::optional<id::ObjectId> main_update_target(const history::EventPayload& semantic);

// The Checkpoint that the acceptance `event_id` (change_accepted or
// change_selected, wrapped or not) made canonical; InvalidHistory naming
// that Event "canonical acceptance Event is missing" when `events` lacks it,
// "canonical chain points to a non-acceptance Event" for any other type,
// Integration Events included.
Result<id::ObjectId> canonical_target_from_event(const EventMap& events, const id::ObjectId& event_id);

// The per-source rules of an Integration Run start recorded by `event_id`,
// for the sources of its Plan in Plan order: each source's Candidate is
// known, retained, with a result, completed by the Event the source names,
// and an ancestor of the start; its Change is known and fits `operation`;
// its Checkpoints are the Candidate's (a revert's, the exact inverse of the
// acceptance it undoes) and sound; and the Integration Run's `base` equals
// or descends from the source's effective base (its result for a revert,
// its base otherwise). The first failure, as InvalidHistory naming
// `event_id`, or the Checkpoint descent test's own error.
Result<void> validate_integration_sources(const repository::Repository& repo, ReplayVerificationCache& cache,
                                          const LedgerSnapshot& snapshot,
                                          const std::vector<integration::IntegrationSource>& sources,
                                          integration::IntegrationOperation operation,
                                          const history::ChangeId& change, const id::ObjectId& base,
                                          const id::ObjectId& event_id);

// Every Run of `change` completed as a Candidate, ascending by Run ID: the
// Change's own list of Runs, each looked up, not a walk of every Run.
std::vector<history::RunId> candidates_of_change(const LedgerSnapshot& snapshot, const history::ChangeId& change);

// The Candidates of `change` whose completion `event_id` equals or descends
// from, ascending by Run ID.
std::vector<history::RunId> observed_candidates_at(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                                   const history::ChangeId& change);

// Records one relation: InvalidHistory naming the relation's Event when its
// (kind, subject, antecedent) is already recorded.
Result<void> insert_relation(std::map<RelationKey, RelationView>& relations, RelationView view);

// The structural text of an endpoint in messages: "Run(RunId(ObjectId { ... }))".
std::string endpoint_debug(const relation::RelationEndpoint& endpoint);

// The debug form of an optional identity in messages: "None", or "Some(...)"
// around the identity's structural form.
template <class Id>
std::string optional_debug(const std::optional<Id>& id) {
  return id ? "Some(" + id->debug() + ")" : "None";
}

}  // namespace quorl::ledger
