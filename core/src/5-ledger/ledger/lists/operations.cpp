#include "ledger/lists/operations.hpp"

#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/load/load.hpp"
#include "ledger/replay/replay.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

Result<OperationListView> list_operations(const repository::Repository& repo, const OperationLogQuery& query) {
  if (query.limit == 0 || query.limit > kOperationLogMaxLimit)
    return fail(Error::invalid_argument(
        format("Operation log limit must be between 1 and {}", kOperationLogMaxLimit)));
  if (repo.format < formats::kHistory) {
    if (query.after) return fail(Error::operation_not_found(*query.after));
    return OperationListView{};
  }
  const ListSnapshot opened = QUORL_TRY(strict_list_snapshot(repo));
  const LedgerSnapshot& s = opened.snapshot;

  std::size_t start = 0;
  if (query.after) {
    const std::optional<std::uint32_t> position = s.causal_index().position(*query.after);
    if (!position) return fail(Error::operation_not_found(*query.after));
    start = static_cast<std::size_t>(*position) + 1;
  }

  OperationListView out;
  const std::size_t wanted = static_cast<std::size_t>(query.limit) + 1;
  for (std::size_t p = start; p < s.order.size() && out.operations.size() < wanted; ++p) {
    const id::ObjectId& event_id = s.order[p];
    const history::Event& event = s.events.at(event_id);
    const OperationClass kind = classify_operation(event);
    if (query.event_type && kind.semantic_event_type != *query.event_type) continue;
    if (query.generation && kind.generation != *query.generation) continue;
    const EventView view = QUORL_TRY(event_view(s, event_id));
    if (query.actor && view.actor_id != *query.actor) continue;
    out.operations.push_back(operation_summary_of(event, view));
  }
  if (out.operations.size() == wanted) {
    out.operations.pop_back();
    out.next_cursor = out.operations.back().operation_id;
  }
  return out;
}

Result<OperationView> show_operation(const repository::Repository& repo, const id::ObjectId& operation_id) {
  if (operation_id.kind != id::ObjectKind::Event || repo.format < formats::kHistory)
    return fail(Error::operation_not_found(operation_id));
  const ListSnapshot opened = QUORL_TRY(strict_list_snapshot(repo));
  return operation_view(repo, opened.snapshot, operation_id);
}

Result<OperationView> operation_view(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                     const id::ObjectId& event_id) {
  const auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end()) return fail(Error::operation_not_found(event_id));
  const history::Event& event = found->second;
  // The summary is built from the Event's view, so its failure is the view's.
  EventView view = QUORL_TRY(event_view(snapshot, event_id));
  const OperationSummaryView summary = operation_summary_of(event, view);

  // The before state, observed before the Event is replayed onto it. Its
  // view's failure waits until the after replay has had its say.
  const std::vector<id::ObjectId>& parents = event.parents();
  LedgerSnapshot cut = QUORL_TRY(load_snapshot_at_cut(repo, snapshot.events, parents));
  Result<OperationLogicalView> before = operation_logical_view(cut, view, event_id, parents);

  // The after state: the Event follows every Event of the closure, so it is
  // replayed last; appended alone when its parents are the closure's
  // frontier, as an append would, otherwise by the replay of its closure.
  if (parents == cut.frontier) {
    cut.events.emplace(event_id, event);
    cut.order.push_back(event_id);
    const std::size_t start = cut.order.size() - 1;
    cut = QUORL_TRY(apply_replay_suffix(repo, std::move(cut), start));
  } else {
    cut = QUORL_TRY(load_snapshot_at_cut(repo, snapshot.events, {event_id}));
  }
  if (!before) return fail(std::move(before).error());
  OperationLogicalView after = QUORL_TRY(operation_logical_view(cut, view, event_id, {event_id}));
  return OperationView{summary, std::move(view.payload), std::move(*before), std::move(after)};
}

}  // namespace quorl::ledger
