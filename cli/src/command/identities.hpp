// The command identities: every leaf of the command tree with the dotted
// name its envelopes carry, including the commands not built yet.
//
// A leaf's identity is its path with the words joined by "."; a top-level
// command without subcommands is its own name. The one exception is
// `operation compensate`, whose two leaves share "operation.compensate" and
// are told apart by the "effect" of their document.
//
// The table is a constant: a command's entry names its identity through
// known_identity(), so a name missing from here does not compile, and the
// registry test checks that each entry's identity is the one of its grammar
// path.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quorl::cli {

// One leaf of the command tree.
struct CommandIdentity {
  // The command words joined by single spaces: "workspace recovery status".
  std::string_view path;
  // The dotted identity: "workspace.recovery.status".
  std::string_view identity;
};

// The identity of every usage error, reported before any command is known.
inline constexpr std::string_view kUsageIdentity = "cli";

// Every leaf, grouped by top-level command in the order of the root's slots,
// each group's leaves in the order of its subcommands.
inline constexpr CommandIdentity kCommandIdentities[] = {
    {"load", "load"},
    {"capabilities", "capabilities"},
    {"lens", "lens"},
    {"schema list", "schema.list"},
    {"schema show", "schema.show"},
    {"init", "init"},
    {"migrate", "migrate"},
    {"working-copy attach", "working-copy.attach"},
    {"working-copy status", "working-copy.status"},
    {"working-copy sync", "working-copy.sync"},
    {"working-copy recover", "working-copy.recover"},
    {"operation log", "operation.log"},
    {"operation show", "operation.show"},
    {"operation preflight", "operation.preflight"},
    {"operation restore", "operation.restore"},
    {"operation compensate release", "operation.compensate"},
    {"operation compensate revert-accepted", "operation.compensate"},
    {"local-operation list", "local-operation.list"},
    {"local-operation show", "local-operation.show"},
    {"actor register", "actor.register"},
    {"actor show", "actor.show"},
    {"change create", "change.create"},
    {"change show", "change.show"},
    {"change list", "change.list"},
    {"change accept", "change.accept"},
    {"change reject", "change.reject"},
    {"change supersede", "change.supersede"},
    {"run start", "run.start"},
    {"run show", "run.show"},
    {"run list", "run.list"},
    {"run context", "run.context"},
    {"run drift", "run.drift"},
    {"run complete", "run.complete"},
    {"run fail", "run.fail"},
    {"workspace create", "workspace.create"},
    {"workspace show", "workspace.show"},
    {"workspace status", "workspace.status"},
    {"workspace retention", "workspace.retention"},
    {"workspace diff", "workspace.diff"},
    {"workspace restore", "workspace.restore"},
    {"workspace recovery status", "workspace.recovery.status"},
    {"workspace recovery list", "workspace.recovery.list"},
    {"workspace recovery show", "workspace.recovery.show"},
    {"workspace recover", "workspace.recover"},
    {"workspace policy show", "workspace.policy.show"},
    {"workspace policy update", "workspace.policy.update"},
    {"workspace remove", "workspace.remove"},
    {"workspace abandon", "workspace.abandon"},
    {"capture-policy show", "capture-policy.show"},
    {"lease acquire", "lease.acquire"},
    {"lease renew", "lease.renew"},
    {"lease release", "lease.release"},
    {"lease list", "lease.list"},
    {"lease inspect", "lease.inspect"},
    {"intent reserve", "intent.reserve"},
    {"intent release", "intent.release"},
    {"intent list", "intent.list"},
    {"intent overlaps", "intent.overlaps"},
    {"evidence attach", "evidence.attach"},
    {"evidence list", "evidence.list"},
    {"evidence show", "evidence.show"},
    {"rationale attach", "rationale.attach"},
    {"rationale show", "rationale.show"},
    {"rationale list", "rationale.list"},
    {"context-manifest attach", "context-manifest.attach"},
    {"context-manifest show", "context-manifest.show"},
    {"context-manifest list", "context-manifest.list"},
    {"selection show", "selection.show"},
    {"selection list", "selection.list"},
    {"candidate list", "candidate.list"},
    {"candidate compare", "candidate.compare"},
    {"relation declare", "relation.declare"},
    {"relation list", "relation.list"},
    {"tag create", "tag.create"},
    {"tag show", "tag.show"},
    {"tag list", "tag.list"},
    {"integration start", "integration.start"},
    {"integration apply", "integration.apply"},
    {"integration show", "integration.show"},
    {"integration list", "integration.list"},
    {"transplant", "transplant"},
    {"revert", "revert"},
    {"conflict-set show", "conflict-set.show"},
    {"conflict-set list", "conflict-set.list"},
    {"conflict-resolution resolve", "conflict-resolution.resolve"},
    {"conflict-resolution list", "conflict-resolution.list"},
    {"explain", "explain"},
    {"query select", "query.select"},
    {"query origin", "query.origin"},
    {"query current-origin", "query.current-origin"},
    {"query correlate", "query.correlate"},
    {"query regression", "query.regression"},
    {"query semantic-diff", "query.semantic-diff"},
    {"log", "log"},
    {"index browse", "index.browse"},
    {"index rebuild", "index.rebuild"},
    {"object put", "object.put"},
    {"object get", "object.get"},
    {"checkpoint create", "checkpoint.create"},
    {"checkpoint list", "checkpoint.list"},
    {"checkpoint show", "checkpoint.show"},
    {"checkpoint materialize", "checkpoint.materialize"},
    {"diff", "diff"},
    {"fsck", "fsck"},
};

constexpr std::span<const CommandIdentity> command_identities() { return kCommandIdentities; }

// The identity of the leaf at `path` (words joined by single spaces), or
// nullopt when no leaf has that path. The view points at static storage.
constexpr std::optional<std::string_view> find_identity(std::string_view path) {
  for (const CommandIdentity& row : kCommandIdentities)
    if (row.path == path) return row.identity;
  return std::nullopt;
}

// `identity` itself when some leaf carries it; any other text is not a
// constant expression, so a misspelt identity stops the build.
consteval std::string_view known_identity(std::string_view identity) {
  for (const CommandIdentity& row : kCommandIdentities)
    if (row.identity == identity) return row.identity;
  throw "not a command identity";
}

}  // namespace quorl::cli
