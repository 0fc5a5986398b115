/*
 * Reads the whole Event index into memory, proves that it is complete and consistent, and serves
 * lookups from the result. read_verified_event_catalog runs the stages in order: rows, set of IDs,
 * parent rows, canonical order, the check on unwrapped Events, then the lookup tables and causal
 * graph. The later stages rely on the earlier ones, and a failure at any stage returns an error
 * instead of a catalog. load_event_witness compares one stored Event with a finished catalog, and
 * require_unique_catalog_event reduces a list of Event IDs to a single one.
 */
#include "ledger/index/event_catalog.hpp"


#include "base/overloaded.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// Fills `events` and `ordered_event_ids` together, so both hold the same IDs when it succeeds; the
// second keeps the row order.
Result<void> read_events(const sql::Connection& connection, VerifiedEventCatalog& catalog) {
  const std::string& path = connection.control_path();
  sql::Statement select =
      QUORL_TRY(connection.prepare("SELECT event_id, event_bytes, event_type, seconds, nanoseconds, topo_position\n"
                                   "             FROM events ORDER BY topo_position"));
  // The position the next row must carry. Rows at 0, 1, 3 fail on the third, where 2 is expected,
  // and a repeated position fails the same way.
  std::uint64_t position = 0;
  while (QUORL_TRY(select.step())) {
    // The views belong to the current row and are used up before the next step.
    const std::string_view event_id_text = QUORL_TRY(select.text_view(0));
    const std::string_view bytes = QUORL_TRY(select.bytes_view(1));
    const std::string_view type_text = QUORL_TRY(select.text_view(2));
    const std::int64_t seconds = QUORL_TRY(select.integer(3));
    const std::uint32_t nanoseconds = QUORL_TRY(select.u32(4));
    const std::int64_t topo = QUORL_TRY(select.integer(5));
    // The sign is tested before the cast, since a negative value would otherwise turn into a huge
    // unsigned one.
    if (topo < 0 || static_cast<std::uint64_t>(topo) != position)
      return fail(index_reason(path, "Event topological positions are not contiguous from zero"));
    ++position;
    const id::ObjectId event_id = QUORL_TRY(parse_object_id(path, event_id_text, id::ObjectKind::Event));
    auto event = history::Event::decode_canonical(bytes);
    if (!event) return fail(index_reason(path, "invalid canonical Event bytes: " + event.error().message()));
    // Ties the bytes to the ID column; without it a row could carry a valid Event under another
    // Event's ID.
    if (event->id() != event_id)
      return fail(index_reason(path, "canonical Event bytes do not hash to the indexed Event ID"));
    const history::EventType type = QUORL_TRY(parse_event_type(path, type_text));
    const std::string differs = format("Event {} catalogue row differs from canonical Event bytes", event_id);
    if (type != event->event_type()) return fail(index_reason(path, differs));
    const history::Timestamp timestamp = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));
    if (timestamp != event->timestamp()) return fail(index_reason(path, differs));
    // The Event is moved only here, after its last comparison. A failed insert means that an
    // earlier row had the same ID.
    if (!catalog.events.emplace(event_id, std::move(*event)).second)
      return fail(index_reason(path, "duplicate Event ID in index"));
    catalog.ordered_event_ids.push_back(event_id);
  }
  return {};
}

