// The Integration Run queries of `integration show` and `integration list`.
//
// Integration Run order, the one order of every shape: ascending by (start
// Timestamp, Run ID). There is no newest-first order.
//
// Gates, in this order: the repository format must hold Integrations
// (formats::kIntegration), RepositoryUpgradeRequired otherwise, before
// anything is locked or read; then the limit of a page. Sources: the show and
// the complete full list read the index-checked snapshot (a missing or stale
// `index.db` is rebuilt); the summary list and the pages read the strict list
// snapshot and never touch the index. Pages build views or summaries for
// their own Integration Runs only. No query returns a partial list.
//
// An Integration record without its Run record fails every query, whatever
// the filter: the views with "Integration Plan {} references missing Run
// {}", the orders with "Integration Run {} disappeared from projection",
// each naming the start Event.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/common.hpp"
#include "id/typed_id.hpp"
#include "integration/plan.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/integration.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The options of `integration list`: an Integration Run is listed when every
// present field equals its own (its Run's Change and Actor, its operation,
// its derived state).
struct IntegrationFilter {
  std::optional<history::ChangeId> change_id = std::nullopt;
  std::optional<history::ActorId> actor_id = std::nullopt;
  std::optional<integration::IntegrationOperation> operation = std::nullopt;
  std::optional<IntegrationState> state = std::nullopt;

  friend bool operator==(const IntegrationFilter&, const IntegrationFilter&) = default;
};

// RunNotIntegration "Run {} is not an Integration Run" for a Run ID without an
// Integration record, whether or not the Run exists.
Result<IntegrationRunView> show_integration_run(const repository::Repository& repo, const history::RunId& run_id);

// Every matching Integration Run, in order.
Result<std::vector<IntegrationRunView>> list_integration_runs(const repository::Repository& repo,
                                                              const IntegrationFilter& filter);
Result<pagination::ListPage<IntegrationRunView>> list_integration_runs_page(
    const repository::Repository& repo, const IntegrationFilter& filter, const pagination::ListPageRequest& request);
Result<std::vector<IntegrationSummaryView>> list_integration_summaries(const repository::Repository& repo,
                                                                       const IntegrationFilter& filter,
                                                                       const IntegrationExpansions& expand);
Result<pagination::ListPage<IntegrationSummaryView>> list_integration_summaries_page(
    const repository::Repository& repo, const IntegrationFilter& filter, const pagination::ListPageRequest& request,
    const IntegrationExpansions& expand);

// The Run IDs of the matching Integration Runs of `snapshot`, in order.
Result<std::vector<history::RunId>> ordered_integration_run_ids(const LedgerSnapshot& snapshot,
                                                                const IntegrationFilter& filter);

}  // namespace quorl::ledger
