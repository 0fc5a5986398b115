// Tag creation: a name bound for good to one exact canonical state, the
// `main` update Event the caller names and the Checkpoint that Event made
// canonical.
//
// The write is a compare-and-swap on `main`: the caller names the update
// Event it expects to be current, and under the exclusive history lock the
// Tag is recorded only if `main` still stands there. The expected Event is
// classified before the retry lookup (it must be in history and be an
// acceptance or a selection), since the request digest covers the target
// Checkpoint it yields; so a retry still succeeds after `main` has moved on,
// while the Actor, name and compare-and-swap checks are made for a new
// request only. The replay of the new Event enforces the same rules again.
//
// A Tag never changes; a retry answers the view recorded by its Event, read
// from the state right after that Event.
#pragma once

#include <string>

#include "base/formats.hpp"
#include "base/result.hpp"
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

struct TagCreationRequest {
  history::ActorId actor;
  std::string name;
  id::ObjectId expected_main_event;  // the `main` update Event expected current
};

// In order: RepositoryUpgradeRequired below format 13; InvalidArgument
// "expected canonical main identity must be an Event"; the lock and load
// failures; CanonicalRefNotFound while `main` is unborn; InvalidArgument
// "expected canonical main Event {} does not exist" and "Event {} is not a
// canonical main update"; the name rules (InvalidArgument); the key's
// InvalidArgument; IdempotencyKeyConflict (a retry returns here);
// ActorNotFound; TagAlreadyExists; TagMainConflict; those of the nonce, the
// clock and the append; InvalidHistory when the recorded Tag is missing
// from, or bound to another Event in, the state that records it.
Result<OperationMutationOutcome<TagView>> create_tag_idempotent(const repository::Repository& repo,
                                                                TagCreationRequest request, std::string idempotency_key,
                                                                IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
