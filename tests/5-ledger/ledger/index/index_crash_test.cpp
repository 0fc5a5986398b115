// Crashes at every write step of `index rebuild` and of a repairing read,
// and readers that repair one stale index at the same time. After any crash
// `index.db` is the old image or the new one, never a mix; the retry reaches
// the answer an uninterrupted call gives; the next install leaves no staging
// file behind. Concurrent repairers install once and all answer alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ledger/full_history.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/rebuild_command.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/paths.hpp"
#include "support/fault.hpp"
#include "support/race.hpp"

namespace quorl::ledger::test {
namespace {
namespace index_crash_test {

namespace h = quorl::history;
namespace fault = unix_fs::fault;

constexpr fault::Crash kCrashModes[] = {fault::Crash::ProcessStop, fault::Crash::PowerCut};

// A full history with its index installed, then one more Event stored that
// the index does not describe: every rebuild or repair here replaces an old
// valid image with a new one that differs from it.
struct StaleIndex {
  HistoryLab lab;
  FullHistory f = build_full_history(lab);
  std::vector<std::string> old_image;

  StaleIndex() {
    lab.store_events();
    EXPECT_TRUE(rebuild_index(repo()));
    old_image = dump_file(index_file());
    const h::ChangeId change = lab.change(f.bob, "not yet indexed");
    const id::ObjectId event_id = lab.emit(h::ChangeCreated{change});
    EXPECT_TRUE(repo().objects.put(object::Object(lab.events().at(event_id))));
  }

  const repository::Repository& repo() const { return lab.repo(); }
  std::string index_file() const { return repo().control_path + "/index.db"; }
  std::string tmp_path() const { return repo().control_path + "/tmp"; }
};

// What a repairing read answers, as text to compare across processes.
std::string answer_of(const Result<IndexQuery>& query) {
  if (!query) return "error: " + query.error().message();
  return "events " + std::to_string(query->snapshot.events.size()) + ", fingerprint " +
         read_index_meta(query->connection).value().event_set_fingerprint;
}

// Whether the installed index verifies against history as it is now.
Result<void> verify_current(const StaleIndex& s) {
  HistoryLock lock = QUORL_TRY(lock_repository_control_with(s.repo(), false));
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(s.repo()));
  return verify_index(s.repo(), lock.directory(), snapshot);
}

// The write steps of `body` run once on a fresh stale index.
template <class Body>
std::uint64_t steps_of(const Body& body) {
  StaleIndex s;
  fault::reset_counts();
  body(s);
  return fault::calls(fault::Op::Any);
}

// Runs `body` crashed at every point in both modes, each on a fresh stale
// index, and hands each crashed index to `recover` after checking that the
// image left is the old one or the one the recovery ends with.
template <class Body, class Recover>
void sweep(const Body& body, const Recover& recover) {
  const std::uint64_t steps = steps_of([&](StaleIndex& s) { body(s); });
  ASSERT_GT(steps, 5u);
  for (const fault::Crash mode : kCrashModes) {
    for (std::uint64_t n = 1; n <= fault::crash_points(mode, steps); ++n) {
      SCOPED_TRACE(std::string(fault::to_string(mode)) + " at step " + std::to_string(n) + " of " +
                   std::to_string(steps));
      StaleIndex s;
      const fault::ChildEnd end =
          fault::run_crashed_at(mode, {s.repo().root}, fault::Op::Any, n, [&] { body(s); });
      ASSERT_EQ(end, fault::end_at(n, steps)) << fault::to_string(end);
      ASSERT_TRUE(std::filesystem::is_regular_file(s.index_file()));
      const std::vector<std::string> left = dump_file(s.index_file());

      recover(s, end);
      const std::vector<std::string> recovered = dump_file(s.index_file());
      EXPECT_NE(recovered, s.old_image);
      const Result<void> verified = verify_current(s);
      EXPECT_TRUE(verified) << verified.error().message();
      EXPECT_TRUE(left == s.old_image || left == recovered) << "index.db is neither the old nor the new image";
      // A call that returned lost nothing to the power cut after it.
      if (end == fault::ChildEnd::Completed) {
        EXPECT_EQ(left, recovered);
      }
      EXPECT_EQ(staging_files(s.tmp_path()), std::vector<std::string>{});
    }
  }
}

TEST(IndexCrash, RebuildRetriedWithItsKeyReachesTheUninterruptedAnswer) {
  IndexRebuildOutcome expected;
  {
    StaleIndex s;
    expected = rebuild_index_idempotent(s.repo(), "k").value().counts;
  }
  sweep(
      [](StaleIndex& s) {
        if (!rebuild_index_idempotent(s.repo(), "k")) std::abort();
      },
      [&](StaleIndex& s, fault::ChildEnd end) {
        auto retried = rebuild_index_idempotent(s.repo(), "k");
        ASSERT_TRUE(retried) << retried.error().message();
        EXPECT_EQ(retried->counts, expected);
        // The receipt of a call that returned survives any crash after it.
        if (end == fault::ChildEnd::Completed) {
          EXPECT_TRUE(retried->replayed);
        }
        EXPECT_EQ(rebuild_index_idempotent(s.repo(), "k").value().counts, expected);
      });
}

TEST(IndexCrash, ARepairingReadLeavesTheOldOrTheRepairedIndex) {
  std::string expected;
  {
    StaleIndex s;
    expected = answer_of(query_index(s.repo()));
  }
  ASSERT_EQ(expected.rfind("events ", 0), 0u) << expected;
  sweep(
      [](StaleIndex& s) {
        if (!query_index(s.repo())) std::abort();
      },
      [&](StaleIndex& s, fault::ChildEnd) {
        EXPECT_EQ(answer_of(query_index(s.repo())), expected);
        // Now current: the next reader repairs nothing.
        const Result<IndexQuery> again = query_index(s.repo());
        EXPECT_EQ(answer_of(again), expected);
        if (again) {
          EXPECT_FALSE(again->lock.exclusive());
        }
      });
}

TEST(IndexConcurrency, ReadersThatAllFindTheIndexStaleInstallItOnce) {
  // How often a reader opens the control directory when the index is
  // current (the shared lock and whatever loading needs): the next opening
  // in a stale reader is its exclusive lock, taken after it found the index
  // stale and dropped the shared one.
  int shared_openings = 0;
  {
    StaleIndex s;
    ASSERT_TRUE(query_index(s.repo()));
    fault::StopObservingReads stop;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (step == fault::ReadStep::OpenDir && name == repository::kControlDirName) ++shared_openings;
    });
    const Result<IndexQuery> current = query_index(s.repo());
    ASSERT_TRUE(current);
    ASSERT_FALSE(current->lock.exclusive());
  }
  ASSERT_GT(shared_openings, 0);

