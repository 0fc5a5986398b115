// Which recorded restore Event, if any, belongs to a restore journal.
//
// A restore is published once history holds its workspace_path_restored
// Event; from then on its journal and what its roll-forward left in `tmp`
// are residue. An Event belongs to a journal when it is a restore of the
// journal's Workspace, Run, source Checkpoint and path, under the journal's
// Capture Policy where the Event records one, with the request digest the
// journal's request would have had, and with the reserved names of its own
// key equal to the journal's. Two such Events are a history that cannot
// be: a key names one mutation. For a journal that carries a key, the one
// Event must also carry the journal's Actor, key and recovery operation.
//
// Pure: the caller hands the Events (in Event ID order) it read from the
// Event namespace or from a loaded history.
#pragma once

#include <optional>
#include <span>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace quorl::workspace {

// The digest `event` would carry for the request of `journal`: over the
// Event's Capture Policy when it records one, else the legacy digest
// without a policy.
digest::Digest restore_event_request_digest_for_journal(const WorkspaceOperationEvent& event,
                                                        const RestoreJournal& journal);

// The one Event of `events` that belongs to `journal` under `names`, or
// none. InvalidHistory naming the first match, "more than one authoritative
// Event matches a Workspace restore journal"; InvalidWorkspace for the
// journal's Workspace, "published restore Event does not match its retained
// retry authority", when a keyed journal's Event carries another Actor, key
// or operation.
Result<std::optional<WorkspaceOperationEvent>> matching_restore_event_from_operations(
    std::span<const WorkspaceOperationEvent> events, const RestoreNames& names, const RestoreJournal& journal);

}  // namespace quorl::workspace
