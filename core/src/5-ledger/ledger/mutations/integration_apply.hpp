// The application of an Integration: the deterministic merge an Integration
// Run's Plan describes, computed and recorded as one "integration_applied"
// Event naming its outcome, a clean result Checkpoint or a Conflict Set.
//
// Invariants:
//   - An Integration Run is applied at most once. Under the exclusive history
//     lock the state guard (no application recorded yet) and the append see
//     one history, so of concurrent applications one wins and every other
//     meets its application (INTEGRATION_STATE_CONFLICT), or, under the same
//     key, returns it as a retry.
//   - The caller names no Actor: the mutation is keyed under the Actor that
//     started the Run (the Plan's), whoever requests it, and its request is
//     the Run and the Plan alone, so a retry is recognised from them.
//   - The merge onto the Plan's frozen destination never reads canonical
//     `main`: an application after `main` moved merges onto the same
//     Checkpoint.
//   - Every object of the outcome (merged Blobs and Trees, then the result
//     Checkpoint or the Conflict Set) is stored before the Event. Objects
//     stored by a failed attempt stay unreferenced; being content-addressed,
//     the next attempt finds and reuses them.
//   - A retry is answered from history with the Integration as it stood right
//     after its application, also after the Run ended or was resolved.
#pragma once

#include <string>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Applies the Integration of `run`. In order: RepositoryUpgradeRequired
// (format, 11) below format 11; the lock and load failures; RunNotIntegration
// for a Run without an Integration record (before the key is looked at);
// InvalidArgument for the key; IdempotencyKeyConflict (a retry returns
// here); RunNotFound, RunAlreadyTerminal; IntegrationStateConflict (the
// start Event expected, the application Event actual) once applied; the
// computation's failures (RepositoryUpgradeRequired to 14 for a version 2
// Plan on an older format, descent, budgets, more than 4,096 conflicts);
// the nonce, clock and append failures.
Result<OperationMutationOutcome<IntegrationRunView>> apply_integration(
    const repository::Repository& repo, const history::RunId& run, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// The answer to a retry of a keyed Integration mutation whose Event
// `recorded` is found in `loaded`: the view of `run` right after that Event,
// with `recorded` and replayed = true; RunNotIntegration when that state has
// no Integration of `run`.
Result<OperationMutationOutcome<IntegrationRunView>> replayed_integration_outcome(const repository::Repository& repo,
                                                                                   LedgerSnapshot loaded,
                                                                                   const id::ObjectId& recorded,
                                                                                   const history::RunId& run);

}  // namespace quorl::ledger
