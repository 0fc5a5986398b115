// Crashes at every write step of an Integration application (merged Blobs
// and Trees, the Conflict Set, then the Event) and of a resolution (the
// Conflict Resolutions, the resolved Trees and Checkpoint, then the Event),
// as a process stop and as a power cut; and each step failing instead.
// After each the history loads, the retry with the same key reaches the
// answer of an uninterrupted call, the key is used exactly once, and an
// answer given before a power cut is the one the retry gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "base/text_format.hpp"
#include "ledger/integration_fixture.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/repository_copy.hpp"

namespace quorl::ledger::test {
namespace {

namespace fault = unix_fs::fault;
namespace fs = std::filesystem;

// One key serves every call, so a second call on the same copy is a retry. The application and
// resolution sweeps never meet on it, because each round works on its own copy.
constexpr std::string_view kKey = "crash-key";

// What a call answered, split by what a retry may change: `operation_id` and `replayed` are
// compared only between calls on one copy, `fields` also with the uninterrupted reference from
// another copy.
struct Answer {
  std::string operation_id;
  bool replayed = false;
  // What must not depend on a crash coming first.
  std::string fields;

  // Never empty, since the flag and two spaces are always written; `sweep` relies on this to let
  // an empty string stand for "no answer". A first answer reads "<id> 0 <fields>", its replay
  // "<id> 1 <fields>".
  std::string encode() const { return operation_id + " " + (replayed ? "1" : "0") + " " + fields; }
};

// `to_apply` is started; `to_resolve` started and applied with conflicts.
// Every shard directory a call may write into exists already, so that the
// number of steps is the same in every copy.
struct Template {
  // Members initialise in declaration order and each uses the ones above: the runs need `stage`,
  // `applied` needs `to_resolve`, and `declarations` needs the Conflict Set that `applied` names.
  IntegrationStage stage;
  history::RunId to_apply = stage.start(stage.clashing);
  history::RunId to_resolve = stage.start(stage.clashing);
  IntegrationRunView applied = must(stage.apply(to_resolve, stage.lab.key())).view;
  std::vector<ConflictResolutionSpec> declarations =
      IntegrationStage::keep_current(stage.conflict_set(*applied.application->conflict_set_id));

