// A full history stored in a lab repository, its snapshot loaded under the
// exclusive history lock, and the index of that snapshot installed: the
// ground every test of rows, verification and tampering starts from.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ledger/full_history.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/snapshot_install.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "support/files.hpp"

namespace quorl::ledger::test {

class SnapshotIndex : public ::testing::Test {
 protected:
  SnapshotIndex() : f(build_full_history(lab)) {
    lab.store_events();
    lock.emplace(lock_repository_control_with(repo(), true).value());
    snapshot.emplace(load_history_locked(repo()).value());
  }

  const repository::Repository& repo() const { return lab.repo(); }
  const unix_fs::DirFd& control_dir() const { return lock ? lock->directory() : repo().control_dir; }
  std::string index_file() const { return repo().control_path + "/index.db"; }

  void install() {
    auto installed = index_writer::install_index(repo(), *lock, *snapshot);
    ASSERT_TRUE(installed) << installed.error().message();
  }

  Result<void> verify() { return verify_index(repo(), control_dir(), *snapshot); }
  // The logical dump of the full build of `s`: the reference every other
  // way of making an index is compared with.
  std::vector<std::string> full_build_dump(const LedgerSnapshot& s) {
    auto built = index_writer::build_full_database(
        repo().control_path,
        [&](index_writer::IndexInsertStatements& statements) { return project_snapshot(repo(), s, statements); },
        [&](const sql::Connection& connection) { return verify_index_connection(repo(), connection, s); });
    EXPECT_TRUE(built) << built.error().message();
    return built ? dump_database(built->handle()) : std::vector<std::string>{};
  }
  // The stamp attribute of the installed index, as raw bytes.
  std::string raw_stamp() const {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(index_file().c_str(), "user.quorl.index-v1", value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
  }
  void set_raw_stamp(const std::string& value) {
    ASSERT_EQ(::setxattr(index_file().c_str(), "user.quorl.index-v1", value.data(), value.size(), 0), 0);
  }
  // The stamp as found, changed by `edit`, written back.
  void edit_stamp(const std::function<void(index_stamp::Stamp&)>& edit) {
    std::optional<index_stamp::Stamp> s = index_stamp::decode(raw_stamp());
    ASSERT_TRUE(s);
    edit(*s);
    set_raw_stamp(index_stamp::encode(*s));
  }
  // A stamp that proves the file's current bytes: what only a deliberate
  // forgery of both bytes and attribute could make.
  void restamp_current_bytes() {
    const std::string bytes = quorl::test::read_file(index_file());
    edit_stamp([&](index_stamp::Stamp& s) {
      s.image_digest = index_stamp::image_hasher().update(bytes).finish();
      s.image_length = bytes.size();
    });
  }

  // Ends the fixture's hold on the history lock, for code that takes it.
  void unlock() { lock.reset(); }
  Result<sql::Connection> open() { return open_index_read_only(repo().control_path, control_dir()); }

  // The message of an index error of this repository.
  std::string corrupt(std::string_view reason) const {
    return "query index at " + index_file() + " is corrupt or cannot be rebuilt: " + std::string(reason);
  }

  HistoryLab lab;
  FullHistory f;
  std::optional<HistoryLock> lock;
  std::optional<LedgerSnapshot> snapshot;
};

}  // namespace quorl::ledger::test
