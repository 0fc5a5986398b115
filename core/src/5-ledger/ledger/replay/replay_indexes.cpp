// The replay indexes: the entry each rule adds, the same entries taken from
// a restored snapshot's Events in causal order, and the checks of those a
// snapshot's bytes stored against the records they derive from.
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <variant>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/replay_restore.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

void Replayer::index_lease(ReplayIndexes& indexes, const history::RunId& run, const lease::LeaseId& lease) {
  indexes.leases_by_run[run].push_back(lease);
}

void Replayer::index_intent(ReplayIndexes& indexes, const history::RunId& run,
                            const intent::IntentReservationId& intent) {
  indexes.intents_by_run[run].push_back(intent);
}

void Replayer::index_new_workspace(ReplayIndexes& indexes, const history::RunId& run,
                                   const workspace::WorkspaceId& workspace) {
  indexes.workspaces_by_run[run].push_back(workspace);
}

void Replayer::index_depends_on(ReplayIndexes& indexes, const history::ChangeId& from, const history::ChangeId& to) {
  std::vector<history::ChangeId>& edges = indexes.depends_on[from];
  edges.insert(std::upper_bound(edges.begin(), edges.end(), to), to);
}

void Replayer::index_evidence(ReplayIndexes& indexes, const history::RunId& run, const evidence::EvidenceId& evidence) {
  indexes.evidence_by_run[run].push_back(evidence);
}

void Replayer::index_acceptance(ReplayIndexes& indexes, const id::ObjectId& event, const AcceptanceTarget& target) {
  indexes.acceptances.emplace(event, target);
}

ReplayIndexSlice Replayer::index_slice(const LedgerSnapshot& s, std::span<const EventEntry* const> entries) {
  ReplayIndexSlice slice;
  for (const EventEntry* entry : entries) {
    const history::EventPayload& semantic = semantic_payload(entry->second);
    if (const auto* acquired = semantic.get_if<history::LeaseAcquired>()) {
      auto lease = s.leases.find(acquired->lease_id);
      if (lease == s.leases.end()) {
        slice.failure = error::Error::unsupported_object_format(
            format("Event {} acquires Lease {} that has no record", entry->first, acquired->lease_id));
        break;
      }
      slice.entries.emplace_back(ReplayIndexSlice::Lease{lease->second.lease.run(), acquired->lease_id});
    } else if (const auto* reserved = semantic.get_if<history::IntentReserved>()) {
      auto intent = s.intent_reservations.find(reserved->intent_reservation_id);
      if (intent == s.intent_reservations.end()) {
        slice.failure = error::Error::unsupported_object_format(format(
            "Event {} reserves Intent Reservation {} that has no record", entry->first, reserved->intent_reservation_id));
        break;
      }
      slice.entries.emplace_back(
          ReplayIndexSlice::Intent{intent->second.reservation.run(), reserved->intent_reservation_id});
    } else if (const auto* policy = semantic.get_if<history::CapturePolicySet>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Workspace{policy->run_id, policy->workspace_id});
    } else if (const auto* capture = semantic.get_if<history::WorkspaceCheckpointCaptured>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Workspace{capture->run_id, capture->workspace_id});
    } else if (const auto* restore = semantic.get_if<history::WorkspacePathRestored>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Workspace{restore->run_id, restore->workspace_id});
    } else if (const auto* attached = semantic.get_if<history::EvidenceAttached>()) {
      auto evidence = s.evidence.find(attached->evidence_id);
      if (evidence == s.evidence.end()) {
        slice.failure = error::Error::unsupported_object_format(
            format("Event {} attaches Evidence {} that has no record", entry->first, attached->evidence_id));
        break;
      }
      slice.entries.emplace_back(ReplayIndexSlice::Evidence{evidence->second.evidence.run(), attached->evidence_id});
    } else if (const auto* legacy = semantic.get_if<history::ChangeAccepted>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Acceptance{entry->first, {legacy->target_checkpoint_id, false}});
    } else if (const auto* selected = semantic.get_if<history::ChangeSelected>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Acceptance{entry->first, {selected->target_checkpoint_id, true}});
    } else if (const auto* declared = semantic.get_if<history::RelationDeclared>()) {
      // Only a depends_on between Changes is an edge of the graph.
      const relation::RelationDeclarationV1& relation = declared->relation;
      const history::ChangeId* from = relation.subject().as_change();
      const history::ChangeId* to = relation.antecedent().as_change();
      if (relation.kind() == relation::RelationKind::DependsOn && from != nullptr && to != nullptr)
        slice.entries.emplace_back(ReplayIndexSlice::DependsOn{*from, *to});
    }
  }
  return slice;
}

