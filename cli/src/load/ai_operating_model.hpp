// How an autonomous Actor works with the system, from its first contact with
// a repository to the final handoff: the handoff member
// `ai_operating_model`. One objective; an eight-step control loop, each
// step with its actions and the condition for leaving it (steps numbered by
// their "order", which equals their position); seven capability amplifiers;
// six reasoning boundaries (what a kind of fact means and what must not be
// inferred from it); the identities to keep; and three rules for read-only
// work, parallelism and completion. The read-only rule cites steps by their
// order, so the loop's order is part of its meaning.
//
// Installed guidance: takes nothing, reads nothing, cannot fail, and returns
// an equal object on every call.
#pragma once

#include "load/text_tables.hpp"

namespace quorl::load {

Json ai_operating_model();

}  // namespace quorl::load
