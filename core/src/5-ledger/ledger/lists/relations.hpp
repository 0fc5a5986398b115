// The Relation query of `relation list`: one page of the Relations that
// Actors declared and that replay derived from Integration Plans, filtered,
// in the Relation order (ledger/views/provenance.hpp).
//
// It has one shape only, a page that always carries the exact filtered
// total, and reads a history of at most kRelationQueryEvents Events on the
// strict list snapshot: no query index is opened. Filtering and sorting
// handle references into the snapshot; only the page's views are copied.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/provenance.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The most history Events one Relation query loads, and the budget's name.
inline constexpr std::uint64_t kRelationQueryEvents = 100'000;
inline constexpr std::string_view kRelationQueryBudget = "query_history_events";

struct RelationPage {
  // Its count is always present.
  pagination::ListPage<RelationView> page;
  // The Events of the history the query loaded.
  std::uint64_t history_events_loaded = 0;

  friend bool operator==(const RelationPage&, const RelationPage&) = default;
};

// In order: RepositoryUpgradeRequired below format 12; the page limit's
// InvalidArgument; the lock failures; QueryLimitExceeded for more than
// kRelationQueryEvents Events; the load and replay failures. The request's
// count flag is ignored: the page always counts.
Result<RelationPage> list_relations_page(const repository::Repository& repo, const RelationFilter& filter,
                                         const pagination::ListPageRequest& request);

}  // namespace quorl::ledger
