// What the arms of the history commands (actor, change, run, evidence)
// share: the index installer their mutations append through, the replayed
// history their shows and lists read, and the one way a list is ordered,
// cut into a page and printed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/list_arguments.hpp"
#include "dispatch/frame.hpp"
#include "grammar/option_sets.hpp"
#include "pagination/pagination.hpp"

#include "base/result.hpp"
#include "error/error.hpp"
#include "ledger/append/append.hpp"
#include "ledger/replay/snapshot.hpp"
#include "repository/repository.hpp"

namespace quorl::cli {

// The installer of every mutation the command line makes. The query index
// is derived from history and rebuildable at any time; until its builder is
// hooked in here, appending installs nothing and leaves `index.db` as it is.
class HistoryIndexInstaller final : public ledger::IndexInstaller {
 public:
  Result<void> install(const repository::Repository&, const ledger::HistoryLock&,
                       const ledger::LedgerSnapshot&) override {
    return ok();
  }
};

// The whole history under the shared lock, released before this returns.
Result<ledger::LedgerSnapshot> load_history_for_read(const repository::Repository& repo);

// The rows a list prints and, when paging is active, the facts of the page.
template <class T>
struct ListSelection {
  std::vector<T> items;
  std::optional<pagination::ListPage> page;
};

// `items` in the core's ascending order, filtered: newest-first reverses
// them, then paging (active when --count, --limit or --offset is given)
// cuts the window from the whole ordered list.
template <class T>
ListSelection<T> select_list(std::vector<T> items, ListOrderArgument order, const PaginationArguments& pagination) {
  list_order::apply(order, items);
  const auto window = pagination.local_bounds(items.size());
  if (!window) return {std::move(items), std::nullopt};
  std::vector<T> page(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(window->start)),
                      std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(window->end)));
  return {std::move(page), window->page};
}

// The printed list: `document` with its "page" when paged, and the lines
// joined by "\n" with the exact count appended when the page carries one.
Rendered list_rendered(nlohmann::json document, const std::optional<pagination::ListPage>& page,
                       const std::vector<std::string>& lines);

}  // namespace quorl::cli
