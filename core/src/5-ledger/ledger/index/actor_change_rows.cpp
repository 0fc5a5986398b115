/*
 * Turns rows of the actors, changes and runs tables into typed views. The view readers join a
 * shared column list with their own tail, step the statement and pass the row to a converter that
 * reads columns by position and then parses ids, timestamps and status. A Change passes through
 * ChangeColumns, the stored values, and ChangeFields, the parsed ones; full views also fetch Run
 * ids through RunIdsOfChange, which summaries skip. A lookup without a row gives an empty
 * optional, while a value that fails to parse fails the whole read.
 */
#include "ledger/index/actor_change_rows.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "ledger/index/columns.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::ledger {

namespace {

// actor_row reads these by index, from 0 for actor_id to 8 for principal, so a reordering must be
// made in both places. The tails that callers append begin with a space.
constexpr std::string_view kActorColumns =
    "SELECT actor_id, registration_event_id, registered_seconds, registered_nanoseconds, actor_type, name, system, "
    "model, principal FROM actors";

// change_columns relies on this order: status is index 6 and the decision columns run from 7 to
// 13.
constexpr std::string_view kChangeColumns =
    "SELECT change_id, created_event_id, created_seconds, created_nanoseconds, creator_actor_id, intent, status, "
    "decision_event_id, decided_seconds, decided_nanoseconds, decision_actor_id, accepted_candidate_run_id, "
    "successor_change_id, decision_reason FROM changes";

constexpr std::string_view kPartialDecision = "Change has a partially null decision Timestamp";

// Reads the nine columns before parsing, so a failed column read is reported ahead of a malformed
// id. The two ids are taken as views and parsed before the caller steps the statement again; the
// texts that go into the view are owned strings.
Result<ActorView> actor_row(const sql::Statement& row) {
  const std::string_view actor_id = QUORL_TRY(row.text_view(0));
  const std::string_view registration_event_id = QUORL_TRY(row.text_view(1));
  const std::int64_t seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(3));
  std::string actor_type = QUORL_TRY(row.text(4));
  std::string name = QUORL_TRY(row.text(5));
  std::optional<std::string> system = QUORL_TRY(row.optional_text(6));
  std::optional<std::string> model = QUORL_TRY(row.optional_text(7));
  std::optional<std::string> principal = QUORL_TRY(row.optional_text(8));

  const std::string& path = row.control_path();
  const history::ActorId actor = QUORL_TRY(parse_actor_id(path, actor_id));
  const id::ObjectId registration = QUORL_TRY(parse_object_id(path, registration_event_id, id::ObjectKind::Event));
  const history::Timestamp registered_at = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));
  return ActorView{actor,           registration,    registered_at,   std::move(actor_type), std::move(name),
                   std::move(system), std::move(model), std::move(principal)};
}

// The fourteen columns of a Change row as read, before any parse.
struct ChangeColumns {
  std::string change_id;
  std::string created_event_id;
  std::int64_t created_seconds = 0;
  std::uint32_t created_nanoseconds = 0;
  std::string creator_actor_id;
  std::string intent;
  std::string status;
  std::optional<std::string> decision_event_id;
  // Forms a pair with decided_nanoseconds; kPartialDecision is the message for a row where one of
  // them is null and the other is not.
  std::optional<std::int64_t> decided_seconds;
  std::optional<std::uint32_t> decided_nanoseconds;
  std::optional<std::string> decision_actor_id;
  std::optional<std::string> accepted_candidate_run_id;
  std::optional<std::string> successor_change_id;
  std::optional<std::string> decision_reason;
};

