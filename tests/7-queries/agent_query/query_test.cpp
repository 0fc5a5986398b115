// One agent query end to end over stored histories: the request checks in
// their order, every entity kind with every filter over a history of every
// record family, paging over a frozen result set while history grows, path
// views and their states, hydration's re-checks, relation edges (their
// order, repeats, and the per-item and page bounds), and the sparse load
// answering exactly what the full load answers.
#include "agent_query/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_query/agent_query_lab.hpp"
#include "agent_query/hydrate.hpp"
#include "agent_query/load.hpp"
#include "agent_query/relations.hpp"
#include "agent_query/seeds.hpp"
#include "capture_policy/capture_policy.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/integration_fixture.hpp"
#include "ledger/lab_records.hpp"
#include "operation/operation.hpp"
#include "workspace/ids.hpp"

namespace quorl::agent_query::test {
namespace {
namespace query_test {

using ledger::test::Emit;
using ledger::test::HistoryLab;
namespace h = quorl::history;

// Each test builds a history in a lab, sends a selector through `query_agents` and compares the
// items, the counts or the whole failure text. Events are stored after the last one is emitted and
// before the query that has to see them. Tests that need a state which a query would not reach
// load the data set themselves and call `hydrate_seed` or `relations_for_item` on it, sometimes
// after editing a copy. Selectors are version 1 unless a test says otherwise; several tests run
// the same selector at both versions, because version 2 can take the sparse load.
AgentSelectorV1 selector(AgentEntitySelector entity, std::uint16_t version = 1,
                         std::vector<AgentRelationKind> relations = {}) {
  return AgentSelectorV1{version, std::move(entity), std::move(relations)};
}

// Snapshot and cursor stay empty, so the query reads the current history from its first item;
// tests that continue a page set them afterwards. The default limit of 100 is the largest the
// request check accepts.
AgentQueryRequest request(AgentSelectorV1 s, std::uint16_t limit = 100) {
  return AgentQueryRequest{std::move(s), std::nullopt, std::nullopt, limit};
}

// Keeps the order of the items, so a comparison checks the sorting as well as the selection.
std::vector<AgentEntityRef> entities(const AgentQueryResult& result) {
  std::vector<AgentEntityRef> out;
  for (const AgentQueryItem& item : result.items) out.push_back(item.entity);
  return out;
}

// Turns references into one line of text, so that a failed comparison prints something readable.
// Identifiers are cut to 24 characters; code that needs the exact reference compares the entities
// themselves.
std::string names(const std::vector<AgentEntityRef>& refs) {
  std::string out;
  for (const AgentEntityRef& r : refs) {
    out += std::string(r.entity()) + ":";
    std::visit([&](const auto& v) {
      // A path reference has no `id` member but a Checkpoint and a path, so it takes the other
      // branch. The test sits inside a generic lambda, where the branch that doesn't fit the type
      // is discarded instead of failing to compile.
      if constexpr (requires { v.id.to_string(); }) out += v.id.to_string().substr(0, 24);
      else out += v.checkpoint_id.to_string().substr(0, 24) + "/" + v.path;
    }, r.value());
    out += " ";
  }
  return out;
}

// The full history of every record family, then: a Run `r3` of the open
// Change on r1's result that fails with result `child` (a child of r1's
// result attested by Evidence of r3); a declared derived_from Relation
// r3 -> r2; a Run `r4` of the open Change, declared a retry of r3.
struct Scene {
  // Members are initialised in the order they are declared, and their initialisers write to `lab`,
  // so `lab` must come first and the order of the members is the order of the history. Moving one
  // changes the causal order that the tests below expect, such as start, Evidence, end and
  // Relation for r3.
  HistoryLab lab;
  ledger::test::FullHistory f = ledger::test::build_full_history(lab);
  h::RunId r3 = lab.run(f.open_change, f.b.actor, f.r1_result);
  id::ObjectId r3_start = lab.emit(h::RunStarted{r3});
  id::ObjectId child = lab.checkpoint("child", {f.r1_result});
  evidence::EvidenceId about_child = lab.evidence(f.bob, r3, child, std::nullopt, "fail");
  id::ObjectId about_child_event = lab.emit(h::EvidenceAttached{about_child});
  // Gives the scene a Run that has a result but is no Candidate. Filters on exact Evidence and on
  // changed paths must still find it, while Candidate queries must not.
  id::ObjectId r3_end = lab.emit(h::RunFailed{r3, child, std::string("broken")});
  id::ObjectId derived_event = lab.emit(h::RelationDeclared{ledger::test::declare(
      f.b.actor, relation::RelationKind::DerivedFrom, relation::RelationEndpoint::run(r3),
      relation::RelationEndpoint::run(f.r2))});
  h::RunId r4 = lab.run(f.open_change, f.b.actor, f.r1_result);
  // r4 gets no terminal Event, so it appears among all Runs but not among the failed ones, nor
  // among those that changed a path, since it has no result.
  id::ObjectId r4_start = lab.emit(h::RunStarted{r4});
  id::ObjectId retry_event = lab.emit(h::RelationDeclared{ledger::test::declare(
      f.b.actor, relation::RelationKind::RetryOf, relation::RelationEndpoint::run(r4),
      relation::RelationEndpoint::run(r3))});

