/*
 * Holds the table from command paths to identities and the parts of Failure that depend on which
 * kind of failure it carries. Lookups scan the constant table, so the views they return stay valid
 * for the whole run. A Failure keeps one of three alternatives in a variant; code() and message()
 * visit it, so a new alternative does not compile until both handle it. Broken internal invariants
 * take neither path: they end in fatal_internal_error, which does not return.
 */
#include "dispatch/frame.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace quorl::cli {
namespace {

// Every leaf's identity is its path with the words joined by "."; the one
// exception is `operation compensate`, whose two leaves share one identity
// and are told apart by the "effect" of their document.
constexpr CommandIdentity kIdentities[] = {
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

}  // namespace

// The span covers a constant array with static storage, so a caller may keep it.
std::span<const CommandIdentity> command_identities() { return kIdentities; }

// The match is exact and on whole leaf paths: "workspace recovery status" gives
// "workspace.recovery.status", while "workspace recovery" gives nullopt because it is an inner
// node and has no row. Paths must stay unique in the table, since the first matching row wins;
// identities may repeat.
std::optional<std::string_view> find_identity(std::string_view path) {
  for (const CommandIdentity& row : kIdentities)
    if (row.path == path) return row.identity;
  return std::nullopt;
}

// Meant for paths written in the program, not for text from a caller, because a miss aborts the
// process. No return is needed after the fatal call, which is declared noreturn.
std::string_view identity(std::string_view path) {
  if (auto found = find_identity(path)) return *found;
  fatal_internal_error("unknown command path `" + std::string(path) + "`");
}

// Wrapping the arguments in Integrity picks the private constructor and with it the variant
// alternative that form() reports. The issue lines are not derived from the report here, so the
// caller must pass two that agree.
Failure Failure::integrity(nlohmann::json report, std::vector<IntegrityIssueLine> issues) {
  return Failure(Integrity{std::move(report), std::move(issues)});
}

// The arguments are taken by value and moved, so the Failure owns its texts and does not depend on
// the caller's storage.
Failure Failure::command_line(std::string code, std::string message, nlohmann::json details) {
  return Failure(CommandLine{std::move(code), std::move(message), std::move(details)});
}

// For a core or command-line failure the view may point into this object, so it must not outlive
// the Failure or be kept across an assignment to it. The integrity code is a literal.
std::string_view Failure::code() const {
  struct Visitor {
    std::string_view operator()(const error::Error& e) const { return e.code(); }
    std::string_view operator()(const Integrity&) const { return "INTEGRITY_CHECK_FAILED"; }
    std::string_view operator()(const CommandLine& c) const { return c.code; }
  };
  return std::visit(Visitor{}, value_);
}

std::string Failure::message() const {
  struct Visitor {
    std::string operator()(const error::Error& e) const { return e.message(); }
    // The wording does not change with the count.
    std::string operator()(const Integrity& i) const {
      // One issue gives "failed with 1 issue(s)" and three give "failed with 3 issue(s)"; the
      // number comes from the issue lines, not from the report document.
      return "repository integrity check failed with " + std::to_string(i.issues.size()) + " issue(s)";
    }
    std::string operator()(const CommandLine& c) const { return c.message; }
  };
  return std::visit(Visitor{}, value_);
}

// The span points into this Failure and is valid only while it lives unchanged. An empty span does
// not prove another form, since an integrity failure may hold no lines; form() tells them apart.
std::span<const IntegrityIssueLine> Failure::integrity_issues() const {
  if (const auto* i = std::get_if<Integrity>(&value_)) return i->issues;
  return {};
}

void fatal_internal_error(std::string_view message) {
  // Raw descriptor writes: the process is about to end, so no buffering, and
  // a failed write has nowhere further to go.
  const auto put = [](std::string_view text) {
    // write may take fewer bytes than asked: if 10 of 25 are written, the view is cut to the
    // remaining 15 and the loop goes on.
    while (!text.empty()) {
      const ssize_t n = ::write(2, text.data(), text.size());
      // A signal that interrupts the call before anything is written is no failure, so the same
      // bytes are tried again. errno has a meaning only when the result is negative, hence the
      // order of the test.
      if (n < 0 && errno == EINTR) continue;
      // Stopping on 0 as well as on an error keeps the loop from spinning when no progress is
      // made.
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  put(message);
  put("\n");
  // abort raises SIGABRT and runs no destructors or exit handlers, so nothing relying on them
  // happens after this point.
  std::abort();
}

}  // namespace quorl::cli