// Copies the row into owned values, so the result does not depend on where the statement stands
// later. Returns at the first column that fails to read.
Result<ChangeColumns> change_columns(const sql::Statement& row) {
  ChangeColumns c;
  c.change_id = QUORL_TRY(row.text(0));
  c.created_event_id = QUORL_TRY(row.text(1));
  c.created_seconds = QUORL_TRY(row.integer(2));
  c.created_nanoseconds = QUORL_TRY(row.u32(3));
  c.creator_actor_id = QUORL_TRY(row.text(4));
  c.intent = QUORL_TRY(row.text(5));
  c.status = QUORL_TRY(row.text(6));
  c.decision_event_id = QUORL_TRY(row.optional_text(7));
  c.decided_seconds = QUORL_TRY(row.optional_integer(8));
  c.decided_nanoseconds = QUORL_TRY(row.optional_u32(9));
  c.decision_actor_id = QUORL_TRY(row.optional_text(10));
  c.accepted_candidate_run_id = QUORL_TRY(row.optional_text(11));
  c.successor_change_id = QUORL_TRY(row.optional_text(12));
  c.decision_reason = QUORL_TRY(row.optional_text(13));
  return c;
}

// The parsed fields every Change reader shares; the texts stay as stored.
struct ChangeFields {
  history::ChangeId change_id;
  id::ObjectId created_event_id;
  history::Timestamp created_at;
  history::ActorId creator;
  ChangeStatus status;
  std::optional<id::ObjectId> decision_event_id;
  std::optional<history::Timestamp> decided_at;
  std::optional<history::ActorId> decision_actor_id;
  std::optional<history::RunId> accepted_candidate_run_id;
  std::optional<history::ChangeId> successor_change_id;
};

// Completes the fields that parse_created_columns left empty, so it must run after it. A null
// column keeps its field empty, and a present but malformed id fails the row.
Result<void> parse_decision_columns(const std::string& path, const ChangeColumns& c, ChangeFields& f) {
  if (c.decision_event_id)
    f.decision_event_id = QUORL_TRY(parse_object_id(path, *c.decision_event_id, id::ObjectKind::Event));
  if (c.decision_actor_id) f.decision_actor_id = QUORL_TRY(parse_actor_id(path, *c.decision_actor_id));
  if (c.accepted_candidate_run_id)
    f.accepted_candidate_run_id = QUORL_TRY(parse_run_id(path, *c.accepted_candidate_run_id));
  if (c.successor_change_id) f.successor_change_id = QUORL_TRY(parse_change_id(path, *c.successor_change_id));
  return {};
}

// change_id and decided_at arrive already parsed, because both callers parse them earlier. That
// order decides which error is reported for a row with several bad values.
Result<ChangeFields> parse_created_columns(const std::string& path, const ChangeColumns& c,
                                           const history::ChangeId& change_id,
                                           const std::optional<history::Timestamp>& decided_at) {
  const id::ObjectId created = QUORL_TRY(parse_object_id(path, c.created_event_id, id::ObjectKind::Event));
  const history::Timestamp created_at = QUORL_TRY(parse_timestamp(path, c.created_seconds, c.created_nanoseconds));
  const history::ActorId creator = QUORL_TRY(parse_actor_id(path, c.creator_actor_id));
  const ChangeStatus status = QUORL_TRY(parse_change_status(path, c.status));
  // Filled by position: the empty optionals are the decision Event, then after decided_at the
  // decision Actor, the accepted Run and the successor. parse_decision_columns fills them next.
  return ChangeFields{change_id, created,  created_at, creator, status, std::nullopt, decided_at, std::nullopt,
                      std::nullopt, std::nullopt};
}

// The statement of a Change's Run IDs, prepared by the first row that asks
// for it and reset for each one after: a page of a hundred Changes parses
// its text once, not a hundred times, and a failure to prepare it comes
// where it came when each row prepared its own.
class RunIdsOfChange {
 public:
  explicit RunIdsOfChange(const sql::Connection& connection) : connection_(connection) {}

  // Returns the ids in run_id order, or an empty list for a Change without Runs. The vector does
  // not depend on the statement, which the next call reuses.
  Result<std::vector<history::RunId>> of(std::string_view change_id) {
    if (!select_)
      select_.emplace(QUORL_TRY(connection_.prepare("SELECT run_id FROM runs WHERE change_id = ?1 ORDER BY run_id")));
    else
      QUORL_CHECK(select_->reset());
    // An earlier call may have left the statement at its end or, after a failed parse, partway
    // through. The reset above has to come before this bind, which replaces the previous Change
    // id.
    QUORL_CHECK(select_->bind(1, sql::Value::text(change_id)));
    std::vector<history::RunId> runs;
    while (QUORL_TRY(select_->step()))
      runs.push_back(QUORL_TRY(parse_run_id(connection_.control_path(), QUORL_TRY(select_->text_view(0)))));
    return runs;
  }