  // Runs after every member initialiser, so the whole history above is stored before the first
  // query.
  Scene() { lab.store_events(); }
  const repository::Repository& repo() const { return lab.repo(); }
  AgentQueryResult query(AgentSelectorV1 s, std::uint16_t limit = 100) {
    return must(query_agents(repo(), request(std::move(s), limit)));
  }
  // Gives "ok" for a query that succeeds and the full error text otherwise, so one string covers
  // both outcomes.
  std::string failure(AgentSelectorV1 s, std::uint16_t limit = 100) {
    return failure_of(query_agents(repo(), request(std::move(s), limit)));
  }
};

TEST(AgentQueryRequest, EachRuleInItsOrder) {
  const id::ObjectId event = id::ObjectId::for_payload(id::ObjectKind::Event, "e");
  // The same Event 129 times is enough, because this check counts the tips and does not look at
  // whether they differ. The count is one over the version 1 maximum of 128.
  const AgentQuerySnapshot tips129{std::vector<id::ObjectId>(129, event), "f", {1, 0}};
  const AgentSelectorV1 changes = selector(ChangeSelectorV1{});
  // Breaks two rules at once: nine kinds are over the maximum of eight, and they repeat. The row
  // that uses it expects the bound's text, which fixes that the count is checked before
  // uniqueness.
  std::vector<AgentRelationKind> nine(9, AgentRelationKind::BelongsToChange);
  std::vector<h::ChangeId> ids65;
  for (int i = 0; i < 65; ++i) ids65.push_back(h::ChangeId::for_payload(std::to_string(i)));
  struct Row {
    std::string name;
    AgentQueryRequest request;
    std::string failure;
  };
  // The request is taken by value, so an edit changes the row's own copy and leaves `changes` and
  // the other rows as they were.
  auto with = [&](AgentQueryRequest r, auto edit) {
    edit(r);
    return r;
  };
  const std::string limit = "QUERY_LIMIT_EXCEEDED: query bound ";
  const std::string invalid = "INVALID_QUERY_SELECTOR: invalid agent query selector: ";
  // Rows that break two rules pin the order of the checks. Version 3 with limit 0 must report the
  // version, and 65 Change IDs with 65 Evidence types must report the Change IDs. Limits are tried
  // on both sides, such as 64 and 65 bytes for a type.
  const std::vector<Row> rows = {
      {"limit 1", request(changes, 1), "ok"},
      {"limit 100", request(changes, 100), "ok"},
      {"limit 0", request(changes, 0), limit + "`page_limit` is 0, maximum 100"},
      {"limit 101", request(changes, 101), limit + "`page_limit` is 101, maximum 100"},
      {"version 3 before the limit", request(selector(ChangeSelectorV1{}, 3), 0),
       "UNSUPPORTED_QUERY_VERSION: query language version 3 is unsupported; current version is 2"},
      {"version 0", request(selector(ChangeSelectorV1{}, 0)),
       "UNSUPPORTED_QUERY_VERSION: query language version 0 is unsupported; current version is 2"},
      {"129 tips at version 1", with(request(changes), [&](auto& r) { r.snapshot = tips129; }),
       limit + "`snapshot_causal_tips` is 129, maximum 128"},
      {"129 tips at version 2", with(request(selector(ChangeSelectorV1{}, 2)), [&](auto& r) { r.snapshot = tips129; }),
       "ok"},
      {"129 tips in a cursor", with(request(changes), [&](auto& r) { r.cursor = AgentQueryCursor{changes, tips129, 0}; }),
       limit + "`snapshot_causal_tips` is 129, maximum 128"},
      {"nine relations before their uniqueness", request(selector(ChangeSelectorV1{}, 1, nine)),
       limit + "`relations` is 9, maximum 8"},
      {"a relation twice",
       request(selector(ChangeSelectorV1{}, 1, {AgentRelationKind::PerformedBy, AgentRelationKind::PerformedBy})),
       invalid + "relation names must be unique"},
      {"tag_created at version 1", request(selector(EventSelectorV1{.event_types = {h::EventType::TagCreated}})),
       invalid + "query selector/result v1 does not define tag_created; use `tag list`, `tag show`, `log`, or "
                 "`operation log`"},
      {"tag_created at version 2", request(selector(EventSelectorV1{.event_types = {h::EventType::TagCreated}}, 2)),
       "ok"},
      {"65 Change IDs", request(selector(ChangeSelectorV1{.change_ids = ids65})), limit + "`change_ids` is 65, maximum 64"},
      {"65 Candidate Changes before 65 types",
       request(selector(CandidateSelectorV1{.change_ids = ids65, .exact_evidence_types = std::vector<std::string>(65, "t")})),
       limit + "`change_ids` is 65, maximum 64"},
      {"a 64-byte type", request(selector(RunSelectorV1{.exact_evidence_types = {std::string(64, 't')}})), "ok"},
      {"a 65-byte type", request(selector(RunSelectorV1{.exact_evidence_types = {std::string(65, 't')}})),
       limit + "`exact_evidence_type_bytes` is 65, maximum 64"},
      {"a 65-byte result after a long type",
       request(selector(CandidateSelectorV1{.exact_evidence_results = {std::string(65, 'r')}})),
       limit + "`exact_evidence_result_bytes` is 65, maximum 64"},
      {"a 70-byte Evidence type", request(selector(EvidenceSelectorV1{.evidence_types = {std::string(70, 't')}})),
       limit + "`evidence_type_bytes` is 70, maximum 64"},
      {"a 65-byte Evidence result", request(selector(EvidenceSelectorV1{.results = {std::string(65, 'r')}})),
       limit + "`evidence_result_bytes` is 65, maximum 64"},
      {"all_retained without IDs",
       request(selector(CheckpointSelectorV1{.visibility = CheckpointVisibility::AllRetained})),
       invalid + "all_retained Checkpoints require explicit checkpoint_ids"},
      {"all_retained at a snapshot",
       with(request(selector(CheckpointSelectorV1{.visibility = CheckpointVisibility::AllRetained})),
            [&](auto& r) { r.snapshot = AgentQuerySnapshot{{}, "f", {1, 0}}; }),
       invalid + "all_retained Checkpoints have no historical publication cut or cursor"},
      {"a cursor of another filter value",
       with(request(changes),
            [&](auto& r) {
              // Both selectors ask for Changes and differ in one filter list only. That is enough
              // for a mismatch, as a cursor belongs to the whole selector, its version included.
              r.cursor = AgentQueryCursor{selector(ChangeSelectorV1{.statuses = {ledger::ChangeStatus::Open}}),
                                          AgentQuerySnapshot{{}, "f", {1, 0}}, 0};
            }),
       "QUERY_CURSOR_MISMATCH: query cursor belongs to a different selector"},
      {"a cursor of the other version",
       with(request(changes),
            [&](auto& r) { r.cursor = AgentQueryCursor{selector(ChangeSelectorV1{}, 2), {{}, "f", {1, 0}}, 0}; }),
       "QUERY_CURSOR_MISMATCH: query cursor belongs to a different selector"},
      {"a cursor of the same selector", with(request(changes), [&](auto& r) {
         // Offset 7 passes here although the cut is empty. This check sees only the request;
         // whether the offset lies within the result set is decided later, once the history has
         // been loaded.
         r.cursor = AgentQueryCursor{changes, {{}, "f", {1, 0}}, 7};
       }), "ok"},
  };
  // The check takes no repository, so these rows need no stored history and their identifiers may
  // name nothing.
  for (const Row& row : rows) EXPECT_EQ(failure_of(check_agent_query_request(row.request)), row.failure) << row.name;
}

TEST(AgentQuery, EveryEntityKindWithEveryFilter) {
  Scene s;
  const auto& f = s.f;
  const h::ActorId alice = f.b.actor;
  const std::string g = "g";
  struct Row {
    std::string name;
    AgentEntitySelector entity;
    std::vector<AgentEntityRef> expected;
  };
  auto change = [](const h::ChangeId& id) { return AgentEntityRef(ChangeRef{id}); };
  auto run = [](const h::RunId& id) { return AgentEntityRef(RunRef{id}); };
  auto cand = [](const h::RunId& id) { return AgentEntityRef(CandidateRef{id}); };
  auto cp = [](const id::ObjectId& id) { return AgentEntityRef(CheckpointRef{id}); };
  auto ev = [](const evidence::EvidenceId& id) { return AgentEntityRef(EvidenceRef{id}); };
  auto event = [](const id::ObjectId& id) { return AgentEntityRef(EventRef{id}); };
  const origin::QueryPath file = origin::QueryPath::from_bytes("f");
  // Expected lists are in the order of the result, not of the request. Asking for the open Change
  // and then the rejected one gives the rejected one first, since Changes come by creation.
  // Candidates come by completion, so r2 precedes the basic Run although that Run started earlier.
  // Checkpoints come by ascending identifier.
  const std::vector<Row> rows = {
      {"every Change, by creation", ChangeSelectorV1{},
       {change(f.b.change), change(f.rejected), change(f.superseded), change(f.successor), change(f.open_change)}},
      {"Changes by ID", ChangeSelectorV1{.change_ids = {f.open_change, f.rejected}},
       {change(f.rejected), change(f.open_change)}},
      {"Changes by creator", ChangeSelectorV1{.creator_actor_ids = {f.bob}},
       {change(f.rejected), change(f.superseded), change(f.successor)}},
      {"Changes by status", ChangeSelectorV1{.statuses = {ledger::ChangeStatus::Accepted, ledger::ChangeStatus::Rejected}},
       {change(f.b.change), change(f.rejected)}},
      {"every Run, by start", RunSelectorV1{}, {run(f.b.run), run(f.r2), run(f.failed_run), run(s.r3), run(s.r4)}},
      {"Runs by ID", RunSelectorV1{.run_ids = {s.r3}}, {run(s.r3)}},
      {"Runs by Change", RunSelectorV1{.change_ids = {f.b.change}}, {run(f.b.run), run(f.r2)}},
      {"Runs by Actor", RunSelectorV1{.actor_ids = {f.bob}}, {run(f.failed_run)}},
      {"Runs by status", RunSelectorV1{.statuses = {ledger::RunStatus::Failed}}, {run(f.failed_run), run(s.r3)}},
      {"Runs by mode", RunSelectorV1{.modes = {h::RunMode::Speculative}}, {}},
      {"Runs by Candidate status: never a Candidate is excluded",
       RunSelectorV1{.candidate_statuses = {ledger::CandidateStatus::Accepted}}, {run(f.b.run)}},
      {"Runs by exact Evidence type", RunSelectorV1{.exact_evidence_types = {"test"}}, {run(f.r2), run(s.r3)}},
      {"Runs by exact Evidence result", RunSelectorV1{.exact_evidence_results = {"fail"}}, {run(s.r3)}},
      {"type and result met by different Evidence do not match",
       RunSelectorV1{.exact_evidence_types = {"lint"}, .exact_evidence_results = {"pass"}}, {}},
      {"Evidence about the base is not on the exact result", RunSelectorV1{.run_ids = {f.r2}, .exact_evidence_results = {"pass"}},
       {run(f.r2)}},
      {"Runs that changed f", RunSelectorV1{.changed_path = file}, {run(f.b.run), run(f.r2), run(s.r3)}},
      {"Runs that changed g: none, and no result never matches", RunSelectorV1{.changed_path = origin::QueryPath::from_bytes(g)}, {}},
      {"every history-visible Checkpoint", CheckpointSelectorV1{},
       [&] {
         // Identifiers are digests, so their order isn't known when the row is written; the
         // expected list is sorted here as the query sorts its Checkpoints.
         std::vector<id::ObjectId> ids{f.b.base, f.r1_result, f.r2_result, s.child};
         std::sort(ids.begin(), ids.end());
         std::vector<AgentEntityRef> out;
         for (const auto& id : ids) out.push_back(cp(id));
         return out;
       }()},
      {"Checkpoints by ID", CheckpointSelectorV1{.checkpoint_ids = {s.child}}, {cp(s.child)}},
      {"Checkpoints by Run", CheckpointSelectorV1{.run_ids = {f.failed_run}}, {cp(f.r1_result)}},
      {"ancestors of the child, inclusive", CheckpointSelectorV1{.checkpoint_ids = {f.b.base, s.child, f.r2_result},
                                                                  .ancestor_of = s.child},
       [&] {
         // r2's result is named in the selector but left out, because it is no ancestor of the
         // child. The child itself counts, as the range includes the Checkpoint it is measured
         // from.
         std::vector<id::ObjectId> ids{f.b.base, s.child};
         std::sort(ids.begin(), ids.end());
         return std::vector<AgentEntityRef>{cp(ids[0]), cp(ids[1])};
       }()},
      {"between r1's result and the child", CheckpointSelectorV1{.ancestor_of = s.child, .descendant_of = f.r1_result},
       [&] {
         // With both ends given the two conditions apply together, each including its own end. The
         // base is an ancestor of the child too, but it does not descend from r1's result and so
         // drops out.
         std::vector<id::ObjectId> ids{f.r1_result, s.child};
         std::sort(ids.begin(), ids.end());
         return std::vector<AgentEntityRef>{cp(ids[0]), cp(ids[1])};
       }()},
      {"Checkpoints holding g", CheckpointSelectorV1{.contains_path = origin::QueryPath::from_bytes(g)}, {}},
      {"Events by ID, causal order", EventSelectorV1{.event_ids = {f.tag_event, f.b.registration}},
       {event(f.b.registration), event(f.tag_event)}},
      {"Events by Actor and type", EventSelectorV1{.actor_ids = {f.bob}, .event_types = {h::EventType::ActorRegistered}},
       {event(f.bob_registration)}},
      {"Events of a Run, its Relation's among them", EventSelectorV1{.run_ids = {s.r3}},
       {event(s.r3_start), event(s.about_child_event), event(s.r3_end), event(s.derived_event)}},
      {"Events of a Change of one type", EventSelectorV1{.change_ids = {f.open_change}, .event_types = {h::EventType::RunFailed}},
       {event(s.r3_end)}},
      {"the ancestors of bob's registration", EventSelectorV1{.ancestor_of = f.bob_registration},
       {event(f.b.registration), event(f.b.creation), event(f.b.start), event(f.bob_registration)}},
      {"descendants of the tag Event", EventSelectorV1{.descendant_of = f.tag_event},
       {event(f.tag_event), event(s.r3_start), event(s.about_child_event), event(s.r3_end), event(s.derived_event),
        event(s.r4_start), event(s.retry_event)}},
      {"every Candidate, by completion", CandidateSelectorV1{}, {cand(f.r2), cand(f.b.run)}},
      {"Candidates by Run", CandidateSelectorV1{.run_ids = {f.b.run}}, {cand(f.b.run)}},
      {"Candidates by Change and Actor", CandidateSelectorV1{.change_ids = {f.b.change}, .actor_ids = {alice}},
       {cand(f.r2), cand(f.b.run)}},
      {"Candidates by status", CandidateSelectorV1{.statuses = {ledger::CandidateStatus::Accepted}}, {cand(f.b.run)}},
      {"Candidates by exact Evidence", CandidateSelectorV1{.exact_evidence_types = {"test"}, .exact_evidence_results = {"pass"}},
       {cand(f.r2)}},
      {"Candidates that changed f", CandidateSelectorV1{.changed_path = file}, {cand(f.r2), cand(f.b.run)}},
      {"every Evidence, by attachment", EvidenceSelectorV1{}, {ev(f.about_result), ev(f.about_base), ev(s.about_child)}},
      {"Evidence by ID", EvidenceSelectorV1{.evidence_ids = {f.about_base}}, {ev(f.about_base)}},
      {"Evidence by producer", EvidenceSelectorV1{.producer_actor_ids = {f.bob}}, {ev(f.about_result), ev(s.about_child)}},
      {"Evidence by Change", EvidenceSelectorV1{.change_ids = {f.open_change}}, {ev(s.about_child)}},
      {"Evidence by Run", EvidenceSelectorV1{.run_ids = {f.r2}}, {ev(f.about_result), ev(f.about_base)}},
      {"Evidence by Checkpoint", EvidenceSelectorV1{.checkpoint_ids = {f.b.base}}, {ev(f.about_base)}},
      {"Evidence by type", EvidenceSelectorV1{.evidence_types = {"lint"}}, {}},
      {"Evidence by result", EvidenceSelectorV1{.results = {"fail"}}, {ev(s.about_child)}},
      {"every decision", DecisionSelectorV1{}, {AgentEntityRef(DecisionRef{f.selection})}},
      {"decisions by acceptance", DecisionSelectorV1{.acceptance_event_ids = {f.tag_event}}, {}},
      {"decisions by Change", DecisionSelectorV1{.change_ids = {f.b.change}}, {AgentEntityRef(DecisionRef{f.selection})}},
      {"decisions by Candidate", DecisionSelectorV1{.candidate_run_ids = {f.r2}}, {}},
      {"decisions by Actor", DecisionSelectorV1{.decision_actor_ids = {alice}}, {AgentEntityRef(DecisionRef{f.selection})}},
      {"canonical main", CanonicalSelectorV1{false}, {AgentEntityRef(CanonicalMainRef{f.selection})}},
      {"canonical history", CanonicalSelectorV1{true}, {AgentEntityRef(CanonicalMainRef{f.selection})}},
      {"f on main", PathSelectorV1{file, PathViewMain{}, {}},
       {AgentEntityRef(PathRef{f.r1_result, "f"})}},
      {"f on main, deleted only", PathSelectorV1{file, PathViewMain{}, {AgentPathState::Deleted}}, {}},
      {"f in canonical history", PathSelectorV1{file, PathViewCanonicalHistory{}, {}},
       {AgentEntityRef(PathRef{f.r1_result, "f"})}},
      {"g in canonical history: no change, no seed", PathSelectorV1{origin::QueryPath::from_bytes(g), PathViewCanonicalHistory{}, {}},
       {}},
  };
  for (const Row& row : rows) {
    // Both versions must give the same entities in the same order, whichever load answers them.
    for (std::uint16_t version : {1, 2}) {
      // Version 1 cannot show a Tag Event it selected.
      if (version == 1 && std::find(row.expected.begin(), row.expected.end(), event(f.tag_event)) != row.expected.end()) {
        // The whole query is refused rather than the Tag Event being left out, so a caller can't
        // take a shortened list for the full one. This applies to the two rows whose expected list
        // holds that Event.
        EXPECT_EQ(s.failure(selector(row.entity, version)),
                  "INVALID_QUERY_SELECTOR: invalid agent query selector: query selector/result v1 cannot project a "
                  "selected format-13 Tag Event; use `tag list`, `tag show`, `log`, or `operation log`")
            << row.name;
        continue;
      }
      const AgentQueryResult result = s.query(selector(row.entity, version));
      // The comparison is made on text so that a failure shows both lists; the count below comes
      // from the page's own `matched` field.
      EXPECT_EQ(names(entities(result)), names(row.expected)) << row.name << " at version " << version;
      // No row expects more than the default page limit of 100, so the number matched equals the
      // number returned.
      EXPECT_EQ(result.page.matched, row.expected.size()) << row.name;
    }
  }
}

TEST(AgentQuery, PathViewsAndTheirStates) {
  Scene s;
  const auto& f = s.f;
  struct Row {
    std::string name;
    std::string path;
    PathQueryViewSelector view;
    AgentPathState state;
    id::ObjectId checkpoint;
    std::optional<id::ObjectId> basis;
    // Left empty, this field means that the supporting Event is not checked for the row. An empty
    // basis is different: the view's basis must then be empty too.
    std::optional<id::ObjectId> support;
  };
  // A Run without a result is shown at its base, compared with that same base, so `f` is unchanged
  // and `g` is absent. The Run that did change `f` is shown at its result, against its base. The
  // first acceptance has no earlier `main`, so canonical history falls back on the base of the
  // selected Run.
  const std::vector<Row> rows = {
      {"at a Checkpoint, present", "f", PathViewAtCheckpoint{f.b.base}, AgentPathState::Present, f.b.base, {}, {}},
      {"at a Checkpoint, absent", "g", PathViewAtCheckpoint{f.b.base}, AgentPathState::Absent, f.b.base, {}, {}},
      {"on main", "f", PathViewMain{}, AgentPathState::Present, f.r1_result, {}, f.selection},
      {"of a Run that changed it", "f", PathViewRun{f.r2}, AgentPathState::Modified, f.r2_result, f.b.base,
       f.r2_completion},
      {"of a Run without a result: its base", "f", PathViewRun{f.failed_run}, AgentPathState::Unchanged, f.r1_result,
       f.r1_result, std::nullopt},
      {"of a Run without a result, missing", "g", PathViewRun{f.failed_run}, AgentPathState::Absent, f.r1_result,
       f.r1_result, std::nullopt},
      {"canonical history against the selected Run's base", "f", PathViewCanonicalHistory{}, AgentPathState::Modified,
       f.r1_result, f.b.base, f.selection},
  };
  for (const Row& row : rows) {
    for (std::uint16_t version : {1, 2}) {
      const AgentQueryResult result =
          s.query(selector(PathSelectorV1{origin::QueryPath::from_bytes(row.path), row.view, {}}, version));
      // Stops the test here when the count is wrong, because the next line reads the first item.
      ASSERT_EQ(result.items.size(), 1u) << row.name;
      const auto& view = std::get<AgentPathQueryView>(result.items[0].record);
      EXPECT_EQ(view.state, row.state) << row.name;
      EXPECT_EQ(view.checkpoint_id, row.checkpoint) << row.name;
      EXPECT_EQ(view.basis_checkpoint_id, row.basis) << row.name;
      if (row.support) {
        EXPECT_EQ(view.supporting_event_id, row.support) << row.name;
      }
      // An entry exists exactly when the path is there at the shown Checkpoint, so an absent or
      // deleted path has none.
      EXPECT_EQ(view.entry.has_value(), row.state != AgentPathState::Absent && row.state != AgentPathState::Deleted)
          << row.name;
      // A change needs two sides that differ. On `main` the row has no basis and so no change; for
      // r2 the basis is the base and the state is modified, so there must be one; for the Run
      // without a result both sides are the same Checkpoint.
      EXPECT_EQ(view.change.has_value(), row.basis && row.state != AgentPathState::Unchanged &&
                                             row.state != AgentPathState::Absent)
          << row.name;
      // The validation record is there when the sparse load answered. Version 2 uses that load for
      // these views except canonical history, and version 1 for none of them.
      EXPECT_EQ(result.history_validation.has_value(), version == 2 && !std::holds_alternative<PathViewCanonicalHistory>(row.view))
          << row.name;
    }
  }
  // A failed Run's supporting Event is its terminal one.
  const AgentQueryResult failed = s.query(selector(PathSelectorV1{origin::QueryPath::from_bytes("f"), PathViewRun{s.r3}, {}}));
  EXPECT_EQ(std::get<AgentPathQueryView>(failed.items[0].record).supporting_event_id, s.r3_end);

  const h::RunId unknown = h::RunId::for_payload("no such Run");
  // An identifier of the Checkpoint kind for which no object was stored.
  const id::ObjectId stray = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "nowhere");
  EXPECT_EQ(s.failure(selector(PathSelectorV1{origin::QueryPath::from_bytes("f"), PathViewRun{unknown}, {}})),
            "RUN_NOT_FOUND: Run " + unknown.to_string() + " does not exist");
  // The expected text is taken from the store itself, so the query must pass the store's error on
  // as it is.
  EXPECT_EQ(s.failure(selector(PathSelectorV1{origin::QueryPath::from_bytes("f"), PathViewAtCheckpoint{stray}, {}})),
            store_failure(s.repo(), stray));
  // The identifier has the Checkpoint kind although an Event is wanted here; the query still
  // answers that the object does not exist and says nothing of its kind.
  EXPECT_EQ(s.failure(selector(EventSelectorV1{.ancestor_of = stray})),
            "OBJECT_NOT_FOUND: object " + stray.to_string() + " does not exist");
}

// Each acceptance is compared with the `main` it followed; only the first,
// which followed none, with its Run's base.
TEST(AgentQuery, CanonicalPathHistoryComparesWithThePreviousMain) {
  // Builds three acceptances in a row, of which the second leaves `f` as it was. Each names the
  // acceptance before it, so they form a chain that must be emitted in this order.
  HistoryLab lab;
  const auto b = lab.basics();
  const auto first = ledger::test::accept_main(lab, b);
  // A Run on the old base whose result keeps `f` as the first acceptance left it.
  const h::ChangeId kept = lab.change(b.actor, "kept");
  lab.emit(h::ChangeCreated{kept});
  // The Run starts from the old base, not from the current `main`. Against its own base `f` would
  // count as modified, and against the previous `main` it is unchanged, so this Run tells the two
  // ways of comparing apart.
  const h::RunId kept_run = lab.run(kept, b.actor, b.base);
  lab.emit(h::RunStarted{kept_run});
  const id::ObjectId same = lab.checkpoint("main", {first.target});
  lab.emit(h::RunCompletedCandidate{kept_run, same});
  // The last argument is the acceptance this one follows. The third acceptance below names this
  // one in turn.
  const id::ObjectId second = lab.emit(h::ChangeAccepted{b.actor, kept, kept_run, same, first.acceptance});
  const h::ChangeId changed = lab.change(b.actor, "changed");
  lab.emit(h::ChangeCreated{changed});
  const h::RunId changed_run = lab.run(changed, b.actor, same);
  lab.emit(h::RunStarted{changed_run});
  const id::ObjectId third_target = lab.checkpoint("third", {same});
  lab.emit(h::RunCompletedCandidate{changed_run, third_target});
  const id::ObjectId third = lab.emit(h::ChangeAccepted{b.actor, changed, changed_run, third_target, second});
  lab.store_events();

  const AgentQueryResult history = must(query_agents(
      lab.repo(), request(selector(PathSelectorV1{origin::QueryPath::from_bytes("f"), PathViewCanonicalHistory{}, {}}))));
  // Three acceptances give two items: the second is missing because `f` is the same in it as in
  // the `main` it replaced. Had it been compared with its Run's base, there would be three.
  ASSERT_EQ(history.items.size(), 2u);
  const auto& at_first = std::get<AgentPathQueryView>(history.items[0].record);
  EXPECT_EQ(at_first.supporting_event_id, first.acceptance);
  EXPECT_EQ(at_first.basis_checkpoint_id, b.base);
  const auto& at_third = std::get<AgentPathQueryView>(history.items[1].record);
  EXPECT_EQ(at_third.supporting_event_id, third);
  // The basis is the target of the second acceptance, although that acceptance has no item of its
  // own: leaving it out of the list does not take it out of the comparison.
  EXPECT_EQ(at_third.basis_checkpoint_id, same);
  EXPECT_EQ(at_third.state, AgentPathState::Modified);
  // Canonical history lists every acceptance, `main` only the last.
  EXPECT_EQ(must(query_agents(lab.repo(), request(selector(CanonicalSelectorV1{true})))).page.matched, 3u);
  EXPECT_EQ(entities(must(query_agents(lab.repo(), request(selector(CanonicalSelectorV1{false}))))),
            std::vector<AgentEntityRef>{AgentEntityRef(CanonicalMainRef{third})});
  // An older acceptance is shown as the `main` it made.
  const AgentQueryData data = must(load_agent_query_data(lab.repo(), std::nullopt, {}));
  AgentQueryUsage usage;
  // The reference is hydrated directly, because a query for the current `main` would give the
  // third acceptance. The view must carry the target and the Run of the second one, not those of
  // the latest.
  const AgentQueryItem older = must(hydrate_seed(lab.repo(), data, AgentEntityRef(CanonicalMainRef{second}), usage));
  const auto& made = std::get<ledger::CanonicalRefView>(older.record);
  EXPECT_EQ(made.name, "main");
  EXPECT_EQ(made.update_event_id, second);
  EXPECT_EQ(made.target_checkpoint_id, same);
  EXPECT_EQ(made.candidate_run_id, kept_run);
}

TEST(AgentQuery, MainUnbornHasNoCanonicalSeedAndNoMainPath) {
  HistoryLab lab;
  // The basics start a Run but accept nothing, so no `main` exists yet.
  lab.basics();
  lab.store_events();
  // Without a `main` the canonical selector gives an empty page, while the path view of `main`
  // below is an error. The first asks what there is; the second names something that has to exist.
  const AgentQueryResult none = must(query_agents(lab.repo(), request(selector(CanonicalSelectorV1{false}))));
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.page.matched, 0u);
  EXPECT_FALSE(none.page.next_cursor);
  EXPECT_EQ(failure_of(query_agents(lab.repo(), request(selector(PathSelectorV1{origin::QueryPath::from_bytes("f"),
                                                                                 PathViewMain{}, {}})))),
            "CANONICAL_REF_NOT_FOUND: canonical Ref `main` does not exist");
}

// 130 Changes paged by 50 while more Changes are recorded between pages.
TEST(AgentQuery, PagesOverAFrozenResultSet) {
  HistoryLab lab;
  const auto b = lab.basics();
  // The Change from the basics is the first of the 130, so the loop starts at 1 and adds 129. It
  // must be in the list, since the selector takes every Change of the history.
  std::vector<h::ChangeId> changes{b.change};
  for (int i = 1; i < 130; ++i) {
    changes.push_back(lab.change(b.actor, "c" + std::to_string(i)));
    lab.emit(h::ChangeCreated{changes.back()});
  }
  lab.store_events();
  const AgentSelectorV1 all = selector(ChangeSelectorV1{});

  AgentQueryResult page = must(query_agents(lab.repo(), request(all, 50)));
  // Kept as the reference: each later page must report this same snapshot, although the history
  // has grown by then.
  const AgentQuerySnapshot first_snapshot = page.snapshot;
  std::vector<AgentEntityRef> seen = entities(page);
  std::vector<std::uint64_t> sizes{page.page.returned};
  // Runs as long as a page hands out a cursor. With 130 Changes and pages of 50 that is twice, so
  // two further Changes are recorded, and the pages hold 50, 50 and 30.
  for (int more = 0; page.page.next_cursor; ++more) {
    // Stays at 130 on each page, since it counts the frozen set and not the Changes in the history
    // by now.
    EXPECT_EQ(page.page.matched, 130u);
    // New Changes are recorded between every two pages.
    lab.emit(h::ChangeCreated{lab.change(b.actor, "later " + std::to_string(more))});
    // The new Change has to be stored before the next page is read; otherwise the test would not
    // show that the cursor keeps it out.
    lab.store_events();
    AgentQueryRequest next = request(all, 50);
    next.cursor = page.page.next_cursor;
    // The offset counts the items already handed out: 50 for the second page and 100 for the
    // third.
    EXPECT_EQ(next.cursor->offset, seen.size());
    page = must(query_agents(lab.repo(), std::move(next)));
    EXPECT_EQ(page.snapshot, first_snapshot);
    const auto more_seen = entities(page);
    seen.insert(seen.end(), more_seen.begin(), more_seen.end());
    sizes.push_back(page.page.returned);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{50, 50, 30}));
  std::vector<AgentEntityRef> expected;
  for (const auto& c : changes) expected.push_back(ChangeRef{c});
  EXPECT_EQ(names(seen), names(expected));
  EXPECT_FALSE(page.page.next_cursor);

