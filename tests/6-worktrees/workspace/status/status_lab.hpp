// One retained Workspace whose root holds what its record's last Checkpoint
// holds, beside a history that can record policies and captures of it, and
// short renderings of the status and diff results that tests compare whole.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "checkpoint/materialize/materialize.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/status/diff_show.hpp"
#include "workspace/status/status.hpp"

namespace quorl::workspace::test {

class StatusLab : public BaselineLab {
 public:
  // The container of `ours` with its record on `last` (the base when none),
  // its root materialised from `last`.
  void place(std::optional<id::ObjectId> last = std::nullopt) {
    const id::ObjectId at = last.value_or(road.base);
    write_container(record(ours, at));
    const unix_fs::DirFd dir = unix_fs::DirFd::open_ambient(root()).value();
    auto written = checkpoint::materialize_checkpoint_into_directory(repo(), at, dir, root());
    ASSERT_TRUE(written) << written.error().message();
  }

  std::string root() const { return root_path(ours); }
  std::string at(const std::string& relative) const { return root() + "/" + relative; }

  // Records `tracked` with `excluded` as the policy of `ours`, over whatever
  // was recorded before (nothing when `previous` is absent).
  void set_policy_with(const std::vector<std::string>& tracked,
                       const std::vector<capture_policy::ExcludedScope>& excluded,
                       std::optional<capture_policy::CapturePolicyId> previous = std::nullopt) {
    const auto policy = capture_policy::CapturePolicy::make(tracked, excluded).value();
    history().put(policy);
    auto request = history::CapturePolicyUpdateRequestV1::make(previous, tracked, {}, excluded, {}).value();
    const digest::Digest digest = operation::capture_policy_update_request_digest(road.run, ours, request);
    append(history::CapturePolicySet{road.run, ours, previous, policy.id(), std::move(request),
                                     history().mutation(road.actor, digest, key())});
  }

  Result<WorkspaceStatusDocument> page(WorkspaceStatusPageRequest request = {}) {
    return workspace_status_page(repo(), ours, request);
  }

  WorkspaceId ours = workspace_of(0x11);
};

// "path:status" per tracked entry, "path:kind" per untracked one,
// "path:kind<scope" (">" for a prefix scope) per excluded one, and
// "path:change" per capture diff entry.
inline std::string shown(const WorkspaceStatusView& view) {
  std::string out = "tracked";
  for (const auto& e : view.tracked) out += " " + e.path + ":" + e.status;
  out += " | untracked";
  for (const auto& e : view.untracked) out += " " + e.path + ":" + std::string(as_str(e.kind));
  out += " | excluded";
  for (const auto& e : view.excluded)
    out += " " + e.path + ":" + std::string(as_str(e.kind)) + (e.prefix_scope ? ">" : "=") + e.matching_scope;
  out += " | diff";
  for (const auto& e : view.capture_diff) out += " " + e.path + ":" + std::string(diff::as_str(e.change));
  return out;
}

inline std::string shown(const Result<WorkspaceStatusView>& r) { return r ? shown(*r) : quorl::test::coded(r); }

inline std::string shown(const std::vector<diff::DiffEntry>& changes) {
  std::string out;
  for (const auto& e : changes) out += (out.empty() ? "" : " ") + e.path + ":" + std::string(diff::as_str(e.change));
  return out;
}

// The eight counts in document order.
inline std::string shown(const WorkspaceStatusCounts& c) {
  return std::to_string(c.tracked) + "/" + std::to_string(c.tracked_clean) + "/" + std::to_string(c.tracked_absent) +
         "/" + std::to_string(c.tracked_changed) + " changed " + std::to_string(c.changed) + " untracked " +
         std::to_string(c.untracked) + " excluded " + std::to_string(c.excluded) + " all " + std::to_string(c.all);
}

// One page entry: path, classification, tracked status, change, disk kind,
// scope.
inline std::string shown(const WorkspaceStatusEntry& e) {
  std::string out = e.path + " " + std::string(capture_policy::as_str(e.classification));
  out += " " + e.tracked_status.value_or("-");
  out += " " + (e.capture_change ? std::string(diff::as_str(*e.capture_change)) : std::string("-"));
  out += " " + (e.filesystem_kind ? std::string(as_str(*e.filesystem_kind)) : std::string("-"));
  if (e.matching_scope) out += std::string(*e.prefix_scope ? " >" : " =") + *e.matching_scope;
  return out;
}

}  // namespace quorl::workspace::test
