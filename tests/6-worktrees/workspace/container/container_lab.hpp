// A repository with one Run in history and Workspace containers written by
// hand beside it, so that each test can build exactly the container it is
// about. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "ledger/lock/history_lock.hpp"
#include "ledger/mutations/mutation_lab.hpp"
#include "support/files.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/record.hpp"

namespace quorl::workspace::test {

inline WorkspaceId workspace_of(std::uint8_t byte) {
  WorkspaceId id;
  id.bytes.fill(byte);
  return id;
}

class ContainerLab {
 public:
  ContainerLab() : road(lab) { quorl::test::make_dir(workspaces_path(), 0700); }

  const repository::Repository& repo() const { return lab.repo(); }
  const std::string& control_path() const { return repo().control_path; }
  std::string workspaces_path() const { return control_path() + "/workspaces"; }
  std::string tmp_path() const { return control_path() + "/tmp"; }
  std::string container_path(const WorkspaceId& id) const { return workspaces_path() + "/" + id.to_string(); }
  std::string record_path(const WorkspaceId& id) const { return container_path(id) + "/record"; }
  std::string root_path(const WorkspaceId& id) const { return container_path(id) + "/root"; }

  unix_fs::DirFd workspaces() const { return unix_fs::DirFd::open_ambient(workspaces_path()).value(); }
  unix_fs::DirFd container(const WorkspaceId& id) const {
    return unix_fs::DirFd::open_ambient(container_path(id)).value();
  }
  ledger::HistoryLock lock() const { return ledger::lock_repository_control_with(repo(), false).value(); }

  // The record of `id` on the Run's base, last at `last` (the base when none).
  WorkspaceRecord record(const WorkspaceId& workspace, std::optional<id::ObjectId> last = std::nullopt) const {
    return {.run = road.run, .base_checkpoint = road.base, .last_checkpoint = last.value_or(road.base),
            .workspace_id = workspace};
  }

  // A complete container named by `name` (the record's ID when empty).
  void write_container(const WorkspaceRecord& record, std::string name = {}) const {
    if (name.empty()) name = record.workspace_id.to_string();
    const std::string path = workspaces_path() + "/" + name;
    quorl::test::make_dir(path, 0700);
    quorl::test::write_file(path + "/record", record.encode(), 0600);
    quorl::test::make_dir(path + "/root", 0755);
  }

  Result<LoadedWorkspace> load(const WorkspaceId& id) const {
    const ledger::HistoryLock held = lock();
    return load_workspace(repo(), held, workspaces(), id);
  }

  // The bytes `record` holds now.
  std::string record_bytes(const WorkspaceId& id) const { return quorl::test::read_file(record_path(id)); }

  ledger::test::MutationLab lab;
  ledger::test::Road road;
};

}  // namespace quorl::workspace::test
