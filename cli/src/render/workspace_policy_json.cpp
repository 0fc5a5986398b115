/*
 * Flattens the outcome of a Capture Policy update into one JSON object, with typed IDs written as
 * their text.
 */
#include "render/workspace_policy_json.hpp"

namespace quorl::cli {

nlohmann::json history_json(const workspace::WorkspacePolicyUpdateOutcome& outcome) {
  // Starts as null so that the key is still written when the outcome holds no previous policy ID.
  nlohmann::json previous = nullptr;
  if (outcome.previous_policy_id) previous = outcome.previous_policy_id->to_string();
  return nlohmann::json{{"capture_policy_id", outcome.capture_policy_id.to_string()},
                        {"event_id", outcome.event_id.to_string()},
                        {"previous_policy_id", std::move(previous)},
                        {"replayed", outcome.replayed},
                        {"run_id", outcome.run_id.to_string()},
                        {"workspace_id", outcome.workspace_id.to_string()}};
}

}  // namespace quorl::cli
