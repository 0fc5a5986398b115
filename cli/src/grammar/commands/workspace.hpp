// `workspace`: retained operational Workspaces. create, show, status,
// retention, diff, restore, the nested group `recovery` (status, list, show),
// recover, the nested group `policy` (show, update), remove, abandon.
//
// The grammar opens no repository: whether a Run is active, a Workspace
// exists or is clean, or a path is tracked is the core's question. Paths and
// scopes are the exact bytes of their arguments (need not be UTF-8, never
// split at commas); the arm turns paths into repository paths and scopes
// through parse_capture_scope. Repeated lists keep command-line order and
// duplicates.
//
// `workspace status` has its own --limit (1 to 1000) and --offset, not the
// shared pagination set; each requires --entries, so a page is never asked
// of a summary. Its --document-version defaults to 2; whether version 1 may
// be combined with the paging options is the command's question, not the
// grammar's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"
#include "workspace/ids.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `workspace` (position 13 of the root), with the
// subcommands that have arms in the order of its help: create, show,
// status, diff, restore, recovery (status, list, show), recover.
extern const CommandSpec kWorkspaceCommand;
// Every subcommand of the group's grammar, in the order of its help; those
// not in kWorkspaceCommand are parsed only by their own tests.
extern const CommandSpec kWorkspaceCreateCommand;
extern const CommandSpec kWorkspaceShowCommand;
extern const CommandSpec kWorkspaceStatusCommand;
extern const CommandSpec kWorkspaceRetentionCommand;
extern const CommandSpec kWorkspaceDiffCommand;
extern const CommandSpec kWorkspaceRestoreCommand;
extern const CommandSpec kWorkspaceRecoveryCommand;  // nested group
extern const CommandSpec kWorkspaceRecoveryStatusCommand;
extern const CommandSpec kWorkspaceRecoveryListCommand;
extern const CommandSpec kWorkspaceRecoveryShowCommand;
extern const CommandSpec kWorkspaceRecoverCommand;
extern const CommandSpec kWorkspacePolicyCommand;  // nested group
extern const CommandSpec kWorkspacePolicyShowCommand;
extern const CommandSpec kWorkspacePolicyUpdateCommand;
extern const CommandSpec kWorkspaceRemoveCommand;
extern const CommandSpec kWorkspaceAbandonCommand;
}  // namespace grammar

struct WorkspaceCreateArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceCreateCommand;

  history::RunId run;
  std::string idempotency_key;

  static grammar::Read<WorkspaceCreateArguments> read(const grammar::Matches& create);

  friend bool operator==(const WorkspaceCreateArguments&, const WorkspaceCreateArguments&) = default;
};

struct WorkspaceShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceShowCommand;

  workspace::WorkspaceId id;

  static grammar::Read<WorkspaceShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const WorkspaceShowArguments&, const WorkspaceShowArguments&) = default;
};

struct WorkspaceStatusArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceStatusCommand;

  workspace::WorkspaceId id;
  std::uint16_t document_version = 2;  // 1 or 2; the grammar defaults it to 2
  std::optional<WorkspaceStatusEntriesArgument> entries;
  std::optional<std::uint16_t> limit;    // 1 to 1000; only with entries
  std::optional<std::uint64_t> offset;   // only with entries
  std::optional<workspace::WorkspaceObservationFingerprint> expected_observation;

  static grammar::Read<WorkspaceStatusArguments> read(const grammar::Matches& status);

  friend bool operator==(const WorkspaceStatusArguments&, const WorkspaceStatusArguments&) = default;
};

struct WorkspaceRetentionArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRetentionCommand;

  bool inspect_source = false;
  bool measure_size = false;
  PaginationArguments pagination;

  static grammar::Read<WorkspaceRetentionArguments> read(const grammar::Matches& retention);
};

struct WorkspaceDiffArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceDiffCommand;

  workspace::WorkspaceId id;
  // Absent: the Workspace's effective baseline.
  std::optional<CheckpointId> checkpoint;

  static grammar::Read<WorkspaceDiffArguments> read(const grammar::Matches& diff);

  friend bool operator==(const WorkspaceDiffArguments&, const WorkspaceDiffArguments&) = default;
};

struct WorkspaceRestoreArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRestoreCommand;

  workspace::WorkspaceId id;
  std::string path;  // raw bytes
  CheckpointId checkpoint;
  std::string idempotency_key;

  static grammar::Read<WorkspaceRestoreArguments> read(const grammar::Matches& restore);

  friend bool operator==(const WorkspaceRestoreArguments&, const WorkspaceRestoreArguments&) = default;
};

struct WorkspaceRecoveryStatusArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRecoveryStatusCommand;

  workspace::WorkspaceId id;

  static grammar::Read<WorkspaceRecoveryStatusArguments> read(const grammar::Matches& status);

  friend bool operator==(const WorkspaceRecoveryStatusArguments&, const WorkspaceRecoveryStatusArguments&) = default;
};

struct WorkspaceRecoveryListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRecoveryListCommand;

  std::optional<WorkspaceRecoveryStateArgument> state;
  PaginationArguments pagination;

  static grammar::Read<WorkspaceRecoveryListArguments> read(const grammar::Matches& list);
};

struct WorkspaceRecoveryShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRecoveryShowCommand;

  workspace::WorkspaceRecoveryOperationId id;

  static grammar::Read<WorkspaceRecoveryShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const WorkspaceRecoveryShowArguments&, const WorkspaceRecoveryShowArguments&) = default;
};

struct WorkspaceRecoverArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRecoverCommand;

  workspace::WorkspaceId id;
  workspace::WorkspaceRecoveryOperationId expected_operation;

  static grammar::Read<WorkspaceRecoverArguments> read(const grammar::Matches& recover);

  friend bool operator==(const WorkspaceRecoverArguments&, const WorkspaceRecoverArguments&) = default;
};

struct WorkspacePolicyShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspacePolicyShowCommand;

  workspace::WorkspaceId id;

  static grammar::Read<WorkspacePolicyShowArguments> read(const grammar::Matches& show);

  friend bool operator==(const WorkspacePolicyShowArguments&, const WorkspacePolicyShowArguments&) = default;
};

struct WorkspacePolicyUpdateArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspacePolicyUpdateCommand;

  workspace::WorkspaceId id;
  // Raw bytes, in command-line order, duplicates kept; each may be empty.
  std::vector<std::string> track;
  std::vector<std::string> untrack;
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  std::optional<capture_policy::CapturePolicyId> expected_policy;
  std::string idempotency_key;

  static grammar::Read<WorkspacePolicyUpdateArguments> read(const grammar::Matches& update);

  friend bool operator==(const WorkspacePolicyUpdateArguments&, const WorkspacePolicyUpdateArguments&) = default;
};

struct WorkspaceRemoveArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceRemoveCommand;

  workspace::WorkspaceId id;
  bool force = false;
  std::string idempotency_key;

  static grammar::Read<WorkspaceRemoveArguments> read(const grammar::Matches& remove);

  friend bool operator==(const WorkspaceRemoveArguments&, const WorkspaceRemoveArguments&) = default;
};

struct WorkspaceAbandonArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kWorkspaceAbandonCommand;

  workspace::WorkspaceId id;
  std::string idempotency_key;

  static grammar::Read<WorkspaceAbandonArguments> read(const grammar::Matches& abandon);

  friend bool operator==(const WorkspaceAbandonArguments&, const WorkspaceAbandonArguments&) = default;
};

}  // namespace quorl::cli
