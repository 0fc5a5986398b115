// The projections of Candidates (Runs completed as Candidates) and Evidence
// from a replayed snapshot, the Evidence summary row, and the Evidence list
// filter.
//
// A Candidate's status follows its Change's decision: proposed while
// undecided; rejected or superseded with the Change; accepted for the Run
// the acceptance names and unselected for every other Candidate of an
// accepted Change. `canonical` marks the Candidate whose acceptance is the
// current canonical `main` update. Its Evidence is the Evidence about its
// result Checkpoint only, ascending by (attachment Timestamp, Evidence ID).
//
// An Evidence view takes its Change from the Evidence's Run; the Evidence
// object records none.
//
// Failures are InvalidHistory: the snapshot contradicts itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "evidence/evidence.hpp"
#include "history/common.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/summary.hpp"

namespace quorl::ledger {

enum class CandidateStatus : std::uint8_t { Proposed = 0, Accepted = 1, Unselected = 2, Rejected = 3, Superseded = 4 };

// "proposed", "accepted", "unselected", "rejected", "superseded".
std::string_view as_str(CandidateStatus status);
std::optional<CandidateStatus> candidate_status_from_str(std::string_view text);

// A Candidate with its Evidence list in the form `List` gives it: whole
// (CandidateView), counted and listed only under the "evidence" expansion
// (CandidateSummaryView, the summary row), or cut to a bound (the agent
// query's projection).
template <template <class> class List>
struct BasicCandidateView {
  history::RunId run_id;
  id::ObjectId candidate_event_id;
  history::Timestamp completed_at;
  history::ChangeId change_id;
  history::ActorId actor_id;
  id::ObjectId base_checkpoint_id;
  id::ObjectId result_checkpoint_id;
  history::RunMode mode = history::RunMode::Normal;
  CandidateStatus status = CandidateStatus::Proposed;
  std::optional<id::ObjectId> decision_event_id;
  bool canonical = false;
  List<evidence::EvidenceId> evidence_ids;

  friend bool operator==(const BasicCandidateView&, const BasicCandidateView&) = default;
};

using CandidateView = BasicCandidateView<WholeList>;
using CandidateSummaryView = BasicCandidateView<SummaryCollection>;

// `view` with its Evidence list as `cut` makes it.
template <template <class> class List, class Cut>
BasicCandidateView<List> recast_candidate(const CandidateView& view, Cut&& cut) {
  return {.run_id = view.run_id,
          .candidate_event_id = view.candidate_event_id,
          .completed_at = view.completed_at,
          .change_id = view.change_id,
          .actor_id = view.actor_id,
          .base_checkpoint_id = view.base_checkpoint_id,
          .result_checkpoint_id = view.result_checkpoint_id,
          .mode = view.mode,
          .status = view.status,
          .decision_event_id = view.decision_event_id,
          .canonical = view.canonical,
          .evidence_ids = cut(view.evidence_ids)};
}

// An Evidence with its command in the form `Command` gives it: whole
// (EvidenceView), or bounded unless expanded (EvidenceSummaryView, the
// summary row, expansion "command").
template <class Command>
struct BasicEvidenceView {
  evidence::EvidenceId evidence_id;
  history::ActorId producer_actor_id;
  history::ChangeId change_id;
  history::RunId run_id;
  id::ObjectId checkpoint_id;
  std::string type;
  std::string result;
  std::optional<Command> command;
  std::optional<id::ObjectId> artifact_id;
  history::Timestamp attached_at;
  id::ObjectId attachment_event_id;

  friend bool operator==(const BasicEvidenceView&, const BasicEvidenceView&) = default;
};

using EvidenceView = BasicEvidenceView<std::string>;
using EvidenceSummaryView = BasicEvidenceView<SummaryText>;

// The filter of Evidence lists: a view passes when every present member
// equals its field (texts byte for byte).
struct EvidenceFilter {
  std::optional<history::ActorId> producer_actor_id = std::nullopt;
  std::optional<history::ChangeId> change_id = std::nullopt;
  std::optional<history::RunId> run_id = std::nullopt;
  std::optional<id::ObjectId> checkpoint_id = std::nullopt;
  std::optional<std::string> evidence_type = std::nullopt;
  std::optional<std::string> result = std::nullopt;

  bool empty() const;
  bool matches(const EvidenceView& view) const;
  // The same test on a record, `change_id` being the Change of its Run;
  // fields compared in declaration order.
  bool matches(const evidence::Evidence& evidence, const history::ChangeId& run_change_id) const;

  friend bool operator==(const EvidenceFilter&, const EvidenceFilter&) = default;
};

// None when the Run is unknown, not terminal, or not completed as a
// Candidate. InvalidHistory (no Event) "candidate Run {} has no result
// Checkpoint", "candidate Run {} Change disappeared from the projection",
// "candidate Change has an invalid decision status".
Result<std::optional<CandidateView>> candidate_view(const LedgerSnapshot& snapshot, const history::RunId& run_id);
// The same with `evidence_ids` given; the list is taken as it is, and must
// be the one candidate_view would select.
Result<std::optional<CandidateView>> candidate_view_with_evidence_ids(const LedgerSnapshot& snapshot,
                                                                      const history::RunId& run_id,
                                                                      std::vector<evidence::EvidenceId> evidence_ids);
// Every Candidate ascending by (completed_at, run_id); the Evidence lists are
// computed in one pass over the Evidence records.
Result<std::vector<CandidateView>> candidate_views(const LedgerSnapshot& snapshot);

// The filter of every Candidate list: an absent field matches every
// Candidate, a Candidate matches when every present field does.
struct CandidateFilter {
  std::optional<CandidateStatus> status{};
  std::optional<history::ChangeId> change_id{};
  std::optional<history::ActorId> actor_id{};

  bool matches(const CandidateView& view) const;

  friend bool operator==(const CandidateFilter&, const CandidateFilter&) = default;
};

// The summary row of a view, its Evidence listed only when expanded.
CandidateSummaryView candidate_summary_of(const CandidateView& view, bool expand_evidence);

// The Candidate status of a decided or undecided Change for `run_id`.
Result<CandidateStatus> candidate_status_of(const ChangeRecord& change, const history::RunId& run_id);

// None for an unknown Evidence; InvalidHistory "Evidence {} Run disappeared
// from the projection" when its Run is missing.
Result<std::optional<EvidenceView>> evidence_view(const LedgerSnapshot& snapshot,
                                                  const evidence::EvidenceId& evidence_id);
// Every Evidence ascending by (attached_at, evidence_id).
Result<std::vector<EvidenceView>> evidence_views(const LedgerSnapshot& snapshot);

// InvalidHistory "Evidence {} disappeared from projection" or "Evidence {}
// Run disappeared from projection" for an ID the caller took from the
// snapshot.
Result<EvidenceSummaryView> evidence_summary(const LedgerSnapshot& snapshot, const evidence::EvidenceId& evidence_id,
                                             bool expand_command);

// The summary row of a view: every field, the command bounded.
EvidenceSummaryView evidence_summary_of(EvidenceView view, bool expand_command);

}  // namespace quorl::ledger
