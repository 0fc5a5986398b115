// The Actor query of `actor show`, read from the verified query index.
#pragma once

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/actor_change_run.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The registered Actor; ActorNotFound "Actor {} is not registered" when no
// Event registers it. Requires formats::kHistory.
Result<ActorView> show_actor(const repository::Repository& repo, const history::ActorId& actor_id);

}  // namespace quorl::ledger