 private:
  const sql::Connection& connection_;
  // Empty until the first call of of(), so a read that finds no Changes does not prepare it.
  std::optional<sql::Statement> select_;
};

// Failures surface in this order: column reads, Change id, decision time, Run ids, creation
// columns, decision columns. Moving a step changes the error reported for a row with several bad
// values.
Result<ChangeView> change_row(const sql::Connection& connection, const sql::Statement& row, RunIdsOfChange& runs) {
  ChangeColumns c = QUORL_TRY(change_columns(row));
  const std::string& path = connection.control_path();
  const history::ChangeId change_id = QUORL_TRY(parse_change_id(path, c.change_id));
  const std::optional<history::Timestamp> decided_at =
      QUORL_TRY(parse_optional_timestamp(path, c.decided_seconds, c.decided_nanoseconds, kPartialDecision));
  // Runs a second statement while the caller's SELECT is still on its row; c already holds what is
  // needed from that row.
  std::vector<history::RunId> run_ids = QUORL_TRY(runs.of(c.change_id));
  ChangeFields f = QUORL_TRY(parse_created_columns(path, c, change_id, decided_at));
  QUORL_CHECK(parse_decision_columns(path, c, f));
  return ChangeView{f.change_id,
                    f.created_event_id,
                    f.created_at,
                    f.creator,
                    std::move(c.intent),
                    f.status,
                    f.decision_event_id,
                    f.decided_at,
                    f.decision_actor_id,
                    f.accepted_candidate_run_id,
                    f.successor_change_id,
                    std::move(c.decision_reason),
                    std::move(run_ids)};
}

}  // namespace

Result<std::optional<ActorView>> read_actor_view(const sql::Connection& connection, const history::ActorId& actor_id) {
  sql::Statement select = QUORL_TRY(connection.prepare(kActorColumns, " WHERE actor_id = ?1"));
  // A named string keeps the bound text alive through the step below.
  const std::string text = actor_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<ActorView>();
  return std::optional(QUORL_TRY(actor_row(select)));
}

Result<std::vector<ActorView>> read_actor_views(const sql::Connection& connection) {
  // actor_id breaks ties, so two Actors registered at the same second and nanosecond still come in
  // a fixed order.
  sql::Statement select = QUORL_TRY(connection.prepare(
      kActorColumns, " ORDER BY registered_seconds, registered_nanoseconds, actor_id"));
  std::vector<ActorView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(actor_row(select)));
  return views;
}

Result<std::vector<ChangeView>> read_change_views(const sql::Connection& connection) {
  sql::Statement select = QUORL_TRY(
      connection.prepare(kChangeColumns, " ORDER BY created_seconds, created_nanoseconds, change_id"));
  std::vector<ChangeView> views;
  // Shared by the rows of this read: 3 Changes run the Run id query 3 times but prepare it once.
  RunIdsOfChange runs(connection);
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(change_row(connection, select, runs)));
  return views;
}

Result<std::optional<ChangeView>> read_change_view(const sql::Connection& connection,
                                                   const history::ChangeId& change_id) {
  sql::Statement select = QUORL_TRY(connection.prepare(kChangeColumns, " WHERE change_id = ?1"));
  const std::string text = change_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  // An unknown id is a success with no value, and it returns before a Run id query is made.
  if (!QUORL_TRY(select.step())) return std::optional<ChangeView>();
  RunIdsOfChange runs(connection);
  return std::optional(QUORL_TRY(change_row(connection, select, runs)));
}

