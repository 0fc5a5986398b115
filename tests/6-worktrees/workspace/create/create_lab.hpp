// A Run whose base holds a file, an executable, a directory and a link,
// beside the Road's Run on a one-file base, and creations of their
// Workspaces under keys, with what a creation under a key is expected to
// answer and to leave. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "ledger/lock/history_lock.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "support/files.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/container/create_staging.hpp"
#include "workspace/container/create_staging_lab.hpp"
#include "workspace/create/create.hpp"
#include "workspace/create_request.hpp"

namespace quorl::workspace::test {

// The tree_state of a root holding rich_checkpoint.
inline constexpr std::string_view kRichRootState =
    "/a.txt 33188 alpha\n/bin 33261 #!run\n/d 16877\n/d/e 33188 inner\n/l 41471 -> a.txt\n";

// "CODE: message" for a failure; the outcome's every field for a success.
inline std::string describe(const Result<WorkspaceCreateOutcome>& r) {
  if (!r) return std::string(r.error().code()) + ": " + r.error().message();
  return "workspace " + r->workspace_id.to_string() + " run " + r->run_id.to_string() + " root " + r->root_path +
         " base " + r->base_checkpoint_id.to_string() + " last " + r->last_checkpoint_id.to_string() + " operation " +
         r->operation_id.to_string() + " digest " + r->request_digest.digest_hex() +
         (r->replayed ? " replayed" : " fresh");
}

class CreateLab : public BaselineLab {
 public:
  CreateLab() : start(rich_checkpoint(history(), road.base)), run(lab.run(road.change, road.actor, start)) {}

  Result<WorkspaceCreateOutcome> create(std::string_view key) const { return create(key, run); }
  Result<WorkspaceCreateOutcome> create(std::string_view key, const history::RunId& of) const {
    return create_workspace_idempotent(repo(), of, key);
  }

  static local_operation::LocalOperationId operation(std::string_view key) {
    return local_operation::LocalOperationId::for_key(key).value();
  }
  static WorkspaceId workspace(std::string_view key) {
    return workspace_id_for_create_operation(operation(key).bytes());
  }
  std::string staging_path(std::string_view key) const {
    return tmp_path() + "/" + workspace_create_staging_name(operation(key));
  }
  unix_fs::DirFd tmp() const { return unix_fs::DirFd::open_ambient(tmp_path()).value(); }

  // The request a first creation of `of` under `key` derives: base and last
  // are the Run's base (`start` for `run`).
  WorkspaceCreateRequest request(std::string_view key, std::optional<history::RunId> of = std::nullopt) const {
    const bool ours = !of || *of == run;
    return {.run = of.value_or(run),
            .workspace_id = workspace(key),
            .base_checkpoint = ours ? start : road.base,
            .last_checkpoint = ours ? start : road.base};
  }
  // What a creation of `request` under `key` answers.
  std::string expected(std::string_view key, const WorkspaceCreateRequest& request, bool replayed) const {
    WorkspaceCreateOutcome outcome{
        .workspace_id = request.workspace_id,
        .run_id = request.run,
        .root_path = control_path() + "/workspaces/" + request.workspace_id.to_string() + "/root",
        .base_checkpoint_id = request.base_checkpoint,
        .last_checkpoint_id = request.last_checkpoint,
        .operation_id = operation(key),
        .request_digest = local_operation::LocalOperationRequestDigest::for_request(
                              kWorkspaceCreateFamily, encode_workspace_create_record(request))
                              .value(),
        .replayed = replayed};
    return describe(outcome);
  }
  std::string expected(std::string_view key, bool replayed) const { return expected(key, request(key), replayed); }

  local_operation::ControlDirectory control() const { return local_commands::control_directory(repo()); }
  std::optional<local_operation::LocalOperationView> receipt(std::string_view key) const {
    return local_operation::read_local_operation(control(), operation(key)).value();
  }
  // "none", or the receipt's recovery state: "required" while pending,
  // "none" once completed.
  std::string receipt_state(std::string_view key) const {
    const auto found = receipt(key);
    if (!found) return "no receipt";
    return std::string(local_operation::recovery_state_name(found->recovery_state));
  }

  // The pending receipt of a first creation of `of` under `key`, as the
  // entry records it before any side effect of its own.
  local_operation::LocalOperationPending pend(std::string_view key, std::optional<history::RunId> of = std::nullopt) {
    const WorkspaceCreateRequest prepared = request(key, of);
    auto outcome = local_operation::prepare_local_operation(control(), kWorkspaceCreateFamily, key,
                                                            encode_workspace_create_record(prepared))
                       .value();
    EXPECT_TRUE(std::holds_alternative<local_operation::Started>(outcome));
    return std::get<local_operation::Started>(outcome).pending;
  }
  // The staged container of the creation under `key`, built whole.
  void stage(std::string_view key, std::optional<history::RunId> of = std::nullopt) const {
    auto built =
        create_workspace_operation_staging(repo(), tmp(), workspace_create_staging_name(operation(key)), request(key, of));
    ASSERT_TRUE(built) << built.error().message();
  }
  // The staged container moved to its name in `workspaces`.
  void publish(std::string_view key, std::optional<history::RunId> of = std::nullopt) const {
    auto published = publish_workspace_operation_staging(control_path(), workspaces(), tmp(),
                                                         workspace_create_staging_name(operation(key)),
                                                         request(key, of));
    ASSERT_TRUE(published) << published.error().message();
  }

  std::string root_state(std::string_view key) const { return quorl::test::tree_state(root_path(workspace(key))); }
  bool exists(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  // The names `tmp` holds; none when it does not exist.
  std::vector<std::string> tmp_names() const { return quorl::test::names_in(tmp_path()); }

  id::ObjectId start;
  history::RunId run;
};

}  // namespace quorl::workspace::test
