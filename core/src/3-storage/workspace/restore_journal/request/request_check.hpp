// The check that binds a published restore journal to the request retrying
// or recovering it: a journal is carried forward only for the very request
// that began it, against the Capture Policy and Checkpoint it was begun for.
//
// Reads the store (the Checkpoint's entry at the path); changes nothing.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "repository/repository.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace quorl::workspace {

// In order, InvalidWorkspace for the request's Workspace unless stated:
//   "restore journal is bound to a different request" (Workspace, Run,
//     Checkpoint, Capture Policy or path differ, or `policy` is not the
//     journal's);
//   "restore journal request digest does not match its retained request"
//     (the request's digest is not the current one, or the journal's is
//     neither the current nor the legacy one);
//   "restore journal retry authority does not match the initiating
//     operation" (a keyed journal of another Actor, key or operation ID);
//   PathNotTracked when `policy` does not track the path;
//   the errors of reading the Checkpoint's entry, then "restore journal
//     desired entry does not match its Checkpoint";
//   the errors of validate_restore_journal_names.
Result<void> validate_restore_journal_request(const repository::Repository& repo, const RestoreJournal& journal,
                                              const capture_policy::CapturePolicy& policy,
                                              const WorkspaceRestoreRequest& request, std::string_view journal_name);

}  // namespace quorl::workspace
