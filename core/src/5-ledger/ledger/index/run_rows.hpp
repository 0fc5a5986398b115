// The `runs` rows of the query index read back as Run views.
//
// Every column passes its parser (columns.hpp) and the first value not in
// its canonical form fails the whole read with INDEX_CORRUPT. Nothing else
// is checked here: whether a row agrees with history is the verification's
// and the witnesses' question. Rows come in the order of the snapshot's
// Run views, ascending by (started seconds, nanoseconds, run_id text): IDs of
// one kind share their prefix and spell the digest in lower-case hex, so
// their text order is their identity order.
//
// Row conversion, the first failing step deciding the reason: the finished
// Timestamp ("Run has a partially null finished Timestamp"), run_id,
// started_event_id, the started Timestamp, terminal_event_id, change_id,
// actor_id, base_checkpoint_id, mode, status, result_checkpoint_id, the
// candidate flag ("Run candidate flag"); the reason is taken as stored.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/views/actor_change_run.hpp"

namespace quorl::ledger {

// None when the index has no row for `run_id`.
Result<std::optional<RunView>> read_run_view(const sql::Connection& connection, const history::RunId& run_id);
Result<std::vector<RunView>> read_run_views(const sql::Connection& connection);

}  // namespace quorl::ledger
