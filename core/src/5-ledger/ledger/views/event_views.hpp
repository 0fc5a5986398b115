// The projection of one Event, its filter identity and its summary row.
//
// An Event is seen by its semantic effect: a wrapper (OperationCommitted) is
// viewed as the payload it carries, and the operation envelope is not part
// of the view. The payload view is that semantic payload itself, every field
// copied from the Event (a mutation payload inside a wrapper carries the
// envelope the decoder derived from the wrapper's); it is never a wrapper.
// Equality compares every field, including the ones the JSON form omits (a
// Capture Policy update request, a restored path).
//
// Actor, Change and Run of a view come from the records the Event names
// (the Lease's Run, the Evidence's Run, a Rationale's subject, ...); the
// filter identity that the event log matches on takes its Actor by the
// replay's rule for the semantic effect (semantic_effect_actor_id), which for
// Rationale, Context Manifest and Selection Events is the mutation
// envelope's Actor rather than the declaring or deciding one.
//
// A record the snapshot cannot find is InvalidHistory carrying the Event:
// the snapshot contradicts itself.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/event.hpp"
#include "history/event_payload.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/summary.hpp"

namespace quorl::ledger {

// The semantic payload of an Event: never an OperationCommitted wrapper.
using EventPayloadView = history::EventPayload;

// An Event with its parents in the form `List` gives it: whole (EventView),
// or cut to a bound (the agent query's item).
template <template <class> class List>
struct BasicEventView {
  id::ObjectId event_id;
  history::EventType event_type = history::EventType::ActorRegistered;
  history::Timestamp timestamp;
  List<id::ObjectId> parents;
  history::ActorId actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
  EventPayloadView payload;

  friend bool operator==(const BasicEventView&, const BasicEventView&) = default;
};

using EventView = BasicEventView<WholeList>;

// `view` with its parents as `cut` makes them.
template <template <class> class List, class Cut>
BasicEventView<List> recast_event(const EventView& view, Cut&& cut) {
  return {.event_id = view.event_id,
          .event_type = view.event_type,
          .timestamp = view.timestamp,
          .parents = cut(view.parents),
          .actor_id = view.actor_id,
          .change_id = view.change_id,
          .run_id = view.run_id,
          .payload = view.payload};
}

struct EventViewParts {
  history::ActorId actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
  EventPayloadView payload;
};

// The Actor, Change and Run by which the event log filters an Event, and its
// semantic type.
struct EventFilterIdentity {
  history::ActorId actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
  history::EventType event_type = history::EventType::ActorRegistered;

  friend bool operator==(const EventFilterIdentity&, const EventFilterIdentity&) = default;
};

struct EventSummaryView {
  id::ObjectId event_id;
  history::EventType event_type = history::EventType::ActorRegistered;
  history::Timestamp timestamp;
  SummaryCollection<id::ObjectId> parents;
  history::ActorId actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
  std::optional<EventPayloadView> payload;  // present exactly when expanded
  bool payload_truncated = true;

  friend bool operator==(const EventSummaryView&, const EventSummaryView&) = default;
};

// "Event disappeared while creating its query view" for an unknown Event;
// otherwise the reason of the record that is missing ("acquired Lease is
// absent from the projection", ...).
Result<EventViewParts> event_view_parts(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);
Result<EventView> event_view(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);
// The same for an entry of the snapshot's own Event map, found already.
Result<EventView> event_view(const LedgerSnapshot& snapshot, const EventEntry& entry);
// The Actor, Change, Run and semantic type a view of the Event shows, with
// exactly the failures of event_view, and without copying the payload: what
// a caller that selects on the view's fields reads before building views.
Result<EventFilterIdentity> event_view_heading(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);
// The same for an entry of the snapshot's own Event map, found already.
Result<EventFilterIdentity> event_view_heading(const LedgerSnapshot& snapshot, const EventEntry& entry);
// One view per ID, in the given order; the first failure ends it.
Result<std::vector<EventView>> event_views(const LedgerSnapshot& snapshot, const std::vector<id::ObjectId>& event_ids);

// "Event disappeared while filtering its query view", the failures of
// semantic_effect_actor_id, then "Event Run is absent from the projection",
// "Event Rationale is absent from the projection", "Event Context is absent
// from the projection", "Selection is absent from the projection".
Result<EventFilterIdentity> event_filter_identity(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);

// The summary row of an Event with the identity the caller passes (not
// checked against the Event). Reads nothing but the Event unless the payload
// is expanded. "Event disappeared from summary projection" for an unknown
// Event.
Result<EventSummaryView> event_summary(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                       const EventFilterIdentity& identity, bool expand_parents, bool expand_payload);

// The Run a provenance subject names (a Run or a Candidate), if any.
std::optional<history::RunId> provenance_subject_run_id(const provenance::ProvenanceSubject& subject);

}  // namespace quorl::ledger
