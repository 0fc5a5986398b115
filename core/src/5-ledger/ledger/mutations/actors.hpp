// Actor registration: how an Actor comes into existence.
//
// An Actor is an object of its own, stored before the one "actor_registered"
// Event that names it. Since no Actor exists before its registration, the
// registration's key is scoped to the whole repository: once any
// registration used a key, every later registration with it is a retry of
// that one (the same five fields) or refused. The Actor ID covers a fresh
// nonce, so two registrations with equal fields under two keys are two
// Actors.
#pragma once

#include <optional>
#include <string>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The five fields of a registration.
struct ActorRegistrationRequest {
  std::string actor_type;
  std::string name;
  std::optional<std::string> system;
  std::optional<std::string> model;
  std::optional<std::string> principal;
};

// Registers an Actor under the repository-scoped `idempotency_key`. The
// outcome's snapshot is the current one (an Actor never changes). In order:
// RepositoryUpgradeRequired below format 11; InvalidArgument for a field
// (the Actor's rules) or the key; the lock and load failures;
// RepositoryIdempotencyKeyConflict for a key used with other fields; then the
// failures of the store, nonce, clock and append; ActorNotFound if the
// Actor is missing from the snapshot that records it.
Result<MutationOutcome<history::ActorId>> register_actor_idempotent(
    const repository::Repository& repo, ActorRegistrationRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// The registration Event that used `idempotency_key` with `request_digest`,
// nothing when no registration used the key, RepositoryIdempotencyKeyConflict
// when one did with another digest. Registrations recorded without an
// operation wrapper carry no key and never match.
Result<std::optional<id::ObjectId>> replayed_actor_registration(const LedgerSnapshot& snapshot,
                                                                const std::string& idempotency_key,
                                                                const digest::Digest& request_digest);

}  // namespace quorl::ledger
