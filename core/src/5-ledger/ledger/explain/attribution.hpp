// The attribution of one accepted transition that changed the explained
// path: the accepted Change, Run and their Actors, the Integrations the
// Run's result derives the path from, the Run's declared approaches,
// Evidence, Leases (as of its completion) and Intent Reservations, every
// path the Run changed against its base, and the epistemic facts behind it
// all. Reads the snapshot and stored objects only.
#pragma once

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/explain/record_index.hpp"
#include "ledger/explain/records.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// `first_acceptance` makes the comparison basis the Run's own base;
// `path_change.path` is the explained path. InvalidHistory naming the
// acceptance Event, in this order: "accepted Change is missing", "accepted
// Candidate Run is missing", "accepted Candidate Run Actor is missing",
// "Change acceptance decision Actor is missing", "accepted Candidate Run has
// no completion Timestamp". Errors of the views, the diff, the derivations
// and the epistemic facts pass through.
// The Run's records are read through `index` (built from `snapshot`), so
// attributing many transitions of one snapshot costs each only its own.
Result<ExplainAttributionView> explain_attribution(const repository::Repository& repo,
                                                   const LedgerSnapshot& snapshot, const ExplainRecordIndex& index,
                                                   const id::ObjectId& acceptance_event_id, bool first_acceptance,
                                                   const id::ObjectId& before_checkpoint_id,
                                                   const id::ObjectId& after_checkpoint_id,
                                                   diff::DiffEntry path_change, const history::ChangeId& change_id,
                                                   const history::RunId& run_id,
                                                   const history::ActorId& decision_actor_id);

}  // namespace quorl::ledger
