#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/event_rows.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/indexed_page.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

// Oldest-first is the causal order (each Event's topo_position is its place
// in it); newest-first is every Event by (Timestamp, Event ID) descending.
// Either way only acceptance Events are listed.
constexpr std::string_view kCausalOrder[] = {"topo_position"};
constexpr std::string_view kTimeOrder[] = {"seconds", "nanoseconds", "event_id"};

// An acceptance Event's row files it under its deciding Actor, its Change
// and its selected Candidate Run, the three identities the filter compares.
std::vector<RowCondition> selection_conditions(const SelectionFilter& filter) {
  std::vector<RowCondition> conditions{{"event_type IN ('change_accepted', 'change_selected')", std::string(), false}};
  if (filter.change_id) conditions.push_back({"change_id = ?", filter.change_id->to_string()});
  if (filter.candidate_run_id) conditions.push_back({"run_id = ?", filter.candidate_run_id->to_string()});
  if (filter.decision_actor_id) conditions.push_back({"actor_id = ?", filter.decision_actor_id->to_string()});
  return conditions;
}

// The partial index of acceptance Events that serves the newest-first order
// and the first criterion; named, since SQLite would rather search the Event
// type index and sort what it finds. The schema has no index in causal
// order for acceptance Events alone, so the oldest-first order is left to
// SQLite.
std::optional<std::string_view> selection_index(const SelectionFilter& filter, bool newest_first) {
  if (!newest_first) return std::nullopt;
  if (filter.change_id) return "events_selection_change_timestamp";
  if (filter.candidate_run_id) return "events_selection_run_timestamp";
  if (filter.decision_actor_id) return "events_selection_actor_timestamp";
  return "events_selection_timestamp";
}

// The view of an acceptance Event, from its bytes and, for a change_selected
// one, its stored decision; none for an Event that is absent or no
// acceptance.
Result<std::optional<SelectionDecisionView>> indexed_selection_view(const sql::Connection& index,
                                                                    const id::ObjectId& event_id) {
  const std::optional<history::Event> event = QUORL_TRY(read_indexed_event(index, event_id));
  if (!event) return std::optional<SelectionDecisionView>();
  const history::EventPayload& semantic = semantic_payload(*event);
  if (const auto* legacy = semantic.get_if<history::ChangeAccepted>())
    return legacy_selection_view(event_id, event->timestamp(), *legacy);
  const auto* selected = semantic.get_if<history::ChangeSelected>();
  if (selected == nullptr) return std::optional<SelectionDecisionView>();
  const std::optional<provenance::SelectionDecision> decision =
      QUORL_TRY(read_indexed_selection_decision(index, event_id));
  if (!decision) return fail(invalid_history(event_id, "Selection Decision disappeared from the projection"));
  return selection_view_of(event_id, event->timestamp(), *selected, *decision);
}

template <class T, class Row>
Result<pagination::ListPage<T>> indexed_acceptance_page(const sql::Connection& index, const SelectionFilter& filter,
                                                        const pagination::ListPageRequest& request, bool newest_first,
                                                        Row&& row) {
  const KeyedRowOrder order{.table = "events",
                            .key = "event_id",
                            .columns = newest_first ? std::span<const std::string_view>(kTimeOrder)
                                                    : std::span<const std::string_view>(kCausalOrder),
                            .descending = newest_first,
                            .index = selection_index(filter, newest_first)};
  return indexed_page<T>(index, order, selection_conditions(filter), request, [&](std::string_view key) -> Result<T> {
    const id::ObjectId event_id = QUORL_TRY(parse_object_id(index.control_path(), key, id::ObjectKind::Event));
    std::optional<SelectionDecisionView> view = QUORL_TRY(indexed_selection_view(index, event_id));
    if (!view) return fail(invalid_history(event_id, "acceptance Event disappeared from Selection projection"));
    return row(std::move(*view));
  });
}

}  // namespace

Result<pagination::ListPage<SelectionDecisionView>> indexed_selections_page(const sql::Connection& index,
                                                                            const SelectionFilter& filter,
                                                                            const pagination::ListPageRequest& request,
                                                                            bool newest_first) {
  return indexed_acceptance_page<SelectionDecisionView>(index, filter, request, newest_first,
                                                        [](SelectionDecisionView view) { return view; });
}

Result<pagination::ListPage<SelectionSummaryView>> indexed_selection_summaries_page(
    const sql::Connection& index, const SelectionFilter& filter, const pagination::ListPageRequest& request,
    const SelectionExpansions& expand, bool newest_first) {
  return indexed_acceptance_page<SelectionSummaryView>(
      index, filter, request, newest_first,
      [&](const SelectionDecisionView& view) { return selection_summary_of(view, expand); });
}

Result<SelectionDecisionView> indexed_selection(const sql::Connection& index, const id::ObjectId& event_id) {
  if (event_id.kind != id::ObjectKind::Event)
    return fail(error::Error::invalid_argument("Selection identity must be an acceptance Event ID"));
  std::optional<SelectionDecisionView> view = QUORL_TRY(indexed_selection_view(index, event_id));
  if (!view) return fail(error::Error::selection_decision_not_found(event_id));
  return std::move(*view);
}

}  // namespace quorl::ledger