  // The end of the set is an empty page; past it is refused.
  for (std::uint64_t offset : {130u, 131u}) {
    AgentQueryRequest at = request(all, 50);
    // Built by hand, since no page gives a cursor that points at or past the end. The snapshot is
    // the one from the first page, so the set still holds 130 although the history has 132
    // Changes.
    at.cursor = AgentQueryCursor{all, first_snapshot, offset};
    const auto r = query_agents(lab.repo(), std::move(at));
    if (offset == 130) {
      ASSERT_TRUE(r) << failure_of(r);
      EXPECT_TRUE(r->items.empty());
      EXPECT_EQ(r->page.matched, 130u);
      EXPECT_FALSE(r->page.next_cursor);
    } else {
      EXPECT_EQ(failure_of(r), "QUERY_CURSOR_INVALID: invalid query cursor: cursor offset is beyond the frozen result set");
    }
  }
  // Without a cursor the current history is read: the later Changes count.
  EXPECT_EQ(must(query_agents(lab.repo(), request(all, 1))).page.matched, 132u);
  // Exactly `limit` seeds: all returned, no cursor.
  const AgentQueryResult exact = must(query_agents(lab.repo(), request(selector(ChangeSelectorV1{.change_ids = {changes[0], changes[1]}}), 2)));
  EXPECT_EQ(exact.page.returned, 2u);
  EXPECT_FALSE(exact.page.next_cursor);
}

