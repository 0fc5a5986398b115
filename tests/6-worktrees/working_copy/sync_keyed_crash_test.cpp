// The keyed sync interrupted and raced, end to end: a forked child is
// stopped before each write step of the whole command, as a crash would
// stop it, or cut off with what no sync covered undone, as a power cut
// would leave it; each write step fails once; and two callers meet in child
// processes at an exact point. Whatever is left, the status answers,
// another key is refused while the operation is pending, and both the
// retry of the request and recovery of its operation reach the
// uninterrupted outcome; the root at rest is the before or the after
// Checkpoint, and nothing acknowledged is lost. No stat cache of the root,
// at any point, claims bytes its files do not hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "support/stat_cache_truth.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/attach_lab.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_keyed_crash_test {

namespace fault = unix_fs::fault;
namespace fs = std::filesystem;
using fault::DisarmOnExit;
using quorl::test::coded;
using quorl::test::read_file;
using test::describe;
using test::SyncLab;

// Where a sync starts: a root attached to main's first record, or one
// already at main, for which a sync publishes only its receipt.
struct Start {
  const char* what;
  bool at_main;
};

void start(SyncLab& l, const Start& from) {
  l.reattach();
  // Each run writes the cache the same way: the first makes its directory.
  fs::remove_all(l.repo().control_path + "/stat-cache");
  if (from.at_main) l.hold(l.main.second_result, l.main.second_record());
}
WorkingCopyRecord before_record(const SyncLab& l, const Start& from) {
  return from.at_main ? l.main.second_record() : l.main.first_record();
}

// Whatever the working copy has in `tmp` but preparations: the operation,
// under its active or its cleanup name.
std::vector<std::string> operation_names(const SyncLab& l) {
  std::vector<std::string> names;
  for (const std::string& name : l.working_copy_names())
    if (!name.starts_with(kSyncPreparePrefix) && !name.starts_with(kExchangeProbePrefix)) names.push_back(name);
  return names;
}

std::string recovery_required(const WorkingCopyOperationId& operation) {
  return "OPERATION_RECOVERY_REQUIRED: " + error::Error::operation_recovery_required(operation.to_string()).message();
}
std::string recovered(const SyncLab& l, std::string_view key) {
  return "applied " + l.main.second_result.to_string() + " event " + l.main.second.to_string() + " operation " +
         l.operation(key).to_string() + " status clean/current/none";
}

// The write steps of an uninterrupted sync from `from`, how many of them
// come before the operation is published and its publication synced (all
// of them when nothing is published), and how many before the root's stat
// cache is written, the last of them (all when none is).
struct SyncSteps {
  std::uint64_t total = 0;
  std::uint64_t published = 0;
  std::uint64_t cached = 0;
};

// Fails the test for every entry of the root's stat cache that claims
// bytes its file does not hold; the paths it claims.
std::vector<std::string> cache_claims(const SyncLab& l) {
  return quorl::test::expect_cache_tells_truth(l.repo().control_path + "/stat-cache/root", l.repo().root);
}

// The regular files of the root, the control directory left out, as the
// stat cache names them.
std::vector<std::string> root_files(const SyncLab& l) {
  std::vector<std::string> files;
  for (const auto& found : fs::recursive_directory_iterator(l.repo().root)) {
    const std::string path = fs::relative(found.path(), l.repo().root).string();
    if (path.starts_with(".quorl")) continue;
    if (found.is_regular_file() && !found.is_symlink()) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

SyncSteps count_sync(SyncLab& l, const Start& from) {
  start(l, from);
  SyncSteps steps;
  bool seen = false;
  bool cached = false;
  fault::StopObservingReads stop;
  // Once published, the operation is loaded: its directory's first opening.
  // The cache is read before that, for the dirty check, and its directory's
  // first opening after it is the cache's write.
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    if (step != fault::ReadStep::OpenDir) return;
    if (!seen && name == kSyncActiveName) {
      seen = true;
      steps.published = fault::calls(fault::Op::Any);
    }
    if (seen && !cached && name == "stat-cache") {
      cached = true;
      steps.cached = fault::calls(fault::Op::Any);
    }
  });
  fault::reset_counts();
  EXPECT_EQ(describe(l.sync("k")), l.synced("k", before_record(l, from), false));
  steps.total = fault::calls(fault::Op::Any);
  if (!seen) steps.published = steps.total;
  if (!cached) steps.cached = steps.total;
  // A sync that moved the root leaves the cache of every file it walked
  // once the root stood as the after Checkpoint.
  if (!from.at_main) {
    EXPECT_EQ(cache_claims(l), root_files(l));
  }
  return steps;
}

