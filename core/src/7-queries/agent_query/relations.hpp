// Typed relation edges of one query page.
//
// For each item, the edges touching its entity are derived from the data
// set: the structural ones the records imply (a Run belongs to its Change,
// was performed by its Actor, starts from its base, produced its result, is
// validated by Evidence on that result, selected by acceptances; a
// Checkpoint derives from its parents and is the parent of its children;
// Evidence validates its Checkpoint; a decision selects its Candidate), then
// the recorded Relations whose subject or antecedent is the item. Only the
// requested kinds are kept; an unrequested edge counts nowhere. The kept
// edges are sorted stably by (kind, from, to) and repeats dropped, the first
// generated surviving, so a structural edge wins over a recorded one and an
// earlier Relation over a later one.
//
// Bounds: at most 32 edges per item and 500 for the page, each failing the
// whole query with QueryLimitExceeded ("relation_edges_per_item" with the
// item's count, "total_relation_edges" with the running total). Lookups
// that find nothing yield no edge.
#pragma once

#include <cstdint>
#include <vector>

#include "agent_query/data.hpp"
#include "agent_query/item.hpp"
#include "agent_query/selector.hpp"
#include "base/result.hpp"

namespace quorl::agent_query {

inline constexpr std::uint64_t kMaximumRelationEdgesPerItem = 32;
inline constexpr std::uint64_t kMaximumTotalRelationEdges = 500;

// The requested edges of `entity`, ordered and without repeats (no bound).
std::vector<AgentRelationV1> relations_for_item(const AgentQueryData& data,
                                                const std::vector<AgentRelationKind>& requested,
                                                const AgentEntityRef& entity);

// Fills each item's relations in page order, or fails on the first bound
// passed; on failure the items are left for the caller to discard.
Result<void> attach_relations(const AgentQueryData& data, const std::vector<AgentRelationKind>& requested,
                              std::vector<AgentQueryItem>& items);

}  // namespace quorl::agent_query
