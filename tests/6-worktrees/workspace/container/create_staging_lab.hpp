// A Run whose start Checkpoint holds a file, an executable, a directory and
// a link, and the create request of a Workspace of it, with the staging and
// container names a creation under one key uses. Header-only, since the
// test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ledger/load/locked_snapshot.hpp"
#include "local_operation/record.hpp"
#include "object/object.hpp"
#include "support/files.hpp"
#include "workspace/container/container_lab.hpp"
#include "workspace/container/create_staging.hpp"
#include "workspace/create_request.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace::test {

// A Checkpoint on `parent` whose root holds a file "a.txt" ("alpha"), an
// executable "bin" ("#!run"), a directory "d" with a file "e" ("inner") and
// a link "l" to "a.txt".
inline id::ObjectId rich_checkpoint(ledger::test::HistoryLab& h, const id::ObjectId& parent) {
  auto entry = [](const char* name, object::EntryKind kind, bool executable, const id::ObjectId& object) {
    return object::TreeEntry::make(name, kind, executable, object).value();
  };
  const id::ObjectId inner =
      h.put(object::Tree::make({entry("e", object::EntryKind::File, false, h.blob("inner"))}).value());
  const id::ObjectId root = h.put(object::Tree::make({entry("a.txt", object::EntryKind::File, false, h.blob("alpha")),
                                                      entry("bin", object::EntryKind::File, true, h.blob("#!run")),
                                                      entry("d", object::EntryKind::Directory, false, inner),
                                                      entry("l", object::EntryKind::Symlink, false, h.blob("a.txt"))})
                                      .value());
  return h.checkpoint_of(root, {parent});
}

struct StagingLab : ContainerLab {
  StagingLab()
      : operation(local_operation::LocalOperationId::for_key("create-key").value()),
        staging_name(workspace_create_staging_name(operation)),
        last(start_checkpoint()),
        request(create_request(record(workspace_id_for_create_operation(operation.bytes()), last))) {}

  // A child of the Run's base holding a file, an executable, a directory
  // and a link.
  id::ObjectId start_checkpoint() { return rich_checkpoint(lab.lab, road.base); }

  // The create request of the container `record` describes.
  static WorkspaceCreateRequest create_request(const WorkspaceRecord& record) {
    return {.run = record.run, .workspace_id = record.workspace_id, .base_checkpoint = record.base_checkpoint,
            .last_checkpoint = record.last_checkpoint};
  }

  unix_fs::DirFd tmp() const { return unix_fs::DirFd::open_ambient(tmp_path()).value(); }
  std::string staging_path() const { return tmp_path() + "/" + staging_name; }
  std::string published_path() const { return container_path(request.workspace_id); }
  bool exists(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  Result<void> build() const { return create_workspace_operation_staging(repo(), tmp(), staging_name, request); }
  Result<void> publish() const {
    return publish_workspace_operation_staging(control_path(), workspaces(), tmp(), staging_name, request);
  }
  Result<void> validate(bool staged, const WorkspaceCreateRequest& as) const {
    const ledger::HistoryLock held = lock();
    const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(repo()).value();
    if (staged) return validate_created_workspace(repo(), held, tmp(), staging_name, history, as, true);
    return validate_created_workspace(repo(), held, workspaces(), as.workspace_id.to_string(), history, as, false);
  }
  Result<void> validate(bool staged) const { return validate(staged, request); }

  // The root of the container at `container`, as one text: every entry,
  // its type and mode, a file's bytes, a link's target.
  static std::string root_state(const std::string& container) { return quorl::test::tree_state(container + "/root"); }

  local_operation::LocalOperationId operation;
  std::string staging_name;
  id::ObjectId last;
  WorkspaceCreateRequest request;
};

}  // namespace quorl::workspace::test
