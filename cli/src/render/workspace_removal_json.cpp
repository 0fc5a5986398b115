/*
 * Builds the JSON object shared by removal and abandonment, which the caller tells apart through a
 * flag.
 */
#include "render/workspace_removal_json.hpp"

namespace quorl::cli {

nlohmann::json workspace_removal_json(const workspace::WorkspaceRemovalOutcome& outcome, bool abandoned) {
  nlohmann::json document = {{"workspace_id", outcome.workspace_id.to_string()},
                             {"removed", outcome.removed},
                             {"force", outcome.forced}};
  // A plain removal has no such key at all, rather than a false value.
  if (abandoned) document["abandoned"] = true;
  return document;
}

}  // namespace quorl::cli
