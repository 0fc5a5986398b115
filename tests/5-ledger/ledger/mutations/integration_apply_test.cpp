// Integration applications and resolutions through their entry points: what
// they record and answer, their retries, and their refusals with exact codes
// and texts, in the order the entry points check them.
#include <gtest/gtest.h>

#include "base/text_format.hpp"
#include "ledger/integration_fixture.hpp"
#include "ledger/mutations/provenance.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/requests/request_digests.hpp"
#include "support/repository_copy.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_apply_test {

namespace h = quorl::history;
using integration::ResolutionMethod;
using Outcome = OperationMutationOutcome<IntegrationRunView>;

// The code and the Run, expected and actual Events ("-" for none) of a failure.
std::string state_conflict(const h::RunId& run, const id::ObjectId& expected, const std::string& actual) {
  // Uses the layout of failure_fields, so the two strings can be compared directly. `expected` is
  // the Event the call needed to be the latest step of the Integration, `actual` the one it found.
  return format("INTEGRATION_STATE_CONFLICT {} {} {}", run, expected, actual);
}
template <class T>
std::string failure_fields(const Result<T>& r) {
  // A call that succeeds by mistake yields "ok", which matches no conflict text and shows up
  // readably in the failed comparison.
  if (r) return "ok";
  // Tells three cases apart: "?" for a field that is absent or of another type, "-" for an
  // optional field that is present but empty, else the rendered text. An error without these
  // fields therefore cannot pass for one whose actual Event is empty.
  auto text = [&](const char* name) -> std::string {
    const error::Value* field = r.error().field(name);
    if (field == nullptr) return "?";
    if (const auto* one = std::get_if<error::Rendered>(field)) return one->text;
    if (const auto* maybe = std::get_if<std::optional<error::Rendered>>(field)) return *maybe ? (*maybe)->text : "-";
    return "?";
  };
  // An Integration that was never applied gives, for instance, "INTEGRATION_STATE_CONFLICT <run>
  // <start event> -".
  return format("{} {} {} {}", r.error().code(), text("run_id"), text("expected_event_id"), text("actual_event_id"));
}

