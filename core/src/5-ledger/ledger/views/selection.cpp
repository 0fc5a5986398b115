#include "ledger/views/selection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

constexpr std::array<std::string_view, 3> kFieldStateNames = {"recorded", "not_recorded", "unavailable"};

template <class T>
SelectionFieldView<T> recorded(const std::vector<T>& items) {
  return SelectionFieldView<T>{items, std::nullopt, SelectionFieldState::Recorded};
}

template <class T>
SelectionFieldView<T> declared(const provenance::Declaration<T>& declaration) {
  if (declaration) return recorded(*declaration);
  return SelectionFieldView<T>{{}, std::nullopt, SelectionFieldState::NotRecorded};
}

template <class T>
SelectionFieldView<T> legacy_field(SelectionFieldState state, std::string_view reason) {
  return SelectionFieldView<T>{{}, std::string(reason), state};
}

}  // namespace

std::string_view as_str(SelectionFieldState state) { return kFieldStateNames.at(static_cast<std::size_t>(state)); }

SelectionDecisionView legacy_selection_view(const id::ObjectId& event_id, const history::Timestamp& accepted_at,
                                            const history::ChangeAccepted& payload) {
  return SelectionDecisionView{
      event_id,
      std::nullopt,
      accepted_at,
      payload.decision_actor_id,
      payload.change_id,
      payload.candidate_run_id,
      payload.target_checkpoint_id,
      payload.previous_main_event_id,
      legacy_field<history::RunId>(SelectionFieldState::Unavailable, kLegacyCausalCutReason),
      legacy_field<history::RunId>(SelectionFieldState::NotRecorded, kLegacyFieldReason),
      legacy_field<std::string>(SelectionFieldState::NotRecorded, kLegacyFieldReason),
      legacy_field<evidence::EvidenceId>(SelectionFieldState::NotRecorded, kLegacyFieldReason),
      legacy_field<provenance::RationaleId>(SelectionFieldState::NotRecorded, kLegacyFieldReason),
      std::nullopt};
}

SelectionDecisionView selection_view_of(const id::ObjectId& event_id, const history::Timestamp& accepted_at,
                                        const history::ChangeSelected& payload,
                                        const provenance::SelectionDecision& decision) {
  return SelectionDecisionView{event_id,
                               payload.selection_decision_id,
                               accepted_at,
                               decision.actor(),
                               decision.change(),
                               decision.selected(),
                               decision.target(),
                               payload.previous_main_event_id,
                               recorded(decision.observed()),
                               declared(decision.evaluated()),
                               declared(decision.criteria()),
                               declared(decision.evidence()),
                               declared(decision.rationale()),
                               payload.mutation};
}

error::Error selection_record_missing(const id::ObjectId& event_id) {
  return invalid_history(event_id, "Selection Decision disappeared from the projection");
}

Result<std::optional<SelectionDecisionView>> selection_view(const LedgerSnapshot& snapshot,
                                                            const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end()) return std::optional<SelectionDecisionView>();
  const history::EventPayload& semantic = semantic_payload(found->second);
  if (const auto* legacy = semantic.get_if<history::ChangeAccepted>())
    return legacy_selection_view(event_id, found->second.timestamp(), *legacy);
  const auto* selected = semantic.get_if<history::ChangeSelected>();
  if (selected == nullptr) return std::optional<SelectionDecisionView>();
  auto record = snapshot.selections.find(event_id);
  if (record == snapshot.selections.end()) return fail(selection_record_missing(event_id));
  return selection_view_of(event_id, record->second.accepted_at, *selected, record->second.selection_decision);
}

