// The drift of one Run over stored histories, one row per behaviour: which
// Checkpoint is observed and how it belongs to the Run; how declared scopes
// cover changed paths on raw bytes; unmatched scopes and logical targets;
// the per-path identifier cap; the detail limit and its split; the work
// bounds checked before the work; damaged objects giving the store's error.
#include "drift/query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drift/drift_lab.hpp"
#include "error/error.hpp"

namespace quorl::drift::test {
namespace {
namespace query_test {

using agent_query::ClaimClassification;
using agent_query::EpistemicClass;
using agent_query::test::Damage;
using agent_query::test::damage_object;

// What a row asks, what it expects, and what it does to the stored
// repository before asking.
struct Ask {
  // Left unset, the query picks what to observe: the rows below expect the Run's result if it has
  // one, else its latest capture, else nothing.
  std::optional<id::ObjectId> checkpoint = std::nullopt;
  std::uint16_t limit = 100;
  // Left unset, ask() falls back to the lab's own Run, so a row sets this just to ask about a
  // different one.
  std::optional<h::RunId> run = std::nullopt;
  // Runs between store() and the query, which lets a row spoil history that is already stored. The
  // no-op default means the test can call it without a check.
  std::function<void(DriftLab&)> after_store = [](DriftLab&) {};
  // A row must set this. The test calls it unchecked, and calling an empty std::function throws
  // std::bad_function_call.
  std::function<void(DriftLab&, const Result<RunDriftReport>&)> expect = nullptr;
};

// build acts on a lab made from base, before anything is stored, and returns the question with its
// checks. Rows that add files below a directory put a keep file there in base, so the directory
// already exists on the base side. Files of base that a row does not mention stay unchanged and
// must not show up as drift.
struct Row {
  std::string name;
  std::function<Ask(DriftLab&)> build;
  Files base = {{"f", "base"}};
};

Result<RunDriftReport> ask(DriftLab& w, const Ask& a) {
  return query_run_drift(w.repo(), a.run.value_or(w.run), a.checkpoint, a.limit);
}

// One changed path as a row compares it: display, coverage, intent and
// Lease totals.
struct PathLine {
  std::string path;
  PathDeclarationCoverage coverage;
  // Both numbers are totals, not lengths of the listed ids, so a path whose id list was cut still
  // compares with its full count. A reservation counts once per path, however many of its scopes
  // cover it.
  std::uint64_t intents;
  std::uint64_t leases;
  // Lets EXPECT_EQ compare whole vectors of lines, which checks the order of the paths along with
  // their content.
  friend bool operator==(const PathLine&, const PathLine&) = default;
};
// Covers just the listed items, in report order. When the detail limit cuts the list, the result
// is shorter than changed_paths.total.
std::vector<PathLine> path_lines(const RunDriftReport& r) {
  std::vector<PathLine> out;
  for (const RunDriftPath& p : r.changed_paths.items)
    out.push_back({p.path.display(), p.coverage, p.matching_intent_reservation_ids.total, p.matching_lease_ids.total});
  return out;
}
// Sits in the namespace of PathLine so that gtest finds it by argument-dependent lookup. Without
// it a failed comparison would print raw bytes instead of the path and its counts.
std::ostream& operator<<(std::ostream& os, const PathLine& l) {
  return os << l.path << " " << as_str(l.coverage) << " " << l.intents << " " << l.leases;
}

// "kind path/kind" of each unmatched declaration, in report order.
std::vector<std::string> unmatched_lines(const RunDriftReport& r) {
  std::vector<std::string> out;
  for (const UnmatchedPathDeclaration& u : r.unmatched_path_declarations.items)
    out.push_back(std::string(as_str(u.kind)) + " " + u.scope.path.display() + "/" +
                  std::string(lease::as_str(u.scope.kind)));
  return out;
}

// returned of the five lists, in allocation order.
std::array<std::uint64_t, 5> returned(const RunDriftReport& r) {
  return {r.changed_paths.returned, r.unmatched_path_declarations.returned, r.intent_declarations.returned,
          r.lease_declarations.returned, r.logical_targets.returned};
}

// The continuations the rows expect: a cut list of changed paths points to the diff, cut intents
// and logical targets to the intent list, cut Lease ids to the Lease list. A list that was not cut
// has none.
const std::vector<RunDriftContinuation> kNone{};
const std::vector<RunDriftContinuation> kDiff{RunDriftContinuation::CheckpointDiff};
const std::vector<RunDriftContinuation> kIntents{RunDriftContinuation::IntentList};
const std::vector<RunDriftContinuation> kLeases{RunDriftContinuation::LeaseList};

// 62 reservations of 32 exact scopes and 16 Leases: 2,000 scopes, none
// matching; then the Run completed with `changed` new files.
void declare_2000_scopes_and_change(DriftLab& w, int changed) {
  // One counter runs through both loops, so no path is declared twice: 62 * 32 = 1984 scopes take
  // the numbers 0 to 1983, and the 16 Leases take 1984 to 1999.
  int n = 0;
  for (int r = 0; r < 62; ++r) {
    std::vector<std::string> scopes;
    for (int s = 0; s < 32; ++s) scopes.push_back("declared/" + std::to_string(n++));
    w.intent({}, scopes);
  }
  for (int l = 0; l < 16; ++l) w.lease("declared/" + std::to_string(n++));
  // The changed files lie below d/ and the scopes below declared/, so no pair matches and every
  // scope ends up unmatched.
  w.complete(w.child(numbered("d/p", changed)));
}

// Prints the failure, then aborts, because a function that returns a reference cannot use
// ASSERT_TRUE, which needs a void return. The reference points into r, so it must not outlive the
// Result passed in.
const RunDriftReport& ok(const Result<RunDriftReport>& r) {
  EXPECT_TRUE(r) << failure_of(r);
  if (!r) std::abort();
  return *r;
}

// The locals of build are gone when expect runs, so each expect that needs them captures ids by
// value. Members of the lab are copied by init capture, such as run = w.run, or read from the lab
// that expect receives; capturing w itself by value would copy the whole lab.
std::vector<Row> rows() {
  return {
      {"no result and no capture: no observation, declarations still listed",
       [](DriftLab& w) {
         const lease::LeaseId lease = w.lease("src/**");
         const intent::IntentReservationId intent = w.intent({"api"}, {"docs/**"});
         return Ask{.expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           // The Run was neither completed nor captured, so there is nothing to compare with its
           // base.
           EXPECT_EQ(report.observation, std::nullopt);
           EXPECT_EQ(report.changed_paths, BoundedDriftDetails<RunDriftPath>{});
           // Neither scope matched anything, yet none is reported as unmatched: without an
           // observation the scopes are not judged at all.
           EXPECT_EQ(report.unmatched_path_declarations, BoundedDriftDetails<UnmatchedPathDeclaration>{});
           // The fields in order are changed paths, those with an intent scope, those with a Lease
           // scope, those with neither, unmatched intent scopes, unmatched Lease scopes and
           // logical targets. The final 1 is the target "api".
           EXPECT_EQ(report.summary, (RunDriftSummary{0, 0, 0, 0, 0, 0, 1}));
           EXPECT_EQ(report.usage.tree_entries_examined, 0u);
           EXPECT_EQ(report.usage.path_declarations_examined, 2u);
           EXPECT_EQ(report.usage.comparison_work, 0u);
           ASSERT_EQ(report.lease_declarations.items.size(), 1u);
           EXPECT_EQ(report.lease_declarations.items[0].lease_id, lease);
           ASSERT_EQ(report.intent_declarations.items.size(), 1u);
           EXPECT_EQ(report.intent_declarations.items[0].intent_reservation_id, intent);
           ASSERT_EQ(report.logical_targets.items.size(), 1u);
           const DriftLogicalTarget& target = report.logical_targets.items[0];
           EXPECT_EQ(target.target.value, "api");
           EXPECT_EQ(target.reason, "logical Intent targets are opaque declarations, not repository paths");
           EXPECT_EQ(target.intent_reservation_id, intent);
           EXPECT_EQ(returned(report), (std::array<std::uint64_t, 5>{0, 0, 1, 1, 1}));
           EXPECT_TRUE(report.advisory_only);
           EXPECT_EQ(report.policy_verdict, std::nullopt);
         }};
       }},
      {"the base requested: association base, nothing changed, every scope unmatched",
       [](DriftLab& w) {
         w.lease("src/**");
         w.intent({}, {"docs/**", "a"});
         // The Run has a result that changes f, so the empty diff checked below can come only from
         // the explicit request for the base taking precedence over that result.
         w.complete(w.child({{"f", "changed"}}));
         return Ask{.checkpoint = w.base, .expect = [base = w.base, start = w.start](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           ASSERT_TRUE(report.observation);
           EXPECT_EQ(report.observation->association, RunCheckpointAssociation::Base);
           // The base belongs to the Run through its start, so the start Event is the association
           // and its time is the observation time.
           EXPECT_EQ(report.observation->association_event_id, start);
           EXPECT_EQ(report.observation->observed_at, report.run.started_at);
           EXPECT_EQ(report.observation->classification,
                     ClaimClassification::authoritative(EpistemicClass::Observed, {start}, {base}));
           EXPECT_EQ(report.changed_paths.total, 0u);
           // Scope path bytes first, then exact before prefix, intent before Lease.
           EXPECT_EQ(unmatched_lines(report),
                     (std::vector<std::string>{"intent_scope a/exact", "intent_scope docs/prefix", "lease_scope src/prefix"}));
           EXPECT_EQ(report.unmatched_path_declarations.continuation, kNone);
           // With an observation, even one without changes, scopes are judged. Both intent scopes
           // and the one Lease scope count as unmatched here, unlike in the row before.
           EXPECT_EQ(report.summary.unmatched_intent_scopes, 2u);
           EXPECT_EQ(report.summary.unmatched_lease_scopes, 1u);
         }};
       }},
      {"a Checkpoint that is both the result and a capture is the terminal result",
       [](DriftLab& w) {
         // Capturing and then completing with the same Checkpoint gives it two ties to the Run.
         // The checks below expect the completion Event and the finish time, not those of the
         // capture.
         const id::ObjectId result = w.capture({{"f", "done"}}).checkpoint;
         const id::ObjectId completion = w.complete(result);
         return Ask{.checkpoint = result, .expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           ASSERT_TRUE(report.observation);
           EXPECT_EQ(report.observation->association, RunCheckpointAssociation::TerminalResult);
           EXPECT_EQ(report.observation->checkpoint_id, result);
           EXPECT_EQ(report.observation->association_event_id, completion);
           EXPECT_EQ(report.observation->observed_at, report.run.finished_at);
           EXPECT_EQ(path_lines(report), (std::vector<PathLine>{{"f", PathDeclarationCoverage::None, 0, 0}}));
         }};
       }},
      {"without a result the Run's latest capture is observed",
       [](DriftLab& w) {
         w.capture({{"f", "one"}}, 1);
         const auto [second, event] = w.capture({{"f", "two"}, {"g", "new"}}, 2);
         return Ask{.expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           ASSERT_TRUE(report.observation);
           EXPECT_EQ(report.observation->association, RunCheckpointAssociation::WorkspaceCapture);
           EXPECT_EQ(report.observation->checkpoint_id, second);
           EXPECT_EQ(report.observation->association_event_id, event);
           // The diff runs from the Run's base, not from the earlier capture: f goes from "base"
           // to "two", and g is new.
           EXPECT_EQ(path_lines(report), (std::vector<PathLine>{{"f", PathDeclarationCoverage::None, 0, 0},
                                                                {"g", PathDeclarationCoverage::None, 0, 0}}));
           EXPECT_EQ(report.changed_paths.items[1].change, diff::DiffKind::Added);
         }};
       }},
      {"a Checkpoint captured twice is tied to the Run by its latest capture",
       [](DriftLab& w) {
         const id::ObjectId captured = w.capture({{"f", "one"}}, 1).checkpoint;
         // Equal files give an equal Checkpoint id, so the two captures differ just in their
         // Events. The row asks with the id from the first capture and expects the Event of the
         // second.
         const id::ObjectId latest = w.capture({{"f", "one"}}, 2).event;
         return Ask{.checkpoint = captured, .expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           ASSERT_TRUE(report.observation);
           EXPECT_EQ(report.observation->association_event_id, latest);
         }};
       }},
      {"a Checkpoint that is neither result, capture nor base is refused, named first",
       [](DriftLab& w) {
         // child() makes the Checkpoint, but it is never passed to complete(), so no Event ties it
         // to the Run.
         const id::ObjectId stranger = w.child({{"f", "elsewhere"}});
         return Ask{.checkpoint = stranger, .expect = [=, run = w.run](DriftLab&, const Result<RunDriftReport>& r) {
           EXPECT_EQ(failure_of(r), "DRIFT_CHECKPOINT_NOT_ASSOCIATED: Checkpoint " + stranger.to_string() +
                                        " is not associated with Run " + run.to_string());
         }};
       }},
      {"a Run history does not hold",
       [](DriftLab& w) {
         const h::RunId never = w.lab.run(w.change, w.actor, w.base);
         return Ask{.run = never, .expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           EXPECT_EQ(failure_of(r), "RUN_NOT_FOUND: Run " + never.to_string() + " does not exist");
         }};
       }},
      {"a prefix on a/b covers a/b but not a/bc; the empty prefix covers everything",
       [](DriftLab& w) {
         // Compared as bare bytes, a/bc also starts with a/b. A prefix must therefore match either
         // the whole path or end where a slash follows: a/b and a/b/c are covered, a/bc is not.
         w.lease("a/b/**");
         // The pattern ** has an empty path and is the one prefix that needs no slash after it, so
         // it covers both files.
         w.intent({}, {"**"});
         w.complete(w.child({{"a/b", "x"}, {"a/bc", "x"}}));
         return Ask{.expect = [](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           EXPECT_EQ(path_lines(report), (std::vector<PathLine>{{"a/b", PathDeclarationCoverage::IntentAndLease, 1, 1},
                                                                {"a/bc", PathDeclarationCoverage::IntentOnly, 1, 0}}));
           // The two coverage counts overlap and need not add up to the changed paths: a/b counts
           // under both intent and Lease, a/bc under intent alone, which gives 2 and 1 for 2
           // paths.
           EXPECT_EQ(report.summary, (RunDriftSummary{2, 2, 1, 0, 0, 0, 0}));
         }};
       },
       {{"f", "base"}, {"a/keep", "k"}}},
      {"a prefix on a/b covers a/b/c; an exact a/b does not",
       [](DriftLab& w) {
         // In this row a/b is a directory and only a/b/c below it changes. The exact scope names a
         // path that is not in the diff, so it stays unmatched, while the prefix beside it covers
         // the file.
         const lease::LeaseId exact = w.lease("a/b");
         const lease::LeaseId prefix = w.lease("a/b/**");
         w.complete(w.child({{"a/b/c", "x"}, {"a/bc", "x"}}));
         return Ask{.expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           EXPECT_EQ(path_lines(report), (std::vector<PathLine>{{"a/b/c", PathDeclarationCoverage::LeaseOnly, 0, 1},
                                                                {"a/bc", PathDeclarationCoverage::None, 0, 0}}));
           EXPECT_EQ(report.changed_paths.items[0].matching_lease_ids.items, std::vector<lease::LeaseId>{prefix});
           EXPECT_EQ(unmatched_lines(report), std::vector<std::string>{"lease_scope a/b/exact"});
           EXPECT_EQ(report.unmatched_path_declarations.items[0].declaration_id, exact.id());
           // Of the 2 changed paths, 1 has a Lease and 1 has no declaration. The first 0 says no
           // intent covered anything, and the later 1 is the unmatched exact Lease.
           EXPECT_EQ(report.summary, (RunDriftSummary{2, 0, 1, 1, 0, 1, 0}));
         }};
       },
       {{"f", "base"}, {"a/b/keep", "k"}}},
      {"an Intent Reservation with two scopes covering one path counts and lists once",
       [](DriftLab& w) {
         // Both scopes cover src/x. Matches are gathered per reservation, so the id appears once
         // and the total is 1, not 2.
         const intent::IntentReservationId intent = w.intent({}, {"src/**", "src/x"});
         w.complete(w.child({{"src/x", "x"}}));
         return Ask{.expect = [=](DriftLab& lab, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           EXPECT_EQ(path_lines(report), (std::vector<PathLine>{{"src/x", PathDeclarationCoverage::IntentOnly, 1, 0}}));
           EXPECT_EQ(report.changed_paths.items[0].matching_intent_reservation_ids.items,
                     std::vector<intent::IntentReservationId>{intent});
           // The classification at index 3 belongs to the matching reservations and the one at
           // index 4, used in the next row, to the matching Leases. These positions are part of
           // what is tested, so reordering the field classifications breaks both rows.
           EXPECT_EQ(report.changed_paths.items[0].field_classifications[3].classification,
                     ClaimClassification::derived(EpistemicClass::Derived, {lab.reservations.at(intent)}, {intent.id()},
                                                  "declared_intent_path_scope_match", 1));
           EXPECT_EQ(report.unmatched_path_declarations.total, 0u);
           // Work is counted per path and scope, not per reservation: 1 changed path times 2
           // scopes is 2, although either scope alone would settle the match.
           EXPECT_EQ(report.usage.comparison_work, 2u);
         }};
       },
       {{"f", "base"}, {"src/keep", "k"}}},
      {"65 Leases covering one path: 64 listed, total 65",
       [](DriftLab& w) {
         std::vector<lease::LeaseId> leases;
         for (int n = 0; n < 65; ++n) leases.push_back(w.lease("src/**"));
         // Matching ids are reported in id order, not in the order the Leases were taken, so the
         // 64 expected ones are the smallest after sorting.
         std::sort(leases.begin(), leases.end());
         w.complete(w.child({{"src/x", "x"}}));
         return Ask{.expect = [=](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           const auto& listed = report.changed_paths.items.at(0).matching_lease_ids;
           EXPECT_EQ(listed.total, 65u);
           EXPECT_EQ(listed.returned, 64u);
           EXPECT_TRUE(listed.truncated);
           EXPECT_EQ(listed.continuation, kLeases);
           EXPECT_EQ(listed.items, std::vector<lease::LeaseId>(leases.begin(), leases.begin() + 64));
           std::vector<id::ObjectId> objects;
           // The classification cites the 64 listed Leases, not the 65 that match, so support
           // stays within the same cap as the list.
           for (const lease::LeaseId& lease : listed.items) objects.push_back(lease.id());
           EXPECT_EQ(report.changed_paths.items[0].field_classifications[4].classification.supporting_object_ids,
                     objects);
           EXPECT_EQ(report.usage.matching_lease_ids_returned, 64u);
           // The cap of 64 applies to ids within one path. The list of declarations is bound by
           // the detail limit instead, and 1 path plus 65 Leases fit within 100.
           EXPECT_EQ(report.lease_declarations.total, 65u);
         }};
       },
       {{"f", "base"}, {"src/keep", "k"}}},
      {"detail_limit 1: the first changed path and nothing else, every total exact",
       [](DriftLab& w) {
         w.lease("b/**");
         w.lease("nowhere/**");
         w.intent({"t1", "t2"}, {});
         // In byte order a comes before b/1, so the single detail goes to the uncovered file, and
         // the Lease match on b/1 is visible only in the summary.
         w.complete(w.child({{"b/1", "x"}, {"a", "x"}}));
         return Ask{.limit = 1, .expect = [](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           EXPECT_EQ(path_lines(report), (std::vector<PathLine>{{"a", PathDeclarationCoverage::None, 0, 0}}));
           EXPECT_EQ(returned(report), (std::array<std::uint64_t, 5>{1, 0, 0, 0, 0}));
           EXPECT_EQ(report.changed_paths.total, 2u);
           EXPECT_EQ(report.changed_paths.continuation, kDiff);
           EXPECT_EQ(report.unmatched_path_declarations.total, 1u);
           // This list is cut to nothing, so its continuation remains. The scope left out is a
           // Lease's, and the continuation names the diff and the Lease list but not the intent
           // list.
           EXPECT_EQ(report.unmatched_path_declarations.continuation,
                     (std::vector<RunDriftContinuation>{RunDriftContinuation::CheckpointDiff,
                                                        RunDriftContinuation::LeaseList}));
           EXPECT_TRUE(report.intent_declarations.truncated);
           EXPECT_TRUE(report.lease_declarations.truncated);
           EXPECT_EQ(report.logical_targets.total, 2u);
           EXPECT_TRUE(report.logical_targets.truncated);
           EXPECT_EQ(report.summary.changed_with_lease_scope, 1u);
           EXPECT_EQ(report.usage.detail_items_returned, 1u);
           EXPECT_EQ(report.usage.detail_budget_remaining, 0u);
         }};
       },
       {{"f", "base"}, {"b/keep", "k"}}},
      {"the limit 7 is split 2, 1, 2, 0, 2 over 10, 1, 3, 0, 5",
       [](DriftLab& w) {
         w.intent({"t5", "t1"}, {"**"});
         w.intent({"t4", "t2"}, {"nothing/**"});
         w.intent({"t3"}, {});
         w.complete(w.child(numbered("p", 10)));
         return Ask{.limit = 7, .expect = [](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           EXPECT_EQ(returned(report), (std::array<std::uint64_t, 5>{2, 1, 2, 0, 2}));
           EXPECT_EQ(report.usage.detail_items_returned, 7u);
           EXPECT_EQ(report.usage.detail_budget_remaining, 0u);
           std::vector<std::string> targets;
           for (const DriftLogicalTarget& t : report.logical_targets.items) targets.push_back(t.target.value);
           // Targets are ordered by value across reservations: t1 and t2 come from two different
           // ones, and t5, declared beside t1, does not come along.
           EXPECT_EQ(targets, (std::vector<std::string>{"t1", "t2"}));
           EXPECT_EQ(report.changed_paths.continuation, kDiff);
           EXPECT_EQ(report.intent_declarations.continuation, kIntents);
           EXPECT_EQ(report.logical_targets.continuation, kIntents);
           EXPECT_FALSE(report.unmatched_path_declarations.truncated);
           EXPECT_EQ(report.unmatched_path_declarations.continuation, kNone);
           EXPECT_FALSE(report.lease_declarations.truncated);
           // Holds just when the first id is not greater than the second, so it checks id order
           // without knowing which of the three reservations were listed.
           EXPECT_EQ(report.intent_declarations.items[0].intent_reservation_id,
                     std::min(report.intent_declarations.items[0].intent_reservation_id,
                              report.intent_declarations.items[1].intent_reservation_id));
           EXPECT_EQ(report.summary.changed_with_intent_scope, 10u);
         }};
       }},
      {"detail_limit 0 and 1,001 fail before any history is read",
       [](DriftLab& w) {
         w.complete(w.child({{"f", "done"}}));
         return Ask{.limit = 1001,
                    .after_store = [](DriftLab& lab) { lab.lab.remove(lab.start); },
                    .expect = [](DriftLab& lab, const Result<RunDriftReport>& r) {
                      EXPECT_EQ(failure_of(r), "QUERY_LIMIT_EXCEEDED: query bound `detail_limit` is 1001, maximum 1000");
                      EXPECT_EQ(failure_of(query_run_drift(lab.repo(), lab.run, std::nullopt, 0)),
                                "QUERY_LIMIT_EXCEEDED: query bound `detail_limit` is 0, maximum 1000");
                      // The history the limits kept from being read is unreadable.
                      EXPECT_NE(failure_of(query_run_drift(lab.repo(), lab.run, std::nullopt, 1000)), "ok");
                    }};
       }},
      {"2,000 changed paths against 2,000 scopes pass; 2,001 fail before comparing",
       [](DriftLab& w) {
         declare_2000_scopes_and_change(w, 2000);
         return Ask{.expect = [](DriftLab&, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           EXPECT_EQ(report.usage.path_declarations_examined, 2000u);
           // 2,000 paths times 2,000 scopes is exactly the maximum, so the bound is inclusive.
           EXPECT_EQ(report.usage.comparison_work, 4'000'000u);
           EXPECT_EQ(report.summary.changed_without_path_declaration, 2000u);
           EXPECT_EQ(report.summary.unmatched_intent_scopes + report.summary.unmatched_lease_scopes, 2000u);
           // A second lab with the same base is needed because the row's Run is already complete.
           // The test stores only the row's own lab, so this one calls store() itself before the
           // query.
           DriftLab wider({{"f", "base"}, {"d/keep", "k"}});
           declare_2000_scopes_and_change(wider, 2001);
           wider.store();
           // One more path adds 2,000 comparisons: 2,001 * 2,000 = 4,002,000.
           EXPECT_EQ(failure_of(query_run_drift(wider.repo(), wider.run, std::nullopt, 100)),
                     "QUERY_LIMIT_EXCEEDED: query bound `run_drift_comparison_work` is 4002000, maximum 4000000");
         }};
       },
       {{"f", "base"}, {"d/keep", "k"}}},
      {"128 causal tips pass; 129 fail",
       [](DriftLab& w) {
         // The Run's chain is one tip; 127 concurrent roots make 128.
         for (int n = 0; n < 127; ++n)
           w.lab.emit(h::ActorRegistered{w.lab.actor("tip" + std::to_string(n))}, ledger::test::Emit().parents({}));
         return Ask{.expect = [](DriftLab& lab, const Result<RunDriftReport>& r) {
           EXPECT_EQ(ok(r).usage.causal_tips, 128u);
           // An Event without parents is a new root and, with nothing after it, also a tip, so the
           // count goes from 128 to 129. The lab must be stored again before the next query can
           // see it.
           lab.lab.emit(h::ActorRegistered{lab.lab.actor("one more")}, ledger::test::Emit().parents({}));
           lab.store();
           EXPECT_EQ(failure_of(query_run_drift(lab.repo(), lab.run, std::nullopt, 100)),
                     "QUERY_LIMIT_EXCEEDED: query bound `snapshot_causal_tips` is 129, maximum 128");
         }};
       }},
      {"an ended reservation is supported by the Run's terminal Event",
       [](DriftLab& w) {
         const intent::IntentReservationId intent = w.intent({"t"}, {});
         const id::ObjectId completion = w.complete(w.child({{"f", "done"}}));
         return Ask{.expect = [=](DriftLab& lab, const Result<RunDriftReport>& r) {
           const RunDriftReport& report = ok(r);
           ASSERT_EQ(report.intent_declarations.items.size(), 1u);
           const DriftIntentDeclaration& d = report.intent_declarations.items[0];
           // The reservation was never released. It counts as ended because its Run completed,
           // which is why the completion Event is cited after the reservation's own.
           EXPECT_EQ(d.status, ledger::IntentReservationStatus::Ended);
           EXPECT_EQ(d.state_classification,
                     ClaimClassification::derived(EpistemicClass::Derived, {lab.reservations.at(intent), completion},
                                                  {intent.id()}, "intent_reservation_state_projection", 1));
         }};
       }},
  };
}

