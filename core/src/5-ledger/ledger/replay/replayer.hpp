// The replay frame and the rules of every Event type, as one object over the
// snapshot being built. Internal to the replay: callers use replay.hpp.
//
// One Event at a time, in causal order: the wrapper's admission checks, the
// rule of the semantic type (its format gate, its checks in their written
// order, then its effect on the records), the wrapper's binding; after the
// last Event the finishing checks. The first failure ends the replay and the
// snapshot is dropped by the caller. The rules live in one file per family
// (replay_*.cpp); this header is their shared frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "history/event.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

class ReadAheadFeed;

class Replayer {
 public:
  Replayer(const repository::Repository& repo, LedgerSnapshot& snapshot, ReadAhead* ahead);

  // Replays the positions of `order` from `start` to its end, then the
  // finishing checks: over every record after a full replay (start 0), over
  // the records the suffix touched otherwise.
  Result<void> replay_from(std::size_t start);
  // The full replay, of a snapshot whose `order` lists the entries of
  // `causal` (the causal_order of its own `events`): each Event is taken
  // from its entry, not searched for in the map, and its parents' positions
  // from `causal`. With a `feed`, what it reads ahead is taken into the
  // read-ahead before each Event that needs it.
  Result<void> replay_all(const CausalOrder& causal, ReadAheadFeed* feed = nullptr);
  // What a full replay derives besides the members, for a snapshot whose
  // members were restored from what one wrote (replay_restore.cpp).
  static Result<void> rebuild_derived(LedgerSnapshot& snapshot);
  // The same in halves, for a caller that builds them as their inputs are
  // read (replay_restore.hpp): the causal index from an order proved causal,
  // the indexes from the listed entries, then the rest.
  static void rebuild_causal(LedgerSnapshot& snapshot, CausalOrder&& causal);
  // What `entries`, a stretch of the causal order, add to the indexes; the
  // indexes those stretches of the whole order give, taken in order, and
  // the failure of the first that failed.
  static ReplayIndexSlice index_slice(const LedgerSnapshot& snapshot, std::span<const EventEntry* const> entries);
  static Result<ReplayIndexes> join_index_slices(const LedgerSnapshot& snapshot,
                                                 std::vector<ReplayIndexSlice>& slices);
  static Result<void> finish_restored(LedgerSnapshot& snapshot, Result<ReplayIndexes> indexes);

 private:
  // What the Events of a suffix changed, for the finishing checks.
  struct Touched {
    std::vector<history::ChangeId> superseded;
    std::set<lease::LeaseId> leases;
    std::set<intent::IntentReservationId> intents;
    std::set<workspace::WorkspaceId> workspaces;
    std::set<history::RunId> terminated;
  };

  // ---- The frame (replay.cpp) ----
  Result<void> replay_event(std::size_t position);
  // Remembers, and drops, the inspections the read-ahead holds.
  void take_inspections_ahead();
  Result<void> apply_semantic(const history::EventPayload& semantic);
  // The current Event: its ID, Timestamp and, for a wrapper, envelope.
  const id::ObjectId& event_id() const { return *event_id_; }
  const history::Timestamp& now() const { return event_->timestamp(); }
  error::Error invalid(std::string reason) const { return error::Error::invalid_history(*event_id_, std::move(reason)); }
  // Whether the current Event equals or descends from `ancestor`.
  bool descends(const id::ObjectId& ancestor) const { return s_.causal_.descends(*event_id_, ancestor); }
  Result<void> require_descent(const id::ObjectId& ancestor, std::string_view reason) const;
  // InvalidHistory `reason` when the repository format is below `minimum`.
  Result<void> gate(std::uint32_t minimum, std::string_view reason) const;
  // The same below the minimum format of `type` (history::minimum_format).
  Result<void> gate(history::EventType type, std::string_view reason) const {
    return gate(history::minimum_format(type), reason);
  }
  void record_mutation(const history::ActorId& actor, const std::string& key, history::EventType type,
                       const digest::Digest& request_digest);

  // ---- Wrappers (replay_operation.cpp) ----
  Result<void> admit_wrapper(const history::OperationCommitted& wrapper);
  Result<void> bind_wrapper(const history::OperationCommitted& wrapper);
  Result<void> bind_compensation(const history::OperationCommitted& wrapper, const id::ObjectId& target);
  // The request digest of the wrapper's effect, recomputed; none for a type
  // whose row keeps it in the effect's mutation envelope, which its own rule
  // checked and recorded.
  Result<std::optional<digest::Digest>> native_request_digest(const history::OperationCommitted& wrapper);

