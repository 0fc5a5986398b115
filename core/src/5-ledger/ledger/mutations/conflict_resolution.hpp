// The resolution of an Integration's conflicts: the caller's declarations,
// one per Conflict of the Conflict Set the application produced, turned into
// Conflict Resolutions of one resolving Actor, applied to the Conflict Set
// to publish the resolved Checkpoint, and recorded as one
// "integration_conflicts_resolved" Event.
//
// Invariants:
//   - An Integration Run is resolved at most once, and only after an
//     application with conflicts; under the exclusive history lock the state
//     guards and the append see one history.
//   - The request is the Run, the Conflict Set and the declarations without
//     nonces, as a set: declarations given in another order are the same
//     request. The stored Resolutions carry fresh nonces, so an attempt that
//     failed after storing them leaves them unreferenced and the next one
//     stores others.
//   - What replay would refuse of the Resolutions' authority (a cited
//     Rationale missing or about another subject, a reuse of a Resolution no
//     recorded resolution published) is refused before anything is stored.
//   - Every Resolution, the resolved Trees and the Checkpoint are stored
//     before the Event.
//   - A retry is answered from history with the Integration as it stood right
//     after its resolution, also after the Run ended; the checks that make
//     the request (the Integration conflicted, the Actor registered, every
//     declaration valid) run for a retry too.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "integration/entry.hpp"
#include "integration/ids.hpp"
#include "integration/resolution.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// How one Conflict, named by its fingerprint, is settled.
struct ConflictResolutionSpec {
  integration::ConflictFingerprint fingerprint;
  integration::ResolutionMethod method = integration::ResolutionMethod::Current;
  std::optional<history::RunId> selected_source_run_id = std::nullopt;
  std::optional<integration::ConflictResolutionId> reused_resolution_id = std::nullopt;
  std::optional<integration::ExactEntry> resolved_entry = std::nullopt;
  std::vector<provenance::RationaleId> rationale_ids = {};
};

// Resolves the conflicts of `run` as `actor`. In order:
// RepositoryUpgradeRequired (format, 11) below format 11; the lock and load
// failures; RunNotIntegration; IntegrationStateConflict (the start Event
// expected; actual none while unapplied, the application Event when it was
// clean); ActorNotFound; the first declaration ConflictResolution::make
// refuses (InvalidArgument); InvalidArgument for the key;
// IdempotencyKeyConflict (a retry returns here); RunNotFound,
// RunAlreadyTerminal; IntegrationStateConflict (the application Event
// expected, the resolution Event actual) once resolved; the Conflict Set's
// load; IntegrationUnresolved (the difference of the counts) unless there is
// one declaration per Conflict; the nonce failures; the authority refusals
// below; resolve_conflict_set_with_publication's failures; the nonce, clock
// and append failures.
Result<OperationMutationOutcome<IntegrationRunView>> resolve_integration_conflicts(
    const repository::Repository& repo, const history::RunId& run, const history::ActorId& actor,
    std::vector<ConflictResolutionSpec> declarations, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// For each resolution in order, each cited Rationale recorded in `snapshot`
// ("Conflict Resolution references unavailable Rationale {}") and about
// exactly this Conflict Set ("Conflict Resolution Rationale does not describe
// its Conflict Set"), then a reused Resolution published by a recorded
// resolution ("Conflict Resolution reuses {} without a prior authoritative
// resolution Event"). A request is refused, not history: every failure is
// InvalidArgument.
Result<void> prevalidate_conflict_resolution_authority(const LedgerSnapshot& snapshot,
                                                       const integration::ConflictSetId& conflict_set,
                                                       std::span<const integration::ConflictResolution> resolutions);

}  // namespace quorl::ledger
