// The sparse load of a query that names exact Runs, exact Events or one
// path: history read through the bounded load (bounded_load.hpp, up to
// 1,000,000 Events) under the shared history lock, and only the members of
// an AgentQueryData (data.hpp) that such a query reads filled:
//   - Runs: the named Runs' views (start Timestamp, then ID; each once),
//     their Candidate views in that order, and the Evidence on each one's
//     exact result (attach Timestamp, then ID);
//   - Events: the named Events' views in causal order, each once; a named
//     Event the snapshot lacks is simply absent;
//   - a path at a Checkpoint: that Checkpoint's view (parents and root Tree
//     only); under a cursor it must be history visible in the cut;
//   - a path on `main`: nothing more; of a Run: that Run's view if it exists.
// Every other list stays empty; canonical `main` carries its reference only
// (no acceptance maps). `history_validation` is present, with the number of
// records projected, and `retained_event_count` counts every Event read.
// Nothing is written; every failure releases the lock and returns nothing
// else.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "agent_query/bounded_load.hpp"
#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

// What the sparse load reads of a query's entity selector.
struct SparseRuns {
  std::vector<history::RunId> run_ids;
};
struct SparseEvents {
  std::vector<id::ObjectId> event_ids;
};
struct SparsePathAtCheckpoint {
  id::ObjectId checkpoint_id;
};
struct SparsePathOnMain {};
struct SparsePathOfRun {
  history::RunId run_id;
};
using SparseRequest = std::variant<SparseRuns, SparseEvents, SparsePathAtCheckpoint, SparsePathOnMain, SparsePathOfRun>;

// In order: RepositoryUpgradeRequired below format 2, before any lock; the
// lock's failure; the bounded load's (its budgets and cut checks); the
// clock's (without a cursor; with one its instant is kept); the views'; for
// a path at a Checkpoint under a cursor, the visibility walk's failure and
// ObjectNotFound for a Checkpoint the cut does not make visible; the
// store's failure reading it, ObjectTypeMismatch (expected checkpoint) for
// another kind.
Result<AgentQueryData> load_agent_query_data_sparse(const repository::Repository& repo,
                                                    const std::optional<AgentQuerySnapshot>& frozen,
                                                    const SparseRequest& request, const GraphBounds& graph = {});

}  // namespace quorl::agent_query
