#include "ledger/views/selection.hpp"

#include <algorithm>
#include <array>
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
  if (record == snapshot.selections.end())
    return fail(invalid_history(event_id, "Selection Decision disappeared from the projection"));
  return selection_view_of(event_id, record->second.accepted_at, *selected, record->second.selection_decision);
}

namespace {

bool is_selection(const history::Event& event) {
  const history::EventType type = event.event_type();
  return type == history::EventType::ChangeAccepted || type == history::EventType::ChangeSelected;
}

// The Selection Events of `snapshot` in the causal order, found by one visit
// of every Event in the order its bytes lie, none of them kept decoded: a
// walk of the order's entries decodes and keeps every Event of a long
// history (a GB at a million Events) for the few it looks at. None when the
// causal index does not place every Event at its position in `order`.
std::optional<std::vector<id::ObjectId>> selection_events_in_order(const LedgerSnapshot& snapshot) {
  const CausalIndex& causal = snapshot.causal_index();
  if (causal.size() != snapshot.order.size() || snapshot.events.size() != snapshot.order.size()) return std::nullopt;
  std::vector<std::vector<id::ObjectId>> found(snapshot.events.items());
  snapshot.events.visit_each([&](std::size_t item, const EventEntry& entry) {
    if (is_selection(entry.second)) found[item].push_back(entry.first);
  });
  std::vector<std::pair<std::uint32_t, id::ObjectId>> placed;
  for (const std::vector<id::ObjectId>& part : found)
    for (const id::ObjectId& event_id : part) {
      const std::optional<std::uint32_t> at = causal.position(event_id);
      if (!at || *at >= snapshot.order.size() || snapshot.order[*at] != event_id) return std::nullopt;
      placed.emplace_back(*at, event_id);
    }
  std::sort(placed.begin(), placed.end());
  std::vector<id::ObjectId> ids;
  ids.reserve(placed.size());
  for (const auto& [at, event_id] : placed) ids.push_back(event_id);
  return ids;
}

}  // namespace

Result<std::vector<SelectionDecisionView>> selection_views(const LedgerSnapshot& snapshot) {
  std::vector<id::ObjectId> selections;
  if (std::optional<std::vector<id::ObjectId>> in_order = selection_events_in_order(snapshot)) {
    selections = std::move(*in_order);
  } else {
    // One walk of the causal order's entries: a search of the Event map per
    // Event was the longest step of the views an agent query builds.
    for (const EventEntry* entry : snapshot.entries_in_order())
      if (entry != nullptr && is_selection(entry->second)) selections.push_back(entry->first);
  }
  std::vector<SelectionDecisionView> views;
  views.reserve(selections.size());
  for (const id::ObjectId& event_id : selections) {
    std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(snapshot, event_id));
    if (!view) return fail(invalid_history(event_id, "acceptance Event has no Selection view"));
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
