// Human text of retained Workspaces, their status in both versions, their
// difference against a Checkpoint, their Capture Policies and Capture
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
#include "workspace/status/diff_show.hpp"
#include "workspace/status/status.hpp"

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

// Version 1: "Workspace {id} | baseline={} | policy={} | tracked={} |
// untracked={} | excluded={}" (the three list sizes), then one line per
// tracked entry "{status} {path}", per untracked entry "? {path} ({kind})"
// and per excluded entry "! {path} ({kind})", each list in the view's order.
std::string display_workspace_status(const workspace::WorkspaceStatusView& view);

// Version 2: "Workspace {id} | capture={clean or dirty} | baseline={} |
// policy={} | tracked={} | changed={} | untracked={} | excluded={}",
// "Observation {fingerprint}", with a page "Entries {Changed, Tracked,
// Untracked, Excluded or All} | offset={} | returned={} | total={} |
// next={offset or null}", then per entry "{classification} {path} |
// capture={} | live={}": capture is the tracked status when the entry has
// one, else the capture change ("deleted" for a removal, "unchanged" for
// none); live is the kind on disk, "absent" when nothing is there.
std::string display_workspace_status_v2(const workspace::WorkspaceStatusDocument& document);

// "Workspace {id} against {checkpoint} (policy {policy id})", then one
// display_diff_line per change in the view's order.
std::string display_workspace_diff(const workspace::WorkspaceDiffView& view);

// "Workspace {id} | Run {run} | Capture Policy {policy id} | derived={true
// or false}", then the sections "Tracked paths:" and "Excluded scopes:" of
// display_capture_policy.
std::string display_workspace_policy(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                                     const workspace::CurrentCapturePolicy& current);

}  // namespace quorl::cli
