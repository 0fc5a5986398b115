// A retained Workspace written by hand beside its Run, with a Capture Policy
// that tracks a small tree and a stored Checkpoint of that tree to restore
// from. Header-only, since the test build compiles only *_test.cpp files.
//
//   tracked:     d, d/g, d/h, f, l, n, x
//   the source:  d/ (g "g source", h "h source"), f "f source", l -> "f",
//                x "#!x" (executable)
//   the root:    d/ (g "g live"), f "base"
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "object/object.hpp"
#include "support/files.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/restore/restore.hpp"

namespace quorl::workspace::test {

inline const WorkspaceId kRestored = workspace_of(0x7e);

class RestoreLab : public BaselineLab {
 public:
  RestoreLab() {
    write_container(record(kRestored));
    quorl::test::make_dir(root() + "/d");
    put("d/g", "g live");
    put("f", "base");
    set_policy(kRestored, tracked);
    source = checkpoint_of({{"d", dir({{"g", file("g source")}, {"h", file("h source")}})},
                            {"f", file("f source")},
                            {"l", link("f")},
                            {"x", file("#!x", true)}});
  }

  std::string root() const { return root_path(kRestored); }
  std::string at(const std::string& path) const { return root() + "/" + path; }

  void put(const std::string& path, const std::string& content) const {
    quorl::test::write_file(at(path), content, 0644);
  }

  // Tree entries of a Checkpoint built here.
  object::TreeEntry file(const std::string& content, bool executable = false) {
    return entry(object::EntryKind::File, executable, history().blob(content));
  }
  object::TreeEntry link(const std::string& target) {
    return entry(object::EntryKind::Symlink, false, history().blob(target));
  }
  object::TreeEntry dir(const std::vector<std::pair<std::string, object::TreeEntry>>& children) {
    return entry(object::EntryKind::Directory, false, tree(children));
  }
  id::ObjectId tree(const std::vector<std::pair<std::string, object::TreeEntry>>& children) {
    std::vector<object::TreeEntry> entries;
    for (const auto& [name, child] : children)
      entries.push_back(object::TreeEntry::make(name, child.kind(), child.executable(), child.object()).value());
    return history().put(object::Tree::make(std::move(entries)).value());
  }
  id::ObjectId checkpoint_of(const std::vector<std::pair<std::string, object::TreeEntry>>& children) {
    return history().checkpoint_of(tree(children), {road.base});
  }

  Result<WorkspaceRestoreOutcome> restore(const std::string& path, const std::string& key,
                                          std::optional<id::ObjectId> from = std::nullopt) {
    return restore_workspace_path(repo(), kRestored, from.value_or(source), path, key, lab.installer);
  }

  // The restore Events history holds for the Workspace.
  std::vector<ledger::WorkspaceRestoreView> restores() const {
    const ledger::LockedHistorySnapshot history = snapshot();
    std::vector<ledger::WorkspaceRestoreView> found;
    for (const auto& restore : history.snapshot.workspace_restores)
      if (restore.workspace_id == kRestored) found.push_back(restore);
    return found;
  }

  // The names in `tmp` that a restore reserves.
  std::vector<std::string> restore_residue() const {
    std::vector<std::string> found;
    for (const std::string& name : quorl::test::names_in(tmp_path()))
      if (name.starts_with("restore-")) found.push_back(name);
    return found;
  }

  capture_policy::CapturePolicy tracked =
      capture_policy::CapturePolicy::make({"d", "d/g", "d/h", "f", "l", "n", "x"}, {}).value();
  id::ObjectId source;

 private:
  static object::TreeEntry entry(object::EntryKind kind, bool executable, const id::ObjectId& object) {
    return object::TreeEntry::make("entry", kind, executable, object).value();
  }
};

}  // namespace quorl::workspace::test
