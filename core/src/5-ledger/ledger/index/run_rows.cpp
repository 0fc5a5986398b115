/*
 * Reads `runs` rows back into RunView values, one by ID or all in start order. Both readers share
 * one select list and one row converter, so a row gives the same view whichever way it is reached.
 * A step or conversion that fails ends the read with that error, and views already collected are
 * dropped.
 */
#include "ledger/index/run_rows.hpp"

#include "ledger/index/columns.hpp"

namespace quorl::ledger {

namespace {

// The positions in this list are the column numbers used in run_row. The text ends without a
// space, so each tail added to it starts with one.
constexpr std::string_view kRunColumns =
    "SELECT run_id, started_event_id, started_seconds, started_nanoseconds, terminal_event_id, finished_seconds, "
    "finished_nanoseconds, change_id, actor_id, base_checkpoint_id, mode, status, result_checkpoint_id, reason, "
    "candidate FROM runs";

// Reads all fifteen columns, then converts them in the order of the header.
Result<RunView> run_row(const sql::Statement& row) {
  // The fetches are kept apart from the conversions: a failed fetch of column 14 is answered ahead
  // of a malformed run_id in column 0.
  const std::string_view run_id = QUORL_TRY(row.text_view(0));
  const std::string_view started_event_id = QUORL_TRY(row.text_view(1));
  const std::int64_t started_seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t started_nanoseconds = QUORL_TRY(row.u32(3));
  const std::optional<std::string> terminal_event_id = QUORL_TRY(row.optional_text(4));
  const std::optional<std::int64_t> finished_seconds = QUORL_TRY(row.optional_integer(5));
  const std::optional<std::uint32_t> finished_nanoseconds = QUORL_TRY(row.optional_u32(6));
  const std::string_view change_id = QUORL_TRY(row.text_view(7));
  const std::string_view actor_id = QUORL_TRY(row.text_view(8));
  const std::string_view base_checkpoint_id = QUORL_TRY(row.text_view(9));
  const std::string_view mode = QUORL_TRY(row.text_view(10));
  const std::string_view status = QUORL_TRY(row.text_view(11));
  const std::optional<std::string> result_checkpoint_id = QUORL_TRY(row.optional_text(12));
  // Not const, unlike its neighbours, so that the text can be moved into the view instead of
  // copied.
  std::optional<std::string> reason = QUORL_TRY(row.optional_text(13));
  const std::int64_t candidate = QUORL_TRY(row.integer(14));

  const std::string& path = row.control_path();
  // The two nullable halves are judged together here; one null beside one value is the case the
  // message names.
  const std::optional<history::Timestamp> finished_at = QUORL_TRY(parse_optional_timestamp(
      path, finished_seconds, finished_nanoseconds, "Run has a partially null finished Timestamp"));
  const history::RunId parsed_run = QUORL_TRY(parse_run_id(path, run_id));
  const id::ObjectId started = QUORL_TRY(parse_object_id(path, started_event_id, id::ObjectKind::Event));
  const history::Timestamp started_at = QUORL_TRY(parse_timestamp(path, started_seconds, started_nanoseconds));
  // A null column leaves this empty and is no error; result_checkpoint_id is treated the same way
  // below.
  std::optional<id::ObjectId> terminal;
  if (terminal_event_id) terminal = QUORL_TRY(parse_object_id(path, *terminal_event_id, id::ObjectKind::Event));
  const history::ChangeId change = QUORL_TRY(parse_change_id(path, change_id));
  const history::ActorId actor = QUORL_TRY(parse_actor_id(path, actor_id));
  const id::ObjectId base = QUORL_TRY(parse_object_id(path, base_checkpoint_id, id::ObjectKind::Checkpoint));
  const history::RunMode parsed_mode = QUORL_TRY(parse_run_mode(path, mode));
  const RunStatus parsed_status = QUORL_TRY(parse_run_status(path, status));
  std::optional<id::ObjectId> result;
  if (result_checkpoint_id)
    result = QUORL_TRY(parse_object_id(path, *result_checkpoint_id, id::ObjectKind::Checkpoint));
  // The column is a plain INTEGER without a CHECK, so the schema itself would let any integer
  // through and this parser has to decide.
  const bool is_candidate = QUORL_TRY(parse_index_bool(path, candidate, "Run candidate flag"));
  return RunView{parsed_run, started,       started_at, terminal,         finished_at,
                 change,     actor,         base,       parsed_mode,      parsed_status,
                 result,     std::move(reason), is_candidate};
}

}  // namespace

// run_id is the primary key, so one step finds the row or proves there is none.
Result<std::optional<RunView>> read_run_view(const sql::Connection& connection, const history::RunId& run_id) {
  sql::Statement select = QUORL_TRY(connection.prepare(kRunColumns, " WHERE run_id = ?1"));
  const std::string text = run_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<RunView>();
  return std::optional(QUORL_TRY(run_row(select)));
}

Result<std::vector<RunView>> read_run_views(const sql::Connection& connection) {
  // run_id breaks ties between Runs started at the same instant, which makes the order total. The
  // keys are those of the runs_started_timestamp index, column for column.
  sql::Statement select = QUORL_TRY(
      connection.prepare(kRunColumns, " ORDER BY started_seconds, started_nanoseconds, run_id"));
  std::vector<RunView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(run_row(select)));
  return views;
}

}  // namespace quorl::ledger
