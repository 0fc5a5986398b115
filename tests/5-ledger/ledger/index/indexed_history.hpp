// A full history stored in a lab repository, loaded under the exclusive
// history lock with its index installed, which a test then writes onto one
// Event at a time through the writer: the ground of the tests that write
// one history two ways and compare what each write leaves.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "ledger/full_history.hpp"
#include "ledger/index/snapshot_install.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"

namespace quorl::ledger::test {

struct IndexedHistory {
  IndexedHistory() : f(build_full_history(lab)) {
    lab.store_events();
    lock.emplace(lock_repository_control_with(lab.repo(), true).value());
    current = load_history_locked(lab.repo()).value();
    auto installed = index_writer::install_index(lab.repo(), *lock, current);
    EXPECT_TRUE(installed) << installed.error().message();
  }

  std::string index_file() const { return lab.repo().control_path + "/index.db"; }

  // Changes with long intents, each appended by `create`, until the index
  // is large enough for its writers to record their proof (proof_record.hpp).
  template <class Create>
  void grow(Create&& create) {
    const std::string intent(60'000, 'g');
    for (int n = 0; !::testing::Test::HasFatalFailure(); ++n) {
      struct stat status {};
      ASSERT_EQ(::stat(index_file().c_str(), &status), 0);
      if (status.st_size >= (5 << 20)) break;
      create(intent + std::to_string(n));
    }
  }

  HistoryLab lab;
  FullHistory f;
  std::optional<HistoryLock> lock;
  LedgerSnapshot current;
};

}  // namespace quorl::ledger::test
