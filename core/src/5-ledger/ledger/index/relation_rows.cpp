/*
 * Turns rows of the `relations` and `canonical_refs` tables into typed views. Each reader prepares
 * a SELECT and steps it, and hands the current row to relation_row or canonical_ref_row, which
 * fetch the columns by position and then convert them one by one. The first failing step, fetch or
 * conversion leaves at once and becomes the reader's answer, so a list is returned whole or not at
 * all.
 */
#include "ledger/index/relation_rows.hpp"

#include <limits>

#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/views/provenance.hpp"

namespace quorl::ledger {

// The kind is compared exactly, so `Change` or an empty kind falls through to the failure, and the
// ID text is then never parsed.
Result<relation::RelationEndpoint> parse_relation_endpoint(std::string_view control_path, std::string_view kind,
                                                           std::string_view id_text) {
  if (kind == "change") return relation::RelationEndpoint::change(QUORL_TRY(parse_change_id(control_path, id_text)));
  if (kind == "run") return relation::RelationEndpoint::run(QUORL_TRY(parse_run_id(control_path, id_text)));
  return fail(index_reason(control_path, format("unknown Relation endpoint kind `{}` in index", kind)));
}

// Reverses the kind test of parse_relation_endpoint. An endpoint that is not a change is called a
// run without a further test, so a third endpoint type would need a branch in both functions.
std::string_view endpoint_kind(const relation::RelationEndpoint& endpoint) {
  return endpoint.as_change() != nullptr ? "change" : "run";
}

namespace {

// The column numbers follow the SELECT list in kRelationColumns, so the two change together. All
// twelve columns are fetched before one is converted: a failed fetch of column 11 is answered
// ahead of an unknown basis in column 5.
Result<RelationView> relation_row(const sql::Statement& row) {
  const std::string_view relation_kind = QUORL_TRY(row.text_view(0));
  const std::string_view subject_kind = QUORL_TRY(row.text_view(1));
  const std::string_view subject_id = QUORL_TRY(row.text_view(2));
  const std::string_view antecedent_kind = QUORL_TRY(row.text_view(3));
  const std::string_view antecedent_id = QUORL_TRY(row.text_view(4));
  const std::string_view basis = QUORL_TRY(row.text_view(5));
  const std::string_view basis_event_id = QUORL_TRY(row.text_view(6));
  const std::int64_t seconds = QUORL_TRY(row.integer(7));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(8));
  const std::optional<std::string> declaring_actor_id = QUORL_TRY(row.optional_text(9));
  const std::optional<std::string> integration_plan_id = QUORL_TRY(row.optional_text(10));
  const std::int64_t source_position = QUORL_TRY(row.integer(11));

  const std::string& path = row.control_path();
  const std::optional<RelationBasis> parsed_basis = relation_basis_from_str(basis);
  if (!parsed_basis) return fail(index_reason(path, format("unknown Relation basis `{}` in index", basis)));
  std::optional<history::ActorId> actor;
  if (declaring_actor_id) actor = QUORL_TRY(parse_actor_id(path, *declaring_actor_id));
  std::optional<integration::IntegrationPlanId> plan;
  if (integration_plan_id) {
    // This parser takes the text alone, so the control path is joined to its error here;
    // parse_kind below is handled the same way.
    auto parsed_plan = integration::IntegrationPlanId::parse(*integration_plan_id);
    if (!parsed_plan) return fail(index_error(path, parsed_plan.error()));
    plan = *parsed_plan;
  }
  const bool declared = *parsed_basis == RelationBasis::Declared;
  // Each half ties one basis to its metadata. A declared row with both an Actor and a plan fails
  // the first half (true != false). A row of the other basis with neither passes the first (false
  // != false) and is refused by the second (true != false).
  if (declared != (actor.has_value() && !plan.has_value()) || !declared != (plan.has_value() && !actor.has_value()))
    return fail(index_reason(path, "Relation basis metadata is not canonical"));
  auto kind = relation::parse_kind(relation_kind);
  if (!kind) return fail(index_error(path, kind.error()));
  const relation::RelationEndpoint subject = QUORL_TRY(parse_relation_endpoint(path, subject_kind, subject_id));
  const relation::RelationEndpoint antecedent =
      QUORL_TRY(parse_relation_endpoint(path, antecedent_kind, antecedent_id));
  const id::ObjectId basis_event = QUORL_TRY(parse_object_id(path, basis_event_id, id::ObjectKind::Event));
  const history::Timestamp recorded_at = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));
  // Checked on the 64-bit value so that the cast below loses nothing: 4294967295 is accepted,
  // 4294967296 and -1 are refused.
  if (source_position < 0 || source_position > std::numeric_limits<std::uint32_t>::max())
    return fail(index_reason(path, "Relation source position is outside the u32 range"));
  return RelationView{*kind,       subject, antecedent, *parsed_basis,
                      basis_event, recorded_at, actor,  plan, static_cast<std::uint32_t>(source_position)};
}