namespace {

// The acceptance `event` is, from its payload alone; none for any other.
std::optional<AcceptanceEvent> acceptance_of(const EventEntry& entry) {
  const history::EventPayload& semantic = semantic_payload(entry.second);
  if (const auto* legacy = semantic.get_if<history::ChangeAccepted>())
    return AcceptanceEvent{entry.first, legacy->target_checkpoint_id, false};
  if (const auto* selected = semantic.get_if<history::ChangeSelected>())
    return AcceptanceEvent{entry.first, selected->target_checkpoint_id, true};
  return std::nullopt;
}

std::atomic<bool> g_acceptance_index_ignored{false};

bool acceptances_by_visit_only() { return g_acceptance_index_ignored.load(std::memory_order_relaxed); }

// Where each of `found` stands in the causal order of `snapshot`, the
// positions in `order` ascending, each with its index in `found`; none when
// the causal index does not place one of them at its position in `order`.
std::optional<std::vector<std::pair<std::uint32_t, std::size_t>>> causal_places(
    const LedgerSnapshot& snapshot, const std::vector<AcceptanceEvent>& found) {
  const CausalIndex& causal = snapshot.causal_index();
  std::vector<std::pair<std::uint32_t, std::size_t>> placed;
  placed.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::optional<std::uint32_t> at = causal.position(found[k].event_id);
    if (!at || *at >= snapshot.order.size() || snapshot.order[*at] != found[k].event_id) return std::nullopt;
    placed.emplace_back(*at, k);
  }
  std::sort(placed.begin(), placed.end());
  return placed;
}

// `found` in the causal order of `snapshot`, each placed by the causal
// index; none when it does not place one of them (causal_places).
std::optional<std::vector<AcceptanceEvent>> in_causal_order(const LedgerSnapshot& snapshot,
                                                            std::vector<AcceptanceEvent>&& found) {
  const std::optional<std::vector<std::pair<std::uint32_t, std::size_t>>> placed = causal_places(snapshot, found);
  if (!placed) return std::nullopt;
  std::vector<AcceptanceEvent> in_order;
  in_order.reserve(placed->size());
  for (const auto& [at, k] : *placed) in_order.push_back(std::move(found[k]));
  return in_order;
}

// Whether the index of acceptances a replay kept can answer for `snapshot`:
// it was replayed, and its causal index places every Event.
bool acceptance_index_answers(const LedgerSnapshot& snapshot) {
  return snapshot.replayed() && snapshot.causal_index().size() == snapshot.order.size();
}

// The acceptances the index of them holds, in its (ascending ID) order.
std::vector<AcceptanceEvent> indexed_acceptances(const LedgerSnapshot& snapshot) {
  const HeldMap<id::ObjectId, AcceptanceTarget>& index = snapshot.replay_indexes().acceptances;
  std::vector<AcceptanceEvent> found;
  found.reserve(index.size());
  for (const auto& [event_id, target] : index)
    found.push_back(AcceptanceEvent{event_id, target.target_checkpoint_id, target.selected});
  return found;
}

// The acceptance Events of a replayed snapshot from the index of them its
// replay kept (ReplayIndexes::acceptances), none of the Events decoded;
// none for a snapshot never replayed, whose index is empty.
std::optional<std::vector<AcceptanceEvent>> acceptances_by_index(const LedgerSnapshot& snapshot) {
  if (!acceptance_index_answers(snapshot)) return std::nullopt;
  return in_causal_order(snapshot, indexed_acceptances(snapshot));
}

// The acceptance Events of `snapshot` in the causal order, found by one
// visit of every Event in the order its bytes lie, none of them kept
// decoded: a walk of the order's entries decodes and keeps every Event of
// a long history (a GB at a million Events) for the few it looks at. None
// when the causal index does not place every Event at its position in
// `order`.
std::optional<std::vector<AcceptanceEvent>> acceptances_by_visit(const LedgerSnapshot& snapshot) {
  const CausalIndex& causal = snapshot.causal_index();
  if (causal.size() != snapshot.order.size() || snapshot.events.size() != snapshot.order.size()) return std::nullopt;
  std::vector<std::vector<AcceptanceEvent>> found(snapshot.events.items());
  snapshot.events.visit_each([&](std::size_t item, const EventEntry& entry) {
    if (std::optional<AcceptanceEvent> acceptance = acceptance_of(entry)) found[item].push_back(*acceptance);
  });
  std::vector<AcceptanceEvent> all;
  for (std::vector<AcceptanceEvent>& part : found)
    for (AcceptanceEvent& acceptance : part) all.push_back(std::move(acceptance));
  return in_causal_order(snapshot, std::move(all));
}

}  // namespace

