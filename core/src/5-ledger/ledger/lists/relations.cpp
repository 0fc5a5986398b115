/*
 * Produces one filtered and sorted page of Relations. The query goes to the index through
 * read_proven first; without an answer from there, a bounded history snapshot is loaded, and
 * references into it are filtered, sorted and cut to the page.
 */
#include "ledger/lists/relations.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/formats.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

Result<RelationPage> list_relations_page(const repository::Repository& repo, const RelationFilter& filter,
                                         const pagination::ListPageRequest& request) {
  QUORL_CHECK(require_list_format(repo, formats::kRelations));
  QUORL_CHECK(pagination::check_limit(request));
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_relations_page(index, filter, request); }))
    return std::move(*answer);
  // The request is const, so a copy carries the forced count.
  pagination::ListPageRequest counted = request;
  counted.count = true;
  const ListSnapshot opened = QUORL_TRY(
      bounded_list_snapshot(repo, EventLimit{kRelationQueryEvents, std::string(kRelationQueryBudget)}));

  // These references point into `opened.snapshot`, so `opened` must outlive both `kept` and
  // `refs`.
  std::vector<std::reference_wrapper<const RelationView>> kept;
  for (const auto& [key, view] : opened.snapshot.relations)
    if (filter.matches(view)) kept.emplace_back(view);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const RelationView& a, const RelationView& b) { return relation_order_less(a, b); });
  pagination::ListPage<std::reference_wrapper<const RelationView>> refs =
      QUORL_TRY(pagination::collect_list_page(counted, std::move(kept)));

  RelationPage out;
  // The two pages differ in item type, so only their common PageFacts base can be assigned; the
  // items follow separately.
  static_cast<pagination::PageFacts&>(out.page) = static_cast<const pagination::PageFacts&>(refs);
  out.page.items.reserve(refs.items.size());
  // Copies each view, since the result outlives the snapshot.
  for (const RelationView& view : refs.items) out.page.items.push_back(view);
  out.history_events_loaded = opened.snapshot.events.size();
  return out;
}

}  // namespace quorl::ledger
