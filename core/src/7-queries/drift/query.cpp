/*
 * Loads one Run's history, picks the Checkpoint to observe and matches the paths changed since the
 * base against the scopes the Run declared. query_run_drift checks the limit, loads the data set
 * and hands it to analyse_run_drift, which diffs, compares and assembles the report. The matching
 * loop leaves counts, records and per-scope flags behind; flags still unset afterwards become the
 * unmatched declarations. Counting comes before cutting, because the detail budget is shared out
 * from the full totals. The working lists hold pointers into the data set, so it must stay alive
 * and unchanged until the analysis has returned.
 */
#include "drift/query.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "agent_query/load.hpp"
#include "base/process_memory.hpp"
#include "base/repo_path.hpp"
#include "diff/checkpoint_diff.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::drift {
namespace {

using agent_query::ClaimClassification;
using agent_query::EpistemicClass;
using agent_query::FieldClassification;

// The observed Checkpoint, how it belongs to the Run, and the Event and
// instant that tie it to the Run.
struct Association {
  id::ObjectId checkpoint;
  RunCheckpointAssociation association;
  std::optional<id::ObjectId> event;
  std::optional<history::Timestamp> at;
};

// The first rule that holds: the Run's result, then its latest capture of
// the Checkpoint, then its base.
std::optional<Association> associate(const agent_query::AgentQueryData& data, const ledger::RunView& run,
                                     const id::ObjectId& checkpoint) {
  // A Run with no result holds an empty optional here, which equals no Checkpoint, so the search
  // moves on to the captures. Testing the result first means a Checkpoint that is both result and
  // base is reported as TerminalResult.
  if (run.result_checkpoint_id == checkpoint)
    return Association{checkpoint, RunCheckpointAssociation::TerminalResult, run.terminal_event_id, run.finished_at};
  // Walks from the back so that, when the Run captured the same Checkpoint twice, the later entry
  // supplies the Event and the time. This relies on captures being stored oldest first.
  for (auto it = data.captures.rbegin(); it != data.captures.rend(); ++it)
    if (it->run_id == run.run_id && it->checkpoint_id == checkpoint)
      return Association{checkpoint, RunCheckpointAssociation::WorkspaceCapture, it->capture_event_id,
                         it->captured_at};
  if (run.base_checkpoint_id == checkpoint)
    return Association{checkpoint, RunCheckpointAssociation::Base, run.started_event_id, run.started_at};
  // For a Checkpoint named by the caller, analyse_run_drift turns this into an error.
  return std::nullopt;
}

// The Checkpoint compared when the caller names none: the result, else the
// Run's latest capture, else nothing.
std::optional<id::ObjectId> automatic_checkpoint(const agent_query::AgentQueryData& data, const ledger::RunView& run) {
  // Whatever this function returns is handed to associate, which finds it again: a result by its
  // first rule, a capture by its second, since a capture is chosen only when there is no result.
  if (run.result_checkpoint_id) return run.result_checkpoint_id;
  for (auto it = data.captures.rbegin(); it != data.captures.rend(); ++it)
    if (it->run_id == run.run_id) return it->checkpoint_id;
  // The base is not used as a fallback. A Run with neither result nor capture gets a report
  // without an observation instead of a comparison of the base with itself.
  return std::nullopt;
}

// Whether a declared scope covers a changed path, on raw bytes: an exact
// scope is the path itself; a prefix scope is the path or an ancestor of it
// at a component boundary ("a/b" covers "a/b/c", never "a/bc"), and the
// empty prefix covers everything.
bool scope_matches(const lease::LeaseScope& scope, std::string_view path) {
  if (scope.kind == lease::LeaseScopeKind::Exact) return path == scope.path;
  return repo_path::covers(scope.path, path);
}

// Lets an association without an Event become an empty support list, so callers need no branch of
// their own.
std::vector<id::ObjectId> optional_list(const std::optional<id::ObjectId>& event) {
  if (event) return {*event};
  return {};
}

// The `limit` smallest of the values offered, under `less`, held as a
// max-heap of at most `limit` entries while they are offered, so memory
// follows the limit and not the number of values.
template <class T, class Less>
class Smallest {
 public:
  Smallest(std::size_t limit, Less less) : limit_(limit), less_(std::move(less)) {}

