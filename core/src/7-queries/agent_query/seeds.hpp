// Seed selection: the complete, ordered list of what an entity selector
// matches in one data set (the frozen result set a query pages through).
//
// Each kind walks one list of the data set in its stored order and yields at
// most one seed per element, so the result set keeps that order: Changes by
// creation, Runs by start, Checkpoints by ID, Events causally, Candidates by
// completion, Evidence by attachment, decisions and canonical history by
// acceptance. An empty filter list does not filter; a reference an element
// lacks never matches a non-empty list. In-memory filters run before the
// exact-result Evidence test and before any Tree read; the path and
// reachability tests of Checkpoints and Events run for every eligible
// element, before their identity filters, so a failing read is reported
// whatever the filters would have kept.
//
// Only the Trees along the one asked path are read; nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "agent_query/data.hpp"
#include "agent_query/item.hpp"
#include "agent_query/selector.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/candidate_evidence.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::uint64_t kReachabilityVisitBudget = 100'000;

using ParentGraph = std::map<id::ObjectId, std::vector<id::ObjectId>>;

// Whether `descendant` is `ancestor` or reaches it through parent links.
// Each test starts with an empty visited set; QueryBudgetExceeded (visited,
// `budget`) before a visit past the budget.
Result<bool> graph_descends_from(const ParentGraph& graph, const id::ObjectId& descendant,
                                 const id::ObjectId& ancestor, std::uint64_t budget = kReachabilityVisitBudget);

// True without requirements; otherwise one Evidence by `run` about the
// result must carry one of the types (or any, without types) and one of the
// results (or any): both met by the same record. Never with no result.
bool exact_result_evidence_matches(const std::vector<ledger::EvidenceView>& evidence, const history::RunId& run,
                                   const std::optional<id::ObjectId>& result,
                                   const std::vector<std::string>& types, const std::vector<std::string>& results);

// The frozen result set. `version` matters only for Events: version 1
// refuses a kept "tag_created" Event. Failures: an anchor missing from its
// graph (ObjectNotFound), a reachability budget, a path view's missing
// Checkpoint, `main` or Run, an unresolvable canonical history basis, and the
// targeted path readers' errors unchanged.
Result<std::vector<AgentQuerySeed>> select_seeds(const repository::Repository& repo, const AgentQueryData& data,
                                                 const AgentEntitySelector& entity, std::uint16_t version);

}  // namespace quorl::agent_query
