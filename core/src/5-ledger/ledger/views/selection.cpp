#include "ledger/views/selection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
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

// `found` in the causal order of `snapshot`, each placed by the causal
// index; none when it does not place one of them at its position in
// `order`.
std::optional<std::vector<AcceptanceEvent>> in_causal_order(const LedgerSnapshot& snapshot,
                                                            std::vector<AcceptanceEvent>&& found) {
  const CausalIndex& causal = snapshot.causal_index();
  std::vector<std::pair<std::uint32_t, std::size_t>> placed;
  placed.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::optional<std::uint32_t> at = causal.position(found[k].event_id);
    if (!at || *at >= snapshot.order.size() || snapshot.order[*at] != found[k].event_id) return std::nullopt;
    placed.emplace_back(*at, k);
  }
  std::sort(placed.begin(), placed.end());
  std::vector<AcceptanceEvent> in_order;
  in_order.reserve(placed.size());
  for (const auto& [at, k] : placed) in_order.push_back(std::move(found[k]));
  return in_order;
}

// The acceptance Events of a replayed snapshot from the index of them its
// replay kept (ReplayIndexes::acceptances), none of the Events decoded;
// none for a snapshot never replayed, whose index is empty.
std::optional<std::vector<AcceptanceEvent>> acceptances_by_index(const LedgerSnapshot& snapshot) {
  if (!snapshot.replayed() || snapshot.causal_index().size() != snapshot.order.size()) return std::nullopt;
  const HeldMap<id::ObjectId, AcceptanceTarget>& index = snapshot.replay_indexes().acceptances;
  std::vector<AcceptanceEvent> found;
  found.reserve(index.size());
  for (const auto& [event_id, target] : index)
    found.push_back(AcceptanceEvent{event_id, target.target_checkpoint_id, target.selected});
  return in_causal_order(snapshot, std::move(found));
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

std::vector<AcceptanceEvent> acceptance_events(const LedgerSnapshot& snapshot) {
  if (!acceptances_by_visit_only())
    if (std::optional<std::vector<AcceptanceEvent>> in_order = acceptances_by_index(snapshot)) return std::move(*in_order);
  if (std::optional<std::vector<AcceptanceEvent>> in_order = acceptances_by_visit(snapshot)) return std::move(*in_order);
  // One walk of the causal order's entries: a search of the Event map per
  // Event was the longest step of the views an agent query builds.
  std::vector<AcceptanceEvent> in_order;
  for (const EventEntry* entry : snapshot.entries_in_order())
    if (entry != nullptr)
      if (std::optional<AcceptanceEvent> acceptance = acceptance_of(*entry)) in_order.push_back(*acceptance);
  return in_order;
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