// A cursor's cut is taken only as what it claims to be, by either load.
TEST(AgentQuery, CursorCutsAreCheckedByEitherLoad) {
  Road road;
  for (std::uint16_t version : {1, 2}) {
    // Naming the Runs and asking for no relations lets version 2 use the sparse load, while
    // version 1 uses the full one. Both must refuse the same cuts with the same text.
    const AgentSelectorV1 runs = selector(RunSelectorV1{.run_ids = {road.b.run, road.second_run}}, version);
    for (const CutRow& row : cut_rows(road)) {
      AgentQueryRequest continued = request(runs);
      // The instant is an arbitrary one, so that the check below can tell the cursor's time from
      // the clock's.
      continued.cursor = AgentQueryCursor{runs, AgentQuerySnapshot{row.cut, row.fingerprint, {5, 6}}, 0};
      const auto result = query_agents(road.repo(), std::move(continued));
      EXPECT_EQ(failure_of(result), row.failure) << row.name << " at version " << version;
      // Some cuts are accepted. Their result must carry the cursor's own instant, since a
      // continued query does not take the time anew.
      if (result) {
        EXPECT_EQ(result->snapshot.evaluated_at, (h::Timestamp{5, 6})) << row.name;
      }
    }
  }
}

TEST(AgentQuery, AllRetainedCheckpointsFitOnePage) {
  Scene s;
  std::vector<id::ObjectId> loose;
  // These Checkpoints are put in the store but no Event names them, so history does not show them.
  for (int i = 0; i < 3; ++i) loose.push_back(s.lab.checkpoint("loose " + std::to_string(i)));
  std::sort(loose.begin(), loose.end());
  // The list of identifiers is required with this visibility; without it the request check already
  // refuses the selector.
  const AgentSelectorV1 named =
      selector(CheckpointSelectorV1{.checkpoint_ids = loose, .visibility = CheckpointVisibility::AllRetained});
  // Three Checkpoints against a limit of two. This visibility has no cursor, so the rest could not
  // be fetched on a second page and the query is refused as a whole. With a limit of three the
  // same selector succeeds.
  EXPECT_EQ(s.failure(named, 2), "INVALID_QUERY_SELECTOR: invalid agent query selector: all_retained Checkpoints must "
                                 "fit in one non-cursor page; increase limit or narrow checkpoint_ids");
  const AgentQueryResult all = s.query(named, 3);
  EXPECT_EQ(all.page.returned, 3u);
  EXPECT_FALSE(all.page.next_cursor);
  for (const AgentQueryItem& item : all.items)
    EXPECT_FALSE(std::get<AgentCheckpointRecord>(item.record).history_visible);
  // The same Checkpoints are not eligible as history-visible ones.
  EXPECT_EQ(s.query(selector(CheckpointSelectorV1{.checkpoint_ids = loose})).page.matched, 0u);
}