  Template() {
    const std::string objects = stage.lab.repo().objects.objects_path();
    for (const char* kind : {"event", "blob", "tree", "checkpoint", "conflict-set", "conflict-resolution"})
      for (int shard = 0; shard < 256; ++shard) {
        // Two hex digits and the terminator: shard 10 gives "0a", shard 255 gives "ff".
        char name[3];
        std::snprintf(name, sizeof name, "%02x", shard);
        fs::create_directories(objects + "/" + kind + "/v1/b3/" + name);
      }
  }
  // Gives the caller a private repository inside `dir`, so a crashed call damages only that copy
  // and the template can serve every round.
  std::string copy_into(const ScratchDir& dir) const {
    const std::string root = dir.path() + "/repo";
    quorl::test::copy_repository_tree(stage.lab.repo().root, root);
    return root;
  }
};

using Call = std::function<Result<Answer>(const repository::Repository&, const Template&)>;

// Flattens a view into one comparable line. An absent Conflict Set or Checkpoint of an application
// prints as "-", and resolution ids enter only as their count.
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
  return Answer{applied.operation_id.to_string(), applied.replayed, describe(applied.view)};
}

Result<Answer> resolve(const repository::Repository& repo, const Template& t) {
  TestInstaller installer;
  auto resolved = QUORL_TRY(resolve_integration_conflicts(repo, t.to_resolve, t.stage.alice, t.declarations,
                                                          std::string(kKey), installer));
  return Answer{resolved.operation_id.to_string(), resolved.replayed, describe(resolved.view)};
}

// Opens the repository anew for each call, so a retry starts from what is on disk and not from an
// object that lived through the crash. A failure to open comes back as the call's own error.
Result<Answer> call_at(const std::string& root, const Template& t, const Call& call) {
  const repository::Repository repo = QUORL_TRY(repository::Repository::open_root(root));
  return call(repo, t);
}

std::size_t uses_of_key(const std::string& root) {
  return events_keyed_by(repository::Repository::open_root(root).value(), kKey);
}

// Runs the call once without faults for the answer to compare with and the number of steps to
// sweep. Counts are reset after the copy is made, so copying is not counted but opening the
// repository is.
std::pair<Answer, std::uint64_t> uninterrupted(const Template& t, const Call& call) {
  ScratchDir dir;
  const std::string root = t.copy_into(dir);
  fault::reset_counts();
  Answer reference = call_at(root, t, call).value();
  return {std::move(reference), fault::calls(fault::Op::Any)};
}

// Crashes one call per round, before step 1, 2, 3 and so on, each on a fresh copy, until `n` lies
// past the last step and the child completes. It must return void because the ASSERT macros return
// from it.
void sweep(fault::Crash crash, const Call& call) {
  const Template t;
  const std::string objects = quorl::test::object_files_state(t.stage.lab.repo().root);
  const auto [reference, steps] = uninterrupted(t, call);
  // Guards against a sweep that proves nothing: were steps not counted, the first round could
  // complete and end the loop.
  ASSERT_GT(steps, 5u);
  for (std::uint64_t n = 1;; ++n) {
    // The count may differ a little between copies, so the loop runs until completion and not to
    // `steps`; this bound keeps it from running forever.
    ASSERT_LE(n, steps + fault::kStepMargin) << "the call never completed";
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " of about " +
                 std::to_string(steps));
    ScratchDir dir;
    const std::string root = t.copy_into(dir);
    // The call runs in a child process that may die midway; `acknowledged` is the answer it
    // managed to give, empty if it was stopped or the call failed.
    const auto [end, acknowledged] = fault::run_crashed_call(crash, {dir.path()}, fault::Op::Any, n, [&] {
      auto returned = call_at(root, t, call);
      return returned ? returned->encode() : std::string();
    });
    ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
    EXPECT_EQ(acknowledged.empty(), end == fault::ChildEnd::Stopped);
    // The crash may fall before or after the Event is recorded, so zero or one use is right here;
    // exactly one is required after the retry.
    EXPECT_LE(uses_of_key(root), 1u);

    auto retried = call_at(root, t, call);
    ASSERT_TRUE(retried) << retried.error().message();
    // `replayed` is not checked here, since it depends on whether the Event was recorded before
    // the crash.
    EXPECT_EQ(retried->fields, reference.fields);
    if (!acknowledged.empty()) {
      EXPECT_TRUE(retried->replayed);
      // The child's answer was a first one, so the flag is cleared before comparing; the operation
      // id and fields must match exactly.
      Answer same = *retried;
      same.replayed = false;
      EXPECT_EQ(same.encode(), acknowledged);
    }
    const Answer again = call_at(root, t, call).value();
    EXPECT_TRUE(again.replayed);
    EXPECT_EQ(again.operation_id, retried->operation_id);
    EXPECT_EQ(uses_of_key(root), 1u);
    if (end == fault::ChildEnd::Completed) break;
  }
  EXPECT_EQ(quorl::test::object_files_state(t.stage.lab.repo().root), objects) << "a copy changed the template";
}

// Like `sweep`, but step `n` returns EIO and the process lives on, so the call itself must report
// the error and leave a state that a retry can finish.
void fail_each_step(const Call& call) {
  const Template t;
  const auto [reference, steps] = uninterrupted(t, call);
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the call never completed";
    SCOPED_TRACE("failed step " + std::to_string(n) + " of about " + std::to_string(steps));
    ScratchDir dir;
    const std::string root = t.copy_into(dir);
    const repository::Repository repo = repository::Repository::open_root(root).value();
    Result<Answer> failed = fail(error::Error::invalid_argument("not called"));
    {
      // Scoped so that the fault is gone before the retry and the key count below, which must run
      // undisturbed.
      fault::DisarmOnExit disarm;
      fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
      failed = call(repo, t);
    }
    if (failed) {
      // The repository was opened before arming, so `n` can end below `steps`, which includes
      // opening. Success in the first half would mean a failed step went unnoticed: with 41 steps,
      // `n` must be at least 21.
      EXPECT_GT(n, steps / 2);
      break;
    }
    EXPECT_EQ(failed.error().code(), "IO_ERROR") << failed.error().message();
    EXPECT_LE(uses_of_key(root), 1u);
    auto retried = call_at(root, t, call);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(retried->fields, reference.fields);
    EXPECT_EQ(uses_of_key(root), 1u);
  }
}

class IntegrationCrash : public testing::TestWithParam<fault::Crash> {};

TEST_P(IntegrationCrash, Application) { sweep(GetParam(), apply); }
TEST_P(IntegrationCrash, Resolution) { sweep(GetParam(), resolve); }

TEST(IntegrationFailedStep, Application) { fail_each_step(apply); }
TEST(IntegrationFailedStep, Resolution) { fail_each_step(resolve); }

// Runs both sweeps under both crashes, four tests in all. The generator's text becomes part of the
// test name, so it must be unique and a valid name.
INSTANTIATE_TEST_SUITE_P(BothCrashes, IntegrationCrash,
                         testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace
}  // namespace quorl::ledger::test
