// The key check made before a restore journal is carried forward: a key
// history never recorded passes; once a restore Event records the key for
// the same request it is refused as a retry record; another request under
// the key is the key conflict. The plain and snapshot forms agree.
#include <gtest/gtest.h>

#include <string>

#include "operation/operation.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/restore/event_match.hpp"

namespace quorl::workspace {
namespace {

using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

const WorkspaceId kOurs = workspace_of(0x71);
constexpr const char* kKey = "restore-key";

// Both forms, which must agree.
std::string checked(BaselineLab& l, const digest::Digest& digest) {
  const ledger::HistoryLock held = l.lock();
  const std::string plain = coded(validate_unpublished_restore_key(l.repo(), kOurs, digest, kKey));
  const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
  EXPECT_EQ(coded(validate_unpublished_restore_key_with_history(l.repo(), history, kOurs, digest, kKey)), plain);
  return plain;
}

TEST(WorkspaceRestoreKeyCheck, AKeyIsFreeUntilARestoreRecordsIt) {
  BaselineLab l;
  l.write_container(l.record(kOurs));
  const id::ObjectId source = l.checkpoint("source", l.road.base);
  const digest::Digest digest = operation::workspace_restore_request_digest(l.road.run, kOurs, source, l.policy.id(), "f");
  // A capture of the Workspace makes it known to history, under other keys.
  l.capture(kOurs, l.checkpoint("captured", l.road.base), l.road.base, 8);
  EXPECT_EQ(checked(l, digest), "ok");

  l.append(history::WorkspacePathRestored{l.road.run, kOurs, source, l.policy.id(), "f",
                                          history::RestoredPathEntry::make(object::EntryKind::File, false, l.history().blob("source")).value(),
                                          l.history().mutation(l.road.actor, digest, kKey)});
  EXPECT_EQ(checked(l, digest),
            "INVALID_WORKSPACE: invalid Workspace state: unpublished restore journal conflicts with an authoritative "
            "retry record");
  const digest::Digest other =
      operation::workspace_restore_request_digest(l.road.run, kOurs, source, l.policy.id(), "g");
  EXPECT_EQ(checked(l, other), "IDEMPOTENCY_KEY_CONFLICT: idempotency key `restore-key` for Actor " +
                                   l.road.actor.to_string() + " was already used for a different request");
}

}  // namespace
}  // namespace quorl::workspace