  // ---- The rules, one per semantic type ----
  Result<void> apply(const history::ActorRegistered& payload);
  Result<void> apply(const history::ChangeCreated& payload);
  Result<void> apply(const history::RunStarted& payload);
  Result<void> apply(const history::RunCompleted& payload);
  Result<void> apply(const history::RunFailed& payload);
  Result<void> apply(const history::RunCompletedCandidate& payload);
  Result<void> apply(const history::LeaseAcquired& payload);
  Result<void> apply(const history::LeaseRenewed& payload);
  Result<void> apply(const history::LeaseReleased& payload);
  Result<void> apply(const history::IntentReserved& payload);
  Result<void> apply(const history::IntentReleased& payload);
  Result<void> apply(const history::EvidenceAttached& payload);
  Result<void> apply(const history::ChangeAccepted& payload);
  Result<void> apply(const history::ChangeRejected& payload);
  Result<void> apply(const history::ChangeSuperseded& payload);
  Result<void> apply(const history::CapturePolicySet& payload);
  Result<void> apply(const history::WorkspaceCheckpointCaptured& payload);
  Result<void> apply(const history::WorkspacePathRestored& payload);
  Result<void> apply(const history::RationaleAttached& payload);
  Result<void> apply(const history::ContextManifestAttached& payload);
  Result<void> apply(const history::ChangeSelected& payload);
  Result<void> apply(const history::IntegrationRunStarted& payload);
  Result<void> apply(const history::IntegrationApplied& payload);
  Result<void> apply(const history::IntegrationConflictsResolved& payload);
  Result<void> apply(const history::RelationDeclared& payload);
  Result<void> apply(const history::TagCreated& payload);
  Result<void> apply(const history::OperationCommitted& payload);

  // ---- Shared steps of the rules ----
  // replay_runs.cpp
  Result<void> apply_terminal(const history::RunId& run, RunStatus status, const std::optional<id::ObjectId>& result,
                              const std::optional<std::string>& reason, bool candidate);
  // replay_coordination.cpp
  Result<void> require_no_lease_conflict(const lease::LeaseId& lease, const LeaseRecord& record,
                                         std::string_view reason_template);
  void index_unreleased(const lease::LeaseId& lease, const history::Timestamp& expires_at);
  void unindex_unreleased(const lease::LeaseId& lease, const history::Timestamp& expires_at);
  // replay_decisions.cpp
  Result<void> require_main_update(const std::optional<id::ObjectId>& expected_previous, const id::ObjectId& target);
  void accept(ChangeRecord& change, const history::ActorId& actor, const history::RunId& candidate,
              const id::ObjectId& target, bool selected);

  // ---- The replay indexes (replay_indexes.cpp) ----
  // The entry each rule adds, one home for the rules and for the rebuild of
  // a restored snapshot: a Lease under its Run at its acquisition, an
  // Intent Reservation under its Run at its reservation, a Workspace under
  // the Run of the Event that made its record, a depends_on edge in
  // ascending order among its Change's, an Evidence under its Run at its
  // attachment, an acceptance Event with its target.
  static void index_lease(ReplayIndexes& indexes, const history::RunId& run, const lease::LeaseId& lease);
  static void index_intent(ReplayIndexes& indexes, const history::RunId& run,
                           const intent::IntentReservationId& intent);
  static void index_new_workspace(ReplayIndexes& indexes, const history::RunId& run,
                                  const workspace::WorkspaceId& workspace);
  static void index_depends_on(ReplayIndexes& indexes, const history::ChangeId& from, const history::ChangeId& to);
  static void index_evidence(ReplayIndexes& indexes, const history::RunId& run, const evidence::EvidenceId& evidence);
  static void index_acceptance(ReplayIndexes& indexes, const id::ObjectId& event, const AcceptanceTarget& target);
  // The indexes the rules fill in while replaying `entries` (the causal
  // order of `s`), over the finished records of `s`.
  static Result<ReplayIndexes> indexes_of(const LedgerSnapshot& s, const std::vector<const EventEntry*>& entries);

  // ---- Finishing (replay_finishing.cpp) ----
  Result<void> finish();
  Result<void> check_supersession_cycles() const;
  Result<void> check_run_ends_against_coordination(const std::set<lease::LeaseId>* leases,
                                                   const std::set<intent::IntentReservationId>* intents) const;
  Result<void> check_run_ends_against_workspaces(const std::set<workspace::WorkspaceId>* workspaces) const;
  void update_frontier();

  const repository::Repository& repo_;
  LedgerSnapshot& s_;
  ReadAhead* ahead_;
  RecordSource source_;
  std::uint32_t format_;
  bool full_ = true;
  Touched touched_;

  // The causal order of `order` during replay_all, else null.
  const CausalOrder* causal_order_ = nullptr;
  // The feed of replay_all, if any, and the first position it has not fed.
  ReadAheadFeed* feed_ = nullptr;
  std::size_t fed_until_ = 0;
  const id::ObjectId* event_id_ = nullptr;
  const history::Event* event_ = nullptr;
  const history::OperationEnvelopeV1* envelope_ = nullptr;
};

}  // namespace quorl::ledger
