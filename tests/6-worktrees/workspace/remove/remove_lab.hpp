// A retained Workspace made by a real creation, removed or abandoned under
// keys, with what each call is expected to answer; and the states around
// it that the removal guard tells apart: a dirty root, the Run as the
// Candidate behind canonical `main` with the repository-root working copy
// at `main`, behind it or never attached, a record that cannot be read.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <optional>
#include <string>
#include <string_view>

#include "ledger/mutations/runs.hpp"
#include "ledger/mutations/selection.hpp"
#include "local_operation/lifecycle.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "working_copy/formats.hpp"
#include "working_copy/names.hpp"
#include "working_copy/sync_lab.hpp"
#include "workspace/create/create_lab.hpp"
#include "workspace/remove/remove.hpp"

namespace quorl::workspace::test {

// "CODE: message" for a failure; every field of an outcome.
inline std::string describe(const Result<WorkspaceRemovalOutcome>& r) {
  if (!r) return std::string(r.error().code()) + ": " + r.error().message();
  return "workspace " + r->workspace_id.to_string() + (r->removed ? " removed" : " kept") +
         (r->forced ? " forced" : " unforced") + " operation " + r->operation_id.to_string() + " digest " +
         r->request_digest.digest_hex() + (r->replayed ? " replayed" : " fresh");
}

// How the repository-root working copy stands when the Workspace's Run is
// the Candidate behind canonical `main`.
enum class WorkingCopyAt { Main, Behind, Unregistered };

class RemovalLab : public CreateLab {
 public:
  // The Workspace of `run`, made under the key "create".
  RemovalLab() : id(workspace("create")) {
    auto created = create("create");
    EXPECT_TRUE(created) << describe(created);
  }

  Result<WorkspaceRemovalOutcome> remove(std::string_view key, bool force = false) const {
    return remove_workspace_idempotent(repo(), id, force, key);
  }
  Result<WorkspaceRemovalOutcome> abandon(std::string_view key) const {
    return abandon_workspace_idempotent(repo(), id, key);
  }
  // remove, remove --force or abandon, by name.
  Result<WorkspaceRemovalOutcome> call(std::string_view how, std::string_view key) const {
    if (how == "abandon") return abandon(key);
    return remove(key, how == "force");
  }

  // The request a first removal of the container as it stands derives.
  WorkspaceRemovalRequest request(bool force, bool abandon) const {
    struct stat st {};
    EXPECT_EQ(::lstat(container_path(id).c_str(), &st), 0);
    return {.workspace_id = id,
            .device = static_cast<std::uint64_t>(st.st_dev),
            .inode = static_cast<std::uint64_t>(st.st_ino),
            .kind = object::EntryKind::Directory,
            .origin = WorkspaceRemovalOrigin::Container,
            .force = force || abandon,
            .abandon = abandon};
  }
  // The request digest of the receipt `request` is stored under.
  static local_operation::LocalOperationRequestDigest digest_of(const WorkspaceRemovalRequest& request) {
    const std::string_view family = request.abandon ? kWorkspaceAbandonFamily : kWorkspaceRemoveFamily;
    return local_operation::LocalOperationRequestDigest::for_request(family, encode_workspace_removal_request(request))
        .value();
  }
  // What a removal of `request` under `key` answers.
  std::string expected(std::string_view key, const WorkspaceRemovalRequest& request, bool replayed) const {
    return describe(WorkspaceRemovalOutcome{.removed = true,
                                            .forced = request.forced(),
                                            .workspace_id = id,
                                            .replayed = replayed,
                                            .operation_id = operation(key),
                                            .request_digest = digest_of(request)});
  }
  // The deleting name of the removal under `key`, in `tmp`.
  std::string deleting_path(std::string_view key) const {
    return tmp_path() + "/" + workspace_removal_deleting_name(id, operation(key).bytes());
  }
  // What a removal of `request` under `key` leaves when it stops right after
  // its commit: the pending receipt and the container under its deleting
  // name, whole.
  void commit(std::string_view key, const WorkspaceRemovalRequest& request) const {
    const std::string_view family = request.abandon ? kWorkspaceAbandonFamily : kWorkspaceRemoveFamily;
    ASSERT_TRUE(
        local_operation::prepare_local_operation(control(), family, key, encode_workspace_removal_request(request)));
    ASSERT_EQ(::rename(container_path(id).c_str(), deleting_path(key).c_str()), 0);
  }
  std::string expected(std::string_view how, std::string_view key, bool replayed) const {
    return expected(key, request(how == "force", how == "abandon"), replayed);
  }

