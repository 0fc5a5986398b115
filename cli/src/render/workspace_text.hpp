// Human text of retained Workspaces, their Capture Policies and Capture
// Policies. Multi-line texts join their lines with "\n", none after the
// last. None fails.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "capture_policy/capture_policy.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "workspace/baseline/current_policy.hpp"
#include "workspace/ids.hpp"

namespace quorl::cli {

// An exact scope as its display path; a prefix scope as "**" for the whole
// repository, otherwise "{path}/**".
std::string display_capture_scope(const capture_policy::ExcludedScope& scope);

// "Capture Policy {} | tracked={} | exclusions={}", then the sections
// "Tracked paths:" (display paths) and "Excluded scopes:" (scope texts),
// and only when paths were given "Classifications:" with one
// "{classification} | {display path}" per path, in the order given.
std::string display_capture_policy(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths);

// "Workspace {id}\nrun: {run}\npath: {display path}\nbase checkpoint:
// {base}\nlast checkpoint: {last}".
std::string display_workspace(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                              std::string_view path, const id::ObjectId& base_checkpoint,
                              const id::ObjectId& last_checkpoint);

// "Workspace {id} | Run {run} | Capture Policy {policy id} | derived={true
// or false}", then the sections "Tracked paths:" and "Excluded scopes:" of
// display_capture_policy.
std::string display_workspace_policy(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                                     const workspace::CurrentCapturePolicy& current);

}  // namespace quorl::cli