// What the finished sync leaves, however it was reached. A preparation an
// interruption abandoned may stay while the sweep cannot prove all of it
// its own (a half-materialised staged entry); nothing else stays in `tmp`.
void expect_finished(const SyncLab& l, const Start& from) {
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(read_file(l.s.receipt_path(l.operation("k"))),
            test::sync_receipt(l.main.alice, "k", before_record(l, from), l.main.second_record()).encode());
  EXPECT_EQ(operation_names(l), std::vector<std::string>{});
  std::vector<std::string> others = quorl::test::control_tmp_entries(l.repo().root);
  std::erase_if(others, [](const std::string& name) { return name.starts_with(kSyncPreparePrefix); });
  EXPECT_EQ(others, std::vector<std::string>{});
}

// Each crash mode, with what finishes the crashed sync: its retry alone,
// or recovery of its operation first and then the retry, which replays.
class WorkingCopyKeyedSyncCrash : public ::testing::TestWithParam<std::tuple<fault::Crash, bool>> {
 protected:
  fault::Crash crash() const { return std::get<0>(GetParam()); }
  bool recover_first() const { return std::get<1>(GetParam()); }
};

TEST_P(WorkingCopyKeyedSyncCrash, EveryStepIsFinishedByTheRetryAndByRecovery) {
  DisarmOnExit disarm;
  const Start starts[] = {{"from the first record", false}, {"already at main", true}};
  for (const Start& from : starts) {
    SCOPED_TRACE(from.what);
    SyncLab l(test::sync_before_root(), test::sync_after_root());
    const SyncSteps steps = count_sync(l, from);
    expect_finished(l, from);
    ASSERT_GE(steps.total, from.at_main ? 3u : 60u);

    std::map<std::string, int> reached;
    for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps.total); ++n) {
      {
        const bool recover_first = this->recover_first();
        SCOPED_TRACE("crashed before step " + std::to_string(n));
        start(l, from);
        const std::string before_root = test::root_state(l.repo().root);
        const std::string before_bytes = read_file(l.s.record_path());
        auto end = fault::run_crashed_at(crash(), {l.repo().root}, fault::Op::Any, n, [&] { (void)l.sync("k"); });
        ASSERT_EQ(end, fault::end_at(n, steps.total));

        const bool pending = !operation_names(l).empty();
        const bool receipt = fs::exists(l.s.receipt_path(l.operation("k")));
        const bool switched = read_file(l.s.record_path()) != before_bytes;
        const bool started = pending || receipt;
        reached[pending ? "pending" : receipt ? "receipted" : "not started"]++;
        const std::string root = test::root_state(l.repo().root);
        if (!pending) {
          EXPECT_TRUE(root == before_root || root == l.after_state) << root;
        }
        if (!started) {
          EXPECT_LE(n, steps.published) << "a publication acknowledged, then lost";
          EXPECT_EQ(root, before_root);
          EXPECT_EQ(read_file(l.s.record_path()), before_bytes);
        }
        if (switched && !pending) {
          EXPECT_TRUE(receipt) << "the record switched without its receipt";
        }
        if (n > steps.total) {
          EXPECT_TRUE(receipt && !pending) << "a sync acknowledged, then undone";
        }
        cache_claims(l);
        auto status = working_copy_status(l.repo());
        EXPECT_TRUE(status) << status.error().message();

        // The pending operation is the only sync that may go on.
        if (pending) {
          const std::string left = test::state_without_objects(l.repo());
          EXPECT_EQ(describe(l.sync("other")), recovery_required(l.operation("k")));
          EXPECT_EQ(test::state_without_objects(l.repo()), left);
        }
        if (recover_first) {
          const std::string left = test::state_without_objects(l.repo());
          EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), l.operation("k"))),
                    started ? recovered(l, "k")
                            : "INVALID_WORKING_COPY: " + invalid("working-copy operation receipt does not exist").message());
          if (!started) {
            EXPECT_EQ(test::state_without_objects(l.repo()), left);
          }
        }
        EXPECT_EQ(describe(l.sync("k")), l.synced("k", before_record(l, from), started));
        expect_finished(l, from);
        cache_claims(l);
      }
    }
    EXPECT_GT(reached["not started"], 0);
    EXPECT_GT(reached["receipted"], 0);
    if (!from.at_main) {
      EXPECT_GT(reached["pending"], 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopyKeyedSyncCrash,
                         ::testing::Combine(::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Recovered" : "Retried");
                         });

// Once the record names the after state the sync has taken effect, and the
// root is the user's again: a file of a replaced top-level entry that the
// sync left with the same bytes and mode, edited in place while the
// operation's cleanup is still pending, neither stops the retry nor is
// touched by it. The displaced copy in the tomb is a file of its own, so
// what the cleanup proves and removes is never the user's new bytes.
TEST_P(WorkingCopyKeyedSyncCrash, AnEditOfTheSyncedRootWhileTheCleanupIsPendingIsKept) {
  DisarmOnExit disarm;
  using test::dir;
  using test::file;
  const auto root_at = [](const std::string& version) {
    return dir({{"app", dir({{"same.txt", file("kept bytes")}, {"tool", file("#!run", true)}, {"v", file(version)}})},
                {"top", file("t")}});
  };
  SyncLab l(root_at("1"), root_at("2"));
  const Start from{"from the first record", false};
  const SyncSteps steps = count_sync(l, from);
  const std::string edited = l.root("app/same.txt");
  std::uint64_t edits = 0;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps.total); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    start(l, from);
    auto end = fault::run_crashed_at(crash(), {l.repo().root}, fault::Op::Any, n, [&] { (void)l.sync("k"); });
    ASSERT_EQ(end, fault::end_at(n, steps.total));
    const bool switched = read_file(l.s.record_path()) == l.main.second_record().encode();
    if (!switched || operation_names(l).empty()) continue;
    ++edits;
    struct stat synced {};
    ASSERT_EQ(::lstat(edited.c_str(), &synced), 0);
    quorl::test::write_file(edited, "the user's own bytes");
    struct stat now {};
    ASSERT_EQ(::lstat(edited.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, synced.st_ino) << "edited in place";

    if (recover_first()) {
      auto recovered = recover_working_copy_operation(l.repo(), l.operation("k"));
      ASSERT_TRUE(recovered) << recovered.error().message();
    }
    auto retried = l.sync("k");
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_TRUE(retried->replayed);
    EXPECT_EQ(retried->applied_checkpoint_id, l.main.second_result);
    EXPECT_EQ(operation_names(l), std::vector<std::string>{});
    EXPECT_EQ(read_file(edited), "the user's own bytes");
    EXPECT_EQ(read_file(l.root("app/tool")), "#!run");
    ASSERT_EQ(retried->status.changes.size(), 1u);
    EXPECT_EQ(retried->status.changes[0].path, "app/same.txt");
    EXPECT_EQ(retried->status.changes[0].change, diff::DiffKind::Modified);
    cache_claims(l);
  }
  EXPECT_GT(edits, 0u);
}

