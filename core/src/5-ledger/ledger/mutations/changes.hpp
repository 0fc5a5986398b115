// Changes: creation, and the two decisions a caller records directly
// (rejection and supersession; acceptance comes through a Selection).
//
// A Change is an object of its own (a fresh nonce, its creator, its intent),
// stored before the one "change_created" Event that names it. A decision
// lives in its Event alone. A Change is undecided until one decision is
// recorded and decided for good afterwards; its Runs and Candidates are
// untouched by the decision. Since a decided Change cannot be named as a
// successor, supersession never forms a cycle.
//
// Outcomes are read from the state right after the recorded Event, so a
// retry returns the Change as the first attempt left it, even after it has
// since gained Runs or been decided.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct ChangeCreationRequest {
  history::ActorId actor;  // the creator
  std::string intent;
};

struct ChangeRejectionRequest {
  history::ChangeId change;
  history::ActorId actor;  // who decides
  std::optional<std::string> reason = std::nullopt;
};

struct ChangeSupersessionRequest {
  history::ChangeId change;     // the superseded Change
  history::ChangeId successor;  // the Change that supersedes it
  history::ActorId actor;       // who decides
  std::optional<std::string> reason = std::nullopt;
};

// Creates a Change of `request.actor` with `request.intent`. In order:
// RepositoryUpgradeRequired below format 11; InvalidArgument for the intent
// (1 to 65,536 bytes) or the key; the lock and load failures;
// IdempotencyKeyConflict; ActorNotFound (never for a retry); the failures
// of the store, nonce, clock and append; ChangeNotFound if the Change is
// missing from the state that records it.
Result<MutationOutcome<history::ChangeId>> create_change_idempotent(
    const repository::Repository& repo, ChangeCreationRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// Rejects `request.change` on behalf of `request.actor`. In order:
// RepositoryUpgradeRequired below format 11; InvalidArgument for the key;
// the lock and load failures; IdempotencyKeyConflict; ChangeNotFound,
// ChangeAlreadyTerminal; ActorNotFound; InvalidArgument for a reason outside
// 1 to 4,096 bytes (checked as the Event is built); the append's failures.
Result<MutationOutcome<history::ChangeId>> reject_change_idempotent(
    const repository::Repository& repo, ChangeRejectionRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// Supersedes `request.change` by `request.successor` on behalf of
// `request.actor`; the subject is the superseded Change. As a rejection,
// with after ActorNotFound the successor checks: InvalidChangeSuccessor "a
// Change cannot supersede itself", "successor Change does not exist",
// "successor Change is already terminal with status {status}".
Result<MutationOutcome<history::ChangeId>> supersede_change_idempotent(
    const repository::Repository& repo, ChangeSupersessionRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// The record of `change` when it exists and is undecided: ChangeNotFound, or
// ChangeAlreadyTerminal with the decision's status ("accepted", "rejected",
// "superseded"). Never null on success.
Result<const ChangeRecord*> require_undecided_change(const HeldMap<history::ChangeId, ChangeRecord>& changes,
                                                     const history::ChangeId& change);

}  // namespace quorl::ledger
