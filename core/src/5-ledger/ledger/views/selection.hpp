// The projection of a Selection: the decision that advanced canonical `main`
// to one Candidate, recorded either by a change_selected Event with its
// immutable Selection Decision, or by a legacy change_accepted Event, which
// records the outcome but no deliberation.
//
// A legacy acceptance is projected honestly: the observed Candidates it
// never retained are "unavailable", and the four declarations it never
// recorded are "not_recorded", each with the reason; nothing is invented.
// A change_selected acceptance shows every field as its Selection record
// keeps it (reasons absent). Both kinds, wrapped or not, are keyed by the ID
// of the acceptance Event; `accepted_at` is that stored Event's Timestamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/envelope.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "provenance/selection_decision.hpp"

namespace quorl::ledger {

enum class SelectionFieldState : std::uint8_t { Recorded = 0, NotRecorded = 1, Unavailable = 2 };
// "recorded", "not_recorded", "unavailable".
std::string_view as_str(SelectionFieldState state);

inline constexpr std::string_view kLegacyCausalCutReason = "legacy ChangeAccepted Event did not retain this causal cut";
inline constexpr std::string_view kLegacyFieldReason = "legacy ChangeAccepted Event did not record this field";

template <class T>
struct SelectionFieldView {
  std::vector<T> items;  // empty unless recorded
  std::optional<std::string> reason;
  SelectionFieldState state = SelectionFieldState::Recorded;

  friend bool operator==(const SelectionFieldView&, const SelectionFieldView&) = default;
};

// An acceptance with each of its recorded lists in the field form `Field`
// gives it: whole (SelectionFieldView: SelectionDecisionView), counted and
// listed only when expanded (SelectionFieldSummaryView: SelectionSummaryView,
// the summary row), or cut to a bound (the agent query's item).
template <template <class> class Field>
struct BasicSelectionView {
  id::ObjectId acceptance_event_id;
  std::optional<provenance::SelectionDecisionId> selection_decision_id;
  history::Timestamp accepted_at;
  history::ActorId decision_actor_id;
  history::ChangeId change_id;
  history::RunId selected_candidate_run_id;
  id::ObjectId target_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;
  Field<history::RunId> observed_candidates;
  Field<history::RunId> evaluated_candidates;
  Field<std::string> criteria;
  Field<evidence::EvidenceId> evidence;
  Field<provenance::RationaleId> rationales;
  std::optional<history::MutationEnvelopeV1> mutation;

  friend bool operator==(const BasicSelectionView&, const BasicSelectionView&) = default;
};

using SelectionDecisionView = BasicSelectionView<SelectionFieldView>;

// A field view bounded: a recorded field counts its elements and lists them
// only when expanded; a field not recorded or unavailable counts nothing.
template <class T>
struct SelectionFieldSummaryView {
  std::vector<T> items;
  std::uint64_t total = 0;
  std::uint64_t returned = 0;
  bool truncated = false;
  std::optional<std::string> reason;
  SelectionFieldState state = SelectionFieldState::Recorded;

  friend bool operator==(const SelectionFieldSummaryView&, const SelectionFieldSummaryView&) = default;
};

using SelectionSummaryView = BasicSelectionView<SelectionFieldSummaryView>;

// The filter of every Selection list: an absent field matches every
// Selection, a Selection matches when every present field does.
struct SelectionFilter {
  std::optional<history::ChangeId> change_id{};
  std::optional<history::RunId> candidate_run_id{};
  std::optional<history::ActorId> decision_actor_id{};

  bool matches(const SelectionDecisionView& view) const;

