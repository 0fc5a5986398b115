// The `actors` and `changes` rows of the query index read back as views,
// strictly (columns.hpp), in the snapshot's orders: Actors by (registration
// seconds, nanoseconds, actor_id), Changes by (creation seconds,
// nanoseconds, change_id), each Change's Run IDs by run_id text.
//
// A Change row converts in this order, the first failure deciding: change_id;
// the decision Timestamp ("Change has a partially null decision Timestamp");
// its Run IDs (a Run row's malformed run_id fails the Change); then
// created_event_id, the created Timestamp, creator_actor_id, status, and the
// present decision columns. Nothing here relates a status to its decision
// columns; the verification and the browse witnesses do.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/actor_change_run.hpp"

namespace quorl::ledger {

// None when the index has no row for `actor_id`.
Result<std::optional<ActorView>> read_actor_view(const sql::Connection& connection, const history::ActorId& actor_id);
Result<std::vector<ActorView>> read_actor_views(const sql::Connection& connection);
Result<std::vector<ChangeView>> read_change_views(const sql::Connection& connection);

// The view of the Change `change_id`; none when the index has no row.
Result<std::optional<ChangeView>> read_change_view(const sql::Connection& connection,
                                                   const history::ChangeId& change_id);
// At most `limit` views from position `offset` of the Change order (its
// exact reverse when `newest_first`), only those of `status` when given.
Result<std::vector<ChangeView>> read_change_views_window(const sql::Connection& connection,
                                                         std::optional<ChangeStatus> status, bool newest_first,
                                                         std::int64_t limit, std::int64_t offset);
// The number of Changes, only those of `status` when given.
Result<std::uint64_t> count_changes(const sql::Connection& connection, std::optional<ChangeStatus> status);

// One Change row as an unexpanded summary, for the browse page of Changes;
// the decision Timestamp is checked first, then the columns in their order.
// None when the index has no row.
Result<std::optional<ChangeSummaryView>> read_indexed_change_summary(const sql::Connection& connection,
                                                                     const history::ChangeId& change_id);

}  // namespace quorl::ledger
