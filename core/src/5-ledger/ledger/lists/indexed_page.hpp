// The frame of every page read from index rows (indexed.hpp): the limit
// checked, the page's keys selected in SQL, each key turned into its row by
// the kind's reader, in page order; the first failure ends the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/page_keys.hpp"
#include "ledger/index/sqlite.hpp"
#include "pagination/pagination.hpp"

namespace quorl::ledger {

template <class T, class Row>
Result<pagination::ListPage<T>> indexed_page(const sql::Connection& index, const KeyedRowOrder& order,
                                             const std::vector<RowCondition>& conditions,
                                             const pagination::ListPageRequest& request, Row&& row) {
  QUORL_CHECK(pagination::check_limit(request));
  const KeyPage keys = QUORL_TRY(select_page_keys(index, order, conditions, request));
  pagination::ListPage<T> page;
  static_cast<pagination::PageFacts&>(page) = keys.facts;
  page.items.reserve(keys.keys.size());
  for (const std::string& key : keys.keys) page.items.push_back(QUORL_TRY(row(key)));
  return page;
}

// The view of the row a page's key names: INVALID_HISTORY "<what> <id>
// disappeared from projection" when its key was listed and its row is gone,
// the failure the strict lists give for a record their order names and
// their projection lacks.
template <class View, class Id>
Result<View> listed_row(std::optional<View> view, std::string_view what, const Id& id) {
  if (!view)
    return fail(error::Error::invalid_history(std::nullopt, format("{} {} disappeared from projection", what, id)));
  return std::move(*view);
}

}  // namespace quorl::ledger
