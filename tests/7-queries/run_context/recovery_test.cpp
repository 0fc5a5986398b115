// The recovery section and the legal transitions: the hint of each
// Workspace recovery state and kind, the working copy's hint and cut lists,
// and which transitions apply, are allowed or are blocked, with their codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ledger/views/integration.hpp"
#include "run_context/recovery.hpp"
#include "run_context/run_context_lab.hpp"

namespace quorl::run_context {
namespace {
namespace recovery_test {

using test::Lab;
using workspace::WorkspaceRecoveryKind;
using workspace::WorkspaceRecoveryState;
using A = TransitionAvailability;

// Feeds hand-made recovery views to recovery_context and legal_transitions and compares the hints,
// lists and transitions that come back. The helper fills in the state and kind of a Workspace view
// for Run 1, and the same kind of view goes to both functions: one turns it into a hint, the other
// into blocking codes. The transition tests reduce results to rows of name, availability and
// codes, so that one comparison covers content and order together. There the Lab has to hold its
// Run and any Integration or Candidate before the transitions are computed.
workspace::WorkspaceRecoveryView recovery(WorkspaceRecoveryState state, std::optional<WorkspaceRecoveryKind> kind) {
  workspace::WorkspaceRecoveryView view;
  view.run_id = test::run_id(1);
  view.state = state;
  view.kind = kind;
  return view;
}

TEST(RunContextRecovery, OneHintPerPendingState) {
  struct Case {
    WorkspaceRecoveryState state;
    std::optional<WorkspaceRecoveryKind> kind;
    std::string code, action;
  };
  const std::string stale = "inspect the stale Workspace capture record without changing authority";
  const std::string record = "inspect the Workspace recovery record before taking action";
  // The kind matters as much as the state. A required restore has a code of its own, while a
  // required capture record shares its code and action with a blocked one. A blocked restore keeps
  // the common code but has its own action, and a missing kind falls back to the general advice to
  // inspect the record.
  const std::vector<Case> cases = {
      {WorkspaceRecoveryState::none, std::nullopt, "WORKSPACE_RECOVERY_NONE", "no Workspace recovery action is required"},
      {WorkspaceRecoveryState::required, WorkspaceRecoveryKind::restore, "OPERATION_RECOVERY_REQUIRED",
       "recover only the exact retained Workspace restore operation identity"},
      {WorkspaceRecoveryState::required, WorkspaceRecoveryKind::capture_record, "WORKSPACE_RECOVERY_BLOCKED", stale},
      {WorkspaceRecoveryState::required, std::nullopt, "WORKSPACE_RECOVERY_BLOCKED", record},
      {WorkspaceRecoveryState::published_cleanup, WorkspaceRecoveryKind::capture_record,
       "WORKSPACE_PUBLISHED_CLEANUP", "finish cleanup for the already-published Workspace operation identity"},
      {WorkspaceRecoveryState::blocked, WorkspaceRecoveryKind::restore, "WORKSPACE_RECOVERY_BLOCKED",
       "inspect and resolve the exact invalid Workspace restore state"},
      {WorkspaceRecoveryState::blocked, WorkspaceRecoveryKind::capture_record, "WORKSPACE_RECOVERY_BLOCKED", stale},
      {WorkspaceRecoveryState::blocked, std::nullopt, "WORKSPACE_RECOVERY_BLOCKED", record},
  };
  for (const Case& c : cases) {
    // The default working copy status adds no hint, so the single hint comes from the Workspace
    // view. A view in state none still yields one; only the absence of a view, tested after the
    // loop, yields none.
    const Recovery got = recovery_context(recovery(c.state, c.kind), {});
    ASSERT_EQ(got.context.hints.size(), 1u);
    EXPECT_EQ(got.context.hints[0],
              (RunRecoveryHint{c.code, "workspace recovery show <workspace-operation-id>", c.action}));
    // Recovery state is read apart from the history snapshot, so the flag stays false in all eight
    // rows, even where nothing is pending.
    EXPECT_FALSE(got.context.coherent_with_history_snapshot);
  }
  // Nothing pending anywhere: no hint at all.
  EXPECT_TRUE(recovery_context(std::nullopt, {}).context.hints.empty());
}

TEST(RunContextRecovery, WorkingCopyListsAreSortedAndCut) {
  working_copy::WorkingCopyStatusView status;
  status.recovery_state = working_copy::WorkingCopyRecoveryState::PublishedCleanup;
  // Paths go in backwards, p1129 down to p1000, so a cut made before sorting would keep the wrong
  // end. Starting at 1000 gives each name four digits, which makes byte order agree with number
  // order.
  for (int i = 129; i >= 0; --i)
    status.changes.push_back(diff::DiffEntry{"p" + std::to_string(1000 + i), diff::DiffKind::Modified, {}, {}});
  // This second p1000 is added last and makes 131 changes. Sorting by path alone could leave it
  // behind the modified entry, so its place at index 0 shows that the kind breaks the tie.
  status.changes.push_back(diff::DiffEntry{"p1000", diff::DiffKind::Added, {}, {}});
  // The mounts differ in their last value alone, which runs from 33 down to 1, so that value has
  // to decide the order. The 33rd is one more than the list holds.
  for (std::uint64_t i = 0; i < 33; ++i) status.foreign_mounts.push_back({"m", "directory", 1, 33 - i});

  const Recovery got = recovery_context(std::nullopt, status);
  EXPECT_EQ(got.context.changes_summary, (RunContextListSummary{131, 128, true}));
  EXPECT_EQ(got.context.foreign_mounts_summary, (RunContextListSummary{33, 32, true}));
  // Stops the test before the indexing below if the list is short. After sorting, index 127 is
  // p1126, and p1127 to p1129 are what the cut drops.
  ASSERT_EQ(got.context.working_copy.changes.size(), 128u);
  // By path bytes, then change kind code: added before modified.
  EXPECT_EQ(got.context.working_copy.changes[0].change, diff::DiffKind::Added);
  EXPECT_EQ(got.context.working_copy.changes[1].path, "p1000");
  EXPECT_EQ(got.context.working_copy.changes[2].path, "p1001");
  EXPECT_EQ(got.context.working_copy.foreign_mounts.front().inode, 1u);
  // This counter holds the total before the cut, while the one for mounts holds what was returned
  // after it.
  EXPECT_EQ(got.counters.working_copy_changes, 131u);
  EXPECT_EQ(got.counters.foreign_mounts_returned, 32u);
  ASSERT_EQ(got.context.hints.size(), 1u);
  EXPECT_EQ(got.context.hints[0].code, "WORKING_COPY_RECOVERY_REQUIRED");
  EXPECT_EQ(got.context.hints[0].inspect, "working-copy status");
  EXPECT_EQ(got.context.classification.authority, agent_query::AuthorityClass::LocalOperational);
  EXPECT_EQ(got.context.classification.algorithm->name, "run_context_local_recovery_projection_bounded");
}

// The part of a transition that the tests compare as a whole. Guards and classification are left
// out and checked separately, so a mismatch in them does not show up as a row difference.
struct Row {
  std::string transition;
  A availability;
  std::vector<std::string> codes;
};

// Keeps the order of the transitions, so comparing two row lists also fixes the order in which
// they are reported.
std::vector<Row> rows(const std::vector<RunLegalTransition>& transitions) {
  std::vector<Row> out;
  for (const RunLegalTransition& t : transitions) out.push_back({t.transition, t.availability, t.blocking_codes});
  return out;
}

// The vector comparison inside EXPECT_EQ finds this by argument-dependent lookup, so it has to
// stay in the namespace of Row.
bool operator==(const Row& a, const Row& b) {
  return a.transition == b.transition && a.availability == b.availability && a.codes == b.codes;
}

// GoogleTest finds this hook by the same lookup and uses it to print a failing row. The
// availability appears as its number and the codes only as a count, so a row with two codes ends
// in /2.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.transition << "/" << static_cast<int>(row.availability) << "/" << row.codes.size();
}

TEST(RunContextTransitions, ProspectiveSubjectMayOnlyStart) {
  Lab lab;
  EXPECT_EQ(rows(legal_transitions(lab.data, lab.subject(std::nullopt), std::nullopt)),
            (std::vector<Row>{{"run.start", A::Allowed, {}}}));
  // A rejected Change does not remove run.start from the list; the entry stays, blocked, with a
  // code that gives the cause.
  lab.data.changes.front().status = ledger::ChangeStatus::Rejected;
  const std::vector<RunLegalTransition> got = legal_transitions(lab.data, lab.subject(std::nullopt), std::nullopt);
  EXPECT_EQ(rows(got), (std::vector<Row>{{"run.start", A::Blocked, {"CHANGE_ALREADY_TERMINAL"}}}));
  EXPECT_EQ(got[0].guards,
            std::vector<std::string>{"Actor, Change, base Checkpoint, and current lifecycle are revalidated"});
  // There is no Run to cite yet, so the support is Event 101. The transitions of Run 1 in the next
  // test cite Event 201 instead.
  EXPECT_EQ(got[0].classification.supporting_event_ids, std::vector<id::ObjectId>{test::event(101)});
}

TEST(RunContextTransitions, ExistingRunTransitions) {
  // Reads the first Run of the Lab, so a Run has to be added before this is called; on an empty
  // list front() would be undefined. Application and resolution stay empty for both states used
  // below, which leaves the state field to tell a planned Integration from a conflicted one.
  const auto integration = [](Lab& lab, ledger::IntegrationState state) {
    ledger::IntegrationRunView view{.run = lab.data.runs.front(),
                                    .integration_plan_id = test::typed<integration::IntegrationPlanId>(
                                        id::ObjectKind::IntegrationPlan, 1),
                                    .operation = integration::IntegrationOperation::Integrate,
                                    .destination_main_event_id = test::event(1),
                                    .destination_checkpoint_id = test::checkpoint(1),
                                    .sources = {},
                                    .started_at = {},
                                    .mutation = history::MutationEnvelopeV1::make(test::actor_id(1), "key", {}).value(),
                                    .application = std::nullopt,
                                    .resolution = std::nullopt,
                                    .state = state,
                                    .algorithm_version = 2};
    lab.data.integrations.push_back(std::move(view));
  };
  const auto required_restore = recovery(WorkspaceRecoveryState::required, WorkspaceRecoveryKind::restore);
  struct Case {
    std::string name;
    std::function<void(Lab&)> setup;
    std::optional<workspace::WorkspaceRecoveryView> workspace;
    std::vector<Row> expected;
  };
  // An ordinary Run has three rows; an Integration adds apply and resolve between run.fail and
  // change.accept. In the conflicted case the recovery code precedes the Integration code, and
  // run.fail is blocked by recovery alone, while resolving the conflict stays allowed despite the
  // pending restore. The stale capture record blocks nothing here, although its hint in the first
  // test carries a code that says blocked.
  const std::vector<Case> cases = {
      {"active ordinary Run", [](Lab&) {}, std::nullopt,
       {{"run.complete", A::Allowed, {}}, {"run.fail", A::Allowed, {}}, {"change.accept", A::NotApplicable, {}}}},
      {"planned Integration", [&](Lab& lab) { integration(lab, ledger::IntegrationState::Planned); }, std::nullopt,
       {{"run.complete", A::Blocked, {"INTEGRATION_NOT_APPLIED"}},
        {"run.fail", A::Allowed, {}},
        {"integration.apply", A::Allowed, {}},
        {"conflict-resolution.resolve", A::NotApplicable, {}},
        {"change.accept", A::NotApplicable, {}}}},
      {"conflicted Integration with a pending restore",
       [&](Lab& lab) { integration(lab, ledger::IntegrationState::Conflicted); }, required_restore,
       {{"run.complete", A::Blocked, {"OPERATION_RECOVERY_REQUIRED", "INTEGRATION_CONFLICTS_UNRESOLVED"}},
        {"run.fail", A::Blocked, {"OPERATION_RECOVERY_REQUIRED"}},
        {"integration.apply", A::NotApplicable, {}},
        {"conflict-resolution.resolve", A::Allowed, {}},
        {"change.accept", A::NotApplicable, {}}}},
      {"a stale capture record blocks nothing", [](Lab&) {},
       recovery(WorkspaceRecoveryState::required, WorkspaceRecoveryKind::capture_record),
       {{"run.complete", A::Allowed, {}}, {"run.fail", A::Allowed, {}}, {"change.accept", A::NotApplicable, {}}}},
      {"completed Run with a proposed Candidate, codes kept though not applicable",
       [](Lab& lab) {
         // The completed status takes run.complete and run.fail out of play, and the proposed
         // Candidate makes change.accept allowed. The blocked restore adds its code to the first
         // two rows without touching the third.
         lab.data.runs.front().status = ledger::RunStatus::Completed;
         lab.data.candidates.push_back(ledger::CandidateView{.run_id = test::run_id(1),
                                                             .candidate_event_id = test::event(9),
                                                             .completed_at = {},
                                                             .change_id = test::change_id(1),
                                                             .actor_id = test::actor_id(1),
                                                             .base_checkpoint_id = test::checkpoint(1),
                                                             .result_checkpoint_id = test::checkpoint(1),
                                                             .mode = history::RunMode::Normal,
                                                             .status = ledger::CandidateStatus::Proposed,
                                                             .decision_event_id = std::nullopt,
                                                             .canonical = false,
                                                             .evidence_ids = {}});
       },
       recovery(WorkspaceRecoveryState::blocked, WorkspaceRecoveryKind::restore),
       {{"run.complete", A::NotApplicable, {"WORKSPACE_RECOVERY_BLOCKED"}},
        {"run.fail", A::NotApplicable, {"WORKSPACE_RECOVERY_BLOCKED"}},
        {"change.accept", A::Allowed, {}}}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh Lab, since the setups append Integrations and Candidates that would
    // otherwise leak into later cases. The Run goes in before the setup, which edits or reads the
    // first Run.
    Lab lab;
    lab.add_run(1, 1);
    c.setup(lab);
    const std::vector<RunLegalTransition> got = legal_transitions(lab.data, lab.subject(1), c.workspace);
    EXPECT_EQ(rows(got), c.expected) << c.name;
    // These hold for blocked and not applicable transitions as well as allowed ones, so even an
    // allowed entry is a projection that has to be checked again when it is carried out.
    for (const RunLegalTransition& t : got) {
      EXPECT_TRUE(t.execution_revalidates_under_lock);
      EXPECT_EQ(t.guards.size(), 1u);
      EXPECT_EQ(t.classification.supporting_event_ids, std::vector<id::ObjectId>{test::event(201)});
      EXPECT_EQ(t.classification.algorithm->name, "legal_transition_projection");
    }
  }
}

}  // namespace recovery_test
}  // namespace
}  // namespace quorl::run_context