  // The heap's front is the largest value kept, so going one over the limit and popping discards
  // the value that ranks last. With a limit of 2 and offers 5, 1, 3, the third push makes {5, 3,
  // 1}, the pop removes 5, and take() yields 1, 3.
  void offer(T value) {
    // A zero limit does occur: the share of the detail budget left for logical targets can be 0.
    if (limit_ == 0) return;
    heap_.push_back(std::move(value));
    std::push_heap(heap_.begin(), heap_.end(), less_);
    if (heap_.size() > limit_) {
      std::pop_heap(heap_.begin(), heap_.end(), less_);
      heap_.pop_back();
    }
  }
  // Ascending.
  std::vector<T> take() && {
    // sort_heap needs a valid heap, which each offer leaves behind. The storage is then moved out,
    // hence the rvalue qualifier: take() ends the use of the object.
    std::sort_heap(heap_.begin(), heap_.end(), less_);
    return std::move(heap_);
  }

 private:
  std::size_t limit_;
  Less less_;
  std::vector<T> heap_;
};

// One unmatched declared scope, by its order key: scope path bytes, exact
// before prefix, intent scopes before Lease scopes, then the declaration.
struct UnmatchedKey {
  // Points into the data set rather than owning a copy, which keeps heap moves cheap.
  const lease::LeaseScope* scope;
  // Intent scopes sort ahead of Lease scopes only through the order of the enumerators, as exact
  // and prefix do in `scope->kind`. Reordering either enum changes which declarations survive the
  // cut.
  UnmatchedPathDeclarationKind kind;
  id::ObjectId declaration;
  // Carried along for the record's classification and left out of the ordering.
  id::ObjectId declaring_event;

  // std::tie builds a tuple of references, so the result must be used while this key and its scope
  // are alive; by_key compares two of them at once.
  auto key() const { return std::tie(scope->path, scope->kind, kind, declaration); }
};

// One logical target, by (target value bytes, Intent Reservation).
struct TargetKey {
  // Both pointers refer to the data set; logical_target_record copies from them once the kept
  // targets are known.
  const ledger::IntentReservationView* intent;
  const ledger::IntentTargetView* target;