void set_acceptance_index_ignored(bool ignored) {
  g_acceptance_index_ignored.store(ignored, std::memory_order_relaxed);
}

namespace {

// acceptance_events without the index of them.
std::vector<AcceptanceEvent> visited_acceptance_events(const LedgerSnapshot& snapshot) {
  if (std::optional<std::vector<AcceptanceEvent>> in_order = acceptances_by_visit(snapshot)) return std::move(*in_order);
  // One walk of the causal order's entries: a search of the Event map per
  // Event was the longest step of the views an agent query builds.
  std::vector<AcceptanceEvent> in_order;
  for (const EventEntry* entry : snapshot.entries_in_order())
    if (entry != nullptr)
      if (std::optional<AcceptanceEvent> acceptance = acceptance_of(*entry)) in_order.push_back(*acceptance);
  return in_order;
}

}  // namespace

std::vector<AcceptanceEvent> acceptance_events(const LedgerSnapshot& snapshot) {
  if (!acceptances_by_visit_only())
    if (std::optional<std::vector<AcceptanceEvent>> in_order = acceptances_by_index(snapshot)) return std::move(*in_order);
  return visited_acceptance_events(snapshot);
}

std::vector<PlacedAcceptance> acceptances_by_id(const LedgerSnapshot& snapshot) {
  std::vector<PlacedAcceptance> by_id;
  if (!acceptances_by_visit_only() && acceptance_index_answers(snapshot)) {
    std::vector<AcceptanceEvent> found = indexed_acceptances(snapshot);
    if (const auto placed = causal_places(snapshot, found)) {
      by_id.resize(found.size());
      for (std::size_t k = 0; k < found.size(); ++k) by_id[k].acceptance = std::move(found[k]);
      for (std::uint32_t position = 0; position < placed->size(); ++position)
        by_id[(*placed)[position].second].position = position;
      return by_id;
    }
  }
  return placed_by_id(visited_acceptance_events(snapshot));
}

std::vector<PlacedAcceptance> placed_by_id(std::vector<AcceptanceEvent> in_order) {
  std::vector<std::uint32_t> order(in_order.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return in_order[a].event_id < in_order[b].event_id; });
  std::vector<PlacedAcceptance> by_id;
  by_id.reserve(order.size());
  for (const std::uint32_t k : order) by_id.push_back(PlacedAcceptance{std::move(in_order[k]), k});
  return by_id;
}

Result<std::vector<SelectionDecisionView>> selection_views(const LedgerSnapshot& snapshot) {
  const std::vector<AcceptanceEvent> acceptances = acceptance_events(snapshot);
  std::vector<SelectionDecisionView> views;
  views.reserve(acceptances.size());
  for (const AcceptanceEvent& acceptance : acceptances) {
    std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(snapshot, acceptance.event_id));
    if (!view) return fail(invalid_history(acceptance.event_id, "acceptance Event has no Selection view"));
    views.push_back(std::move(*view));
  }
  return views;
}

SelectionSummaryView selection_summary_of(const SelectionDecisionView& view, const SelectionExpansions& expand) {
  return recast_selection<SelectionFieldSummaryView>(
      view,
      [&expand](const auto& field, bool SelectionExpansions::*expansion) {
        return summarize_selection_field(field, expand.*expansion);
      },
      expand.mutation ? view.mutation : std::nullopt);
}

Result<std::optional<SelectionSummaryView>> selection_summary(const LedgerSnapshot& snapshot,
                                                              const id::ObjectId& event_id,
                                                              const SelectionExpansions& expand) {
  const std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(snapshot, event_id));
  if (!view) return std::optional<SelectionSummaryView>();
  return selection_summary_of(*view, expand);
}

bool SelectionFilter::matches(const SelectionDecisionView& view) const {
  return (!change_id || *change_id == view.change_id) &&
         (!candidate_run_id || *candidate_run_id == view.selected_candidate_run_id) &&
         (!decision_actor_id || *decision_actor_id == view.decision_actor_id);
}

}  // namespace quorl::ledger
