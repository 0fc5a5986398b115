/*
 * Turns rows of the evidence table into views, trusting a row only after its stored definition
 * agrees with the columns beside it. Both readers select the same column list and pass each
 * stepped row to one converter, so a single lookup and a full listing apply identical checks. The
 * listing is all or nothing: the first row that fails to convert ends it with that error.
 */
#include "ledger/index/evidence_rows.hpp"

#include "evidence/evidence.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"

namespace quorl::ledger {

namespace {

// The order here is a contract with evidence_row, which reads by position from 0 (evidence_id) to
// 12 (definition_payload). A column added or moved in one place must be changed in the other. The
// text ends with a newline because each caller appends its own FROM clause.
constexpr std::string_view kEvidenceColumns =
    "SELECT evidence_id, attachment_event_id, attached_seconds, attached_nanoseconds,\n"
    "                    producer_actor_id, change_id, run_id, checkpoint_id, evidence_type, result,\n"
    "                    command, artifact_id, definition_payload\n";

// The statement must already stand on a row. The text and payload views are used up before this
// returns, and so before the caller steps again.
Result<EvidenceView> evidence_row(const sql::Statement& row) {
  const std::string_view evidence_id = QUORL_TRY(row.text_view(0));
  const std::string_view attachment_event_id = QUORL_TRY(row.text_view(1));
  const std::int64_t seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(3));
  const std::string_view producer_actor_id = QUORL_TRY(row.text_view(4));
  const std::string_view change_id = QUORL_TRY(row.text_view(5));
  const std::string_view run_id = QUORL_TRY(row.text_view(6));
  const std::string_view checkpoint_id = QUORL_TRY(row.text_view(7));
  std::string type = QUORL_TRY(row.text(8));
  std::string result = QUORL_TRY(row.text(9));
  std::optional<std::string> command = QUORL_TRY(row.optional_text(10));
  const std::optional<std::string> artifact_id = QUORL_TRY(row.optional_text(11));
  const std::string_view payload = QUORL_TRY(row.bytes_view(12));

  const std::string& path = row.control_path();
  const evidence::EvidenceId parsed = QUORL_TRY(parse_evidence_id(path, evidence_id));
  const history::ActorId producer = QUORL_TRY(parse_actor_id(path, producer_actor_id));
  const history::RunId run = QUORL_TRY(parse_run_id(path, run_id));
  const id::ObjectId checkpoint = QUORL_TRY(parse_object_id(path, checkpoint_id, id::ObjectKind::Checkpoint));
  std::optional<id::ObjectId> artifact;
  // A null column leaves the artifact empty, and the comparison below treats that as a value: a
  // null column beside a definition that names an artifact is a mismatch, and so is the reverse.
  if (artifact_id) artifact = QUORL_TRY(parse_object_id(path, *artifact_id, id::ObjectKind::Blob));

  auto definition = evidence::Evidence::decode_canonical(payload);
  if (!definition)
    return fail(index_reason(path, "invalid Evidence definition payload: " + definition.error().message()));
  if (definition->id() != parsed || definition->producer() != producer || definition->run() != run ||
      definition->checkpoint() != checkpoint || definition->type() != type || definition->result() != result ||
      definition->command() != command || definition->artifact() != artifact)
    return fail(index_reason(path, "Evidence definition payload does not match its indexed fields"));

  const history::ChangeId change = QUORL_TRY(parse_change_id(path, change_id));
  const history::Timestamp attached_at = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));
  const id::ObjectId attachment = QUORL_TRY(parse_object_id(path, attachment_event_id, id::ObjectKind::Event));
  // type, result and command are moved only here, after the comparison with the definition has
  // finished using them.
  return EvidenceView{parsed,          producer,          change,   run,         checkpoint, std::move(type),
                      std::move(result), std::move(command), artifact, attached_at, attachment};
}

}  // namespace

Result<std::optional<EvidenceView>> read_evidence_view(const sql::Connection& connection,
                                                       const evidence::EvidenceId& evidence_id) {
  sql::Statement select = QUORL_TRY(
      connection.prepare(kEvidenceColumns, "             FROM evidence WHERE evidence_id = ?1"));
  const std::string text = evidence_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<EvidenceView>();
  return std::optional(QUORL_TRY(evidence_row(select)));
}

Result<std::vector<EvidenceView>> read_evidence_views(const sql::Connection& connection) {
  // The evidence_id breaks ties, so two rows attached at the same second and nanosecond still come
  // back in a fixed order.
  sql::Statement select = QUORL_TRY(
      connection.prepare(kEvidenceColumns, "             FROM evidence\n"
                         "             ORDER BY attached_seconds, attached_nanoseconds, evidence_id"));
  std::vector<EvidenceView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(evidence_row(select)));
  return views;
}

}  // namespace quorl::ledger