// Reads one page of Changes, optionally of one status; limit and offset are bound as given. The
// direction applies to the three sort keys alike, so newest first is the exact reverse: for A, B,
// C by age, limit 2 at offset 0 gives C, B instead of A, B.
Result<std::vector<ChangeView>> read_change_views_window(const sql::Connection& connection,
                                                         std::optional<ChangeStatus> status, bool newest_first,
                                                         std::int64_t limit, std::int64_t offset) {
  // The navigation indexes changes_status and changes_created_timestamp
  // hold this order, so a window costs its rows and a seek.
  const std::string_view order = newest_first
                                     ? " ORDER BY created_seconds DESC, created_nanoseconds DESC, change_id DESC"
                                     : " ORDER BY created_seconds, created_nanoseconds, change_id";
  const std::string where = status ? " WHERE status = ?1" : "";
  // Parameter numbers depend on the filter. With a status, that is ?1 and limit and offset are ?2
  // and ?3; without one they are ?1 and ?2. The parameter counter below follows the same order.
  const std::string tail = where + std::string(order) + (status ? " LIMIT ?2 OFFSET ?3" : " LIMIT ?1 OFFSET ?2");
  sql::Statement select = QUORL_TRY(connection.prepare(kChangeColumns, tail));
  int parameter = 1;
  if (status) QUORL_CHECK(select.bind(parameter++, sql::Value::text(as_str(*status))));
  QUORL_CHECK(select.bind(parameter++, sql::Value::integer(limit)));
  QUORL_CHECK(select.bind(parameter, sql::Value::integer(offset)));
  std::vector<ChangeView> views;
  RunIdsOfChange runs(connection);
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(change_row(connection, select, runs)));
  return views;
}

Result<std::uint64_t> count_changes(const sql::Connection& connection, std::optional<ChangeStatus> status) {
  sql::Statement select = QUORL_TRY(
      connection.prepare(status ? "SELECT COUNT(*) FROM changes WHERE status = ?1" : "SELECT COUNT(*) FROM changes"));
  if (status) QUORL_CHECK(select.bind(1, sql::Value::text(as_str(*status))));
  // COUNT yields one row even when nothing matches, so a row is required here and no Changes reads
  // as 0.
  QUORL_CHECK(select.step_row());
  const std::int64_t count = QUORL_TRY(select.integer(0));
  // A negative value becomes 0 instead of wrapping to a huge unsigned number: -1 gives 0, 7 gives
  // 7.
  return static_cast<std::uint64_t>(count < 0 ? 0 : count);
}

// Reads and parses the same row as read_change_view but makes no Run id query, and passes intent
// and decision_reason through the summary text helpers instead of returning them whole.
Result<std::optional<ChangeSummaryView>> read_indexed_change_summary(const sql::Connection& connection,
                                                                     const history::ChangeId& change_id) {
  sql::Statement select = QUORL_TRY(connection.prepare(kChangeColumns, " WHERE change_id = ?1"));
  const std::string text = change_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<ChangeSummaryView>();
  ChangeColumns c = QUORL_TRY(change_columns(select));
  const std::string& path = connection.control_path();
  // The decision time is parsed before the Change id here, the reverse of change_row, so a row
  // with both malformed reports the time.
  const std::optional<history::Timestamp> decided_at =
      QUORL_TRY(parse_optional_timestamp(path, c.decided_seconds, c.decided_nanoseconds, kPartialDecision));
  const history::ChangeId parsed = QUORL_TRY(parse_change_id(path, c.change_id));
  ChangeFields f = QUORL_TRY(parse_created_columns(path, c, parsed, decided_at));
  QUORL_CHECK(parse_decision_columns(path, c, f));
  return std::optional(ChangeSummaryView{f.change_id,
                                         f.created_event_id,
                                         f.created_at,
                                         f.creator,
                                         SummaryText::from_str(c.intent, false),
                                         f.status,
                                         f.decision_event_id,
                                         f.decided_at,
                                         f.decision_actor_id,
                                         f.accepted_candidate_run_id,
                                         f.successor_change_id,
                                         optional_summary_text(c.decision_reason, false)});
}

}  // namespace quorl::ledger
