/*
 * Looks one Actor up in the snapshot that the verified-index source yields, and answers
 * actor_not_found when that snapshot has no view for the ID.
 */
#include "ledger/lists/actors.hpp"

#include <utility>

#include "error/error.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

Result<ActorView> show_actor(const repository::Repository& repo, const history::ActorId& actor_id) {
  const ListSnapshot source = QUORL_TRY(open_list_source(repo, ListSource::VerifiedIndex));
  auto view = actor_view(source.snapshot, actor_id);
  if (!view) return fail(error::Error::actor_not_found(actor_id));
  return std::move(*view);
}

}  // namespace quorl::ledger
