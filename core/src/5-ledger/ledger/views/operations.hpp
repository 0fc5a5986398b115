// Every Event seen as an Operation: the summary of what it did, under which
// idempotency facts, and the records it touches as they stand at one causal
// cut.
//
// The summary's Actor, Change and Run are the Event view's. How an Event
// carries its idempotency facts is its generation:
//   native          an OperationCommitted wrapper: key, request digest and
//                   compensated Operation from its operation envelope;
//   legacy_keyed    an unwrapped payload of codes 16 to 24, which carries a
//                   mutation envelope (RequestDigestHome::kMutation in the
//                   Event type table): key and digest from it;
//   legacy_unkeyed  every other unwrapped Event: no key, no digest, and not
//                   safe to retry.
//
// A logical view is a pure function of a cut snapshot (the replay of the
// cut's causal closure) and the Event's view: each record member is present
// only when the Operation touches that record and the record exists at the
// cut. A Lease is evaluated at the Event's own Timestamp, never at the time
// of the call, so the view of an Operation never changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/event_type.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/integration.hpp"
#include "ledger/views/provenance.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger {

enum class OperationGeneration : std::uint8_t { Native = 0, LegacyKeyed = 1, LegacyUnkeyed = 2 };
// "native", "legacy_keyed", "legacy_unkeyed".
std::string_view as_str(OperationGeneration generation);

struct OperationSummaryView {
  id::ObjectId operation_id;
  history::EventType semantic_event_type = history::EventType::ActorRegistered;
  std::string wire_event_type;
  history::Timestamp timestamp;
  std::vector<id::ObjectId> parents;
  history::ActorId actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
  OperationGeneration generation = OperationGeneration::LegacyUnkeyed;
  bool retry_safe = false;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> request_digest_hex;  // 64 lowercase hexadecimal digits
  std::optional<id::ObjectId> compensates_operation_id;

  friend bool operator==(const OperationSummaryView&, const OperationSummaryView&) = default;
};

// The semantic type and generation of a stored Event, read from the Event
// alone: what the operation log filters on before it builds any view.
struct OperationClass {
  history::EventType semantic_event_type = history::EventType::ActorRegistered;
  OperationGeneration generation = OperationGeneration::LegacyUnkeyed;
};
OperationClass classify_operation(const history::Event& event);

// OperationNotFound for an Event the snapshot does not hold; the Event
// view's failures unchanged.
Result<OperationSummaryView> operation_summary(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);
// The same from a view already built for the Event.
OperationSummaryView operation_summary_of(const history::Event& event, const EventView& view);

struct OperationLogicalView {
  std::vector<id::ObjectId> causal_cut;
  std::uint64_t event_count = 0;
  std::optional<ActorView> actor;
  std::optional<ChangeView> change;
  std::optional<RunView> run;
  std::optional<LeaseView> lease;
  std::optional<IntentReservationView> intent_reservation;
  std::optional<EvidenceView> evidence;
  std::optional<RationaleView> rationale;
  std::optional<ContextManifestView> context_manifest;
  std::optional<SelectionDecisionView> selection;
  std::optional<CheckpointCaptureView> checkpoint_capture;
  std::optional<WorkspaceRestoreView> workspace_restore;
  std::optional<IntegrationRunView> integration;
  std::optional<TagView> tag;
  std::optional<CanonicalRefView> canonical_main;

  friend bool operator==(const OperationLogicalView&, const OperationLogicalView&) = default;
};

// The records the Operation `event_id` (whose view is `view`) touches, read
// from `cut_snapshot`; `cut` becomes `causal_cut`. The failures of the
// selection, Lease, Intent Reservation, Evidence and Integration Run views
// are returned unchanged, in that order.
Result<OperationLogicalView> operation_logical_view(const LedgerSnapshot& cut_snapshot, const EventView& view,
                                                    const id::ObjectId& event_id, std::vector<id::ObjectId> cut);

}  // namespace quorl::ledger