TEST(AgentQuery, VersionOneRefusesASelectedTagEvent) {
  Scene s;
  const std::string refused =
      "INVALID_QUERY_SELECTOR: invalid agent query selector: query selector/result v1 cannot project a selected "
      "format-13 Tag Event; use `tag list`, `tag show`, `log`, or `operation log`";
  // The selector names no type, so it passes the request check; the refusal comes once the Tag
  // Event turns out to be among the selected ones.
  EXPECT_EQ(s.failure(selector(EventSelectorV1{})), refused);
  // Version 2 can show the Tag Event, so every Event of the history is matched.
  EXPECT_EQ(s.query(selector(EventSelectorV1{}, 2)).page.matched, s.lab.events().size());
  // The same history at version 1 is fine once the filters leave the Tag Event out. What matters
  // is what was selected, not what the history holds.
  EXPECT_EQ(s.query(selector(EventSelectorV1{.actor_ids = {s.f.bob}, .event_types = {h::EventType::ActorRegistered}}))
                .page.matched,
            1u);
}

TEST(AgentQuery, ItemsCarryTheirRecordsAndLabels) {
  Scene s;
  const auto& f = s.f;
  // Items come by start of the Run, so index 0 below is the accepted Run and index 1 the failed
  // one.
  const AgentQueryResult runs = s.query(selector(RunSelectorV1{.run_ids = {f.b.run, f.failed_run}}));
  ASSERT_EQ(runs.items.size(), 2u);
  const auto& accepted = std::get<AgentRunQueryView>(runs.items[0].record);
  ASSERT_TRUE(accepted.candidate);
  EXPECT_EQ(accepted.candidate->status, ledger::CandidateStatus::Accepted);
  const auto& failed = std::get<AgentRunQueryView>(runs.items[1].record);
  EXPECT_FALSE(failed.candidate);
  // The failed Run has no result, so no Evidence can be about it, and the list equals a default
  // one in its counts as well as its items.
  EXPECT_EQ(failed.exact_result_evidence, (BoundedList<ledger::EvidenceView>{}));
  // The label is found by its position: the second field label of a Run is the one for its
  // Candidate. Changing the order of the labels breaks this line.
  EXPECT_EQ(runs.items[1].field_classifications[1].classification, candidate_not_recorded());

  const AgentQueryResult r2 = s.query(selector(RunSelectorV1{.run_ids = {f.r2}}));
  const auto& with_evidence = std::get<AgentRunQueryView>(r2.items[0].record);
  // r2 has two pieces of Evidence, one about its result and one about the base. Only the first is
  // on the exact result and may be listed here.
  ASSERT_EQ(with_evidence.exact_result_evidence.items.size(), 1u);
  EXPECT_EQ(with_evidence.exact_result_evidence.items[0].evidence_id, f.about_result);

  const AgentQueryResult decision = s.query(selector(DecisionSelectorV1{}));
  const auto& d = std::get<AgentDecisionQueryView>(decision.items[0].record);
  EXPECT_EQ(d.acceptance_event_id, f.selection);
  // Both Candidates of the history are counted, the chosen Run and r2, not just the one that was
  // accepted.
  EXPECT_EQ(d.observed_candidates.values.total, 2u);
  EXPECT_TRUE(decision.items[0].field_classifications.empty());

  const AgentQueryResult events = s.query(selector(EventSelectorV1{.event_ids = {f.b.registration, f.selection}}));
  const auto& root = std::get<AgentEventQueryView>(events.items[0].record);
  // The first registration starts the history, so it has no parents, and it belongs to no Change.
  EXPECT_EQ(root.parents.total, 0u);
  EXPECT_FALSE(root.change_id);
  EXPECT_EQ(events.items[1].classification, event_classification(f.selection));

  const AgentQueryResult checkpoint = s.query(selector(CheckpointSelectorV1{.checkpoint_ids = {f.r1_result}}));
  const auto& cp = std::get<AgentCheckpointRecord>(checkpoint.items[0].record);
  EXPECT_EQ(cp.checkpoint.stats.regular_files, 1u);
  EXPECT_GT(checkpoint.usage.checkpoint_tree_entries_examined, 0u);
  // One Checkpoint was asked for, yet the count is that of the whole history: the full load reads
  // every Event whatever the selector names.
  EXPECT_EQ(checkpoint.usage.history_events_loaded, s.lab.events().size());
  EXPECT_EQ(checkpoint.bounds, AgentQueryBounds{});
}

