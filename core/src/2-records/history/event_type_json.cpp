// Kept apart from event_type.cpp so that only this file pulls in the full
// JSON library.
#include <nlohmann/json.hpp>

#include "history/event_type.hpp"

namespace quorl::history {

void to_json(nlohmann::json& out, EventType type) { out = as_str(type); }

}  // namespace quorl::history
