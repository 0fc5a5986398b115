// Causal descent between Events and between Checkpoints: the primitives
// behind every "does not descend from" rule of the replay.
//
// Descent is inclusive throughout: every Event and every Checkpoint descends
// from itself. Event descent is a question about the Event map in memory and
// cannot fail; Checkpoint descent reads the Checkpoint graph from the object
// store and fails with what the reads or the cycle check find.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/causal_order.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The Event map, and when it is a replayed snapshot's, the index of its
// causal order, which answers the same questions without walking.
struct EventGraph {
  const EventMap& events;
  const CausalIndex* index = nullptr;

  bool descends(const id::ObjectId& descendant, const id::ObjectId& ancestor) const;
  bool parents_form_antichain(const std::vector<id::ObjectId>& parents) const;
};

// True when the two are equal, or `ancestor` is reachable from `descendant`
// through the parent links of `events` (an ID absent from the map has no
// parents, but is still found when named as a parent).
bool event_descends_from(const EventMap& events, const id::ObjectId& descendant, const id::ObjectId& ancestor);

// True when no listed parent descends strictly from another listed parent.
bool event_parents_form_antichain(const EventMap& events, const std::vector<id::ObjectId>& parents);

// InvalidHistory naming `event` with `reason` unless it descends from `ancestor`.
Result<void> require_causal_ancestor(const EventGraph& graph, const id::ObjectId& event, const id::ObjectId& ancestor,
                                     std::string_view reason);

// Both requirements at once; the first unmet one, in the order given, is reported.
Result<void> require_causal_ancestors(const EventGraph& graph, const id::ObjectId& event,
                                      const id::ObjectId& first_ancestor, std::string_view first_reason,
                                      const id::ObjectId& second_ancestor, std::string_view second_reason);

// Whether `checkpoint` equals or descends from `ancestor` through Checkpoint
// parent links, reading the whole ancestry of `checkpoint` from the object
// store: a read error is returned unchanged, an ancestor of another kind is
// ObjectTypeMismatch, a cycle anywhere in the ancestry InvalidCheckpoint
// "Checkpoint parent graph contains a cycle". Parent lists are read once per
// process and ancestries once proven whole are remembered with their
// generation numbers (never an error); answers are those of the full walk.
// The first walk that meets a Checkpoint not yet proven offers the memo its
// trusted record once (process_memo.hpp): inside a load that started from
// the replay checkpoint, the recorded ancestry of files still unchanged.
Result<bool> checkpoint_graph_descends_from(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                            const id::ObjectId& ancestor);

// Inspects `ancestor`, then `checkpoint` when it differs (the inspection's
// errors unchanged), then answers as checkpoint_graph_descends_from.
Result<bool> checkpoint_descends_from(const repository::Repository& repo, const id::ObjectId& checkpoint,
                                      const id::ObjectId& ancestor);

}  // namespace quorl::ledger