// Needs a catalog already filled by read_events. It proves that the parent table and the Events'
// own parent lists agree in both directions, and that each parent comes earlier in the order.
Result<void> check_parents(const sql::Connection& connection, const VerifiedEventCatalog& catalog) {
  const std::string& path = connection.control_path();
  // The sort matters: the rows of one child are later compared as a list with parents(), so order
  // and repeats count as well as membership.
  sql::Statement select =
      QUORL_TRY(connection.prepare("SELECT event_id, parent_id\n"
                                   "             FROM event_parents ORDER BY event_id, parent_id"));
  std::map<id::ObjectId, std::vector<id::ObjectId>> rows;
  while (QUORL_TRY(select.step())) {
    const id::ObjectId child = QUORL_TRY(parse_object_id(path, QUORL_TRY(select.text_view(0)), id::ObjectKind::Event));
    const id::ObjectId parent = QUORL_TRY(parse_object_id(path, QUORL_TRY(select.text_view(1)), id::ObjectKind::Event));
    rows[child].push_back(parent);
  }
  std::map<id::ObjectId, std::size_t> positions;
  for (std::size_t i = 0; i < catalog.ordered_event_ids.size(); ++i) positions.emplace(catalog.ordered_event_ids[i], i);
  for (std::size_t i = 0; i < catalog.ordered_event_ids.size(); ++i) {
    const id::ObjectId& event_id = catalog.ordered_event_ids[i];
    // An Event without parent rows keeps an empty list, which passes only if the Event itself
    // names no parents.
    std::vector<id::ObjectId> listed;
    if (auto found = rows.find(event_id); found != rows.end()) {
      listed = std::move(found->second);
      // Matched children are removed, so whatever remains after the loop belongs to no Event in
      // the catalog.
      rows.erase(found);
    }
    const std::vector<id::ObjectId>& parents = catalog.events.at(event_id).parents();
    if (listed != parents)
      return fail(index_reason(path, format("Event {} parent rows differ from canonical Event bytes", event_id)));
    for (const id::ObjectId& parent : parents) {
      auto found = positions.find(parent);
      if (found == positions.end())
        return fail(index_reason(path, format("Event {} references missing parent {}", event_id, parent)));
      // Equality is refused too, which rules out an Event that is its own parent. For an Event at
      // position 2, a parent at 1 passes, while one at 2 or 5 fails.
      if (found->second >= i)
        return fail(index_reason(path, format("Event {} is not ordered after parent {}", event_id, parent)));
    }
  }
  if (!rows.empty())
    return fail(index_reason(path, "Event parent rows reference Events outside the canonical catalogue"));
  return {};
}

// Walks the Events in topological order, so each lookup list is in that order too. Repeats are
// kept, not refused: a Run with two terminal Events gets two entries, and the reader of the list
// decides what that means.
void fill_lookups(VerifiedEventCatalog& catalog) {
  for (const id::ObjectId& event_id : catalog.ordered_event_ids) {
    const history::Event& event = catalog.events.at(event_id);
    // Lookups use the semantic payload, so an effect inside an operation is listed like the same
    // payload standing alone. The listed ID is that of the outer Event.
    const history::EventPayload& semantic = semantic_payload(event);
    auto terminal = [&](const history::RunId& run, RunStatus status, bool candidate,
                        std::optional<id::ObjectId> result, std::optional<std::string> reason) {
      catalog.run_terminals[run].push_back(
          RunTerminal{status, candidate, event_id, event.timestamp(), std::move(result), std::move(reason)});
    };
    namespace h = history;
    // There is no catch-all handler: the ignored types are named one by one, so a new payload type
    // has to be placed in one of the handlers.
    semantic.visit(
        Overloaded{
            [&](const h::ActorRegistered& p) { catalog.actor_registration_events[p.actor_id].push_back(event_id); },
            [&](const h::ChangeCreated& p) { catalog.change_creation_events[p.change_id].push_back(event_id); },
            [&](const OneOf<h::RunStarted, h::IntegrationRunStarted> auto& p) {
              // An integration Run counts as started by its own Event type, so both types feed one
              // list.
              catalog.run_start_events[p.run_id].push_back(event_id);
            },
            [&](const h::RunCompleted& p) {
              terminal(p.run_id, RunStatus::Completed, false, p.result_checkpoint_id, std::nullopt);
            },
            [&](const h::RunCompletedCandidate& p) {
              terminal(p.run_id, RunStatus::Completed, true, p.result_checkpoint_id, std::nullopt);
            },
            [&](const h::RunFailed& p) {
              terminal(p.run_id, RunStatus::Failed, false, p.result_checkpoint_id, p.reason);
            },
            [&](const h::EvidenceAttached& p) { catalog.evidence_attachment_events[p.evidence_id].push_back(event_id); },
            // Not looked up by the replay-free reads.
            [&](const OneOf<h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased, h::IntentReserved,
                            h::IntentReleased, h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded,
                            h::CapturePolicySet, h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored,
                            h::RationaleAttached, h::ContextManifestAttached, h::ChangeSelected, h::IntegrationApplied,
                            h::IntegrationConflictsResolved, h::RelationDeclared, h::TagCreated,
                            h::OperationCommitted> auto&) {},
        });
    // Keys are counted on the outer payload, because only the wrapper carries an operation.
    if (const auto* wrapper = event.payload().get_if<history::OperationCommitted>()) {
      std::optional<history::ActorId> actor = wrapper->operation.actor();
      // Registrations share one key space without an Actor. Two registrations by different Actors
      // with the same key count as 2, while two other operations by those Actors with that key
      // count as 1 each.
      if (wrapper->effect->get_if<history::ActorRegistered>() != nullptr) actor.reset();
      ++catalog.operation_key_counts[{actor, wrapper->operation.idempotency_key()}];
    }
  }
}

}  // namespace