// Follows one Integration from planned through conflicted to resolved. At both steps the same key
// replays the recorded answer and a new key is refused with the Event that got there first.
TEST(IntegrationApply, AConflictedApplicationIsRecordedOnceAndThenResolved) {
  IntegrationStage s;
  const h::RunId run = s.start(s.clashing);
  // Counted after the start, so the application alone accounts for the one Event added.
  const std::size_t events = s.lab.events();
  const Outcome applied = must(s.apply(run, "apply"));
  EXPECT_FALSE(applied.replayed);
  EXPECT_EQ(s.lab.events(), events + 1);
  const IntegrationRunView& view = applied.view;
  EXPECT_EQ(view.state, IntegrationState::Conflicted);
  ASSERT_TRUE(view.application.has_value());
  // The id of an operation is the id of the Event it appended, so callers can use either to name
  // the application.
  EXPECT_EQ(view.application->event_id, applied.operation_id);
  EXPECT_EQ(view.application->actor_id, s.alice);
  // An application has either a result Checkpoint or a Conflict Set. The clean case in the next
  // test is the mirror image of these two checks.
  EXPECT_FALSE(view.application->result_checkpoint_id.has_value());
  ASSERT_TRUE(view.application->conflict_set_id.has_value());
  // The digest is computed again from the Run and its Plan alone. These two make up the request,
  // so applying another Run under the same key is a different request.
  EXPECT_EQ(view.application->mutation.request_digest(), integration_apply_request_digest(run, view.integration_plan_id));
  const integration::ConflictSet set = s.conflict_set(*view.application->conflict_set_id);
  // Count and order both matter: the declarations made from this set follow it, and two entries
  // are needed for the reordering below to mean anything.
  ASSERT_EQ(set.conflicts().size(), 2u);
  EXPECT_EQ(set.conflicts()[0].path(), "f");
  EXPECT_EQ(set.conflicts()[1].path(), "h");
  EXPECT_EQ(set.integration_plan_id(), view.integration_plan_id);

  // The same key answers the recorded application; another key meets it.
  const Outcome again = must(s.apply(run, "apply"));
  EXPECT_TRUE(again.replayed);
  EXPECT_EQ(again.operation_id, applied.operation_id);
  // Compares the whole view, so a replay may not differ from the first answer in any field.
  EXPECT_EQ(again.view, view);
  // The new key wanted the Integration still at its start Event but found the application, hence
  // start as expected and application as actual.
  EXPECT_EQ(failure_fields(s.apply(run, "apply-2")),
            state_conflict(run, view.run.started_event_id, applied.operation_id.to_string()));
  EXPECT_EQ(s.lab.events(), events + 1);

  // Declarations in either order are one request.
  std::vector<ConflictResolutionSpec> declarations = IntegrationStage::keep_current(set);
  const Outcome resolved = must(s.resolve(run, declarations, "resolve"));
  EXPECT_FALSE(resolved.replayed);
  EXPECT_EQ(resolved.view.state, IntegrationState::Resolved);
  ASSERT_TRUE(resolved.view.resolution.has_value());
  const IntegrationResolutionView& resolution = *resolved.view.resolution;
  EXPECT_EQ(resolution.event_id, resolved.operation_id);
  EXPECT_EQ(resolution.conflict_set_id, set.id());
  ASSERT_EQ(resolution.conflict_resolution_ids.size(), 2u);
  // The ids come back sorted by digest and not in the order of the declarations. Strictly less
  // also rules out the same Resolution listed twice.
  EXPECT_LT(resolution.conflict_resolution_ids[0].digest(), resolution.conflict_resolution_ids[1].digest());
  // Keeping `main`'s entries everywhere resolves to `main`'s tree.
  const object::Checkpoint result =
      *s.lab.repo().objects.read(resolution.result_checkpoint_id).value().take<object::Checkpoint>();
  const object::Checkpoint main_target = *s.lab.repo()
                                              .objects.read(view.destination_checkpoint_id)
                                              .value()
                                              .take<object::Checkpoint>();
  // Only the root trees are compared. The Checkpoints themselves have different parents, so their
  // ids would not be equal.
  EXPECT_EQ(result.root(), main_target.root());
  // The Conflict Set already fixes the parents of the merge; the resolution takes them over in the
  // same order.
  EXPECT_EQ(result.parents(), set.parent_checkpoint_ids());

  // Reverses the two declarations before the retry. If the request digest followed their order,
  // the same key would now give a conflict instead of a replay.
  std::swap(declarations[0], declarations[1]);
  const Outcome reordered = must(s.resolve(run, declarations, "resolve"));
  EXPECT_TRUE(reordered.replayed);
  EXPECT_EQ(reordered.operation_id, resolved.operation_id);
  EXPECT_EQ(reordered.view, resolved.view);
  // The expected Event has moved on by one step: a resolution builds on the application, and finds
  // the earlier resolution in its place.
  EXPECT_EQ(failure_fields(s.resolve(run, declarations, "resolve-2")),
            state_conflict(run, applied.operation_id, resolved.operation_id.to_string()));
  // A retry of the application still answers the Integration as applied.
  EXPECT_EQ(must(s.apply(run, "apply")).view, view);
}

