/*
 * Turns one workspace capture record into a JSON object with a fixed set of keys, writing its
 * identifiers as text.
 */
#include "ledger/views/capture.hpp"

#include "history/json.hpp"

namespace quorl::ledger {

nlohmann::json checkpoint_capture_json(const CheckpointCaptureView& view) {
  // The time, mutation and stats are passed as they are, so their types need JSON conversions
  // visible here; changing one changes this output too.
  return nlohmann::json{{"actor_id", view.actor_id.to_string()},
                        {"capture_event_id", view.capture_event_id.to_string()},
                        {"capture_policy_id", view.capture_policy_id.to_string()},
                        {"captured_at", view.captured_at},
                        {"change_id", view.change_id.to_string()},
                        {"checkpoint_id", view.checkpoint_id.to_string()},
                        {"mutation", view.mutation},
                        {"parent_checkpoint_id", view.parent_checkpoint_id.to_string()},
                        {"run_id", view.run_id.to_string()},
                        {"stats", view.stats},
                        {"workspace_id", view.workspace_id.to_string()}};
}

}  // namespace quorl::ledger
