// The "response_command_routing" section of the handoff document: how a
// reader maps the "command" of an envelope back to the catalogue leaf that
// answered.
//
// The rule is direct: the envelope command is the invoked leaf's dotted
// name. The one exception, closed and published here, is the pair of
// compensation leaves, which share the envelope command
// "operation.compensate" (command/identities.hpp): after success the
// document's "effect" tells them apart; before success data exists, only
// the caller knows which leaf it invoked. Any other command is not to be
// guessed.
#pragma once

#include <nlohmann/json.hpp>

namespace quorl::load {

using Json = nlohmann::json;

// {"aliases": [one alias], "default": {...}, "unknown_response_command": ...}.
Json response_command_routing_json();

}  // namespace quorl::load
