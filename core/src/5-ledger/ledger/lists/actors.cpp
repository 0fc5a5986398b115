/*
 * Answers the lookup of one Actor by giving show_from the ID, the view builder and the not-found
 * error.
 */
#include "ledger/lists/actors.hpp"

#include <utility>

#include "error/error.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

Result<ActorView> show_actor(const repository::Repository& repo, const history::ActorId& actor_id) {
  return show_from(repo, ListSource::VerifiedIndex, actor_id, &actor_view, &error::Error::actor_not_found);
}

}  // namespace quorl::ledger
