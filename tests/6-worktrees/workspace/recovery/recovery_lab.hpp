// Restores of a Workspace written by hand beside its history: the journal a
// restore of "f" from a Checkpoint of the lab would publish (its source
// named but not left in `tmp`, as after the roll-forward) and the Event that
// would record it, each under the caller's control, so that a
// test can put exactly the state it is about in `tmp` and history.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "operation/operation.hpp"
#include "support/bytes.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/restore_journal/journal_file.hpp"

namespace quorl::workspace::test {

struct HandRestore {
  RestoreJournal journal;
  history::WorkspacePathRestored event;
  RestoreNames names;
};

// A restore of "f" in `workspace` for `run` from `source`, a Checkpoint of
// the lab whose "f" holds `content`, under `key`, acting for the Road's
// Actor.
inline HandRestore hand_restore(BaselineLab& l, const WorkspaceId& workspace, const history::RunId& run,
                                const id::ObjectId& source, const std::string& content, const std::string& key) {
  const id::ObjectId blob = l.history().blob(content);
  const digest::Digest digest = operation::workspace_restore_request_digest(run, workspace, source, l.policy.id(), "f");
  return HandRestore{
      RestoreJournal{
          .workspace_id = workspace,
          .run = run,
          .checkpoint = source,
          .capture_policy = l.policy.id(),
          .request_digest = digest,
          .authority = RestoreRetryAuthority{l.road.actor, key, workspace_operation_id(l.road.actor, key)},
          .path = "f",
          .parent_identity = {1, 2, 2},
          .desired_entry = object::TreeEntry::make("f", object::EntryKind::File, false, blob).value(),
          .original_entry = std::nullopt,
          .staged_identity = RestoreIdentity{3, 4, 1},
          .source_name = restore_source_name(restore_token(workspace, "f", key), quorl::test::nonce(0x5a)),
      },
      history::WorkspacePathRestored{run, workspace, source, l.policy.id(), "f",
                                     history::RestoredPathEntry::make(object::EntryKind::File, false, blob).value(),
                                     l.history().mutation(l.road.actor, digest, key)},
      restore_names(workspace, "f", key)};
}

inline unix_fs::DirFd open_tmp(const BaselineLab& l) { return unix_fs::DirFd::open_ambient(l.tmp_path()).value(); }

inline void publish(const BaselineLab& l, const HandRestore& r) {
  auto published = publish_restore_journal(l.repo().control_path, open_tmp(l), r.names.journal, r.journal);
  ASSERT_TRUE(published) << published.error().message();
}

}  // namespace quorl::workspace::test
