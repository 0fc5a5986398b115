// A stored history of one Run for the drift tests: its base Checkpoint holds
// the files a test names, and the test adds Leases, Intent Reservations,
// Workspace captures and a result, each with its Event. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "capture_policy/capture_policy.hpp"
#include "history/payload_records.hpp"
#include "ledger/history_lab.hpp"
#include "object/object.hpp"
#include "operation/operation.hpp"
#include "workspace/ids.hpp"

namespace quorl::drift::test {

using agent_query::test::failure_of;
using agent_query::test::must;
using ledger::test::at;
using ledger::test::HistoryLab;
namespace h = quorl::history;

// Path -> content; a path with "/" lands in nested directories.
using Files = std::map<std::string, std::string>;

// `count` files "<prefix><n>" numbered from 0, zero-padded to five digits so
// that their byte order is their number order.
inline Files numbered(const std::string& prefix, int count, const std::string& content = "x") {
  Files out;
  for (int n = 0; n < count; ++n) {
    std::string number = std::to_string(n);
    out.emplace(prefix + std::string(5 - number.size(), '0') + number, content);
  }
  return out;
}

inline Files with(Files files, const Files& more) {
  for (const auto& [path, content] : more) files[path] = content;
  return files;
}

struct DriftLab {
  HistoryLab lab;
  h::ActorId actor = lab.actor("alice");
  h::ChangeId change = lab.change(actor);
  Files base_files;
  id::ObjectId base;
  h::RunId run;
  id::ObjectId start;

  explicit DriftLab(Files files = {{"f", "base"}})
      : base_files(std::move(files)), base(checkpoint(base_files, {})), run(lab.run(change, actor, base)) {
    lab.emit(h::ActorRegistered{actor});
    lab.emit(h::ChangeCreated{change});
    start = lab.emit(h::RunStarted{run});
  }

  const repository::Repository& repo() const { return lab.repo(); }

  // A Checkpoint of exactly `files`, with `parents`.
  id::ObjectId checkpoint(const Files& files, std::vector<id::ObjectId> parents) {
    return lab.checkpoint_of(tree(files, ""), std::move(parents));
  }
  // A Checkpoint of the base's files with `changes` laid over them, whose
  // parent is the base.
  id::ObjectId child(const Files& changes) { return checkpoint(with(base_files, changes), {base}); }

  // The Tree of the files below `dir` ("" for the root).
  id::ObjectId tree(const Files& files, const std::string& dir) {
    std::map<std::string, Files> below;
    std::vector<object::TreeEntry> entries;
    for (const auto& [path, content] : files) {
      if (!path.starts_with(dir)) continue;
      const std::string rest = path.substr(dir.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        entries.push_back(object::TreeEntry::make(rest, object::EntryKind::File, false, lab.blob(content)).value());
      } else {
        below[rest.substr(0, slash)].emplace(path, content);
      }
    }
    for (const auto& [name, inner] : below)
      entries.push_back(
          object::TreeEntry::make(name, object::EntryKind::Directory, false, tree(inner, dir + name + "/")).value());
    return lab.put(object::Tree::make(std::move(entries)).value());
  }

  // A Lease of the Run on `pattern` ("a/b", "a/b/**", "**"), acquired.
  lease::LeaseId lease(const std::string& pattern) {
    const lease::LeaseId id =
        lab.lease(actor, run, lease::LeaseMode::Advisory, pattern, at(lab.peek_time().seconds + 3600));
    lab.emit(h::LeaseAcquired{id});
    return id;
  }
  // An Intent Reservation of the Run with these targets and scope patterns, reserved.
  intent::IntentReservationId intent(std::vector<std::string> targets, const std::vector<std::string>& patterns) {
    std::vector<lease::LeaseScope> scopes;
    for (const std::string& pattern : patterns) scopes.push_back(lease::LeaseScope::parse_pattern(pattern).value());
    const intent::IntentReservationId id = lab.intent(run, std::move(targets), std::move(scopes));
    reservations.emplace(id, lab.emit(h::IntentReserved{id}));
    return id;
  }

  struct Captured {
    id::ObjectId checkpoint;
    id::ObjectId event;
  };
  // The child of the base holding `changes`, captured by the Run in
  // Workspace `n`, whose Capture Policy (set at its first capture) tracks
  // every file of it.
  Captured capture(const Files& changes, std::uint8_t n = 1) {
    const Files files = with(base_files, changes);
    const id::ObjectId captured = child(changes);
    workspace::WorkspaceId workspace{};
    workspace.bytes.fill(n);
    std::vector<std::string> tracked;
    std::set<std::string> directories{""};
    history::CaptureRecordStats stats;
    for (const auto& [path, content] : files) {
      tracked.push_back(path);
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        directories.insert(path.substr(0, slash));
      ++stats.regular_files;
      stats.file_bytes += content.size();
    }
    stats.directories = directories.size();
    auto [known, inserted] = policies.try_emplace(n, capture_policy::CapturePolicy::make(tracked, {}).value());
    const capture_policy::CapturePolicy& policy = known->second;
    if (inserted) {
      lab.put(policy);
      auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, tracked, {}, {}, {}).value();
      const digest::Digest set_digest = operation::capture_policy_update_request_digest(run, workspace, request);
      lab.emit(h::CapturePolicySet{run, workspace, std::nullopt, policy.id(), std::move(request),
                                   lab.mutation(actor, set_digest)});
    }
    const id::ObjectId event = lab.emit(h::WorkspaceCheckpointCaptured{
        run, workspace, captured, base, policy.id(), stats,
        lab.mutation(actor, operation::workspace_capture_request_digest(run, workspace, base, policy.id()))});
    return {captured, event};
  }
  // Completes the Run with `result`; the completion Event.
  id::ObjectId complete(const id::ObjectId& result) { return lab.emit(h::RunCompleted{run, result}); }

  void store() { lab.store_events(); }

  std::map<intent::IntentReservationId, id::ObjectId> reservations;
  std::map<std::uint8_t, capture_policy::CapturePolicy> policies;
};

}  // namespace quorl::drift::test
