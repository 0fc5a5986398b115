/*
 * Converts the raw texts, integers and bytes of index columns into typed values, refusing what
 * does not parse. The plain identifier parsers share one template, parse_typed; object IDs also
 * have their kind checked, and Events are checked against the ID given with them. Failures take
 * two routes: index_error wraps an existing error value, index_reason takes a plain sentence, and
 * both are given control_path. Nothing is kept between calls.
 */
#include "ledger/index/columns.hpp"

#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/views/actor_change_run.hpp"

namespace quorl::ledger {

namespace {

// Works for any Id whose static parse returns a result that tests false on failure and then offers
// error().
template <class Id>
Result<Id> parse_typed(std::string_view control_path, std::string_view text) {
  auto parsed = Id::parse(text);
  if (!parsed) return fail(index_error(control_path, parsed.error()));
  return *parsed;
}

}  // namespace

Result<history::RunId> parse_run_id(std::string_view control_path, std::string_view text) {
  return parse_typed<history::RunId>(control_path, text);
}

Result<history::ActorId> parse_actor_id(std::string_view control_path, std::string_view text) {
  return parse_typed<history::ActorId>(control_path, text);
}

Result<history::ChangeId> parse_change_id(std::string_view control_path, std::string_view text) {
  return parse_typed<history::ChangeId>(control_path, text);
}

Result<lease::LeaseId> parse_lease_id(std::string_view control_path, std::string_view text) {
  return parse_typed<lease::LeaseId>(control_path, text);
}

Result<evidence::EvidenceId> parse_evidence_id(std::string_view control_path, std::string_view text) {
  return parse_typed<evidence::EvidenceId>(control_path, text);
}

Result<id::ObjectId> parse_object_id(std::string_view control_path, std::string_view text, id::ObjectKind kind) {
  auto parsed = id::ObjectId::parse(text);
  if (!parsed) return fail(index_error(control_path, parsed.error()));
  // A well-formed ID can still be of the wrong kind: a Checkpoint ID in a column meant for Events
  // parses, then fails here.
  if (parsed->kind != kind)
    return fail(index_reason(control_path, format("index contains {}, expected {}", *parsed, id::as_str(kind))));
  return *parsed;
}

Result<history::Event> parse_event(std::string_view control_path, const id::ObjectId& event_id, std::string_view bytes) {
  auto decoded = history::Event::decode_canonical(bytes);
  // The decode test must come first, because `decoded` holds no Event to ask for its ID when
  // decoding failed. Both failures give the same reason.
  if (!decoded || decoded->id() != event_id)
    return fail(index_reason(control_path, "derived Event bytes do not hash to the indexed identity"));
  return std::move(*decoded);
}

Result<history::Timestamp> parse_timestamp(std::string_view control_path, std::int64_t seconds,
                                           std::uint32_t nanoseconds) {
  auto timestamp = history::Timestamp::make(seconds, nanoseconds);
  if (!timestamp) return fail(index_error(control_path, timestamp.error()));
  return *timestamp;
}

Result<history::RunMode> parse_run_mode(std::string_view control_path, std::string_view text) {
  if (text == "normal") return history::RunMode::Normal;
  if (text == "speculative") return history::RunMode::Speculative;
  // Built as an invalid_argument error and then wrapped, unlike the status parsers below, which
  // pass a plain reason.
  return fail(index_error(control_path, error::Error::invalid_argument(
                                            format("unknown Run mode `{}`; expected normal or speculative", text))));
}

Result<RunStatus> parse_run_status(std::string_view control_path, std::string_view text) {
  if (const std::optional<RunStatus> status = run_status_from_str(text)) return *status;
  return fail(index_reason(control_path, format("unknown Run status `{}` in index", text)));
}

Result<ChangeStatus> parse_change_status(std::string_view control_path, std::string_view text) {
  if (const std::optional<ChangeStatus> status = change_status_from_str(text)) return *status;
  return fail(index_reason(control_path, format("unknown Change status `{}` in index", text)));
}

Result<intent::IntentReservationId> parse_intent_reservation_id(std::string_view control_path,
                                                                std::string_view text) {
  return parse_typed<intent::IntentReservationId>(control_path, text);
}

Result<std::optional<history::Timestamp>> parse_optional_timestamp(std::string_view control_path,
                                                                   std::optional<std::int64_t> seconds,
                                                                   std::optional<std::uint32_t> nanoseconds,
                                                                   std::string_view partial_reason) {
  // With (5, NULL) one half is present and the other not, so this refuses; (NULL, NULL) and (5, 7)
  // pass.
  if (seconds.has_value() != nanoseconds.has_value())
    return fail(index_reason(control_path, std::string(partial_reason)));
  // Both halves are present or both absent by now, so testing one is enough before both are
  // dereferenced below.
  if (!seconds) return std::optional<history::Timestamp>();
  return std::optional(QUORL_TRY(parse_timestamp(control_path, *seconds, *nanoseconds)));
}

Result<history::EventType> parse_event_type(std::string_view control_path, std::string_view text) {
  // Names are compared with what history::as_str gives for each listed type, so a type added to
  // kAllEventTypes is accepted here without a change.
  for (const history::EventType type : history::kAllEventTypes)
    if (history::as_str(type) == text) return type;
  return fail(index_reason(control_path, format("unknown Event type `{}` in index", text)));
}

Result<bool> parse_index_bool(std::string_view control_path, std::int64_t value, std::string_view label) {
  // Not a C-style truth test: 2 or -1 is refused instead of being read as true.
  if (value == 0) return false;
  if (value == 1) return true;
  return fail(index_reason(control_path, format("{} is not a canonical boolean", label)));
}

}  // namespace quorl::ledger