  friend bool operator==(const SelectionFilter&, const SelectionFilter&) = default;
};

// The expansions of a Selection summary, one per `--expand` name.
struct SelectionExpansions {
  bool observed_candidates = false;
  bool evaluated_candidates = false;
  bool criteria = false;
  bool evidence = false;
  bool rationales = false;
  bool mutation = false;
};

// `view` with each of its five lists recast by `field`, which is handed the
// list and the expansion that names it (&SelectionExpansions::criteria), and
// with `mutation` in place of its mutation.
template <template <class> class Field, class Recast>
BasicSelectionView<Field> recast_selection(const SelectionDecisionView& view, Recast&& field,
                                           std::optional<history::MutationEnvelopeV1> mutation) {
  return {.acceptance_event_id = view.acceptance_event_id,
          .selection_decision_id = view.selection_decision_id,
          .accepted_at = view.accepted_at,
          .decision_actor_id = view.decision_actor_id,
          .change_id = view.change_id,
          .selected_candidate_run_id = view.selected_candidate_run_id,
          .target_checkpoint_id = view.target_checkpoint_id,
          .previous_main_event_id = view.previous_main_event_id,
          .observed_candidates = field(view.observed_candidates, &SelectionExpansions::observed_candidates),
          .evaluated_candidates = field(view.evaluated_candidates, &SelectionExpansions::evaluated_candidates),
          .criteria = field(view.criteria, &SelectionExpansions::criteria),
          .evidence = field(view.evidence, &SelectionExpansions::evidence),
          .rationales = field(view.rationales, &SelectionExpansions::rationales),
          .mutation = std::move(mutation)};
}

// The bounded form of a field view.
template <class T>
SelectionFieldSummaryView<T> summarize_selection_field(const SelectionFieldView<T>& field, bool expanded) {
  SelectionFieldSummaryView<T> out;
  out.reason = field.reason;
  out.state = field.state;
  out.total = field.items.size();
  if (expanded) {
    out.items = field.items;
    out.returned = out.total;
  } else {
    out.truncated = out.total > 0;
  }
  return out;
}

// The view of a legacy acceptance, from its payload alone.
SelectionDecisionView legacy_selection_view(const id::ObjectId& event_id, const history::Timestamp& accepted_at,
                                            const history::ChangeAccepted& payload);
// The view of a change_selected acceptance from its payload and decision.
SelectionDecisionView selection_view_of(const id::ObjectId& event_id, const history::Timestamp& accepted_at,
                                        const history::ChangeSelected& payload,
                                        const provenance::SelectionDecision& decision);

// InvalidHistory (the Event) "Selection Decision disappeared from the
// projection": a change_selected Event without its Selection record.
error::Error selection_record_missing(const id::ObjectId& event_id);
// None for an unknown Event or one that is no acceptance;
// selection_record_missing for a change_selected Event without its
// Selection record.
Result<std::optional<SelectionDecisionView>> selection_view(const LedgerSnapshot& snapshot,
                                                            const id::ObjectId& event_id);
// An acceptance Event as its own payload names it: its target Checkpoint,
// and whether it is a change_selected Event (whose Selection record holds
// the rest of its view, and whose target the replay checked to be its
// Selection Decision's).
struct AcceptanceEvent {
  id::ObjectId event_id;
  id::ObjectId target_checkpoint_id;
  bool selected = false;
};
// Every acceptance Event of `snapshot` in the canonical causal order, each
// as its own payload names it: for a replayed snapshot from the index its
// replay kept (ReplayIndexes::acceptances, which the replay files beside the
// rule it applies to each acceptance), none of the Events read; else by a
// visit of every Event.
std::vector<AcceptanceEvent> acceptance_events(const LedgerSnapshot& snapshot);
// The same Events in ascending ID order, each with its position in that
// causal order: the index of them is kept in ID order, so a caller that
// wants both orders gets them from the one sort into causal order.
struct PlacedAcceptance {
  AcceptanceEvent acceptance;
  std::uint32_t position = 0;
};
std::vector<PlacedAcceptance> acceptances_by_id(const LedgerSnapshot& snapshot);
// Acceptances given in causal order (each Event once), in ascending ID
// order, each with its position in the order given.
std::vector<PlacedAcceptance> placed_by_id(std::vector<AcceptanceEvent> in_order);
// Whether acceptance_events ignores the index and visits every Event
// (QUORL_TEST_IGNORE_ACCEPTANCE_INDEX), so that a test compares the two.
void set_acceptance_index_ignored(bool ignored);
// Every acceptance in the canonical causal order.
Result<std::vector<SelectionDecisionView>> selection_views(const LedgerSnapshot& snapshot);
Result<std::optional<SelectionSummaryView>> selection_summary(const LedgerSnapshot& snapshot,
                                                              const id::ObjectId& event_id,
                                                              const SelectionExpansions& expand);
// The summary of a view.
SelectionSummaryView selection_summary_of(const SelectionDecisionView& view, const SelectionExpansions& expand);

}  // namespace quorl::ledger
