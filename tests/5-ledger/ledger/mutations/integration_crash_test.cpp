// Crashes at every write step of an Integration application (merged Blobs
// and Trees, the Conflict Set, then the Event) and of a resolution (the
// Conflict Resolutions, the resolved Trees and Checkpoint, then the Event),
// as a process stop and as a power cut; and each step failing instead.
// After each the history loads, the retry with the same key reaches the
// answer of an uninterrupted call, the key is used exactly once, and an
// answer given before a power cut is the one the retry gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/text_format.hpp"
#include "ledger/integration_fixture.hpp"
#include "ledger/mutations/crash_sweep.hpp"
#include "support/fault.hpp"

namespace quorl::ledger::test {
namespace {
namespace integration_crash_test {

namespace fault = unix_fs::fault;

using crash_sweep::Answer;
using crash_sweep::kKey;

// `to_apply` is started; `to_resolve` started and applied with conflicts.
// Every shard directory a call may write into exists already, so that the
// number of steps is the same in every copy.
struct Template {
  IntegrationStage stage;
  history::RunId to_apply = stage.start(stage.clashing);
  history::RunId to_resolve = stage.start(stage.clashing);
  IntegrationRunView applied = must(stage.apply(to_resolve, stage.lab.key())).view;
  std::vector<ConflictResolutionSpec> declarations =
      IntegrationStage::keep_current(stage.conflict_set(*applied.application->conflict_set_id));

  Template() {
    crash_sweep::make_every_shard(stage.lab.repo(),
                                  {"event", "blob", "tree", "checkpoint", "conflict-set", "conflict-resolution"});
  }
  const repository::Repository& repo() const { return stage.lab.repo(); }
};

using Frame = crash_sweep::Frame<Template>;

std::string describe(const IntegrationRunView& v) {
  std::string out = format("{} {}", v.run.run_id, as_str(v.state));
  if (v.application)
    out += format(" applied {} {}", v.application->conflict_set_id ? v.application->conflict_set_id->to_string() : "-",
                  v.application->result_checkpoint_id ? v.application->result_checkpoint_id->to_string() : "-");
  if (v.resolution)
    out += format(" resolved {} {} ids={}", v.resolution->conflict_set_id, v.resolution->result_checkpoint_id,
                  v.resolution->conflict_resolution_ids.size());
  return out;
}

Result<Answer> apply(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto applied = QUORL_TRY(apply_integration(repo, t.to_apply, std::string(kKey), installer));
  return Answer{.subject = applied.view.run.run_id.to_string(),
                .operation_id = applied.operation_id.to_string(),
                .replayed = applied.replayed,
                .fields = describe(applied.view)};
}

Result<Answer> resolve(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto resolved = QUORL_TRY(resolve_integration_conflicts(repo, t.to_resolve, t.stage.alice, t.declarations,
                                                          std::string(kKey), installer));
  return Answer{.subject = resolved.view.run.run_id.to_string(),
                .operation_id = resolved.operation_id.to_string(),
                .replayed = resolved.replayed,
                .fields = describe(resolved.view)};
}

class IntegrationCrash : public testing::TestWithParam<fault::Crash> {};

TEST_P(IntegrationCrash, Application) { Frame::sweep(GetParam(), apply); }
TEST_P(IntegrationCrash, Resolution) { Frame::sweep(GetParam(), resolve); }

TEST(IntegrationFailedStep, Application) { Frame::fail_each_step(apply); }
TEST(IntegrationFailedStep, Resolution) { Frame::fail_each_step(resolve); }

INSTANTIATE_TEST_SUITE_P(BothCrashes, IntegrationCrash,
                         testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace integration_crash_test
}  // namespace
}  // namespace quorl::ledger::test