// Resolving is refused in both states that have no open conflicts: after a clean application and
// before any application at all.
TEST(IntegrationApply, ACleanApplicationNamesItsResultAndCannotBeResolved) {
  IntegrationStage s;
  const h::RunId run = s.start(s.adding);
  // A second Integration Run for the same candidate, left at its start. The two are independent,
  // so applying the first does not touch it.
  const h::RunId unapplied = s.start(s.adding);
  const Outcome applied = must(s.apply(run, "apply"));
  EXPECT_EQ(applied.view.state, IntegrationState::Ready);
  ASSERT_TRUE(applied.view.application->result_checkpoint_id.has_value());
  EXPECT_FALSE(applied.view.application->conflict_set_id.has_value());
  const object::Checkpoint result = *s.lab.repo()
                                         .objects.read(*applied.view.application->result_checkpoint_id)
                                         .value()
                                         .take<object::Checkpoint>();
  const object::Tree root = *s.lab.repo().objects.read(result.root()).value().take<object::Tree>();
  std::vector<std::string> names;
  for (const object::TreeEntry& entry : root.entries()) names.push_back(entry.name());
  // Exactly these three entries, in the order the Tree lists them; an entry lost or doubled in the
  // merge would show here.
  EXPECT_EQ(names, (std::vector<std::string>{"f", "g", "h"}));

  // An empty list, since there is nothing to declare. Both refusals below are about the state of
  // the Integration and not about the missing declarations.
  const std::vector<ConflictResolutionSpec> none;
  // The Integration is Ready, so the conflict names the start as expected and the clean
  // application as what was found.
  EXPECT_EQ(failure_fields(s.resolve(run, none, "resolve")),
            state_conflict(run, applied.view.run.started_event_id, applied.operation_id.to_string()));
  // No call has returned a view of this Run's current state, so it is read from history. The lock
  // is held while the history loads and is let go when the lambda returns; the view is copied out
  // before the temporary history is destroyed.
  const IntegrationRunView planned = *must(integration_view(
      [&] {
        const HistoryLock lock = lock_repository_control_with(s.lab.repo(), false).value();
        return load_history_locked(s.lab.repo()).value();
      }(),
      unapplied));
  // Nothing was applied, so there is no actual Event to name and the optional field is empty,
  // shown as "-".
  EXPECT_EQ(failure_fields(s.resolve(unapplied, none, "resolve")),
            state_conflict(unapplied, planned.run.started_event_id, "-"));
}

// Through the installer every command appends with, the query index built
// after an application and a resolution holds them and verifies.
TEST(IntegrationApply, TheVerifiedIndexHoldsApplicationsAndResolutions) {
  // One clean and one conflicted Integration, so that applications of both outcomes and a
  // resolution are appended.
  IntegrationStage s;
  const h::RunId run = s.start(s.clashing);
  const h::RunId tidy = s.start(s.adding);
  // These calls pass no installer, unlike the rest of the tests, which hand over the lab's. The
  // default one is what is being exercised.
  EXPECT_EQ(must(apply_integration(s.lab.repo(), tidy, "tidy")).view.state, IntegrationState::Ready);
  const Outcome applied = must(apply_integration(s.lab.repo(), run, "apply"));
  const integration::ConflictSet set = s.conflict_set(*applied.view.application->conflict_set_id);
  EXPECT_EQ(must(resolve_integration_conflicts(s.lab.repo(), run, s.alice, IntegrationStage::keep_current(set), "r"))
                .view.state,
            IntegrationState::Resolved);
}

// The destination is fixed when the Integration starts. Moving `main` between start and
// application must change neither the merge nor whether it is allowed.
TEST(IntegrationApply, MergesOntoThePlannedDestinationAfterMainMoved) {
  IntegrationStage s;
  const h::RunId run = s.start(s.adding);
  // Read before the other Change lands, and from the Plan itself, so the later comparison does not
  // depend on where `main` points by then.
  const id::ObjectId destination = [&] {
    const HistoryLock lock = lock_repository_control_with(s.lab.repo(), false).value();
    return load_history_locked(s.lab.repo()).value().integrations.at(run).plan.destination_checkpoint_id();
  }();
  // Another Change lands on `main` first.
  const h::ChangeId next = s.lab.change(s.alice, "next");
  // A child of the planned destination with another text for `f`, so that accepting it really
  // moves `main` to a different tree.
  const id::ObjectId next_target = s.files({{"f", "f next\n"}, {"h", "h main\n"}}, {destination});
  const h::RunId next_run = s.lab.run(next, s.alice, destination);
  must(complete_run_candidate_idempotent(s.lab.repo(), next_run, next_target, s.lab.key(), s.lab.installer));
  // Accepting the candidate is what moves `main`; completing the Run alone would leave it where it
  // was.
  must(select_change(s.lab.repo(), {.change = next, .candidate = next_run, .actor = s.alice}, s.lab.key(),
                     s.lab.installer));

  const Outcome applied = must(s.apply(run, "apply"));
  const object::Checkpoint result = *s.lab.repo()
                                         .objects.read(*applied.view.application->result_checkpoint_id)
                                         .value()
                                         .take<object::Checkpoint>();
  // Both directions are checked: the planned destination is a parent of the result, the newer
  // state of `main` is not.
  EXPECT_NE(std::find(result.parents().begin(), result.parents().end(), destination), result.parents().end());
  EXPECT_EQ(std::find(result.parents().begin(), result.parents().end(), next_target), result.parents().end());
}