  StaleIndex s;
  constexpr int kReaders = 4;
  std::vector<std::unique_ptr<quorl::test::HeldChild>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<quorl::test::HeldChild>(
        std::vector<quorl::test::HoldAt>{{fault::ReadStep::OpenDir,
                                          quorl::test::named(std::string(repository::kControlDirName)),
                                          shared_openings + 1}},
        [&] {
          fault::reset_counts();
          const Result<IndexQuery> query = query_index(s.repo());
          return answer_of(query) + "; installs " + std::to_string(fault::calls(fault::Op::Rename));
        }));
  }
  // Every reader has found the index stale before any of them repairs it.
  for (auto& reader : readers) ASSERT_TRUE(reader->wait_held());
  for (auto& reader : readers) reader->release();

  std::vector<std::string> answers;
  for (auto& reader : readers) answers.push_back(reader->finish());
  int installers = 0;
  std::string answer;
  for (const std::string& full : answers) {
    const std::size_t split = full.rfind("; installs ");
    ASSERT_NE(split, std::string::npos) << full;
    const std::string installs = full.substr(split + std::string_view("; installs ").size());
    if (answer.empty()) answer = full.substr(0, split);
    EXPECT_EQ(full.substr(0, split), answer);
    // The one who repairs renames twice: the index, then its proof record.
    EXPECT_TRUE(installs == "0" || installs == "2") << full;
    installers += installs == "2";
  }
  EXPECT_EQ(installers, 1);
  EXPECT_EQ(answer.rfind("events " + std::to_string(s.lab.events().size()), 0), 0u) << answer;
  EXPECT_EQ(staging_files(s.tmp_path()), std::vector<std::string>{});
}

}  // namespace index_crash_test
}  // namespace
}  // namespace quorl::ledger::test
