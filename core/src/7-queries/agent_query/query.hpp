// One agent query: a normalised selector evaluated over a frozen snapshot
// of history, one page of its complete, ordered result set returned as
// classified items with their relation edges, and a cursor to the next page.
//
// The engine keeps nothing between calls. Each page loads the data set
// again (the sparse load for version 2 selectors naming exact Runs, Events
// or one path without relations; the full load otherwise), recomputes the
// whole result set and hydrates only the window [offset, offset + limit).
// A continued page loads exactly the cursor's snapshot, so it sees the
// Events the first page saw and no others: pages never repeat or skip a
// seed, whatever was recorded between them.
//
// The request is checked before any history is read, in this order:
// version, page limit, the snapshot's causal tips, relation count, version
// 1's "tag_created", relation uniqueness, filter sizes, filter text sizes,
// "all_retained" rules, the cursor's selector. Loading, selection,
// hydration and relation attachment fail the whole call; no partial page is
// returned. Nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent_query/cursor.hpp"
#include "agent_query/data.hpp"
#include "agent_query/item.hpp"
#include "agent_query/selector.hpp"
#include "base/result.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::uint16_t kCurrentQueryVersion = 2;
inline constexpr std::uint16_t kMaximumPageLimit = 100;
inline constexpr std::size_t kMaximumSelectorRelations = 8;
inline constexpr std::size_t kMaximumFilterValues = 64;
inline constexpr std::size_t kMaximumFilterTextBytes = 64;

// The causal tips a snapshot may carry for a selector of `version`.
std::uint64_t maximum_causal_tips(std::uint16_t version);

struct AgentQueryRequest {
  AgentSelectorV1 selector;
  // A snapshot to evaluate at without a cursor.
  std::optional<AgentQuerySnapshot> snapshot;
  std::optional<AgentQueryCursor> cursor;
  std::uint16_t page_limit = 50;
};

struct AgentQueryPage {
  std::uint16_t limit = 0;
  std::uint64_t matched = 0;
  std::uint16_t returned = 0;
  std::optional<AgentQueryCursor> next_cursor;  // none on the last page

  bool operator==(const AgentQueryPage&) const = default;
};

// The limits in force; all but the first two are the hydration and
// relation constants.
struct AgentQueryBounds {
  std::uint64_t maximum_history_events = 100'000;
  std::uint64_t maximum_causal_tips = 128;
  std::uint64_t maximum_exact_result_evidence = 32;
  std::uint64_t maximum_candidate_evidence_ids = 32;
  std::uint64_t maximum_checkpoint_parents = 64;
  std::uint64_t maximum_checkpoint_capture_records = 32;
  std::uint64_t maximum_checkpoint_associated_run_ids = 32;
  std::uint64_t maximum_checkpoint_tree_entries_examined = 100'000;
  std::uint64_t maximum_decision_items_per_field = 64;
  std::uint64_t maximum_event_parents = 64;
  std::uint64_t maximum_event_payload_items = 64;
  std::uint64_t maximum_relation_edges_per_item = 32;
  std::uint64_t maximum_total_relation_edges = 500;

  bool operator==(const AgentQueryBounds&) const = default;
};

struct AgentQueryResult {
  std::uint16_t query_language_version = 1;
  AgentSelectorV1 selector;
  AgentQuerySnapshot snapshot;
  std::vector<AgentQueryItem> items;
  AgentQueryPage page;
  AgentQueryBounds bounds;
  AgentQueryUsage usage;
  // Present exactly when the sparse load produced the data.
  std::optional<AgentQueryHistoryValidation> history_validation;
};

// Checks every rule of the request that reads no history (the order above).
Result<void> check_agent_query_request(const AgentQueryRequest& request);

Result<AgentQueryResult> query_agents(const repository::Repository& repo, AgentQueryRequest request);

}  // namespace quorl::agent_query