// Each write step of the sync fails once: the sync answers the I/O failure
// (but for a step of the stat cache's write, which fails nothing), the
// status answers, and the retry reaches the outcome of an uninterrupted
// sync, fresh when nothing was published.
TEST(WorkingCopyKeyedSyncFailure, EachWriteStepFailsAsAnIoFailureAndTheRetryFinishes) {
  DisarmOnExit disarm;
  const Start from{"from the first record", false};
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  const SyncSteps steps = count_sync(l, from);
  ASSERT_LT(steps.cached, steps.total);
  for (std::uint64_t n = 1; n <= steps.total; ++n) {
    SCOPED_TRACE("failed step " + std::to_string(n));
    start(l, from);
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    const std::string answer = describe(l.sync("k"));
    fault::disarm();
    // The cache is a shortcut: a step of its write that fails fails nothing.
    if (n > steps.cached) {
      EXPECT_EQ(answer, l.synced("k", l.main.first_record(), false));
    } else {
      EXPECT_TRUE(answer.starts_with("IO_ERROR: ")) << answer;
    }
    cache_claims(l);
    EXPECT_TRUE(working_copy_status(l.repo()));
    const bool started = !operation_names(l).empty() || fs::exists(l.s.receipt_path(l.operation("k")));
    // A failed publication leaves nothing published; a failed sync of `tmp`
    // after it leaves the operation for the retry to finish.
    EXPECT_EQ(started, n >= steps.published);
    EXPECT_EQ(describe(l.sync("k")), l.synced("k", l.main.first_record(), started));
    expect_finished(l, from);
    cache_claims(l);
  }
}

