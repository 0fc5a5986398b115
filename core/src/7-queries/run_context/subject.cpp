/*
 * Resolves what a query is about and collects the anchors that other Runs are compared with.
 * resolve_subject has to run first, because context_anchors uses its result to see whether an
 * existing Run's reservations and leases add to the request. Both search the loaded data linearly
 * and can end in an error instead of a result.
 */
#include "run_context/subject.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "error/error.hpp"
#include "intent/intent.hpp"

namespace quorl::run_context {

using agent_query::AgentQueryData;
using error::Error;

namespace {

// Returns the first match, or null if there is none. The pointer leads into the vector and is
// valid only while that stays unchanged.
template <class View, class Id, class Member>
const View* find_by(const std::vector<View>& views, const Id& id, Member member) {
  const auto it = std::find_if(views.begin(), views.end(), [&](const View& view) { return view.*member == id; });
  return it == views.end() ? nullptr : &*it;
}

// One anchor class: distinct values, and the bound its growth is checked
// against after every insertion.
template <class T>
struct AnchorSet {
  std::string_view bound;
  std::set<T> values;

  Result<void> insert(const T& value) {
    // A duplicate does not grow the set and so cannot exceed the bound. The check follows the
    // insertion, so the error reports a size one above the maximum.
    values.insert(value);
    if (values.size() > kMaximumDerivedAnchorsPerClass)
      return fail(Error::query_limit_exceeded(bound, values.size(), kMaximumDerivedAnchorsPerClass));
    return {};
  }
};

}  // namespace

// Checks run in a fixed order, Run, Change, Actor, then base Checkpoint, and the first that fails
// decides the error.
Result<RunContextSubject> resolve_subject(const AgentQueryData& data, const SubjectRequest& request) {
  const auto* run_id = std::get_if<history::RunId>(&request);
  const ledger::RunView* run = nullptr;
  if (run_id != nullptr) {
    run = find_by(data.runs, *run_id, &ledger::RunView::run_id);
    if (run == nullptr) return fail(Error::run_not_found(*run_id));
  }
  const ProspectiveRun* prospective = std::get_if<ProspectiveRun>(&request);
  // A requested Run that was not found has already returned, so run is null here only for a
  // prospective request, and prospective is dereferenced only then.
  const history::ChangeId& change_id = run != nullptr ? run->change_id : prospective->change_id;
  const history::ActorId& actor_id = run != nullptr ? run->actor_id : prospective->actor_id;
  const id::ObjectId& base = run != nullptr ? run->base_checkpoint_id : prospective->base_checkpoint_id;
  const ledger::ChangeView* change = find_by(data.changes, change_id, &ledger::ChangeView::change_id);
  if (change == nullptr) return fail(Error::change_not_found(change_id));
  const ledger::ActorView* actor = find_by(data.actors, actor_id, &ledger::ActorView::actor_id);
  if (actor == nullptr) return fail(Error::actor_not_found(actor_id));
  if (find_by(data.checkpoints, base, &agent_query::AgentCheckpointQueryView::checkpoint_id) == nullptr)
    return fail(Error::object_not_found(base));
  return RunContextSubject{
      .kind = run != nullptr ? RunContextSubjectKind::ExistingRun : RunContextSubjectKind::ProspectiveRun,
      .run = run != nullptr ? std::optional<ledger::RunView>(*run) : std::nullopt,
      .change = *change,
      .actor = *actor,
      .base_checkpoint_id = base};
}

Result<ContextAnchors> context_anchors(const AgentQueryData& data, const RunContextSubject& subject,
                                       const RunContextRequest& request) {
  // Request values and stored ones go into the same sets, so each bound applies to their union.
  AnchorSet<std::string> targets{kTargetAnchorsBound, {}};
  AnchorSet<lease::LeaseScope> scopes{kPathScopeAnchorsBound, {}};
  AnchorSet<std::string> tags{kTagAnchorsBound, {}};
  AnchorSet<std::string> operations{kOperationAnchorsBound, {}};
  for (const std::string& target : request.targets) QUORL_CHECK(targets.insert(target));
  for (const lease::LeaseScope& scope : request.path_scopes) QUORL_CHECK(scopes.insert(scope));
  for (const std::string& tag : request.tags) QUORL_CHECK(tags.insert(tag));
  if (request.operation) QUORL_CHECK(operations.insert(*request.operation));
  if (subject.run) {
    const history::RunId& run_id = subject.run->run_id;
    for (const ledger::IntentReservationView& intent : data.intents) {
      // Only Active reservations of the subject's own Run count, and the same holds for the leases
      // below.
      if (intent.run_id != run_id || intent.status != ledger::IntentReservationStatus::Active) continue;
      for (const ledger::IntentTargetView& target : intent.targets) QUORL_CHECK(targets.insert(target.value));
      for (const lease::LeaseScope& scope : intent.path_scopes) QUORL_CHECK(scopes.insert(scope));
      for (const std::string& tag : intent.tags) QUORL_CHECK(tags.insert(tag));
      QUORL_CHECK(operations.insert(intent.operation));
    }
    for (const ledger::LeaseView& held : data.leases)
      if (held.run_id == run_id && held.status == ledger::LeaseStatus::Active) QUORL_CHECK(scopes.insert(held.scope));
  }

  ContextAnchors anchors;
  anchors.targets.assign(targets.values.begin(), targets.values.end());
  // Different targets can normalize to the same text, so a second set removes duplicates and
  // restores the sorted order that lookups in relevance.cpp depend on.
  std::set<std::string> normalized;
  for (const std::string& target : anchors.targets) normalized.insert(intent::normalize_intent_target(target));
  anchors.normalized_targets.assign(normalized.begin(), normalized.end());
  anchors.path_scopes.assign(scopes.values.begin(), scopes.values.end());
  anchors.tags.assign(tags.values.begin(), tags.values.end());
  anchors.operation_count = operations.values.size();
  // The operation is set only when it is unambiguous. If the request and a reservation both name
  // the same one, the count is 1 and it is set; with two different ones the count is 2 and it is
  // left unset.
  if (operations.values.size() == 1) anchors.operation = *operations.values.begin();
  return anchors;
}

}  // namespace quorl::run_context
