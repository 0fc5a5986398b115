// The Run queries of `run list` and `run show`.
//
// Run order: ascending by (start Timestamp, Run ID); newest-first is its
// exact reverse. Integration Runs are Runs like any other.
//
// Sources: the empty filter selects the verified query index for the
// complete list and the page (and `show_run` always reads it); any other
// filter selects the index-checked snapshot for the complete list and the
// strict list snapshot for the page. The summary shapes share the source,
// checks and failures of their full shape and summarise its views. Pages
// check their limit before anything else, then the format
// (formats::kHistory); they build views for the page's Runs only.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The options of `run list`: a Run is listed when every present field equals
// its own (its mode, its derived status, its Change, the Actor that started
// it).
struct RunFilter {
  std::optional<history::RunMode> mode = std::nullopt;
  std::optional<RunStatus> status = std::nullopt;
  std::optional<history::ChangeId> change = std::nullopt;
  std::optional<history::ActorId> actor = std::nullopt;

  bool empty() const { return *this == RunFilter{}; }
  bool matches(const RunView& view) const;
  bool matches(const RunRecord& record) const;

  friend bool operator==(const RunFilter&, const RunFilter&) = default;
};

// Every matching Run, Run order; the command line reverses it for
// newest-first.
Result<std::vector<RunView>> list_runs(const repository::Repository& repo, const RunFilter& filter);
Result<std::vector<RunSummaryView>> list_run_summaries(const repository::Repository& repo, const RunFilter& filter);

// One page of the Run order (reversed first when `newest_first`).
// InvalidArgument "list page limit must be between 1 and 100" before any
// other check; InvalidHistory "Run {} disappeared from projection" when a
// page Run cannot be hydrated.
Result<pagination::ListPage<RunView>> list_runs_page_ordered(const repository::Repository& repo,
                                                             const RunFilter& filter,
                                                             const pagination::ListPageRequest& request,
                                                             bool newest_first);
Result<pagination::ListPage<RunSummaryView>> list_run_summaries_page_ordered(
    const repository::Repository& repo, const RunFilter& filter, const pagination::ListPageRequest& request,
    bool newest_first);

// RunNotFound "Run {} does not exist" when no Event starts the Run.
Result<RunView> show_run(const repository::Repository& repo, const history::RunId& run_id);

}  // namespace quorl::ledger