// Two syncs at once: the first is held with its operation published and
// the lock held, the second waits for the lock; then the first goes on to
// its end or is stopped at its next write step. The second finds what that
// left: under the same key it replays or finishes the first's work; under
// another it finds the record at main, or the first's operation pending and
// is refused naming it. The root is never left between the two Checkpoints
// once nothing is pending.
TEST(WorkingCopyKeyedSyncRace, ASecondCallerFindsWhatTheFirstLeft) {
  DisarmOnExit disarm;
  const Start from{"from the first record", false};
  struct Case {
    const char* what;
    const char* second_key;
    bool first_stopped;
    std::function<std::string(const SyncLab&)> second_answer;
  };
  const std::vector<Case> cases = {
      {"the same key, the first finishing", "k", false,
       [](const SyncLab& l) { return l.synced("k", l.main.first_record(), true); }},
      {"the same key, the first stopped", "k", true,
       [](const SyncLab& l) { return l.synced("k", l.main.first_record(), true); }},
      {"another key, the first finishing", "k2", false,
       [](const SyncLab& l) { return l.synced("k2", l.main.second_record(), false); }},
      {"another key, the first stopped", "k2", true,
       [](const SyncLab& l) { return recovery_required(l.operation("k")); }},
  };
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  const SyncSteps steps = count_sync(l, from);
  ASSERT_LT(steps.published, steps.total);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(l, from);
    quorl::test::HeldChild first(
        {{fault::ReadStep::OpenDir, quorl::test::named(std::string(kSyncActiveName)), 1}}, [&] {
          if (c.first_stopped)
            fault::arm({.op = fault::Op::Any, .nth = steps.published + 1, .action = fault::Action::Stop});
          return describe(l.sync("k"));
        });
    ASSERT_TRUE(first.wait_held());
    EXPECT_TRUE(fs::exists(l.active_path())) << "held before its publication";
    quorl::test::HeldChild second({}, [&] { return describe(l.sync(c.second_key)); });
    first.release();
    const std::string first_answer = first.finish();
    if (c.first_stopped) {
      EXPECT_EQ(first_answer, " [child ended abnormally]");
    } else {
      EXPECT_EQ(first_answer, l.synced("k", l.main.first_record(), false));
    }
    EXPECT_EQ(second.finish(), c.second_answer(l));
    const std::string root = test::root_state(l.repo().root);
    if (operation_names(l).empty()) {
      EXPECT_TRUE(root == l.before_state || root == l.after_state) << root;
    }
    // Whatever is still pending is the first's, and its retry finishes it.
    EXPECT_EQ(describe(l.sync("k")), l.synced("k", l.main.first_record(), true));
    expect_finished(l, from);
  }
}

}  // namespace sync_keyed_crash_test
}  // namespace
}  // namespace quorl::working_copy
