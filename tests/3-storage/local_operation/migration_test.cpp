// The receipt store as the whole repository uses it: the migration receipt
// under its long-held lock in every format, the rules old formats impose on
// the namespace, and the embedded receipt of initialisation.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "local_operation/fixture.hpp"
#include "support/result.hpp"

namespace quorl::local_operation {
namespace {
namespace migration_test {

using quorl::test::outcome;
using test::ControlFixture;
using test::id_of;
using test::kind;
using test::pending_of;

// The guard is a local, so the namespace lock is released when this returns. A caller must not
// hold another guard on the same control directory, or the call would wait for it.
Result<LocalOperationPrepareOutcome> prepare_migration(const ControlFixture& fx, std::string_view key,
                                                       std::string_view request) {
  auto guard = lock_repository_migration_local_operations(fx.control());
  if (!guard) return fail(guard.error());
  return prepare_repository_migration_local_operation_locked(fx.control(), guard->root, key, request);
}

// Takes a guard of its own, so the lock is free between a prepare and a completion made through
// these two helpers. The receipt on disk and the token carry the operation across that gap.
Result<LocalOperationCompleted> complete_migration(const ControlFixture& fx, const LocalOperationPending& token,
                                                   std::string_view result) {
  auto guard = lock_repository_migration_local_operations(fx.control());
  if (!guard) return fail(guard.error());
  return complete_repository_migration_local_operation_locked(fx.control(), guard->root, token, result);
}

TEST(LocalOperationMigration, OldFormatReceiptLifecycle) {
  // Format 5 lies below the 11 that ordinary calls ask for, so the migration calls have to work
  // where those are refused.
  ControlFixture fx(5);
  auto started = prepare_migration(fx, "migrate-1", "5 to 14");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(kind(*started), "started");
  // The caller passes no family; the migration prepare supplies this one itself.
  EXPECT_EQ(pending_of(*started).command_family, "repository.migrate");
  EXPECT_EQ(fx.tree(fx.ns()), (std::set<std::string>{"pending-" + id_of("migrate-1").hex()}));
  // One pending migration is the content that an old format tolerates in its namespace.
  EXPECT_TRUE(validate_local_operation_namespace(fx.control()));

  auto resumed = prepare_migration(fx, "migrate-1", "5 to 14");
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(kind(*resumed), "resumed");

  // A second migration under another key is held back by the unfinished first. The error names the
  // identifier of the blocking operation, which is the one to recover, and no second record is
  // written.
  EXPECT_EQ(outcome(prepare_migration(fx, "migrate-2", "5 to 14"), "OPERATION_RECOVERY_REQUIRED"),
            "Operation " + id_of("migrate-1").to_string() + " requires explicit recovery before this mutation");
  EXPECT_EQ(fx.tree(fx.ns()).size(), 1u);

  // The ordinary lock refuses old formats; the migration lock does not.
  EXPECT_EQ(outcome(read_local_operation(fx.control(), id_of("migrate-1")), "REPOSITORY_UPGRADE_REQUIRED"),
            "repository format 5 must be upgraded to format 11 before history operations can be used");

  // Key and request are the same as in the real token, and the identifier comes from the key, so
  // it matches too. The family alone makes this token foreign.
  const LocalOperationPending foreign =
      LocalOperationRecord::pending("object.put", "migrate-1", "5 to 14").value().pending_view();
  EXPECT_EQ(outcome(complete_migration(fx, foreign, "done"), "INVALID_ARGUMENT"),
            "invalid argument: migration local-operation pending token is not canonical");

  auto done = complete_migration(fx, pending_of(*started), "done");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->exact_result, "done");
  EXPECT_EQ(fx.tree(fx.ns()), (std::set<std::string>{"completed-" + id_of("migrate-1").hex()}));

