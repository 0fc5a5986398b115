// A repository root for attach and recovery: canonical main accepted a first
// and a second Checkpoint (the before and after roots of tomb_lab.hpp), and
// the root holds the second one's entries as written by materialisation,
// with no record yet. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.hpp"
#include "support/result.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/names.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/storage_lab.hpp"
#include "working_copy/sync_lab.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy::test {

// The outcome's fields in one line, the status as its three states.
inline std::string describe(const WorkingCopyAttachOutcome& o) {
  const auto text = [](const std::optional<id::ObjectId>& id) { return id ? id->to_string() : std::string("none"); };
  return "attached " + o.attached_checkpoint_id.to_string() + " event " + text(o.attached_main_event_id) +
         " previous " + text(o.previous_checkpoint_id) + " event " + text(o.previous_main_event_id) + " operation " +
         o.operation_id.to_string() + (o.already_attached ? " already" : " new") +
         (o.replayed ? " replayed" : " fresh") + " status " + std::string(source_state_text(o.status.source_state)) +
         "/" + std::string(canonical_state_text(o.status.canonical_state)) + "/" +
         std::string(recovery_state_text(o.status.recovery_state));
}
inline std::string describe(const Result<WorkingCopyAttachOutcome>& r) {
  return r ? describe(*r) : quorl::test::coded(r);
}
inline std::string describe(const WorkingCopyRecoveryOutcome& o) {
  return "applied " + o.applied_checkpoint_id.to_string() + " event " +
         (o.applied_main_event_id ? o.applied_main_event_id->to_string() : std::string("none")) + " operation " +
         o.operation_id.to_string() + " status " + std::string(source_state_text(o.status.source_state)) + "/" +
         std::string(canonical_state_text(o.status.canonical_state)) + "/" +
         std::string(recovery_state_text(o.status.recovery_state));
}
inline std::string describe(const Result<WorkingCopyRecoveryOutcome>& r) {
  return r ? describe(*r) : quorl::test::coded(r);
}

class AttachLab {
 public:
  AttachLab() : main(s, store(s.lab.lab, before_root()), store(s.lab.lab, after_root())) {
    materialize_root(repo(), main.second_result, repo().root);
  }

  const repository::Repository& repo() const { return s.repo(); }
  const unix_fs::DirFd& control() const { return s.control(); }
  std::string root(std::string_view relative) const { return repo().root + "/" + std::string(relative); }
  std::string journal_path() const { return s.operations_path() + "/" + std::string(kAttachJournalName); }
  // Everything below the repository root but the object store.
  std::string state() const { return state_without_objects(repo()); }

  // The attach of the second Checkpoint bound to its main Event, the one
  // the root holds, under `key`.
  Result<WorkingCopyAttachOutcome> attach(std::string_view key) const {
    return attach_working_copy_keyed(repo(), main.alice, key, main.second_result, main.second);
  }
  Result<WorkingCopyAttachOutcome> attach(std::string_view key, const id::ObjectId& checkpoint,
                                          const std::optional<id::ObjectId>& event) const {
    return attach_working_copy_keyed(repo(), main.alice, key, checkpoint, event);
  }
  WorkingCopyOperationId operation(std::string_view key) const {
    return WorkingCopyOperationId::for_validated_key(main.alice, key);
  }
  // The receipt attach(key) publishes.
  WorkingCopyOperationReceipt receipt(std::string_view key, bool already_attached = false) const {
    return attach_receipt(main.alice, key, main.second_record(), already_attached);
  }

  // Makes the root hold exactly `checkpoint`'s entries.
  void hold(const id::ObjectId& checkpoint) const {
    for (const std::string& name : quorl::test::names_in(repo().root))
      if (name != ".quorl") std::filesystem::remove_all(root(name));
    materialize_root(repo(), checkpoint, repo().root);
  }

  // The outcome line (describe) of an attach of the second Checkpoint bound
  // to `event` under `key`.
  std::string outcome(std::string_view key, const std::optional<id::ObjectId>& event, bool already, bool replayed,
                      std::string_view states) const {
    const auto text = [](const std::optional<id::ObjectId>& id) { return id ? id->to_string() : std::string("none"); };
    const std::string checkpoint = main.second_result.to_string();
    return "attached " + checkpoint + " event " + text(event) + " previous " + (already ? checkpoint : "none") +
           " event " + (already ? text(event) : "none") + " operation " + operation(key).to_string() +
           (already ? " already" : " new") + (replayed ? " replayed" : " fresh") + " status " + std::string(states);
  }

  ledger::HistoryLock exclusive_lock() const { return ledger::lock_repository_control_with(repo(), true).value(); }

  StorageLab s;
  AcceptedMain main;
  // A Checkpoint a test asks for, when it needs one stored up front.
  id::ObjectId requested;
};

}  // namespace quorl::working_copy::test