Result<ReplayIndexes> Replayer::join_index_slices(const LedgerSnapshot& s, std::vector<ReplayIndexSlice>& slices) {
  ReplayIndexes indexes;
  // The Workspace Events that made a record: the first of each Workspace.
  std::set<workspace::WorkspaceId> workspaces;
  for (ReplayIndexSlice& slice : slices) {
    for (const auto& entry : slice.entries)
      std::visit(Overloaded{
                     [&](const ReplayIndexSlice::Lease& e) { index_lease(indexes, e.run, e.lease); },
                     [&](const ReplayIndexSlice::Intent& e) { index_intent(indexes, e.run, e.intent); },
                     [&](const ReplayIndexSlice::Workspace& e) {
                       if (workspaces.insert(e.workspace).second) index_new_workspace(indexes, e.run, e.workspace);
                     },
                     [&](const ReplayIndexSlice::DependsOn& e) { index_depends_on(indexes, e.from, e.to); },
                     [&](const ReplayIndexSlice::Evidence& e) { index_evidence(indexes, e.run, e.evidence); },
                     [&](const ReplayIndexSlice::Acceptance& e) { index_acceptance(indexes, e.event, e.target); },
                 },
                 entry);
    if (slice.failure) return fail(std::move(*slice.failure));
  }
  // Acquisitions and renewals index a Lease by its deadline and releases
  // take it out: what stays is every Lease without a release.
  for (const auto& [lease_id, record] : s.leases)
    if (!record.released_event_id) indexes.unreleased_leases.emplace(record.expires_at, lease_id);
  return indexes;
}

Result<ReplayIndexes> Replayer::indexes_of(const LedgerSnapshot& s, const std::vector<const EventEntry*>& entries) {
  std::vector<ReplayIndexSlice> whole;
  whole.push_back(index_slice(s, entries));
  return join_index_slices(s, whole);
}

namespace {

// Multisets compared by count and by a sum of each entry's mixed digest
// words: an entry missing, repeated or filed under another key changes the
// sum unless 64 mixed bits collide.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
template <std::size_t N>
std::uint64_t share(const std::array<std::uint8_t, N>& bytes) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at + 8 <= N; at += 8) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 8; ++b) word = (word << 8) | bytes[at + b];
    sum = mix(sum + word);
  }
  return sum;
}
std::uint64_t share(const history::Timestamp& at) {
  return mix(static_cast<std::uint64_t>(at.seconds) ^ mix(at.nanoseconds));
}
std::uint64_t pair_share(std::uint64_t a, std::uint64_t b) { return mix(a + 0x9e3779b97f4a7c15ULL * mix(b)); }

struct Tally {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  void add(std::uint64_t entry) {
    ++count;
    sum += entry;
  }
  bool operator==(const Tally&) const = default;
};

error::Error misfiled(std::string_view what) {
  return error::Error::unsupported_object_format(format("the stored {} are not the records'", what));
}

// A stored map of lists by key: no list empty (the replay adds a key with
// its first entry), each entry tallied with its key.
template <class Lists, class Share>
Result<Tally> tally_lists(const Lists& lists, std::string_view what, Share&& entry_share) {
  Tally tally;
  for (const auto& [key, values] : lists) {
    if (values.empty()) return fail(error::Error::unsupported_object_format(format("an empty list of {}", what)));
    for (const auto& value : values) tally.add(entry_share(key, value));
  }
  return tally;
}

// A stored index of records by their Run against the records: each record
// once, under the Run `run_of` its record names.
template <class Lists, class Records, class RunOf>
Result<void> check_by_run(const Lists& stored, const Records& records, std::string_view what, RunOf&& run_of) {
  const Tally listed = QUORL_TRY(tally_lists(stored, what, [](const auto& run, const auto& id) {
    return pair_share(share(run.digest()), share(id.digest()));
  }));
  Tally made;
  for (const auto& [id, record] : records) made.add(pair_share(share(run_of(record).digest()), share(id.digest())));
  if (listed != made) return fail(misfiled(what));
  return ok();
}

Result<void> check_leases(const LedgerSnapshot& s, const ReplayIndexes& stored) {
  QUORL_CHECK(check_by_run(stored.leases_by_run, s.leases, "Leases by Run",
                           [](const LeaseRecord& record) { return record.lease.run(); }));
  Tally open;
  for (const auto& [deadline, lease] : stored.unreleased_leases) open.add(pair_share(share(deadline), share(lease.digest())));
  Tally unreleased;
  for (const auto& [lease_id, record] : s.leases)
    if (!record.released_event_id) unreleased.add(pair_share(share(record.expires_at), share(lease_id.digest())));
  if (open != unreleased) return fail(misfiled("unreleased Leases"));
  return ok();
}

