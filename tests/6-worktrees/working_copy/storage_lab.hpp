// A repository for the working copy's stored files and guards: real
// Actors, Checkpoints and a canonical main of two acceptances written
// through the keyed mutations, receipts built the way attach and sync build
// them, and plain POSIX looks at the control directory. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "ledger/lock/history_lock.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/mutations/selection.hpp"
#include "support/files.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/names.hpp"

namespace quorl::working_copy::test {

using ledger::test::must;

class StorageLab {
 public:
  const repository::Repository& repo() const { return lab.repo(); }
  const unix_fs::DirFd& control() const { return repo().control_dir; }
  const std::string& control_path() const { return repo().control_path; }
  // A path below the control directory.
  std::string at(std::string_view relative) const { return control_path() + "/" + std::string(relative); }
  std::string record_path() const { return at(kRecordName); }
  std::string operations_path() const { return at(kOperationsDirectoryName); }
  std::string receipt_path(const WorkingCopyOperationId& id) const {
    return operations_path() + "/" + operation_receipt_name(id);
  }

  ledger::HistoryLock shared_lock() const { return ledger::lock_repository_control_with(repo(), false).value(); }

  // An Actor registered in history, and one stored nowhere.
  history::ActorId actor() { return lab.actor(); }

  // A stored Checkpoint whose root holds one file `name`.
  id::ObjectId checkpoint_with(const std::string& name, const std::string& content) {
    return lab.lab.checkpoint_of(lab.lab.tree({{name, lab.lab.blob(content)}}));
  }

  ledger::test::MutationLab lab;
};

// Everything below the repository root of `repo`, the control directory
// included, but the object store, which a test adds Checkpoints to: what a
// refusal must leave exactly as it was.
inline std::string state_without_objects(const repository::Repository& repo) {
  std::string kept;
  std::istringstream lines(quorl::test::tree_state(repo.root));
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("/.quorl/objects")) kept += line + "\n";
  return kept;
}

// Canonical main after two acceptances: `first` (position 0) made
// `first_result` canonical, then `second` (position 1) `second_result`.
struct AcceptedMain {
  explicit AcceptedMain(StorageLab& s) : AcceptedMain(s, file_tree(s, "first"), file_tree(s, "second")) {}
  // The same with results whose root Trees are `first_root` and `second_root`.
  AcceptedMain(StorageLab& s, const id::ObjectId& first_root, const id::ObjectId& second_root) : alice(s.actor()) {
    ledger::test::MutationLab& lab = s.lab;
    const id::ObjectId base = lab.checkpoint("base");
    first_result = lab.lab.checkpoint_of(first_root, {base});
    first = accept(lab, lab.change(alice, "first"), base, first_result);
    second_result = lab.lab.checkpoint_of(second_root, {first_result});
    second = accept(lab, lab.change(alice, "second"), first_result, second_result);
  }

  // Accepts a third result, whose root Tree is `root`, on top of the
  // second: canonical main moves on. The acceptance Event.
  id::ObjectId accept_third(StorageLab& s, const id::ObjectId& root) {
    const id::ObjectId result = s.lab.lab.checkpoint_of(root, {second_result});
    return accept(s.lab, s.lab.change(alice, "third"), second_result, result);
  }

  WorkingCopyRecord first_record() const { return {first_result, first}; }
  WorkingCopyRecord second_record() const { return {second_result, second}; }

  history::ActorId alice;
  id::ObjectId first_result;
  id::ObjectId first;
  id::ObjectId second_result;
  id::ObjectId second;

 private:
  // The root Tree of MutationLab::checkpoint(content).
  static id::ObjectId file_tree(StorageLab& s, const std::string& content) {
    return s.lab.lab.tree({{"f", s.lab.lab.blob(content)}});
  }
  id::ObjectId accept(ledger::test::MutationLab& lab, const history::ChangeId& change, const id::ObjectId& base,
                      const id::ObjectId& result) {
    const history::RunId run = lab.run(change, alice, base);
    must(ledger::complete_run_candidate_idempotent(lab.repo(), run, result, lab.key(), lab.installer));
    return must(ledger::select_change(lab.repo(), {.change = change, .candidate = run, .actor = alice}, lab.key(),
                                      lab.installer))
        .operation_id;
  }
};

// The receipt an attach of `after` under `key` leaves: a new attach without
// a before record, or an already-attached one whose before equals `after`.
inline WorkingCopyOperationReceipt attach_receipt(const history::ActorId& actor, std::string_view key,
                                                  const WorkingCopyRecord& after, bool already_attached = false) {
  auto identity = WorkingCopyOperationIdentity::make(
      actor, key, attach_request_digest(after.applied_checkpoint, after.applied_main_event));
  EXPECT_TRUE(identity) << identity.error().message();
  return {WorkingCopyOperationKind::Attach, *identity,
          already_attached ? std::optional<WorkingCopyRecord>(after) : std::nullopt, after, already_attached};
}

// The receipt a sync from `before` to `after` (which names a main Event)
// leaves under `key`.
inline WorkingCopyOperationReceipt sync_receipt(const history::ActorId& actor, std::string_view key,
                                                const WorkingCopyRecord& before, const WorkingCopyRecord& after) {
  auto identity = WorkingCopyOperationIdentity::make(actor, key, sync_request_digest(*after.applied_main_event));
  EXPECT_TRUE(identity) << identity.error().message();
  return {WorkingCopyOperationKind::Sync, *identity, before, after, before == after};
}

}  // namespace quorl::working_copy::test