TEST(RunDrift, EveryBehaviourOverAStoredHistory) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    DriftLab w(row.base);
    // The order matters: build records the Run's history, store() writes it, after_store may then
    // spoil it, and only after that is the question asked. A fresh lab per row keeps one row's
    // damage out of the next.
    const Ask a = row.build(w);
    w.store();
    a.after_store(w);
    a.expect(w, ask(w, a));
  }
}

// A damaged object of the observed Checkpoint fails the query with the
// store's own error for it, never a partial report. History verifies a
// Run's result when it replays the Run's end, so the load meets the damage
// first and names the result it was verifying before the store's words.
TEST(RunDrift, DamagedObjectsGiveTheStoresError) {
  enum class Victim { Checkpoint, RootTree, Blob };
  for (const Victim victim : {Victim::Checkpoint, Victim::RootTree, Victim::Blob}) {
    for (const Damage damage : {Damage::Truncated, Damage::OtherKind}) {
      // Each of the six pairs of victim and damage gets its own lab, as the damage stays in the
      // repository it was done to.
      DriftLab w;
      const id::ObjectId result = w.child({{"dir/new", "fresh content"}});
      w.complete(result);
      w.store();
      // The root id must be read from the Checkpoint before the damage, since afterwards the
      // Checkpoint itself may be unreadable.
      const object::Object stored = w.repo().objects.read(result).value();
      const id::ObjectId root = stored.get<object::Checkpoint>()->root();
      // An object's id follows from its kind and payload, so the blob's id is computed from the
      // file's content without walking the tree.
      const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "fresh content");
      const id::ObjectId target = victim == Victim::Checkpoint ? result : victim == Victim::RootTree ? root : blob;
      damage_object(w.repo(), target, damage, victim == Victim::Blob ? root : w.start);
      // Reading the victim directly proves that the damage took hold and yields the store's own
      // message, which must end the query's error. The words before it name the result Checkpoint
      // whichever object is damaged.
      const auto store = w.repo().objects.read(target);
      ASSERT_FALSE(store);
      EXPECT_EQ(failure_of(query_run_drift(w.repo(), w.run, std::nullopt, 100)),
                "INVALID_HISTORY: invalid authoritative history: Run terminal Event has invalid result: Checkpoint " +
                    result.to_string() + " is not a valid result for Run " + w.run.to_string() + ": " +
                    store.error().message())
          << static_cast<int>(victim) << " " << static_cast<int>(damage);
    }
  }
}

}  // namespace query_test
}  // namespace
}  // namespace quorl::drift::test