Result<void> check_intents(const LedgerSnapshot& s, const ReplayIndexes& stored) {
  return check_by_run(stored.intents_by_run, s.intent_reservations, "Intent Reservations by Run",
                      [](const IntentReservationRecord& record) { return record.reservation.run(); });
}

// A Workspace's record may name a later Run than its first Event did, so
// the stored Runs are checked as Runs and the Workspaces as the records'.
Result<void> check_workspaces(const LedgerSnapshot& s, const ReplayIndexes& stored) {
  const Tally listed = QUORL_TRY(tally_lists(stored.workspaces_by_run, "Workspaces by Run",
                                             [](const auto&, const auto& workspace) { return share(workspace.bytes); }));
  Tally records;
  for (const auto& [workspace_id, record] : s.workspaces) records.add(share(workspace_id.bytes));
  if (listed != records) return fail(misfiled("Workspaces by Run"));
  // Each stored Run among the records' keys, which a map held as its bytes
  // answers without decoding a record.
  for (const auto& [run_id, workspaces] : stored.workspaces_by_run)
    if (!s.runs.contains(run_id)) return fail(misfiled("Workspaces by Run"));
  return ok();
}

Result<void> check_depends_on(const LedgerSnapshot& s, const ReplayIndexes& stored) {
  for (const auto& [from, antecedents] : stored.depends_on)
    if (!std::ranges::is_sorted(antecedents))
      return fail(error::Error::unsupported_object_format("depends_on antecedents out of order"));
  const Tally listed = QUORL_TRY(tally_lists(stored.depends_on, "depends_on antecedents",
                                             [](const auto& from, const auto& to) {
                                               return pair_share(share(from.digest()), share(to.digest()));
                                             }));
  Tally records;
  for (const auto& [key, relation] : s.relations) {
    const history::ChangeId* from = relation.subject.as_change();
    const history::ChangeId* to = relation.antecedent.as_change();
    if (relation.kind == relation::RelationKind::DependsOn && from != nullptr && to != nullptr)
      records.add(pair_share(share(from->digest()), share(to->digest())));
  }
  if (listed != records) return fail(misfiled("depends_on antecedents"));
  return ok();
}

Result<void> check_evidence(const LedgerSnapshot& s, const ReplayIndexes& stored) {
  return check_by_run(stored.evidence_by_run, s.evidence, "Evidence by Run",
                      [](const EvidenceRecord& record) { return record.evidence.run(); });
}

// The acceptances against the Selection records: each change_selected
// acceptance once, under its record's key, with its Selection Decision's
// target (which the replay proved to be its Event's). Each other acceptance
// (a change_accepted Event, of older formats) names one of the Events; that
// it is one rests on the digest, as a Run's order of Evidence does.
Result<void> check_acceptances(const LedgerSnapshot& s, const ReplayIndexes& stored) {
  Tally listed;
  for (const auto& [event_id, acceptance] : stored.acceptances) {
    if (!acceptance.selected) {
      if (!s.events.contains(event_id)) return fail(misfiled("acceptances"));
      continue;
    }
    listed.add(pair_share(share(event_id.digest), share(acceptance.target_checkpoint_id.digest)));
  }
  Tally made;
  for (const auto& [event_id, record] : s.selections)
    made.add(pair_share(share(event_id.digest), share(record.selection_decision.target().digest)));
  if (listed != made) return fail(misfiled("acceptances"));
  return ok();
}

}  // namespace

void RestoredState::check_stored(const LedgerSnapshot& snapshot, const ReplayIndexes& stored, std::size_t k) {
  Result<void> checked = ok();
  switch (k) {
    case 0:
      if (!leases_placed_) checked = check_leases(snapshot, stored);
      break;
    case 1: checked = check_intents(snapshot, stored); break;
    case 2: checked = check_workspaces(snapshot, stored); break;
    case 3: checked = check_depends_on(snapshot, stored); break;
    case 4:
      if (!evidence_placed_) checked = check_evidence(snapshot, stored);
      break;
    default:
      if (!acceptances_placed_) checked = check_acceptances(snapshot, stored);
      break;
  }
  if (!checked) stored_failures_[k] = std::move(checked).error();
}

void RestoredState::keep_stored(ReplayIndexes&& stored) {
  for (std::optional<error::Error>& failure : stored_failures_)
    if (failure) {
      indexes_.emplace(fail(std::move(*failure)));
      return;
    }
  indexes_.emplace(std::move(stored));
}

}  // namespace quorl::ledger