  // Once the marker says 14, the finished receipt no longer blocks anything.
  fx.set_format(14);
  // The receipt still lies flat where format 5 put it, and format 14 finds it there.
  auto replay = prepare_migration(fx, "migrate-1", "5 to 14");
  ASSERT_TRUE(replay) << replay.error().message();
  EXPECT_EQ(kind(*replay), "completed");
  // The key that was refused while the first migration was pending now starts.
  auto next = prepare_migration(fx, "migrate-2", "14 to 15");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(kind(*next), "started");
}

TEST(LocalOperationMigration, OldFormatNamespaceRules) {
  const std::string only_migration = "old-format local-operation namespace permits only a pending repository migration";
  // Writes records directly, so the cases can hold contents that the calls themselves would
  // refuse. Name, mode and encoding are all valid, which leaves the old-format rules as the one
  // thing to object to.
  auto write = [](ControlFixture& fx, std::string_view family, std::string_view key, bool completed) {
    if (!fx.exists(fx.ns())) quorl::test::make_dir(fx.ns(), 0700);
    auto record = LocalOperationRecord::pending(family, key, "r").value();
    // A completed record is built from a pending one, so the pending form is made first and then
    // replaced.
    if (completed) record = LocalOperationRecord::completed(record, "x").value();
    fx.write_file(fx.ns() + "/" + record_name(record.state(), record.operation_id()), record.encode());
  };
  {
    SCOPED_TRACE("another family");
    // Each case has a control directory of its own, so the violations do not add up.
    ControlFixture fx(5);
    write(fx, "object.put", "k", false);
    EXPECT_EQ(outcome(validate_local_operation_namespace(fx.control())),
              "invalid QUORL repository at " + fx.ns() + ": " + only_migration);
  }
  {
    SCOPED_TRACE("completed migration");
    // Format 10 is the highest that still counts as old. The family is right here; being completed
    // is what breaks the rule.
    ControlFixture fx(10);
    write(fx, "repository.migrate", "k", true);
    EXPECT_EQ(outcome(validate_local_operation_namespace(fx.control())),
              "invalid QUORL repository at " + fx.ns() + ": " + only_migration);
  }
  {
    SCOPED_TRACE("two pending migrations");
    ControlFixture fx(5);
    // The first record passes validation by itself, so the failure after the second is due to
    // their number.
    write(fx, "repository.migrate", "k1", false);
    EXPECT_TRUE(validate_local_operation_namespace(fx.control()));
    write(fx, "repository.migrate", "k2", false);
    EXPECT_EQ(outcome(validate_local_operation_namespace(fx.control())),
              "invalid QUORL repository at " + fx.ns() + ": old-format migration namespace contains more than one operation");
  }
  {
    SCOPED_TRACE("no namespace");
    ControlFixture fx(3);
    EXPECT_TRUE(validate_local_operation_namespace(fx.control()));
    EXPECT_FALSE(fx.exists(fx.ns()));
  }
}

// The guard holds the namespace lock from prepare to complete: an ordinary
// read waits until the migration drops it. The migration runs in a child
// that takes the guard itself, so no locked descriptor is shared by fork.
TEST(LocalOperationMigration, GuardExcludesOtherCallsUntilDropped) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kHeld = std::chrono::milliseconds(300);
  ControlFixture fx(14);
  // Gives the read something to find, so the test can tell a read that waited from one that found
  // nothing.
  ASSERT_TRUE(prepare_local_operation(fx.control(), "object.put", "k", "r"));
  // The child reports over this pipe once it has tried to take the lock. Without that signal the
  // parent could read first and would not have to wait.
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);
  // Empties the stdio buffers so that the child does not inherit pending output and print it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(locked[0]);
    // If the lock cannot be taken the child sends "n", and the parent fails at once with a clear
    // cause.
    auto guard = lock_repository_migration_local_operations(fx.control());
    (void)::write(locked[1], guard ? "y" : "n", 1);
    std::this_thread::sleep_for(kHeld);
    ::_exit(0);  // the guard's descriptor closes with the process
  }
  ::close(locked[1]);
  char byte = 0;
  // Blocks until the child has reported. The parent has closed its own write end, so a child that
  // dies early gives end of file and a count of 0, not a hang.
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  ::close(locked[0]);
  const auto start = Clock::now();
  auto view = read_local_operation(fx.control(), id_of("k"));
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(view && *view);
  // The child's sleep may begin before the parent starts its clock, so the measured wait can fall
  // a little short of 300 ms. The allowance lowers the threshold to 250 ms.
  EXPECT_GE(waited, kHeld - std::chrono::milliseconds(50));
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(LocalOperationMigration, EmbeddedCompletionIsTheRecordACompletionWouldWrite) {
  // Returns the file name and bytes without needing a control directory, so the caller can place
  // the record itself.
  auto embedded = embedded_local_operation_completion("repository.init", "init-key", "request", "result");
  ASSERT_TRUE(embedded) << embedded.error().message();
  EXPECT_EQ(embedded->record_name, "completed-" + id_of("init-key").hex());
  auto pending = LocalOperationRecord::pending("repository.init", "init-key", "request").value();
  auto completed = LocalOperationRecord::completed(pending, "result").value();
  // Compares with the record built by the usual two steps, pending and then completed, so the
  // embedded form cannot drift from the stored one.
  EXPECT_EQ(embedded->record_bytes, completed.encode());
  EXPECT_EQ(embedded->completed, completed.completed_view());

  // Placed in a namespace, it reads back as a finished operation.
  ControlFixture fx(14);
  // The directories are made by hand, one level at a time, with the mode 0700 that the store
  // insists on.
  quorl::test::make_dir(fx.ns(), 0700);
  quorl::test::make_dir(fx.ns() + "/v2", 0700);
  quorl::test::make_dir(fx.shard_dir(id_of("init-key")), 0700);
  fx.write_file(fx.shard_dir(id_of("init-key")) + "/" + embedded->record_name, embedded->record_bytes);
  // No pending record was ever written here; a completed one alone is enough to answer a retry.
  auto replay = prepare_local_operation(fx.control(), "repository.init", "init-key", "request");
  ASSERT_TRUE(replay) << replay.error().message();
  ASSERT_EQ(kind(*replay), "completed");
  EXPECT_EQ(std::get<Completed>(*replay).completed, embedded->completed);

  // The limit is inclusive, so one byte more is the smallest refused result: 4194304 + 1 =
  // 4194305.
  EXPECT_EQ(outcome(embedded_local_operation_completion("repository.init", "k", "r",
                                                        std::string(kMaxExactResultBytes + 1, 'x')),
                    "PAYLOAD_TOO_LARGE"),
            "payload is too large: 4194305 bytes (maximum 4194304)");
}

}  // namespace migration_test
}  // namespace
}  // namespace quorl::local_operation
