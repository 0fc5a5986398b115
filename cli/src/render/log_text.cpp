/*
 * Turns a full event view or its summary row into the same pipe-separated log line. Both public
 * functions only unpack six fields and hand them to one shared formatter, so the two lines cannot
 * drift apart.
 */
#include "render/log_text.hpp"

#include "base/text_format.hpp"
#include "render/human_helpers.hpp"

namespace quorl::cli {

namespace {

// Takes loose fields instead of a view because the two callers hold different types. A change to
// the layout belongs here.
std::string event_line(const id::ObjectId& event_id, history::EventType type, const history::Timestamp& timestamp,
                       const history::ActorId& actor, const std::optional<history::ChangeId>& change,
                       const std::optional<history::RunId>& run) {
  return format("{} | {} | {} | actor={} | change={} | run={}", event_id.to_string(), history::as_str(type),
                timestamp_text(timestamp), actor.to_string(), optional_display(change), optional_display(run));
}

}  // namespace

std::string display_event_summary(const ledger::EventView& view) {
  return event_line(view.event_id, view.event_type, view.timestamp, view.actor_id, view.change_id, view.run_id);
}

std::string display_event_projection_summary(const ledger::EventSummaryView& view) {
  return event_line(view.event_id, view.event_type, view.timestamp, view.actor_id, view.change_id, view.run_id);
}

}  // namespace quorl::cli