Result<CanonicalRefView> canonical_ref_row(const sql::Statement& row) {
  // Fetched as an owned string because the returned view keeps it after the statement has moved
  // on; the other texts are used up by their parsers before this function returns.
  std::string name = QUORL_TRY(row.text(0));
  const std::string_view update_event_id = QUORL_TRY(row.text_view(1));
  const std::int64_t seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(3));
  const std::string_view target_checkpoint_id = QUORL_TRY(row.text_view(4));
  const std::string_view accepted_change_id = QUORL_TRY(row.text_view(5));
  const std::string_view candidate_run_id = QUORL_TRY(row.text_view(6));
  const std::string_view decision_actor_id = QUORL_TRY(row.text_view(7));

  const std::string& path = row.control_path();
  const id::ObjectId update = QUORL_TRY(parse_object_id(path, update_event_id, id::ObjectKind::Event));
  const history::Timestamp updated_at = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));
  const id::ObjectId target = QUORL_TRY(parse_object_id(path, target_checkpoint_id, id::ObjectKind::Checkpoint));
  const history::ChangeId change = QUORL_TRY(parse_change_id(path, accepted_change_id));
  const history::RunId run = QUORL_TRY(parse_run_id(path, candidate_run_id));
  const history::ActorId actor = QUORL_TRY(parse_actor_id(path, decision_actor_id));
  return CanonicalRefView{std::move(name), update, updated_at, target, change, run, actor};
}

}  // namespace

namespace {

// Shared by both Relation readers, which add only their WHERE or ORDER BY. The closing newline
// separates the table name from that tail.
constexpr std::string_view kRelationColumns =
    "SELECT relation_kind, subject_kind, subject_id, antecedent_kind, antecedent_id,\n"
    "                    basis, basis_event_id, recorded_seconds, recorded_nanoseconds,\n"
    "                    declaring_actor_id, integration_plan_id, source_position\n"
    "             FROM relations\n";

}  // namespace

// The UNIQUE(basis_event_id, source_position) constraint allows at most one match, so a single
// step decides between a row and none. A row that is found but does not convert is a failure, not
// an absence.
Result<std::optional<RelationView>> read_relation_view_at(const sql::Connection& connection,
                                                          const id::ObjectId& basis_event_id,
                                                          std::uint32_t source_position) {
  sql::Statement select = QUORL_TRY(
      connection.prepare(kRelationColumns, "             WHERE basis_event_id = ?1 AND source_position = ?2"));
  const std::string text = basis_event_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  QUORL_CHECK(select.bind(2, sql::Value::u32(source_position)));
  if (!QUORL_TRY(select.step())) return std::optional<RelationView>();
  return std::optional(QUORL_TRY(relation_row(select)));
}

Result<std::vector<RelationView>> read_relation_views(const sql::Connection& connection) {
  // Basis Event and source position are unique together, so the first four keys already give a
  // total order and the later ones never have to break a tie. They match the columns of the
  // relations_recorded_timestamp index.
  sql::Statement select = QUORL_TRY(connection.prepare(
      kRelationColumns,
      "             ORDER BY recorded_seconds, recorded_nanoseconds, basis_event_id, source_position,\n"
      "                      relation_kind, subject_kind, subject_id, antecedent_kind, antecedent_id"));
  std::vector<RelationView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(relation_row(select)));
  return views;
}

Result<std::vector<CanonicalRefView>> read_canonical_ref_views(const sql::Connection& connection) {
  // The name is the primary key, so this order has no ties. The select list must keep the order
  // canonical_ref_row reads.
  sql::Statement select = QUORL_TRY(connection.prepare(
      "SELECT name, update_event_id, updated_seconds, updated_nanoseconds,\n"
      "                    target_checkpoint_id, accepted_change_id, candidate_run_id,\n"
      "                    decision_actor_id\n"
      "             FROM canonical_refs ORDER BY name"));
  std::vector<CanonicalRefView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(canonical_ref_row(select)));
  return views;
}

}  // namespace quorl::ledger
