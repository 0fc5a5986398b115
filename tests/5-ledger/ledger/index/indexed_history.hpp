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

#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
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

  // Appends `event` through the writer onto the index; `in_place` says
  // whether the index is then the file it was (updated in place, not
  // replaced).
  void append(history::Event event, bool& in_place) {
    struct stat before {};
    ASSERT_EQ(::stat(index_file().c_str(), &before), 0);
    auto appended = prepare_event(lab.repo(), *lock, std::move(current), std::move(event), verified_index_installer());
    ASSERT_TRUE(appended) << appended.error().message();
    current = std::move(*appended);
    struct stat after {};
    ASSERT_EQ(::stat(index_file().c_str(), &after), 0);
    in_place = after.st_ino == before.st_ino;
  }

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