  auto key() const { return std::tie(target->value, intent->intent_reservation_id); }
};

// Each Key gives one lambda type, so decltype(by_key<Key>()) in a Smallest declaration names the
// same type as the comparator passed to its constructor.
template <class Key>
auto by_key() {
  return [](const Key& a, const Key& b) { return a.key() < b.key(); };
}

// The record of one changed path, with the identifiers listed for it.
RunDriftPath changed_path_record(const diff::DiffEntry& entry, const Association& observed,
                                 const id::ObjectId& base, std::uint64_t intent_total,
                                 const std::vector<const ledger::IntentReservationView*>& intents_listed,
                                 std::uint64_t lease_total,
                                 const std::vector<const ledger::LeaseView*>& leases_listed) {
  // The totals count the matching declarations in full, while the two lists may have been capped
  // by the caller. Anything that must be exact is therefore taken from the totals.
  RunDriftPath out;
  out.path = origin::QueryPath::from_bytes(entry.path);
  out.change = entry.change;
  out.before = entry.before;
  out.after = entry.after;

  // One pass fills three parallel lists: the identifiers shown in the field, and the Events and
  // objects that support its classification.
  std::vector<intent::IntentReservationId> intent_ids;
  std::vector<id::ObjectId> intent_events;
  std::vector<id::ObjectId> intent_objects;
  for (const ledger::IntentReservationView* intent : intents_listed) {
    intent_ids.push_back(intent->intent_reservation_id);
    intent_events.push_back(intent->reservation_event_id);
    intent_objects.push_back(intent->intent_reservation_id.id());
  }
  std::vector<lease::LeaseId> lease_ids;
  std::vector<id::ObjectId> lease_events;
  std::vector<id::ObjectId> lease_objects;
  for (const ledger::LeaseView* lease : leases_listed) {
    lease_ids.push_back(lease->lease_id);
    lease_events.push_back(lease->acquisition_event_id);
    lease_objects.push_back(lease->lease_id.id());
  }
  // Passing the full total beside a possibly shorter list keeps the exact count in the record.
  // With 40 matches and 10 listed, the total handed over is still 40.
  out.matching_intent_reservation_ids = BoundedDriftDetails<intent::IntentReservationId>::make(
      intent_total, std::move(intent_ids), {RunDriftContinuation::IntentList});
  out.matching_lease_ids =
      BoundedDriftDetails<lease::LeaseId>::make(lease_total, std::move(lease_ids), {RunDriftContinuation::LeaseList});
  // Decided by the totals, so the cap on listed identifiers cannot alter the coverage.
  if (intent_total > 0 && lease_total > 0)
    out.coverage = PathDeclarationCoverage::IntentAndLease;
  else if (intent_total > 0)
    out.coverage = PathDeclarationCoverage::IntentOnly;
  else if (lease_total > 0)
    out.coverage = PathDeclarationCoverage::LeaseOnly;
  else
    out.coverage = PathDeclarationCoverage::None;

  const std::vector<id::ObjectId> association = optional_list(observed.event);
  const std::vector<id::ObjectId> both{base, observed.checkpoint};
  out.classification =
      ClaimClassification::derived(EpistemicClass::Observed, association, both, "run_declared_observed_path_drift", 1);

  // These copies have to be made before the field classifications below, which move the Intent and
  // Lease lists away.
  std::vector<id::ObjectId> coverage_events = intent_events;
  coverage_events.insert(coverage_events.end(), lease_events.begin(), lease_events.end());
  coverage_events.insert(coverage_events.end(), association.begin(), association.end());
  std::vector<id::ObjectId> coverage_objects = both;
  coverage_objects.insert(coverage_objects.end(), intent_objects.begin(), intent_objects.end());
  coverage_objects.insert(coverage_objects.end(), lease_objects.begin(), lease_objects.end());

  // Each field cites only what it depends on: `before` rests on the base alone and `after` on the
  // observed Checkpoint, while `change` needs both. `coverage` adds the listed declarations to the
  // two Checkpoints.
  out.field_classifications = {
      {"before", ClaimClassification::authoritative(EpistemicClass::Observed, {}, {base})},
      {"after", ClaimClassification::authoritative(EpistemicClass::Observed, association, {observed.checkpoint})},
      {"change",
       ClaimClassification::derived(EpistemicClass::Observed, association, both, "exact_checkpoint_path_diff", 1)},
      {"matching_intent_reservation_ids",
       ClaimClassification::derived(EpistemicClass::Derived, std::move(intent_events), std::move(intent_objects),
                                    "declared_intent_path_scope_match", 1)},
      {"matching_lease_ids",
       ClaimClassification::derived(EpistemicClass::Derived, std::move(lease_events), std::move(lease_objects),
                                    "declared_lease_path_scope_match", 1)},
      {"coverage", ClaimClassification::derived(EpistemicClass::Derived, std::move(coverage_events),
                                                std::move(coverage_objects), "run_declared_observed_path_drift", 1)},
  };
  return out;
}

// Turns a kept key into its report entry. It runs only for keys that survived the cut, so
// discarded ones cost no record.
UnmatchedPathDeclaration unmatched_record(const UnmatchedKey& key) {
  return UnmatchedPathDeclaration{
      key.kind, key.declaration, PathScopeView::from_scope(*key.scope),
      ClaimClassification::derived(EpistemicClass::Derived, {key.declaring_event}, {key.declaration},
                                   "declared_scope_without_observed_change", 1)};
}

// Two claims are kept apart: that the Run declared the target, which its reservation Event states
// directly, and that the target cannot be compared with paths, which is derived.
DriftLogicalTarget logical_target_record(const TargetKey& key) {
  const ledger::IntentReservationView& intent = *key.intent;
  return DriftLogicalTarget{
      .intent_reservation_id = intent.intent_reservation_id,
      .target = *key.target,
      .declaration_classification = ClaimClassification::authoritative(
          EpistemicClass::Declared, {intent.reservation_event_id}, {intent.intent_reservation_id.id()}),
      .assessment_classification =
          ClaimClassification::derived(EpistemicClass::Derived, {intent.reservation_event_id},
                                       {intent.intent_reservation_id.id()}, "logical_target_path_comparability", 1),
  };
}

// Shortens and never grows the list. The cast cannot lose digits, since `count` is by then smaller
// than the vector's own size.
template <class T>
void keep_first(std::vector<T>& items, std::uint64_t count) {
  if (items.size() > count) items.resize(static_cast<std::size_t>(count));
}

}  // namespace

