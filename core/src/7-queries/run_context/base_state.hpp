// How the subject's base Checkpoint stands against the Checkpoint canonical
// `main` targets, from the data set's Checkpoint parent graph, and how many
// accepted transitions moved `main` since it last targeted the base.
//
// The relation is the first that holds: no `main` (unborn); the base is
// `main`'s Checkpoint (current); `main` descends from the base
// (ancestor_of_main); the base descends from `main` (descendant_of_main);
// otherwise diverged. Each ancestry walk is depth-first over the parent map
// with a visited set, so cycles and shared ancestors terminate, and visits
// at most kMaximumAncestryVisits distinct Checkpoints before it fails with
// QueryBudgetExceeded.
#pragma once

#include <map>
#include <vector>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "run_context/packet.hpp"

namespace quorl::run_context {

using ParentMap = std::map<id::ObjectId, std::vector<id::ObjectId>>;

// True when `ancestor` is `descendant` or one of its ancestors in `parents`.
// QueryBudgetExceeded (visited, maximum) when a walk would visit one
// Checkpoint more than `maximum`; the descendant itself is not counted.
Result<bool> descends_from(const ParentMap& parents, const id::ObjectId& descendant, const id::ObjectId& ancestor,
                           std::uint64_t maximum = kMaximumAncestryVisits);

// The base state of `base`; the walks' failures unchanged.
Result<RunBaseState> base_state(const agent_query::AgentQueryData& data, const id::ObjectId& base);

}  // namespace quorl::run_context
