// What the arms of the history commands (actor, change, run, evidence)
// share: the view of a mutated record, and the one way a list chooses
// between its complete and its paged query, is ordered and is printed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/list_arguments.hpp"
#include "base/result.hpp"
#include "command/frame.hpp"
#include "error/error.hpp"
#include "grammar/option_sets.hpp"
#include "ledger/mutations/frame.hpp"
#include "pagination/pagination.hpp"
#include "repository/repository.hpp"

namespace quorl::cli {

// The view of the record a mutation recorded, projected from the outcome's
// snapshot (`view`, absent when that snapshot lacks the record). The
// mutation checked the record is there; should it not be, the answer is the
// record's not-found error, and a record without a view is a defect.
template <class Subject, class View>
Result<View> mutated_view(const ledger::MutationOutcome<Subject>& outcome, std::optional<View> view) {
  QUORL_CHECK(ledger::require_recorded(outcome.snapshot, outcome.subject));
  if (!view) fatal_internal_error("a recorded record has no view");
  return std::move(*view);
}

// The rows a list prints and, when paging is active, the facts of the page.
template <class T>
struct ListedRows {
  std::vector<T> items;
  std::optional<pagination::PageFacts> page;
};

// Paging is active when --count, --limit or --offset is given: `paged`
// (ListPageRequest, bool newest_first) -> Result<ListPage<T>> orders the
// whole filtered list and cuts the page. Otherwise `complete` () ->
// Result<std::vector<T>> gives the list in the core's order, and `reorder`
// (ListOrderArgument, std::vector<T>&) applies --order to it.
template <class T, class Complete, class Paged, class Reorder>
Result<ListedRows<T>> list_rows_reordered(const PaginationArguments& pagination, ListOrderArgument order,
                                          Complete complete, Paged paged, Reorder reorder) {
  if (const auto request = pagination.page_request()) {
    pagination::ListPage<T> page = QUORL_TRY(paged(*request, order == ListOrderArgument::NewestFirst));
    pagination::PageFacts facts = page;
    return ListedRows<T>{std::move(page.items), facts};
  }
  std::vector<T> items = QUORL_TRY(complete());
  reorder(order, items);
  return ListedRows<T>{std::move(items), std::nullopt};
}

// A list whose newest-first order is the exact reverse of the core's order.
template <class T, class Complete, class Paged>
Result<ListedRows<T>> list_rows(const PaginationArguments& pagination, ListOrderArgument order, Complete complete,
                                Paged paged) {
  return list_rows_reordered<T>(pagination, order, std::move(complete), std::move(paged),
                                [](ListOrderArgument o, std::vector<T>& items) { list_order::apply(o, items); });
}

// A list whose newest-first order is by time (`key` of an item gives its
// list_order::TimestampKey): the complete list is reordered with
// list_order::apply_timestamp.
template <class T, class Complete, class Paged, class KeyFn>
Result<ListedRows<T>> list_rows_by_time(const PaginationArguments& pagination, ListOrderArgument order,
                                        Complete complete, Paged paged, KeyFn key) {
  return list_rows_reordered<T>(
      pagination, order, std::move(complete), std::move(paged),
      [&key](ListOrderArgument o, std::vector<T>& items) { list_order::apply_timestamp(o, items, key); });
}

// The printed list: `document` with its "page" when paged, and the lines
// joined by "\n" with the exact count appended when the page carries one.
Rendered list_rendered(nlohmann::json document, const std::optional<pagination::PageFacts>& page,
                       const std::vector<std::string>& lines);

}  // namespace quorl::cli