// Each call is made so that the check under test is the first one to fail; some break a later rule
// as well, which fixes the order between the two.
TEST(IntegrationApply, RefusalsComeInTheirOrder) {
  IntegrationStage s;
  const h::RunId run = s.start(s.clashing);
  const h::RunId ordinary = s.lab.run(s.own, s.alice, s.base);
  // An Integration Run that fails before it is applied, so it passes the kind check and is stopped
  // by its terminal state.
  const h::RunId ended = s.start(s.clashing);
  must(fail_run_idempotent(s.lab.repo(), {.run = ended}, s.lab.key(), s.lab.installer));
  const std::size_t events = s.lab.events();

  // Not an Integration: refused before the key is looked at.
  EXPECT_EQ(failure_of(s.apply(ordinary, "")), format("RUN_NOT_INTEGRATION: Run {} is not an Integration Run", ordinary));
  // The same empty key on a real Integration Run is refused for the key. Together with the line
  // above this shows that the kind of Run is checked first. The 17 characters are the code and its
  // colon.
  EXPECT_EQ(failure_of(s.apply(run, "")).substr(0, 17), "INVALID_ARGUMENT:");
  EXPECT_EQ(failure_of(s.apply(ended, "apply")), format("RUN_ALREADY_TERMINAL: Run {} is already terminal with status failed", ended));
  EXPECT_EQ(s.lab.events(), events);
  // A key used by another mutation of the same Actor.
  must(s.apply(run, "apply"));
  // Started after the event count was compared, since the start itself appends an Event.
  const h::RunId second = s.start(s.adding);
  // The Run is part of the request, so this is a different request under a key alice has used. The
  // 26 characters cover the code, colon and space.
  EXPECT_EQ(failure_of(s.apply(second, "apply")).substr(0, 26), "IDEMPOTENCY_KEY_CONFLICT: ");
}