  // The stat cache of `workspace`'s root.
  std::string cache_path(const WorkspaceId& workspace) const {
    return control_path() + "/stat-cache/" + workspace.to_string();
  }
  // Caches of this Workspace's root and of another's, left where captures
  // leave them, in bytes that are no cache: the clean check reads the
  // files, and only this Workspace's goes with it.
  void keep_caches() const {
    const std::string dir = control_path() + "/stat-cache";
    ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
    quorl::test::write_file(cache_path(id), "this root's cache", 0600);
    quorl::test::write_file(cache_path(workspace_of(9)), "another root's cache", 0600);
  }
  bool cache_exists(const WorkspaceId& workspace) const { return exists(cache_path(workspace)); }

  // An untracked file in the root.
  void dirty() const { quorl::test::write_file(root_path(id) + "/untracked", "mine", 0644); }
  // A record whose bytes no longer decode.
  void damage_record() const {
    ASSERT_EQ(::chmod(record_path(id).c_str(), 0600), 0);
    quorl::test::write_file(record_path(id), "not a record", 0600);
  }

  // The Workspace's Run completed with a result on its start and selected,
  // so that it is the Candidate behind canonical `main`; the working copy
  // is then at `main`, behind it, or never attached.
  void make_candidate(WorkingCopyAt at) {
    ledger::test::MutationLab& m = lab;
    std::optional<working_copy::WorkingCopyRecord> earlier;
    std::vector<id::ObjectId> parents = {start};
    if (at == WorkingCopyAt::Behind) {
      // Another Change accepted first; the Workspace's result builds on it.
      const history::ChangeId other = m.change(road.actor, "earlier");
      const history::RunId other_run = m.run(other, road.actor, road.base);
      const id::ObjectId other_result = m.checkpoint("earlier", {road.base});
      ledger::test::must(ledger::complete_run_candidate_idempotent(repo(), other_run, other_result, m.key(), m.installer));
      const id::ObjectId event =
          ledger::test::must(ledger::select_change(repo(), {.change = other, .candidate = other_run, .actor = road.actor},
                                                   m.key(), m.installer))
              .operation_id;
      earlier = working_copy::WorkingCopyRecord{other_result, event};
      parents.push_back(other_result);
    }
    result = m.checkpoint("accepted", parents);
    ledger::test::must(ledger::complete_run_candidate_idempotent(repo(), run, *result, m.key(), m.installer));
    main_event =
        ledger::test::must(ledger::select_change(repo(), {.change = road.change, .candidate = run, .actor = road.actor},
                                                 m.key(), m.installer))
            .operation_id;
    if (at == WorkingCopyAt::Main) attach({*result, main_event});
    if (at == WorkingCopyAt::Behind) attach(*earlier);
  }
  // Another Run of the Road's Change is the Candidate behind `main`.
  void make_other_candidate() {
    ledger::test::MutationLab& m = lab;
    const history::RunId other = m.run(road.change, road.actor, road.base);
    const id::ObjectId other_result = m.checkpoint("other", {road.base});
    ledger::test::must(ledger::complete_run_candidate_idempotent(repo(), other, other_result, m.key(), m.installer));
    ledger::test::must(ledger::select_change(repo(), {.change = road.change, .candidate = other, .actor = road.actor},
                                             m.key(), m.installer));
  }
  // The repository root as attaching `record` leaves it.
  void attach(const working_copy::WorkingCopyRecord& record) const {
    working_copy::test::materialize_root(repo(), record.applied_checkpoint, repo().root);
    quorl::test::write_file(control_path() + "/" + std::string(working_copy::kRecordName), record.encode(), 0600);
  }
  // A working-copy record that cannot be read: every status of the root fails.
  void damage_working_copy() const {
    quorl::test::write_file(control_path() + "/" + std::string(working_copy::kRecordName), "damaged", 0600);
  }

  bool container_exists() const { return exists(container_path(id)); }

  WorkspaceId id;
  std::optional<id::ObjectId> result;
  id::ObjectId main_event;
};

}  // namespace quorl::workspace::test