TEST(AgentQueryHydration, RefusesWhatNoLongerAgrees) {
  Scene s;
  const auto& f = s.f;
  AgentQueryData data = must(load_agent_query_data(s.repo(), std::nullopt, {}));
  AgentQueryUsage usage;
  // A Checkpoint's parents in the data set differ from its object.
  AgentQueryData edited = data;
  // Changes the child's parents in the loaded data only. The object in the store keeps them, and
  // hydration compares the two.
  for (AgentCheckpointQueryView& v : edited.checkpoints)
    if (v.checkpoint_id == s.child) v.parents.clear();
  EXPECT_EQ(failure_of(hydrate_seed(s.repo(), edited, AgentEntityRef(CheckpointRef{s.child}), usage)),
            "INVALID_CHECKPOINT: invalid Checkpoint object: Checkpoint " + s.child.to_string() +
                " metadata changed during query hydration");
  // The mismatch is found before the Tree is inspected, so nothing has been charged to the budget.
  EXPECT_EQ(usage.checkpoint_tree_entries_examined, 0u);

  // One budget for the query: what one inspection used is gone for the next.
  const auto first = hydrate_seed(s.repo(), data, AgentEntityRef(CheckpointRef{f.b.base}), usage, 1);
  // The last argument is the maximum of Tree entries for the whole query, here 1. The base holds
  // one entry, which uses it up.
  ASSERT_TRUE(first) << failure_of(first);
  EXPECT_EQ(usage.checkpoint_tree_entries_examined, 1u);
  // What is left is the maximum less the usage so far, 1 - 1 = 0, and the child needs one entry.
  // The text therefore reports 1 against a maximum of 0, not against the 1 that was passed in.
  EXPECT_EQ(failure_of(hydrate_seed(s.repo(), data, AgentEntityRef(CheckpointRef{s.child}), usage, 1)),
            "QUERY_LIMIT_EXCEEDED: query bound `query_checkpoint_tree_entries` is 1, maximum 0");
  // A refused inspection adds nothing to the usage.
  EXPECT_EQ(usage.checkpoint_tree_entries_examined, 1u);

  // A path seed whose state the objects no longer show.
  const AgentPathSeed claimed{origin::QueryPath::from_bytes("f"), AgentPathState::Added, f.r1_result, f.b.base,
                              f.selection};
  EXPECT_EQ(failure_of(hydrate_seed(s.repo(), data, claimed, usage)),
            "INVALID_HISTORY: invalid authoritative history: exact Checkpoint path state changed during query hydration");

  struct Row {
    std::string name;
    AgentEntityRef seed;
    std::string failure;
  };
  const h::RunId nobody = h::RunId::for_payload("nobody");
  const evidence::EvidenceId gone = evidence::EvidenceId::for_payload("gone");
  const id::ObjectId missing = id::ObjectId::for_payload(id::ObjectKind::Event, "missing");
  // Actors and path references are not seeds; a path comes as a seed type of its own, as above. A
  // missing Change or Run is reported as not found, whereas missing Evidence is reported as
  // invalid history.
  const std::vector<Row> rows = {
      {"an Actor", ActorRef{f.bob}, "INVALID_QUERY_SELECTOR: invalid agent query selector: query seed contains an unsupported entity"},
      {"a path reference", PathRef{f.b.base, "f"}, "INVALID_QUERY_SELECTOR: invalid agent query selector: query seed contains an unsupported entity"},
      {"a missing Change", ChangeRef{h::ChangeId::for_payload("x")},
       "CHANGE_NOT_FOUND: Change " + h::ChangeId::for_payload("x").to_string() + " does not exist"},
      {"a missing Run", RunRef{nobody}, "RUN_NOT_FOUND: Run " + nobody.to_string() + " does not exist"},
      {"a Run that is no Candidate", CandidateRef{f.failed_run},
       "RUN_NOT_CANDIDATE: Run " + f.failed_run.to_string() + " is not a Candidate"},
      {"missing Evidence", EvidenceRef{gone},
       "INVALID_HISTORY: invalid authoritative history: query-selected Evidence " + gone.to_string() + " disappeared"},
      {"a missing Event", EventRef{missing}, "OBJECT_NOT_FOUND: object " + missing.to_string() + " does not exist"},
      {"a missing acceptance", DecisionRef{missing}, "OBJECT_NOT_FOUND: object " + missing.to_string() + " does not exist"},
      {"a missing main update", CanonicalMainRef{missing}, "OBJECT_NOT_FOUND: object " + missing.to_string() + " does not exist"},
      {"the current main", CanonicalMainRef{f.selection}, "ok"},
  };
  for (const Row& row : rows) EXPECT_EQ(failure_of(hydrate_seed(s.repo(), data, row.seed, usage)), row.failure) << row.name;
}

