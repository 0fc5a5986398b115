// The parsers every value read out of `index.db` passes through before it
// becomes part of a view, a witness or a page row.
//
// The index is written only by its builder, so each stored value is expected
// in its one canonical form: each parser accepts exactly that form, comparing
// whole texts byte for byte (no trimming, no case folding), and turns
// anything else into INDEX_CORRUPT for the index of `control_path`. Where the
// reason embeds another error (an identifier, a Timestamp, a Run mode), only
// that error's display text survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "history/common.hpp"
#include "history/event.hpp"
#include "history/event_type.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"

namespace quorl::ledger {

// What the typed identifier's own text parser accepts; its error's display
// text ("invalid object ID `...`: ..." or the member's kind reason) otherwise.
Result<history::RunId> parse_run_id(std::string_view control_path, std::string_view text);
Result<history::ActorId> parse_actor_id(std::string_view control_path, std::string_view text);
Result<history::ChangeId> parse_change_id(std::string_view control_path, std::string_view text);
Result<lease::LeaseId> parse_lease_id(std::string_view control_path, std::string_view text);
Result<evidence::EvidenceId> parse_evidence_id(std::string_view control_path, std::string_view text);

// An object ID of exactly `kind`: the parser's display text for a malformed
// text, "index contains {id}, expected {kind}" for another kind.
Result<id::ObjectId> parse_object_id(std::string_view control_path, std::string_view text, id::ObjectKind kind);

// The Event a row holds as canonical bytes beside its ID `event_id`: bytes
// that decode and hash to it, otherwise "derived Event bytes do not hash to
// the indexed identity".
Result<history::Event> parse_event(std::string_view control_path, const id::ObjectId& event_id, std::string_view bytes);

// Any seconds; nanoseconds below 1,000,000,000, otherwise the display text of
// the Timestamp constructor's refusal.
Result<history::Timestamp> parse_timestamp(std::string_view control_path, std::int64_t seconds,
                                           std::uint32_t nanoseconds);

// "normal" or "speculative"; otherwise "invalid argument: unknown Run mode
// `{}`; expected normal or speculative".
Result<history::RunMode> parse_run_mode(std::string_view control_path, std::string_view text);

// "active", "completed", "failed"; otherwise "unknown Run status `{}` in index".
Result<RunStatus> parse_run_status(std::string_view control_path, std::string_view text);

// "open", "active", "accepted", "rejected", "superseded"; otherwise "unknown
// Change status `{}` in index".
Result<ChangeStatus> parse_change_status(std::string_view control_path, std::string_view text);

// What the Intent Reservation ID text parser accepts.
Result<intent::IntentReservationId> parse_intent_reservation_id(std::string_view control_path, std::string_view text);

// A Timestamp held in two nullable columns: absent when both are NULL,
// parse_timestamp when both are present, `partial_reason` when one is.
Result<std::optional<history::Timestamp>> parse_optional_timestamp(std::string_view control_path,
                                                                   std::optional<std::int64_t> seconds,
                                                                   std::optional<std::uint32_t> nanoseconds,
                                                                   std::string_view partial_reason);

// One of the 26 Event type names (never "operation_committed"); otherwise
// "unknown Event type `{}` in index".
Result<history::EventType> parse_event_type(std::string_view control_path, std::string_view text);

// 0 or 1; otherwise "{label} is not a canonical boolean".
Result<bool> parse_index_bool(std::string_view control_path, std::int64_t value, std::string_view label);

}  // namespace quorl::ledger
