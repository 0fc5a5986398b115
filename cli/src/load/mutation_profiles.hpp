// The "mutation_profiles" section of the handoff document: each effective
// profile once, keyed by its name, with its six behaviour texts and its
// derived-index reconciliation. Catalogue entries name a profile; this is
// where its behaviour is spelled out.
//
// With the command guide there are seventeen keys: the sixteen table
// profiles and "read_only_with_index_reconciliation", which carries the
// read-only texts and differs from "read_only" only in its reconciliation.
// Rows that share an effective profile must agree on all seven texts; a
// disagreement is a defect of the constant table and stops the program with
// "mutation profile <name> has inconsistent definitions".
#pragma once

#include <nlohmann/json.hpp>

#include "load/command_guide.hpp"

namespace quorl::load {

using Json = nlohmann::json;

// {"writes", "state_class", "authority_effect", "idempotency", "key_scope",
// "operation_identity"}: a behaviour without its profile name.
Json behavior_json(const CommandBehavior& behavior);

// {effective profile: behaviour plus "derived_index_reconciliation"}, built
// by walking every row of the command guide.
Json mutation_profiles_json();

}  // namespace quorl::load