// An Event's parents are cut at 64; a payload listing more than 64 entries
// fails the query.
TEST(AgentQueryHydration, EventListsAtTheirBounds) {
  HistoryLab lab;
  const auto b = lab.basics();
  // Taken before the loop, so that all 65 Events can be given the same parents.
  const std::vector<id::ObjectId> below = lab.frontier();
  std::vector<id::ObjectId> tips;
  // As siblings none of the 65 is an ancestor of another, which lets one later Event name all of
  // them as its parents.
  for (int i = 0; i < 65; ++i)
    tips.push_back(lab.emit(h::ActorRegistered{lab.actor("a" + std::to_string(i))}, Emit().parents(below)));
  // The view lists parents in ascending order, so the sorted tips also give the expected first 64.
  std::sort(tips.begin(), tips.end());
  const id::ObjectId joined = lab.emit(h::ActorRegistered{lab.actor("joined")}, Emit().parents(tips));
  // Emits an Event whose payload lists as many tracked paths as asked. The two calls pass
  // different bytes and so concern two different workspaces.
  auto policy_set = [&](int paths, std::uint8_t workspace_byte) {
    std::vector<std::string> tracked;
    // Counting from 1000 keeps every number at four digits, so the names sort as text in the order
    // in which they are made, from p1000 up to p1064.
    for (int i = 0; i < paths; ++i) tracked.push_back("p" + std::to_string(1000 + i));
    const capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make(tracked, {}).value();
    lab.put(policy);
    workspace::WorkspaceId workspace{};
    workspace.bytes.fill(workspace_byte);
    auto update = h::CapturePolicyUpdateRequestV1::make(std::nullopt, tracked, {}, {}, {}).value();
    // The digest has to be computed before `update` is moved into the Event on the next line. It
    // covers the Run, the workspace and the request, the same values that the Event carries.
    const digest::Digest d = operation::capture_policy_update_request_digest(b.run, workspace, update);
    return lab.emit(h::CapturePolicySet{b.run, workspace, std::nullopt, policy.id(), std::move(update),
                                        lab.mutation(b.actor, d)});
  };
  const id::ObjectId sixty_four = policy_set(64, 1);
  const id::ObjectId sixty_five = policy_set(65, 2);
  lab.store_events();

  auto query = [&](const id::ObjectId& event) {
    return query_agents(lab.repo(), request(selector(EventSelectorV1{.event_ids = {event}}, 2)));
  };
  const AgentQueryResult wide = must(query(joined));
  const auto& parents = std::get<AgentEventQueryView>(wide.items[0].record).parents;
  // The total still tells the true number, 65, while the items stop at 64 and the flag says that
  // some are missing. The items kept are the lowest ones.
  EXPECT_EQ(parents.total, 65u);
  EXPECT_EQ(parents.returned, 64u);
  EXPECT_TRUE(parents.truncated);
  EXPECT_EQ(parents.items, std::vector<id::ObjectId>(tips.begin(), tips.begin() + 64));
  const AgentQueryResult narrow = must(query(tips[0]));
  EXPECT_FALSE(std::get<AgentEventQueryView>(narrow.items[0].record).parents.truncated);

  // 64 entries pass and 65 fail, so the bound itself is allowed. Such a list is not shortened as
  // the parents are.
  EXPECT_EQ(failure_of(query(sixty_four)), "ok");
  EXPECT_EQ(failure_of(query(sixty_five)), "QUERY_LIMIT_EXCEEDED: query bound `event_payload_items` is 65, maximum 64");
}

TEST(AgentQueryRelations, OrderRepeatsAndKinds) {
  Scene s;
  const auto& f = s.f;
  // Thirteen kinds are more than the eight a request may name, which is why the edges are asked
  // for directly and not through a query.
  const std::vector<AgentRelationKind> all{
      AgentRelationKind::BelongsToChange, AgentRelationKind::PerformedBy, AgentRelationKind::StartsFrom,
      AgentRelationKind::Produced,        AgentRelationKind::ValidatedBy, AgentRelationKind::SelectedBy,
      AgentRelationKind::ParentOf,        AgentRelationKind::DerivedFrom, AgentRelationKind::Integrates,
      AgentRelationKind::Reverts,         AgentRelationKind::RetryOf,     AgentRelationKind::DependsOn,
      AgentRelationKind::FixesFailureFrom};
  const AgentQueryData data = must(load_agent_query_data(s.repo(), std::nullopt, {}));
  // Writes each edge as kind, start and end, so a test can check order and direction in one
  // string. The identifiers are checked separately where they matter.
  auto kinds = [](const std::vector<AgentRelationV1>& edges) {
    std::string out;
    for (const auto& e : edges) out += std::string(as_str(e.relation)) + "(" + std::string(e.from.entity()) + ">" +
                                       std::string(e.to.entity()) + ") ";
    return out;
  };
  // r3: its Change, Actor, base, result, the Evidence on its result, the
  // Relations where it is subject and antecedent.
  const auto r3 = relations_for_item(data, all, RunRef{s.r3});
  EXPECT_EQ(kinds(r3),
            "belongs_to_change(run>change) performed_by(run>actor) starts_from(run>checkpoint) "
            "produced(run>checkpoint) validated_by(run>evidence) derived_from(run>run) retry_of(run>run) ");
  // The first five edges come from the Run's own record, so index 5 is the declared derived_from
  // and index 6 the declared retry_of.
  EXPECT_EQ(r3[5].to, AgentEntityRef(RunRef{f.r2}));
  // A declared Relation is labelled with the Event that declared it as its basis, unlike the
  // derived edges, which name an algorithm.
  EXPECT_EQ(r3[5].classification, ClaimClassification::authoritative(EpistemicClass::Declared, {s.derived_event}, {}));
  // r3 is the antecedent of this Relation. The edge keeps its recorded direction and starts at r4,
  // though the item asked about is r3.
  EXPECT_EQ(r3[6].from, AgentEntityRef(RunRef{s.r4}));
  // r2 as a Candidate gets the structural edges only, from the Candidate;
  // as a Run it also gets the Relation where it is the antecedent.
  const auto candidate = relations_for_item(data, all, CandidateRef{f.r2});
  EXPECT_EQ(kinds(candidate), "belongs_to_change(candidate>change) performed_by(candidate>actor) "
                              "starts_from(candidate>checkpoint) produced(candidate>checkpoint) "
                              "validated_by(candidate>evidence) ");
  // The extra edge is the derived_from that r3 declared towards r2. It names the Run, so the
  // Candidate of the same Run does not get it.
  EXPECT_EQ(relations_for_item(data, all, RunRef{f.r2}).size(), candidate.size() + 1);
  // A failed Run with a result but no Candidate: produced needs the terminal Event, which it has.
  EXPECT_EQ(kinds(relations_for_item(data, {AgentRelationKind::Produced, AgentRelationKind::ValidatedBy}, RunRef{s.r3})),
            "produced(run>checkpoint) validated_by(run>evidence) ");
  // r1's result: parent_of its children (ascending), then derived_from its parent.
  const auto checkpoint = relations_for_item(data, all, CheckpointRef{f.r1_result});
  EXPECT_EQ(kinds(checkpoint), "parent_of(checkpoint>checkpoint) derived_from(checkpoint>checkpoint) ");
  EXPECT_EQ(checkpoint[0].to, AgentEntityRef(CheckpointRef{s.child}));
  EXPECT_EQ(checkpoint[1].to, AgentEntityRef(CheckpointRef{f.b.base}));
  // The Change: every Run of it, derived; plus the recorded depends_on of its successor.
  const auto change = relations_for_item(data, all, ChangeRef{f.b.change});
  // The Change has two Runs, the basic one and r2, and each edge starts at the Run and ends at the
  // item. The last edge likewise ends at this Change, coming from its successor.
  EXPECT_EQ(kinds(change), "belongs_to_change(run>change) belongs_to_change(run>change) depends_on(change>change) ");
  EXPECT_EQ(change[0].classification.algorithm, (DerivedAlgorithm{"run_change_binding", 1}));
  // Unrequested kinds count nowhere; no kinds, no edges.
  EXPECT_TRUE(relations_for_item(data, {AgentRelationKind::Integrates}, RunRef{s.r3}).empty());
  const AgentQueryResult plain = s.query(selector(RunSelectorV1{}));
  for (const AgentQueryItem& item : plain.items) EXPECT_TRUE(item.relations.empty());
  // Evidence validates its Checkpoint; a decision is selected by its Candidate.
  EXPECT_EQ(kinds(relations_for_item(data, all, EvidenceRef{f.about_base})), "validated_by(checkpoint>evidence) ");
  // The edge starts at the Candidate and ends at the decision, although the decision is the item.
  EXPECT_EQ(kinds(relations_for_item(data, all, DecisionRef{f.selection})), "selected_by(candidate>decision) ");
  // The same identifier as in the line above, but taken as an Event it has no edges: the kind of
  // the reference decides, not the object behind it.
  EXPECT_TRUE(relations_for_item(data, all, EventRef{f.selection}).empty());
}

