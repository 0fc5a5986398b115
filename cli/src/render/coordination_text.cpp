/*
 * Joins six fields of a tag into one line by plain concatenation, adding no quotes and no line
 * break.
 */
#include "render/coordination_text.hpp"

#include "render/human_helpers.hpp"

namespace quorl::cli {

std::string display_tag(const ledger::TagView& view) {
  return view.name + " " + view.tag_event_id.to_string() + " " + view.target_main_event_id.to_string() + " " +
         view.target_checkpoint_id.to_string() + " " + view.declaring_actor_id.to_string() + " " +
         timestamp_text(view.created_at);
}

}  // namespace quorl::cli
