/*
 * Answers a query in one forward pass. The request is checked before the repository is touched, a
 * sparse or full load supplies the data, the complete seed list is selected, and only the seeds
 * inside the page window are hydrated and given relations. Request and result carry all the state:
 * the loaded snapshot and the window's end go into the next cursor, which is how a later call
 * finds its place. The small helpers before the two main functions read the selector variant and
 * decide which lists to bound, which load to use and what that load must include.
 */
#include "agent_query/query.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "agent_query/hydrate.hpp"
#include "agent_query/load.hpp"
#include "agent_query/relations.hpp"
#include "agent_query/seeds.hpp"
#include "agent_query/sparse_load.hpp"
#include "base/overloaded.hpp"
#include "error/error.hpp"

namespace quorl::agent_query {

namespace {

using error::Error;

// The first list holding more than the filter maximum, by name.
struct NamedList {
  // The name is reported as the limit's name when the list is too long; filter_lists fills it from
  // string literals, so the view stays valid.
  std::string_view name;
  std::size_t size;
};

// Gives the name and size of each list filter without copying the lists. The order inside a branch
// matters, because the request check stops at the first oversized list and names that one. A new
// selector alternative needs its own branch here, or the visit does not compile.
std::vector<NamedList> filter_lists(const AgentEntitySelector& entity) {
  return std::visit(
      Overloaded{
          [](const ChangeSelectorV1& f) -> std::vector<NamedList> {
            return {{"change_ids", f.change_ids.size()},
                    {"creator_actor_ids", f.creator_actor_ids.size()},
                    {"statuses", f.statuses.size()}};
          },
          [](const RunSelectorV1& f) -> std::vector<NamedList> {
            return {{"run_ids", f.run_ids.size()},
                    {"change_ids", f.change_ids.size()},
                    {"actor_ids", f.actor_ids.size()},
                    {"statuses", f.statuses.size()},
                    {"modes", f.modes.size()},
                    {"candidate_statuses", f.candidate_statuses.size()},
                    {"exact_evidence_types", f.exact_evidence_types.size()},
                    {"exact_evidence_results", f.exact_evidence_results.size()}};
          },
          [](const CheckpointSelectorV1& f) -> std::vector<NamedList> {
            return {{"checkpoint_ids", f.checkpoint_ids.size()}, {"run_ids", f.run_ids.size()}};
          },
          [](const EventSelectorV1& f) -> std::vector<NamedList> {
            return {{"event_ids", f.event_ids.size()},
                    {"actor_ids", f.actor_ids.size()},
                    {"change_ids", f.change_ids.size()},
                    {"run_ids", f.run_ids.size()},
                    {"event_types", f.event_types.size()}};
          },
          [](const CandidateSelectorV1& f) -> std::vector<NamedList> {
            return {{"run_ids", f.run_ids.size()},
                    {"change_ids", f.change_ids.size()},
                    {"actor_ids", f.actor_ids.size()},
                    {"statuses", f.statuses.size()},
                    {"exact_evidence_types", f.exact_evidence_types.size()},
                    {"exact_evidence_results", f.exact_evidence_results.size()}};
          },
          [](const EvidenceSelectorV1& f) -> std::vector<NamedList> {
            return {{"evidence_ids", f.evidence_ids.size()},
                    {"producer_actor_ids", f.producer_actor_ids.size()},
                    {"change_ids", f.change_ids.size()},
                    {"run_ids", f.run_ids.size()},
                    {"checkpoint_ids", f.checkpoint_ids.size()},
                    {"evidence_types", f.evidence_types.size()},
                    {"results", f.results.size()}};
          },
          [](const DecisionSelectorV1& f) -> std::vector<NamedList> {
            return {{"acceptance_event_ids", f.acceptance_event_ids.size()},
                    {"change_ids", f.change_ids.size()},
                    {"candidate_run_ids", f.candidate_run_ids.size()},
                    {"decision_actor_ids", f.decision_actor_ids.size()}};
          },
          [](const PathSelectorV1& f) -> std::vector<NamedList> { return {{"states", f.states.size()}}; },
          [](const CanonicalSelectorV1&) -> std::vector<NamedList> { return {}; },
      },
      entity);
}

// The free-text filters, each with the bound its texts are reported under.
struct NamedTexts {
  std::string_view bound;
  // Points into the selector that was passed in, so the selector must outlive this value.
  const std::vector<std::string>* texts;
};

// This is a chain of type tests, not a visit: a selector type with no test here falls through to
// the empty list and its texts get no length check. Run and Candidate selectors share their bound
// names, while Evidence uses its own.
std::vector<NamedTexts> text_lists(const AgentEntitySelector& entity) {
  if (const auto* f = std::get_if<RunSelectorV1>(&entity))
    return {{"exact_evidence_type_bytes", &f->exact_evidence_types},
            {"exact_evidence_result_bytes", &f->exact_evidence_results}};
  if (const auto* f = std::get_if<CandidateSelectorV1>(&entity))
    return {{"exact_evidence_type_bytes", &f->exact_evidence_types},
            {"exact_evidence_result_bytes", &f->exact_evidence_results}};
  if (const auto* f = std::get_if<EvidenceSelectorV1>(&entity))
    return {{"evidence_type_bytes", &f->evidence_types}, {"evidence_result_bytes", &f->results}};
  return {};
}

// Runs twice per query, first on a snapshot the caller supplied and later on the one the load
// produced. The maximum itself is allowed: 128 tips pass for version 1 and 129 fail, while version
// 2 accepts both.
Result<void> check_tips(const AgentQuerySnapshot& snapshot, std::uint16_t version) {
  const std::uint64_t maximum = maximum_causal_tips(version);
  if (snapshot.causal_cut.size() > maximum)
    return fail(Error::query_limit_exceeded("snapshot_causal_tips", snapshot.causal_cut.size(), maximum));
  return {};
}

// Serves as test and accessor in one: null means either another selector type or a Checkpoint
// selector with a different visibility. The pointer refers into `selector`.
const CheckpointSelectorV1* all_retained(const AgentSelectorV1& selector) {
  const auto* f = std::get_if<CheckpointSelectorV1>(&selector.entity);
  return f != nullptr && f->visibility == CheckpointVisibility::AllRetained ? f : nullptr;
}

// What the sparse load reads, when this selector takes it.
std::optional<SparseRequest> sparse_request(const AgentSelectorV1& selector) {
  // Relation edges are found by scanning all loaded Runs, Checkpoints, Evidence and selections, so
  // a selector that asks for relations takes the full load. Version 1 takes it too.
  if (selector.version != 2 || !selector.relations.empty()) return std::nullopt;
  // An empty list means "no restriction", not "no Runs", so it names nothing that could be loaded
  // on its own.
  if (const auto* f = std::get_if<RunSelectorV1>(&selector.entity))
    if (!f->run_ids.empty()) return SparseRuns{f->run_ids};
  // Ancestor and descendant tests walk the parent graph built from the loaded Events, so a
  // selector with either anchor does not qualify even when it names exact Events.
  if (const auto* f = std::get_if<EventSelectorV1>(&selector.entity))
    if (!f->event_ids.empty() && !f->ancestor_of && !f->descendant_of) return SparseEvents{f->event_ids};
  // Three of the views settle on a single Checkpoint, main or Run. Canonical history compares the
  // path across all selections and therefore declines the sparse load.
  if (const auto* f = std::get_if<PathSelectorV1>(&selector.entity))
    return std::visit(Overloaded{
                          [](const PathViewAtCheckpoint& at) -> std::optional<SparseRequest> {
                            return SparsePathAtCheckpoint{at.id};
                          },
                          [](const PathViewMain&) -> std::optional<SparseRequest> { return SparsePathOnMain{}; },
                          [](const PathViewRun& of) -> std::optional<SparseRequest> { return SparsePathOfRun{of.id}; },
                          [](const PathViewCanonicalHistory&) -> std::optional<SparseRequest> { return std::nullopt; },
                      },
                      f->view);
  return std::nullopt;
}

// The Checkpoints a selector names that the data set must hold although
// history may not mention them.
std::vector<id::ObjectId> requested_checkpoints(const AgentSelectorV1& selector) {
  // These ids are handed to the full load only when nothing is frozen. The path view needs its
  // Checkpoint here because path selection fails with object_not_found when the loaded data does
  // not list it.
  if (const auto* f = all_retained(selector)) return f->checkpoint_ids;
  if (const auto* f = std::get_if<PathSelectorV1>(&selector.entity))
    if (const auto* at = std::get_if<PathViewAtCheckpoint>(&f->view)) return {at->id};
  return {};
}

// Only a selection of Events reads the Event views: seeds, items and
// relation edges of every other kind are made from the other families.
EventViews event_views_read(const AgentSelectorV1& selector) {
  return std::holds_alternative<EventSelectorV1>(selector.entity) ? EventViews::Built : EventViews::Checked;
}

}  // namespace

// Everything except version 2 gets the smaller bound; callers inside a query have already had
// versions other than 1 and 2 refused.
std::uint64_t maximum_causal_tips(std::uint16_t version) { return version == 2 ? 1'536 : 128; }

// Each rule returns at once, so a request that breaks several of them reports only the first, and
// moving a rule changes which error callers see.
Result<void> check_agent_query_request(const AgentQueryRequest& request) {
  const AgentSelectorV1& selector = request.selector;
  // Comes first because the tip limit and the tag_created rule below depend on a known version.
  if (selector.version != 1 && selector.version != 2)
    return fail(Error::unsupported_query_version(selector.version, kCurrentQueryVersion));
  if (request.page_limit == 0 || request.page_limit > kMaximumPageLimit)
    return fail(Error::query_limit_exceeded("page_limit", request.page_limit, kMaximumPageLimit));
  // A cursor takes precedence: when both are given, the request's own snapshot is neither checked
  // here nor used by query_agents.
  if (request.cursor)
    QUORL_TRY(check_tips(request.cursor->snapshot, selector.version));
  else if (request.snapshot)
    QUORL_TRY(check_tips(*request.snapshot, selector.version));
  if (selector.relations.size() > kMaximumSelectorRelations)
    return fail(Error::query_limit_exceeded("relations", selector.relations.size(), kMaximumSelectorRelations));
  // Catches only an explicit mention of the type. A version 1 selector with an empty event_types
  // list passes here, and event selection refuses it later if a tag Event is really selected.
  if (selector.version == 1)
    if (const auto* f = std::get_if<EventSelectorV1>(&selector.entity))
      if (std::find(f->event_types.begin(), f->event_types.end(), history::EventType::TagCreated) !=
          f->event_types.end())
        return fail(Error::invalid_query_selector(
            "query selector/result v1 does not define tag_created; use `tag list`, `tag show`, `log`, or "
            "`operation log`"));
  // The set drops repeats, so it is smaller than the list exactly when a kind occurs twice: two
  // equal kinds give 1 < 2.
  if (std::set<AgentRelationKind>(selector.relations.begin(), selector.relations.end()).size() <
      selector.relations.size())
    return fail(Error::invalid_query_selector("relation names must be unique"));
  for (const NamedList& list : filter_lists(selector.entity))
    if (list.size > kMaximumFilterValues) return fail(Error::query_limit_exceeded(list.name, list.size, kMaximumFilterValues));
  // The limit counts bytes, not characters: 40 two-byte UTF-8 characters make 80 bytes and exceed
  // the limit of 64.
  for (const NamedTexts& list : text_lists(selector.entity))
    for (const std::string& text : *list.texts)
      if (text.size() > kMaximumFilterTextBytes)
        return fail(Error::query_limit_exceeded(list.bound, text.size(), kMaximumFilterTextBytes));
  if (const CheckpointSelectorV1* f = all_retained(selector)) {
    if (request.cursor || request.snapshot)
      return fail(Error::invalid_query_selector("all_retained Checkpoints have no historical publication cut or cursor"));
    // An empty id list would otherwise count as no filter and match every loaded Checkpoint.
    if (f->checkpoint_ids.empty())
      return fail(Error::invalid_query_selector("all_retained Checkpoints require explicit checkpoint_ids"));
  }
  // The cursor's offset is a position in the result set of its own selector and means nothing for
  // a different one.
  if (request.cursor && !(request.cursor->selector == selector)) return fail(Error::query_cursor_mismatch());
  return {};
}

Result<AgentQueryResult> query_agents(const repository::Repository& repo, AgentQueryRequest request) {
  QUORL_TRY(check_agent_query_request(request));
  const AgentSelectorV1& selector = request.selector;
  // Stays empty when the request has neither cursor nor snapshot; the snapshot to evaluate at then
  // comes out of the load as data.snapshot.
  std::optional<AgentQuerySnapshot> frozen;
  std::uint64_t offset = 0;
  if (request.cursor) {
    frozen = request.cursor->snapshot;
    offset = request.cursor->offset;
  } else if (request.snapshot) {
    frozen = request.snapshot;
  }

  AgentQueryData data;
  // A frozen full load is given no extra Checkpoint ids, so a path view at a Checkpoint must then
  // find it among what that load returns.
  if (const auto sparse = sparse_request(selector))
    data = QUORL_TRY(load_agent_query_data_sparse(repo, frozen, *sparse));
  else
    data = QUORL_TRY(load_agent_query_data(repo, frozen,
                                           frozen ? std::vector<id::ObjectId>{} : requested_checkpoints(selector), {},
                                           event_views_read(selector)));
  // Without a cursor or snapshot the tips are first known here, so the earlier check cannot
  // replace this one.
  QUORL_TRY(check_tips(data.snapshot, selector.version));

  // All seeds are selected even for a small page, since both the matched count and the meaning of
  // the offset depend on the complete ordered list.
  const std::vector<AgentQuerySeed> seeds = QUORL_TRY(select_seeds(repo, data, selector.entity, selector.version));
  const std::uint64_t matched = seeds.size();
  // This visibility accepts no cursor, so a remainder could never be fetched. With a limit of 50,
  // a match of 51 fails instead of being cut short.
  if (all_retained(selector) && matched > request.page_limit)
    return fail(Error::invalid_query_selector(
        "all_retained Checkpoints must fit in one non-cursor page; increase limit or narrow checkpoint_ids"));
  // An offset equal to the match count is allowed and gives an empty page. A larger one must stop
  // here, because `end - offset` below is unsigned and would wrap.
  if (offset > matched) return fail(Error::query_cursor_invalid("cursor offset is beyond the frozen result set"));
  // With 120 matches and a limit of 50, offsets 0, 50 and 100 end at 50, 100 and 120; the last
  // page has 20 items and no cursor.
  const std::uint64_t end = std::min<std::uint64_t>(offset + request.page_limit, matched);

  AgentQueryResult result;
  result.usage.history_events_loaded = data.retained_event_count;
  result.items.reserve(end - offset);
  for (std::uint64_t i = offset; i < end; ++i)
    result.items.push_back(QUORL_TRY(hydrate_seed(repo, data, seeds[i], result.usage)));
  // Has to follow hydration, since edges are looked up by the entity each finished item carries.
  QUORL_TRY(attach_relations(data, selector.relations, result.items));

  result.query_language_version = selector.version;
  result.page.limit = request.page_limit;
  result.page.matched = matched;
  // The narrowing loses nothing, because the window holds at most page_limit items and that is
  // capped at 100.
  result.page.returned = static_cast<std::uint16_t>(result.items.size());
  // Stores the loaded snapshot rather than `frozen`, which may be empty on a first page, so the
  // next page is pinned to the same history. The selector is copied here and must not have been
  // moved from yet.
  if (end < matched) result.page.next_cursor = AgentQueryCursor{selector, data.snapshot, end};
  // Reports the larger figure when the load returned a history validation; the value is only
  // reported here and limits nothing in this function.
  result.bounds.maximum_history_events = data.history_validation ? 1'000'000 : 100'000;
  result.bounds.maximum_causal_tips = maximum_causal_tips(selector.version);
  result.snapshot = data.snapshot;
  result.history_validation = data.history_validation;
  // `selector` refers into `request`, so after this move it must not be read again.
  result.selector = std::move(request.selector);
  return result;
}

}  // namespace quorl::agent_query