// Relations an Integration Run records come with the plan behind them: a
// derived label naming the plan, on the edge of the integrating Run and of
// the integrated one, and none on the integrated Candidate's item.
TEST(AgentQueryRelations, IntegrationRelationsAreDerivedFromThePlan) {
  ledger::test::IntegrationRoad road;
  const ledger::IntegrationRunView started = road.integrate({road.one, road.two});
  const h::RunId integration = started.run.run_id;
  const AgentQueryData data = must(load_agent_query_data(road.lab.repo(), std::nullopt, {}));
  // The data holds one such Relation for each integrated Run; this picks the one for the first,
  // whose basis and plan the expected label is built from.
  const auto recorded = std::find_if(data.relations.begin(), data.relations.end(), [&](const ledger::RelationView& v) {
    return v.kind == relation::RelationKind::Integrates && v.antecedent == relation::RelationEndpoint::run(road.one);
  });
  // Both checks must stop the test on failure, since the lines below dereference the iterator and
  // then the plan's identifier.
  ASSERT_NE(recorded, data.relations.end());
  ASSERT_TRUE(recorded->integration_plan_id);
  const ClaimClassification expected = ClaimClassification::derived(
      EpistemicClass::Derived, {recorded->basis_event_id}, {recorded->integration_plan_id->id()},
      "integration_plan_relation", 1);

  const auto from_integration = relations_for_item(data, {AgentRelationKind::Integrates}, RunRef{integration});
  // One edge for each of the two Runs that were integrated.
  ASSERT_EQ(from_integration.size(), 2u);
  for (const AgentRelationV1& edge : from_integration) {
    EXPECT_EQ(edge.from, AgentEntityRef(RunRef{integration}));
    EXPECT_EQ(edge.classification.algorithm, (DerivedAlgorithm{"integration_plan_relation", 1}));
  }
  // Edges of one kind are ordered by where they end, not by the order in which the Runs were
  // passed to `integrate`.
  EXPECT_LT(from_integration[0].to, from_integration[1].to);
  const auto to_one = relations_for_item(data, {AgentRelationKind::Integrates}, RunRef{road.one});
  ASSERT_EQ(to_one.size(), 1u);
  EXPECT_EQ(to_one[0].from, AgentEntityRef(RunRef{integration}));
  EXPECT_EQ(to_one[0].to, AgentEntityRef(RunRef{road.one}));
  EXPECT_EQ(to_one[0].classification, expected);
  EXPECT_TRUE(relations_for_item(data, {AgentRelationKind::Integrates}, CandidateRef{road.one}).empty());

  // End to end, the Integration Run's item carries them.
  const AgentQueryResult result = must(query_agents(
      road.lab.repo(), request(selector(RunSelectorV1{.run_ids = {integration}}, 2, {AgentRelationKind::Integrates}))));
  // The query's item must carry the very edges that were computed from the data set above, in the
  // same order and with the same labels.
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].relations, from_integration);
}

// Changes with `runs[i]` Runs each, created in order after the basics; the
// query names exactly them.
struct ManyRuns {
  HistoryLab lab;
  ledger::test::HistoryLab::Basics b = lab.basics();
  std::vector<h::ChangeId> changes;

  // Each count makes one Change with that many Runs, so asking a Change for belongs_to_change
  // gives as many edges as its count. The bounds below are reached by choosing these numbers.
  explicit ManyRuns(const std::vector<int>& runs) {
    for (int count : runs) {
      changes.push_back(lab.change(b.actor, "c" + std::to_string(changes.size())));
      lab.emit(h::ChangeCreated{changes.back()});
      // Every call makes a Run of its own although the arguments are the same; the edge counts
      // rely on that.
      for (int i = 0; i < count; ++i) lab.emit(h::RunStarted{lab.run(changes.back(), b.actor, b.base)});
    }
    // Stored once at the end, after all Changes and Runs have been emitted.
    lab.store_events();
  }
  std::string failure(const std::vector<AgentRelationKind>& kinds) {
    // The Change from the basics is not in `changes`, so its Run adds no edge to the totals.
    return failure_of(query_agents(lab.repo(), request(selector(ChangeSelectorV1{.change_ids = changes}, 1, kinds), 100)));
  }
};

TEST(AgentQueryRelations, PerItemBound) {
  ManyRuns m({33});
  EXPECT_EQ(m.failure({AgentRelationKind::BelongsToChange}),
            "QUERY_LIMIT_EXCEEDED: query bound `relation_edges_per_item` is 33, maximum 32");
  // The same Change with 33 Runs passes when another kind is asked for, as only edges of requested
  // kinds count towards the bound.
  EXPECT_EQ(m.failure({AgentRelationKind::PerformedBy}), "ok");
  ManyRuns at({32});
  EXPECT_EQ(at.failure({AgentRelationKind::BelongsToChange}), "ok");
}

TEST(AgentQueryRelations, PageBound) {
  // Fifteen items of 32 edges and a sixteenth of 20: 500; a seventeenth of one: 501.
  std::vector<int> runs(15, 32);
  runs.push_back(20);
  ManyRuns exactly(runs);
  EXPECT_EQ(exactly.failure({AgentRelationKind::BelongsToChange}), "ok");
  // `exactly` has already built its history, so the list can be extended for the second lab.
  runs.push_back(1);
  ManyRuns over(runs);
  // No single item has more than 32 edges, so the bound for one item holds and only the sum over
  // the page, 480 + 20 + 1, is too large.
  EXPECT_EQ(over.failure({AgentRelationKind::BelongsToChange}),
            "QUERY_LIMIT_EXCEEDED: query bound `total_relation_edges` is 501, maximum 500");
}

// The version 2 selectors the sparse load answers give the items the full
// load gives for the same selector at version 1: with the replay checkpoint
// ignored, started from one over every Event, and from one that a chain of
// new Events extends.
class SparseLoadStart : public testing::TestWithParam<int> {};

TEST_P(SparseLoadStart, SparseLoadAnswersAsTheFullLoad) {
  const int start = GetParam();
  // Declared before the scene, so it is in place while the history is written and goes away after
  // the scene does. It takes effect for start 0 only.
  IgnoredCheckpoint ignored(start == 0);
  Scene s;
  // Written after the scene has stored its Events, so the checkpoint covers the whole history as
  // it stands at this point.
  if (start > 0) write_checkpoint(s.repo());
  // Adds five Events that the checkpoint does not cover. The sparse load has to replay them on top
  // of it to reach the same fingerprint as the full load.
  if (start == 2) {
    for (int i = 0; i < 5; ++i) s.lab.emit(h::ActorRegistered{s.lab.actor("new" + std::to_string(i))});
    s.lab.store_events();
  }
  const auto& f = s.f;
  const origin::QueryPath file = origin::QueryPath::from_bytes("f");
  // Each selector names its Runs or Events, or is a path view that leads to one Checkpoint or Run,
  // and none asks for relations. These are the forms that version 2 answers by the sparse load.
  const std::vector<AgentEntitySelector> selectors = {
      RunSelectorV1{.run_ids = {f.b.run, f.r2, f.failed_run, s.r3}},
      RunSelectorV1{.run_ids = {f.r2}, .exact_evidence_types = {"test"}},
      RunSelectorV1{.run_ids = {f.b.run, f.r2}, .candidate_statuses = {ledger::CandidateStatus::Accepted}},
      RunSelectorV1{.run_ids = {f.b.run, s.r3}, .changed_path = file},
      EventSelectorV1{.event_ids = {f.selection, f.b.registration, s.r3_end}},
      EventSelectorV1{.event_ids = {f.selection, s.r3_end}, .run_ids = {s.r3}},
      PathSelectorV1{file, PathViewAtCheckpoint{f.r2_result}, {}},
      PathSelectorV1{file, PathViewMain{}, {}},
      PathSelectorV1{file, PathViewRun{f.r2}, {}},
      PathSelectorV1{origin::QueryPath::from_bytes("g"), PathViewRun{s.r3}, {}},
  };
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    const AgentQueryResult full = s.query(selector(selectors[i], 1));
    const AgentQueryResult sparse = s.query(selector(selectors[i], 2));
    // These two checks show that different loads really ran. Without them a version 2 that fell
    // back to the full load would be compared with itself and pass.
    EXPECT_FALSE(full.history_validation) << i;
    ASSERT_TRUE(sparse.history_validation) << i;
    // The two loads have different maximums, a million Events for the sparse one and a hundred
    // thousand for the full one, and each result reports its own.
    EXPECT_EQ(sparse.bounds.maximum_history_events, 1'000'000u) << i;
    EXPECT_EQ(full.bounds.maximum_history_events, 100'000u) << i;
    // The sparse load must still describe the whole history: its fingerprint stands for all
    // Events, however few of them it needed for the items.
    EXPECT_EQ(sparse.snapshot.event_set_fingerprint, full.snapshot.event_set_fingerprint) << i;
    EXPECT_EQ(sparse.page.matched, full.page.matched) << i;
    // Compares whole items with their records and labels, not just the entities, so a field that
    // the sparse load fills differently fails here.
    EXPECT_EQ(sparse.items, full.items) << "selector " << i;
  }
  // With a relation kind, version 2 takes the full load.
  const AgentQueryResult related =
      s.query(selector(RunSelectorV1{.run_ids = {f.r2}}, 2, {AgentRelationKind::PerformedBy}));
  EXPECT_FALSE(related.history_validation);
  EXPECT_EQ(related.items[0].relations.size(), 1u);
}

// The parameter is used as an index, so a new start value needs a name in the array as well.
// GoogleTest wants these names to be unique and made of letters, digits and underscores.
std::string start_name(const testing::TestParamInfo<int>& info) {
  const char* const names[] = {"Ignored", "WholeCheckpoint", "ExtendedCheckpoint"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Starts, SparseLoadStart, testing::Values(0, 1, 2), start_name);

}  // namespace query_test
}  // namespace
}  // namespace quorl::agent_query::test
