// Hydration: one seed of a query page turned into its item.
//
// What an item shows is read again from the data set and the objects, never
// taken from selection on trust: the record is looked up by its identifier
// (the first element of its list that has it), a Checkpoint is inspected
// again and must agree with the data set's view of it, and a path's state is
// re-derived from the Trees and must equal the seed's. Lists copied into a
// record are cut to their bounds first. Labels follow the classification
// rules (classification.hpp); relations stay empty (relations.hpp fills
// them for the page).
//
// Checkpoint inspections of one query share one budget of Tree entries:
// each is handed what is left, and `usage` advances only after an
// inspection passed its checks. Nothing is written.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent_query/data.hpp"
#include "agent_query/item.hpp"
#include "base/result.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::uint64_t kQueryCheckpointTreeEntries = 100'000;
inline constexpr std::string_view kQueryCheckpointTreeEntriesBound = "query_checkpoint_tree_entries";
inline constexpr std::uint64_t kMaximumEventParents = 64;
inline constexpr std::uint64_t kMaximumEventPayloadItems = 64;
inline constexpr std::uint64_t kMaximumDecisionItemsPerField = 64;

// The item of `seed`, or the first failure: InvalidQuerySelector "query
// seed contains an unsupported entity" for an actor or path reference;
// ChangeNotFound, RunNotFound, RunNotCandidate, ObjectNotFound (Checkpoint,
// Event, acceptance, `main` update) for a record the data set lacks;
// InvalidHistory "query-selected Evidence {} disappeared"; the inspection's
// failures (its QueryLimitExceeded "query_checkpoint_tree_entries" with the
// remainder as maximum among them); InvalidCheckpoint "Checkpoint {}
// metadata changed during query hydration"; QueryLimitExceeded
// "event_payload_items"; the path readers' failures; InvalidHistory "exact
// Checkpoint path state changed during query hydration".
Result<AgentQueryItem> hydrate_seed(const repository::Repository& repo, const AgentQueryData& data,
                                    const AgentQuerySeed& seed, AgentQueryUsage& usage,
                                    std::uint64_t tree_entry_budget = kQueryCheckpointTreeEntries);

}  // namespace quorl::agent_query
