// The Change queries of `change list` and `change show`.
//
// Change order: ascending by (creation Timestamp, Change ID); newest-first is
// its exact reverse, so Changes created at one instant come in descending ID
// order. The optional status filter matches the status a Change's view shows:
// the decision's once decided, otherwise active once a Run was started on it
// (a failed Run keeps it active) and open before.
//
// Sources: the complete list and the show read the index-checked snapshot;
// the summary list and both pages read the strict list snapshot and never
// write `index.db`. The page of full views and the show read a proven index
// (index/proven_index.hpp) when one opens, with the same answers. The pages
// check their limit before anything else, then the format
// (formats::kHistory); they build views for the page's Changes only.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Every Change, Change order; the command line reverses it for newest-first.
Result<std::vector<ChangeView>> list_changes(const repository::Repository& repo, std::optional<ChangeStatus> status);

// What a Change summary shows whole instead of bounded.
struct ChangeExpansions {
  bool text = false;  // the intent and the decision reason
};

// Every Change summarised, Change order.
Result<std::vector<ChangeSummaryView>> list_change_summaries(const repository::Repository& repo,
                                                             std::optional<ChangeStatus> status,
                                                             const ChangeExpansions& expand);

// One page of the Change order (reversed first when `newest_first`).
// InvalidArgument "list page limit must be between 1 and 100" before any
// other check; InvalidHistory "Change {} disappeared from projection" when a
// page Change cannot be hydrated.
Result<pagination::ListPage<ChangeView>> list_changes_page_ordered(const repository::Repository& repo,
                                                                   std::optional<ChangeStatus> status,
                                                                   const pagination::ListPageRequest& request,
                                                                   bool newest_first);

Result<pagination::ListPage<ChangeSummaryView>> list_change_summaries_page_ordered(
    const repository::Repository& repo, std::optional<ChangeStatus> status, const pagination::ListPageRequest& request,
    const ChangeExpansions& expand, bool newest_first);

// The IDs of the Changes matching `status`, Change order.
std::vector<history::ChangeId> ordered_change_ids(const LedgerSnapshot& snapshot, std::optional<ChangeStatus> status);

// ChangeNotFound "Change {} does not exist" when history holds no such Change.
Result<ChangeView> show_change(const repository::Repository& repo, const history::ChangeId& change_id);

}  // namespace quorl::ledger
