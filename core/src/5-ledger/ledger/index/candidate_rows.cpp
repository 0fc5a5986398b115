/*
 * Turns rows of the `candidates` table into CandidateView values, either the one for a given
 * run_id or the whole table in completion order. Both entry points prepare the same column list
 * with their own ending, step the statement and hand the current row to candidate_row. That
 * function reads the columns by position, runs a second query for the Evidence IDs and parses each
 * value into its typed form. A failure at any step comes back as an error in place of the views.
 */
#include "ledger/index/candidate_rows.hpp"

#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"

namespace quorl::ledger {

namespace {

// candidate_row reads these columns by position, 0 for run_id up to 11 for canonical, so a column
// added or moved here must move there too. The text ends without a space, which is why each ending
// passed beside it starts with one.
constexpr std::string_view kCandidateColumns =
    "SELECT run_id, candidate_event_id, completed_seconds, completed_nanoseconds, change_id, actor_id, "
    "base_checkpoint_id, result_checkpoint_id, mode, status, decision_event_id, canonical FROM candidates";

Result<std::vector<evidence::EvidenceId>> candidate_evidence_ids(const sql::Connection& connection,
                                                                 std::string_view run_id) {
  sql::Statement select = QUORL_TRY(
      connection.prepare("SELECT evidence_id FROM candidate_evidence WHERE run_id = ?1 ORDER BY position"));
  QUORL_CHECK(select.bind(1, sql::Value::text(run_id)));
  // A run with no Evidence rows gives an empty list, not an error.
  std::vector<evidence::EvidenceId> ids;
  while (QUORL_TRY(select.step()))
    ids.push_back(QUORL_TRY(parse_evidence_id(connection.control_path(), QUORL_TRY(select.text_view(0)))));
  return ids;
}

Result<CandidateView> candidate_row(const sql::Connection& connection, const sql::Statement& row) {
  const std::string run_id = QUORL_TRY(row.text(0));
  const std::string candidate_event_id = QUORL_TRY(row.text(1));
  const std::int64_t seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(3));
  const std::string change_id = QUORL_TRY(row.text(4));
  const std::string actor_id = QUORL_TRY(row.text(5));
  const std::string base_checkpoint_id = QUORL_TRY(row.text(6));
  const std::string result_checkpoint_id = QUORL_TRY(row.text(7));
  const std::string mode = QUORL_TRY(row.text(8));
  const std::string status = QUORL_TRY(row.text(9));
  const std::optional<std::string> decision_event_id = QUORL_TRY(row.optional_text(10));
  const std::int64_t canonical = QUORL_TRY(row.integer(11));

  const std::string& path = connection.control_path();
  // Runs one more query per Candidate on the same connection, while the caller's statement still
  // stands on its row.
  std::vector<evidence::EvidenceId> evidence_ids = QUORL_TRY(candidate_evidence_ids(connection, run_id));
  const history::RunId run = QUORL_TRY(parse_run_id(path, run_id));
  const id::ObjectId completion = QUORL_TRY(parse_object_id(path, candidate_event_id, id::ObjectKind::Event));
  const history::Timestamp completed_at = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));
  const history::ChangeId change = QUORL_TRY(parse_change_id(path, change_id));
  const history::ActorId actor = QUORL_TRY(parse_actor_id(path, actor_id));
  const id::ObjectId base = QUORL_TRY(parse_object_id(path, base_checkpoint_id, id::ObjectKind::Checkpoint));
  const id::ObjectId result = QUORL_TRY(parse_object_id(path, result_checkpoint_id, id::ObjectKind::Checkpoint));
  const history::RunMode parsed_mode = QUORL_TRY(parse_run_mode(path, mode));
  const std::optional<CandidateStatus> parsed_status = candidate_status_from_str(status);
  if (!parsed_status) return fail(index_reason(path, format("unknown Candidate status `{}` in index", status)));
  // A NULL decision column leaves this empty, while a text that is present must parse as an Event
  // ID or the row fails.
  std::optional<id::ObjectId> decision;
  if (decision_event_id) decision = QUORL_TRY(parse_object_id(path, *decision_event_id, id::ObjectKind::Event));
  const bool is_canonical = QUORL_TRY(parse_index_bool(path, canonical, "Candidate canonical flag"));
  // The fields are filled by position, and completion, base and result are all id::ObjectId, so
  // swapping two of them would still compile.
  return CandidateView{run,         completion, completed_at, change,       actor,
                       base,        result,     parsed_mode,  *parsed_status, decision,
                       is_canonical, std::move(evidence_ids)};
}

}  // namespace

Result<std::optional<CandidateView>> read_candidate_view(const sql::Connection& connection,
                                                         const history::RunId& run_id) {
  sql::Statement select = QUORL_TRY(connection.prepare(kCandidateColumns, " WHERE run_id = ?1"));
  const std::string text = run_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  // No row is a success holding an empty optional, so callers can tell it from a failed read.
  if (!QUORL_TRY(select.step())) return std::optional<CandidateView>();
  return std::optional(QUORL_TRY(candidate_row(connection, select)));
}

Result<std::vector<CandidateView>> read_candidate_views(const sql::Connection& connection) {
  // run_id settles ties, so two Candidates completed at (5, 0) come back in a fixed order.
  sql::Statement select = QUORL_TRY(
      connection.prepare(kCandidateColumns, " ORDER BY completed_seconds, completed_nanoseconds, run_id"));
  std::vector<CandidateView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(candidate_row(connection, select)));
  return views;
}

}  // namespace quorl::ledger
