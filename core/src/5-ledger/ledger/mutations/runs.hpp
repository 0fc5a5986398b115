// Runs: the start of an attempt at a Change, and its one terminal Event.
//
// A Run is an object of its own (a fresh nonce, its Change, its Actor, an
// explicit base Checkpoint and a mode), stored before the one
// "run_started" Event that names it. Any registered Actor may start any
// number of Runs, in either mode, on any undecided Change, from any stored
// and sound Checkpoint. A Run then ends exactly once: completed with a
// result Checkpoint (as a Candidate of its Change, or not) or failed, with
// an optional result and reason. A result equals or descends from the Run's
// base. The terminal writes take no Actor: they act for the Actor that
// started the Run, in that Actor's key space.
//
// Outcomes are read from the state right after the recorded Event, so a
// retry returns the Run as the first attempt left it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Starts a Run of `change` by `actor` from `base`. In order:
// RepositoryUpgradeRequired below format 11; InvalidArgument for a base that
// is not a Checkpoint ID or for the key; the lock and load failures;
// IdempotencyKeyConflict; ChangeNotFound, ChangeAlreadyTerminal;
// ActorNotFound; the inspection's failure for a base that is not stored or
// not sound; the failures of the store, nonce, clock and append; RunNotFound
// if the Run is missing from the state that records it.
Result<MutationOutcome<history::RunId>> start_run_idempotent(const repository::Repository& repo,
                                                             const history::ChangeId& change,
                                                             const history::ActorId& actor, const id::ObjectId& base,
                                                             history::RunMode mode, std::string idempotency_key,
                                                             IndexInstaller& installer = verified_index_installer());

// Completes `run` with `result`. In order: RepositoryUpgradeRequired below
// format 11; the lock and load failures; RunNotFound (before the key is
// looked at); InvalidArgument for the key; IdempotencyKeyConflict;
// OperationRecoveryRequired while a Workspace restore of the Run is
// unrecorded; RunAlreadyTerminal; InvalidRunResult; the append's failures
// (among them the Integration terminal rule).
Result<MutationOutcome<history::RunId>> complete_run_idempotent(const repository::Repository& repo,
                                                                const history::RunId& run, const id::ObjectId& result,
                                                                std::string idempotency_key,
                                                                IndexInstaller& installer = verified_index_installer());

// As complete_run_idempotent, publishing the result as a Candidate of the
// Run's Change; RepositoryUpgradeRequired with 6 first below format 6.
Result<MutationOutcome<history::RunId>> complete_run_candidate_idempotent(
    const repository::Repository& repo, const history::RunId& run, const id::ObjectId& result,
    std::string idempotency_key, IndexInstaller& installer = verified_index_installer());

// The body both completions share.
Result<MutationOutcome<history::RunId>> complete_run_operation(const repository::Repository& repo,
                                                               const history::RunId& run, const id::ObjectId& result,
                                                               bool candidate, std::string idempotency_key,
                                                               IndexInstaller& installer = verified_index_installer());

struct RunFailureRequest {
  history::RunId run;
  std::optional<id::ObjectId> result = std::nullopt;
  std::optional<std::string> reason = std::nullopt;
};

// Fails `request.run`, with an optional result (checked as a completion's)
// and an optional reason of 1 to 65,536 bytes (InvalidArgument, checked
// last, as the Event is built). Otherwise as a completion.
Result<MutationOutcome<history::RunId>> fail_run_idempotent(const repository::Repository& repo,
                                                            RunFailureRequest request, std::string idempotency_key,
                                                            IndexInstaller& installer = verified_index_installer());

// The record of `run` when it exists and is active: RunNotFound, or
// RunAlreadyTerminal with "completed" (also as a Candidate) or "failed".
// Never null on success.
Result<const RunRecord*> require_active_run(const HeldMap<history::RunId, RunRecord>& runs,
                                            const history::RunId& run);

}  // namespace quorl::ledger