Result<RunDriftReport> query_run_drift(const repository::Repository& repo, const history::RunId& run_id,
                                       const std::optional<id::ObjectId>& checkpoint_id, std::uint16_t detail_limit) {
  // Tested before loading, so a bad limit costs no read. analyse_run_drift does not repeat the
  // test and depends on it for its own range.
  if (detail_limit == 0 || detail_limit > kMaximumDetailLimit)
    return std::unexpected(error::Error::query_limit_exceeded(kDetailLimitBound, detail_limit, kMaximumDetailLimit));
  // The analysis reads no Event view.
  auto data = std::make_unique<agent_query::AgentQueryData>(QUORL_TRY(
      agent_query::load_agent_query_data(repo, std::nullopt, {}, {}, agent_query::EventViews::Checked)));
  // The Result is kept whole instead of being unwrapped, so the data set is handed over for
  // release after a failed analysis too.
  Result<RunDriftReport> report = analyse_run_drift(repo, *data, run_id, checkpoint_id, detail_limit);
  // The report holds copies of what it took from the data set, whose many
  // small allocations a short command need not wait to free.
  process_memory::release_in_background(std::move(data));
  return report;
}

Result<RunDriftReport> analyse_run_drift(const repository::Repository& repo, const agent_query::AgentQueryData& data,
                                         const history::RunId& run_id,
                                         const std::optional<id::ObjectId>& checkpoint_id,
                                         std::uint16_t detail_limit) {
  // Tips are tested before the Run is looked up, so with too many tips an unknown Run still yields
  // the limit error.
  const std::uint64_t tips = data.snapshot.causal_cut.size();
  if (tips > kMaximumCausalTips)
    return std::unexpected(error::Error::query_limit_exceeded(kCausalTipsBound, tips, kMaximumCausalTips));

  const auto run_it =
      std::find_if(data.runs.begin(), data.runs.end(), [&](const ledger::RunView& r) { return r.run_id == run_id; });
  if (run_it == data.runs.end()) return std::unexpected(error::Error::run_not_found(run_id));
  // A reference into the data set; the Run is copied only when the report is built.
  const ledger::RunView& run = *run_it;

  // Stays empty when no Checkpoint was named and the Run offers none. Then nothing is diffed or
  // matched, but declarations and logical targets are still reported.
  std::optional<Association> observed;
  if (checkpoint_id) {
    observed = associate(data, run, *checkpoint_id);
    // Only a Checkpoint named by the caller can fail here; one chosen automatically comes from the
    // Run's own result or captures.
    if (!observed) return std::unexpected(error::Error::drift_checkpoint_not_associated(run_id, *checkpoint_id));
  } else if (const std::optional<id::ObjectId> chosen = automatic_checkpoint(data, run)) {
    observed = associate(data, run, *chosen);
  }

  // The Run's declarations, whatever their status, by identifier.
  std::vector<const ledger::IntentReservationView*> intents;
  for (const ledger::IntentReservationView& intent : data.intents)
    if (intent.run_id == run_id) intents.push_back(&intent);
  // Identifier order makes the output independent of load order. It also decides what is kept when
  // a list is cut: the lowest identifiers, both per path and in the declaration lists.
  std::sort(intents.begin(), intents.end(),
            [](const auto* a, const auto* b) { return a->intent_reservation_id < b->intent_reservation_id; });
  std::vector<const ledger::LeaseView*> leases;
  for (const ledger::LeaseView& lease : data.leases)
    if (lease.run_id == run_id) leases.push_back(&lease);
  std::sort(leases.begin(), leases.end(), [](const auto* a, const auto* b) { return a->lease_id < b->lease_id; });

  std::vector<diff::DiffEntry> changed;
  std::uint64_t tree_entries = 0;
  if (observed) {
    diff::BoundedDiff compared = QUORL_TRY(diff::diff_checkpoints_bounded(
        repo, run.base_checkpoint_id, observed->checkpoint,
        diff::CountLimit{std::string(kChangedPathsBound), kMaximumChangedPaths},
        diff::CountLimit{std::string(kTreeEntriesBound), kMaximumTreeEntries}));
    changed = std::move(compared.entries);
    tree_entries = compared.examined;
    // std::string compares bytes as unsigned char, a proper prefix first.
    std::sort(changed.begin(), changed.end(),
              [](const diff::DiffEntry& a, const diff::DiffEntry& b) { return a.path < b.path; });
  }

  // A Lease contributes one scope and an Intent Reservation as many as it lists. Two Leases plus
  // Intents with 3 and 1 scopes make 6, so 100 changed paths plan 600 comparisons.
  std::uint64_t declared_scopes = leases.size();
  for (const auto* intent : intents) declared_scopes += intent->path_scopes.size();
  std::uint64_t planned_work = 0;
  // An overflowing product is replaced by the largest 64-bit value, so it fails the limit test
  // below instead of wrapping to a small number that would pass.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(changed.size()), declared_scopes, &planned_work))
    planned_work = ~std::uint64_t{0};
  if (planned_work > kMaximumComparisonWork)
    return std::unexpected(
        error::Error::query_limit_exceeded(kComparisonWorkBound, planned_work, kMaximumComparisonWork));

  // Remains without a value when there was no Checkpoint to compare.
  std::optional<RunDriftObservation> observation;
  if (observed) {
    observation = RunDriftObservation{
        observed->checkpoint, observed->association, observed->event, observed->at,
        ClaimClassification::authoritative(EpistemicClass::Observed, optional_list(observed->event),
                                           {observed->checkpoint})};
  }

  // Every changed path against every declared scope. Records are built only
  // for paths that can still fit the detail limit.
  std::vector<std::vector<bool>> intent_scope_matched;
  // One flag per scope, addressed by the position of the Intent and then of the scope. The lists
  // must not be reordered between here and the search for unmatched scopes, which uses the same
  // positions.
  for (const auto* intent : intents) intent_scope_matched.emplace_back(intent->path_scopes.size(), false);
  std::vector<bool> lease_matched(leases.size(), false);
  // Changed paths can receive at most the whole detail budget, so later records could never be
  // returned. With 5,000 paths and a limit of 100, 100 records are built while all 5,000 paths are
  // still compared and counted. Since the paths are sorted, the records built are the first in
  // byte order.
  const std::size_t built_limit = std::min<std::size_t>(changed.size(), detail_limit);
  std::vector<RunDriftPath> path_records;
  path_records.reserve(built_limit);
  std::uint64_t work = 0;
  RunDriftSummary summary;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const std::string& path = changed[i].path;
    const bool build = i < built_limit;
    std::uint64_t intent_count = 0;
    std::vector<const ledger::IntentReservationView*> intents_listed;
    for (std::size_t n = 0; n < intents.size(); ++n) {
      // An Intent counts once per path however many of its scopes cover it. For path "src/a.c", a
      // prefix scope "src" and an exact scope "src/a.c" set two flags but add 1 to intent_count.
      bool any = false;
      const auto& scopes = intents[n]->path_scopes;
      for (std::size_t s = 0; s < scopes.size(); ++s) {
        // Counted before the test and with no early exit, because each scope needs its own flag.
        // The final figure therefore equals planned_work.
        ++work;
        if (!scope_matches(scopes[s], path)) continue;
        intent_scope_matched[n][s] = true;
        any = true;
      }
      if (!any) continue;
      ++intent_count;
      // The cap shortens only the list; intent_count has already gone up.
      if (build && intents_listed.size() < kMaximumMatchingIdsPerPath) intents_listed.push_back(intents[n]);
    }
    std::uint64_t lease_count = 0;
    std::vector<const ledger::LeaseView*> leases_listed;
    for (std::size_t n = 0; n < leases.size(); ++n) {
      ++work;
      if (!scope_matches(leases[n]->scope, path)) continue;
      lease_matched[n] = true;
      ++lease_count;
      if (build && leases_listed.size() < kMaximumMatchingIdsPerPath) leases_listed.push_back(leases[n]);
    }
    // The first two counters overlap, so they do not add up to the number of changed paths. With
    // 10 paths, 4 under Intents, 3 under Leases and 2 of those under both, 5 remain undeclared: 4
    // + 3 - 2 + 5 = 10.
    if (intent_count > 0) ++summary.changed_with_intent_scope;
    if (lease_count > 0) ++summary.changed_with_lease_scope;
    if (intent_count == 0 && lease_count == 0) ++summary.changed_without_path_declaration;
    // `observed` has a value here, because `changed` is filled only when it does.
    if (build)
      path_records.push_back(changed_path_record(changed[i], *observed, run.base_checkpoint_id, intent_count,
                                                 intents_listed, lease_count, leases_listed));
  }

  // Declared scopes that matched nothing: counted exactly, the smallest
  // `detail_limit` of them kept.
  std::uint64_t unmatched_intent_scopes = 0;
  std::uint64_t unmatched_lease_scopes = 0;
  // Sized by the whole detail limit because the real share is not known yet: the allocation needs
  // the unmatched totals that the loops below produce.
  Smallest<UnmatchedKey, decltype(by_key<UnmatchedKey>())> unmatched(detail_limit, by_key<UnmatchedKey>());
  // Without an observation no scope had a chance to match, so none is reported as unmatched and
  // both counts stay 0.
  if (observed) {
    for (std::size_t n = 0; n < intents.size(); ++n) {
      const auto& scopes = intents[n]->path_scopes;
      for (std::size_t s = 0; s < scopes.size(); ++s) {
        if (intent_scope_matched[n][s]) continue;
        ++unmatched_intent_scopes;
        // `scopes` is a reference, so the stored address points into the data set and outlasts
        // this loop.
        unmatched.offer(UnmatchedKey{&scopes[s], UnmatchedPathDeclarationKind::IntentScope,
                                     intents[n]->intent_reservation_id.id(), intents[n]->reservation_event_id});
      }
    }
    for (std::size_t n = 0; n < leases.size(); ++n) {
      if (lease_matched[n]) continue;
      ++unmatched_lease_scopes;
      unmatched.offer(UnmatchedKey{&leases[n]->scope, UnmatchedPathDeclarationKind::LeaseScope,
                                   leases[n]->lease_id.id(), leases[n]->acquisition_event_id});
    }
  }

  std::uint64_t target_total = 0;
  for (const auto* intent : intents) target_total += intent->targets.size();

  // The order of the totals has to agree with the positions that of() reads for each kind below.
  const DetailAllocations allocation = allocate_detail_budget(
      {changed.size(), unmatched_intent_scopes + unmatched_lease_scopes, intents.size(), leases.size(), target_total},
      detail_limit);

  // Drops records built in advance that the shared budget has no room for. They are in path order,
  // so the first paths remain.
  keep_first(path_records, allocation.of(RunDriftDetailKind::ChangedPath));
  std::vector<UnmatchedKey> unmatched_kept = std::move(unmatched).take();
  keep_first(unmatched_kept, allocation.of(RunDriftDetailKind::UnmatchedPathDeclaration));
  std::vector<UnmatchedPathDeclaration> unmatched_records;
  for (const UnmatchedKey& key : unmatched_kept) unmatched_records.push_back(unmatched_record(key));

  // The number of targets is known without any matching, so this selection can use its final share
  // at once.
  Smallest<TargetKey, decltype(by_key<TargetKey>())> targets(
      static_cast<std::size_t>(allocation.of(RunDriftDetailKind::LogicalTarget)), by_key<TargetKey>());
  for (const auto* intent : intents)
    for (const ledger::IntentTargetView& target : intent->targets) targets.offer(TargetKey{intent, &target});
  std::vector<DriftLogicalTarget> target_records;
  for (const TargetKey& key : std::move(targets).take()) target_records.push_back(logical_target_record(key));

  std::vector<DriftIntentDeclaration> intent_records;
  // Takes the lowest identifiers up to the share. The Run's terminal Event goes along because the
  // state of an ended Intent also rests on it.
  for (std::size_t n = 0; n < intents.size() && n < allocation.of(RunDriftDetailKind::IntentDeclaration); ++n)
    intent_records.push_back(intent_declaration(*intents[n], run.terminal_event_id));
  std::vector<DriftLeaseDeclaration> lease_records;
  for (std::size_t n = 0; n < leases.size() && n < allocation.of(RunDriftDetailKind::LeaseDeclaration); ++n)
    lease_records.push_back(lease_declaration(*leases[n]));

  // Identifiers listed inside path records are not charged to the detail budget, so they are
  // tallied separately here.
  RunDriftUsage usage;
  for (const RunDriftPath& record : path_records) {
    usage.matching_intent_ids_returned += record.matching_intent_reservation_ids.returned;
    usage.matching_lease_ids_returned += record.matching_lease_ids.returned;
  }

  // Names the queries that show more, limited to the kinds that have unmatched scopes. If only
  // Lease scopes are unmatched, the list is CheckpointDiff, LeaseList.
  std::vector<RunDriftContinuation> unmatched_continuation;
  if (unmatched_intent_scopes > 0 || unmatched_lease_scopes > 0)
    unmatched_continuation.push_back(RunDriftContinuation::CheckpointDiff);
  if (unmatched_intent_scopes > 0) unmatched_continuation.push_back(RunDriftContinuation::IntentList);
  if (unmatched_lease_scopes > 0) unmatched_continuation.push_back(RunDriftContinuation::LeaseList);

  summary.changed_paths = changed.size();
  summary.unmatched_intent_scopes = unmatched_intent_scopes;
  summary.unmatched_lease_scopes = unmatched_lease_scopes;
  // Equal to the full number of targets, since none is ever compared with a path.
  summary.opaque_logical_targets_not_compared = target_total;

  usage.history_events_loaded = data.retained_event_count;
  usage.causal_tips = tips;
  usage.requested_detail_limit = detail_limit;
  // Matches the lengths of the five lists, as no kind is allotted more than its total and each
  // list was filled up to its share.
  usage.detail_items_returned = allocation.total_returned();
  // Cannot go below 0, because the allocation hands out at most the limit. A remainder means that
  // each kind was returned in full.
  usage.detail_budget_remaining = static_cast<std::uint16_t>(detail_limit - usage.detail_items_returned);
  usage.changed_paths_examined = changed.size();
  usage.tree_entries_examined = tree_entries;
  usage.path_declarations_examined = declared_scopes;
  usage.comparison_work = work;
  usage.logical_targets_examined = target_total;
  // Each list is given its full total, not the length of the cut vector, so a shortened list can
  // be recognised. The verdict is left empty whatever drift was found: the report describes and
  // does not judge.
  return RunDriftReport{
      .snapshot = data.snapshot,
      .run = run,
      .observation = std::move(observation),
      .intent_declarations = BoundedDriftDetails<DriftIntentDeclaration>::make(
          intents.size(), std::move(intent_records), {RunDriftContinuation::IntentList}),
      .lease_declarations = BoundedDriftDetails<DriftLeaseDeclaration>::make(
          leases.size(), std::move(lease_records), {RunDriftContinuation::LeaseList}),
      .changed_paths = BoundedDriftDetails<RunDriftPath>::make(changed.size(), std::move(path_records),
                                                               {RunDriftContinuation::CheckpointDiff}),
      .unmatched_path_declarations = BoundedDriftDetails<UnmatchedPathDeclaration>::make(
          unmatched_intent_scopes + unmatched_lease_scopes, std::move(unmatched_records),
          std::move(unmatched_continuation)),
      .logical_targets = BoundedDriftDetails<DriftLogicalTarget>::make(target_total, std::move(target_records),
                                                                       {RunDriftContinuation::IntentList}),
      .summary = summary,
      .bounds = RunDriftBounds{},
      .usage = usage,
      .advisory_only = true,
      .policy_verdict = std::nullopt,
  };
}

}  // namespace quorl::drift