TEST(IntegrationResolve, RefusalsComeInTheirOrder) {
  IntegrationStage s;
  const h::RunId run = s.start(s.clashing);
  const Outcome applied = must(s.apply(run, "apply"));
  const integration::ConflictSet set = s.conflict_set(*applied.view.application->conflict_set_id);
  const std::vector<ConflictResolutionSpec> current = IntegrationStage::keep_current(set);
  const h::ActorId stranger = s.lab.lab.actor("stranger");  // stored, never registered
  // Both baselines are taken once the application and the stranger are stored, so any later
  // difference is due to a refused resolution.
  const std::size_t events = s.lab.events();
  const std::string objects = quorl::test::object_files_state(s.lab.repo().root);

  // Calls the entry point directly because the Actor has to be chosen here. The declarations are
  // valid, which leaves the Actor as the only reason to refuse.
  EXPECT_EQ(failure_of(resolve_integration_conflicts(s.lab.repo(), run, stranger, current, "r", s.lab.installer)),
            format("ACTOR_NOT_FOUND: Actor {} is not registered", stranger));

  struct Row {
    std::string name;
    std::vector<ConflictResolutionSpec> declarations;
    std::string failure;
  };
  // A Source declaration that names no source Run. The number of declarations stays right, so the
  // count check does not hide it.
  std::vector<ConflictResolutionSpec> unpaired = current;
  unpaired[0].method = ResolutionMethod::Source;
  // Two declarations for one Conflict and none for the other. Their number is still two, which
  // gets them past the count check to the duplicate check.
  std::vector<ConflictResolutionSpec> twice = current;
  twice[1].fingerprint = twice[0].fingerprint;
  // The number is the distance between declarations and conflicts, in either direction: 1 for two
  // conflicts reads 1 open, and so does 3 for two.
  const std::string unresolved = format(
      "INTEGRATION_UNRESOLVED: Integration Run {} cannot complete while Conflict Set {} has 1 unresolved conflicts",
      run, set.id());
  std::vector<ConflictResolutionSpec> more = current;
  // This list also repeats a fingerprint, yet the expected failure is the count, so the count is
  // checked before duplicates.
  more.push_back(current[0]);
  const std::vector<Row> rows = {
      {"one declaration fewer", {current[0]}, unresolved},
      {"one declaration more", more, unresolved},
      {"source without a Run", unpaired,
       "INVALID_ARGUMENT: invalid argument: source resolution method and selected source Run ID must be present together"},
      {"one Conflict twice", twice, "INVALID_ARGUMENT: invalid argument: duplicate Conflict Resolution fingerprint"},
  };
  // All rows share the key "r". A refused request does not use its key up, which the successful
  // resolution below confirms.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(s.resolve(run, row.declarations, "r")), row.failure);
  }
  EXPECT_EQ(s.lab.events(), events);
  // Objects are compared as well as Events, because a Resolution written before the refusal would
  // leave history unchanged and go unnoticed.
  EXPECT_EQ(quorl::test::object_files_state(s.lab.repo().root), objects) << "a refused resolution stored something";

  // An invalid declaration is refused before the retry lookup finds the key.
  const Outcome resolved = must(s.resolve(run, current, "r"));
  EXPECT_EQ(failure_of(s.resolve(run, unpaired, "r")),
            "INVALID_ARGUMENT: invalid argument: source resolution method and selected source Run ID must be present together");
  // Valid declarations under a new key get past every check on the input and meet the state: the
  // application was expected, the resolution is there.
  EXPECT_EQ(failure_fields(s.resolve(run, {current[1], current[0]}, "r-other")),
            state_conflict(run, applied.operation_id, resolved.operation_id.to_string()));
}