// authoritative_ids must be in the iteration order of `events` and free of repeats, because the
// two are compared element by element; the same IDs in another order are refused.
Result<VerifiedEventCatalog> read_verified_event_catalog(const repository::Repository& repo,
                                                         const sql::Connection& connection,
                                                         std::span<const id::ObjectId> authoritative_ids) {
  const std::string& path = connection.control_path();
  VerifiedEventCatalog catalog;
  QUORL_CHECK(read_events(connection, catalog));
  // The sizes are compared first because this form of std::equal takes its length from the first
  // range alone and would read past a shorter catalog or overlook extra Events.
  if (catalog.events.size() != authoritative_ids.size() ||
      !std::equal(authoritative_ids.begin(), authoritative_ids.end(), catalog.events.begin(),
                  [](const id::ObjectId& a, const auto& entry) { return a == entry.first; }))
    return fail(index_reason(path, "indexed Event catalogue does not exactly match the retained namespace"));
  QUORL_CHECK(check_parents(connection, catalog));
  auto order = topological_order(catalog.events);
  if (!order)
    return fail(
        index_reason(path, "indexed Event catalogue is not a canonical causal order: " + order.error().message()));
  // check_parents accepts any order that puts parents first. With two unrelated Events A and B,
  // both A, B and B, A pass there, but only the one that topological_order produces passes here.
  if (*order != catalog.ordered_event_ids)
    return fail(index_reason(path, "Event topological positions differ from canonical deterministic order"));
  // Collects the Events that are not wrapped in an operation, which the repository then accepts or
  // refuses as a group.
  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : catalog.events)
    if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
  QUORL_CHECK(repo.validate_legacy_event_cutoff(legacy));
  // Runs after the checks because it looks up each ordered ID with at(), which throws on a missing
  // entry.
  fill_lookups(catalog);
  catalog.causal.rebuild(catalog.events, catalog.ordered_event_ids);
  return catalog;
}

// Reads the Event from the object store and requires it to equal the catalog's copy. Operation
// Events must also pass checks on their parents, compensation target and key that need the whole
// catalog; other Events are returned after the comparison.
Result<history::Event> load_event_witness(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                          const id::ObjectId& event_id) {
  object::Object object = QUORL_TRY(repo.objects.read(event_id));
  const history::Event* event = object.get<history::Event>();
  if (event == nullptr)
    return fail(invalid_history(event_id, format("Event witness resolves to {}", id::as_str(object.kind()))));
  auto found = catalog.events.find(event_id);
  if (found == catalog.events.end() || found->second != *event)
    return fail(invalid_history(event_id, "Event frame differs from the hash-bound index catalogue"));
  if (const auto* wrapper = event->payload().get_if<history::OperationCommitted>()) {
    const EventGraph graph = catalog.graph();
    // No parent may be an ancestor of another: parents P and Q are refused if Q already descends
    // from P.
    if (!graph.parents_form_antichain(event->parents()))
      return fail(invalid_history(event_id, "selected Operation Event parents do not form a causal antichain"));
    // The descent test applies only to an operation that names a target to compensate.
    if (const auto& target = wrapper->operation.compensated_operation_event();
        target && !graph.descends(event_id, *target))
      return fail(invalid_history(event_id, "selected compensating Operation does not descend from its target"));
    // The key must be built exactly as in fill_lookups, including the dropped Actor for
    // registrations; otherwise the lookup would miss and reuse would go unnoticed.
    std::optional<history::ActorId> actor = wrapper->operation.actor();
    if (wrapper->effect->get_if<history::ActorRegistered>() != nullptr) actor.reset();
    auto count = catalog.operation_key_counts.find({actor, wrapper->operation.idempotency_key()});
    // The count includes this Event, so 1 is the normal value and 2 means that another Event uses
    // the same key.
    if (count != catalog.operation_key_counts.end() && count->second >= 2)
      return fail(invalid_history(event_id, "selected Operation reuses an authoritative idempotency key"));
  }
  return *event;
}

// A null pointer and an empty list both give the `missing` reason, so a caller can pass null when
// its lookup finds no entry. One ID is returned as it is; two or more give the `duplicate` reason.
Result<id::ObjectId> require_unique_catalog_event(std::string_view control_path,
                                                  const std::vector<id::ObjectId>* events, std::string_view missing,
                                                  std::string_view duplicate) {
  if (events == nullptr || events->empty()) return fail(index_reason(control_path, std::string(missing)));
  if (events->size() > 1) return fail(index_reason(control_path, std::string(duplicate)));
  return events->front();
}

}  // namespace quorl::ledger