// Covers what a declaration may cite: a Rationale has to be about the very Conflict Set being
// resolved, and a reused Resolution has to be recorded by an earlier resolution Event.
TEST(IntegrationResolve, AuthorityIsCheckedBeforeAnythingIsStored) {
  IntegrationStage s;
  const h::RunId run = s.start(s.clashing);
  const Outcome applied = must(s.apply(run, "apply"));
  const integration::ConflictSetId set_id = *applied.view.application->conflict_set_id;
  const integration::ConflictSet set = s.conflict_set(set_id);
  // The same conflicts on a second Run, resolved first.
  const h::RunId earlier = s.start(s.clashing);
  const Outcome earlier_applied = must(s.apply(earlier, "apply-earlier"));
  const integration::ConflictSet earlier_set = s.conflict_set(*earlier_applied.view.application->conflict_set_id);
  // A Conflict Set names its Integration Plan, so equal conflicts on two Runs still give two sets.
  // If the ids were equal, the Rationale of the "other" set would be a valid one.
  ASSERT_NE(earlier_set.id(), set_id);
  // Each call uses a fresh key and the same approach and text, so the Rationales differ in their
  // subject.
  auto rationale_on = [&](provenance::ProvenanceSubject subject) {
    return must(attach_rationale(s.lab.repo(), {s.alice, std::move(subject), "approach", "because"}, s.lab.key(),
                                 s.lab.installer))
        .view.rationale_id;
  };
  const provenance::RationaleId on_set = rationale_on(provenance::ProvenanceSubject::conflict_set(set_id));
  const provenance::RationaleId on_other_set =
      rationale_on(provenance::ProvenanceSubject::conflict_set(earlier_set.id()));
  const provenance::RationaleId on_change = rationale_on(provenance::ProvenanceSubject::change(s.own));
  const provenance::RationaleId on_run = rationale_on(provenance::ProvenanceSubject::run(run));
  // Resolving the earlier Integration is what publishes a Resolution; without this Event there
  // would be nothing that may be reused.
  const Outcome earlier_resolved = must(s.resolve(earlier, IntegrationStage::keep_current(earlier_set), "earlier"));
  const integration::ConflictResolutionId published = earlier_resolved.view.resolution->conflict_resolution_ids[0];
  // Read back from the object store for its fingerprint, which tells which of the two conflicts it
  // settles.
  const integration::ConflictResolution published_resolution =
      *s.lab.repo().objects.read(published.id()).value().take<integration::ConflictResolution>();
  const std::size_t events = s.lab.events();
  const std::string objects = quorl::test::object_files_state(s.lab.repo().root);

  // The citation goes into the second declaration while the first stays valid, so a check that
  // looked at the first one only would let it through.
  auto citing = [&](const provenance::RationaleId& rationale) {
    std::vector<ConflictResolutionSpec> d = IntegrationStage::keep_current(set);
    d[1].rationale_ids = {rationale};
    return d;
  };
  // Finds the declaration by fingerprint, as the published ids are sorted by digest and index 0
  // does not say which Conflict it is. The fingerprint of a Conflict is the same in both sets; if
  // none matched, the declarations would stay plain keep-current ones and the refusal row would
  // succeed.
  auto reusing = [&](const integration::ConflictResolutionId& reused) {
    std::vector<ConflictResolutionSpec> d = IntegrationStage::keep_current(set);
    for (ConflictResolutionSpec& one : d)
      if (one.fingerprint == published_resolution.fingerprint()) {
        one.method = ResolutionMethod::Reuse;
        one.reused_resolution_id = reused;
      }
    return d;
  };
  // A well-formed id borrowed from the digest of an object of another kind, so it parses but names
  // no Rationale. The next id is made the same way in the other direction.
  const provenance::RationaleId missing = provenance::RationaleId::from_digest(published.digest());
  const integration::ConflictResolutionId unpublished =
      integration::ConflictResolutionId::from_digest(on_set.digest());
  struct Row {
    std::string name;
    std::vector<ConflictResolutionSpec> declarations;
    std::string failure;
  };
  // One text for three rows: a Rationale about another set, about the Change or about the Run
  // itself is equally not about this set.
  const std::string elsewhere = "INVALID_ARGUMENT: invalid argument: Conflict Resolution Rationale does not describe its Conflict Set";
  const std::vector<Row> rows = {
      {"unknown Rationale", citing(missing),
       format("INVALID_ARGUMENT: invalid argument: Conflict Resolution references unavailable Rationale {}", missing)},
      {"Rationale of another Conflict Set", citing(on_other_set), elsewhere},
      {"Rationale of the Change", citing(on_change), elsewhere},
      {"Rationale of the Integration Run", citing(on_run), elsewhere},
      {"reuse of an unpublished Resolution", reusing(unpublished),
       format("INVALID_ARGUMENT: invalid argument: Conflict Resolution reuses {} without a prior authoritative resolution Event",
              unpublished)},
  };
  // Again one key for all rows, still free for the accepted resolution at the end.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(s.resolve(run, row.declarations, "r")), row.failure);
  }
  EXPECT_EQ(s.lab.events(), events);
  // Citations are checked before the new Resolutions are written, so five refusals leave the
  // object files exactly as they were.
  EXPECT_EQ(quorl::test::object_files_state(s.lab.repo().root), objects) << "a refused resolution stored something";

  // A published Resolution of the same Conflict may be reused, with a
  // Rationale about this Conflict Set.
  std::vector<ConflictResolutionSpec> accepted = reusing(published);
  // Set on the first declaration, whichever one carries the reuse. Reuse and a Rationale about
  // this set are accepted in one request, under the key the refused rows tried.
  accepted[0].rationale_ids = {on_set};
  const Outcome resolved = must(s.resolve(run, accepted, "r"));
  EXPECT_EQ(resolved.view.state, IntegrationState::Resolved);
}

}  // namespace integration_apply_test
}  // namespace
}  // namespace quorl::ledger::test
