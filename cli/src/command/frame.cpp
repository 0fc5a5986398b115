/*
 * Implements the failure value a command returns and the abort for broken invariants. A Failure
 * holds one of three alternatives, and its accessors choose their answer by visiting the one held.
 */
#include "command/frame.hpp"

#include <cstdlib>

#include "unix_fs/unix_fs.hpp"

namespace quorl::cli {

Failure Failure::integrity(nlohmann::json report, std::vector<IntegrityIssueLine> issues) {
  return Failure(Integrity{std::move(report), std::move(issues)});
}

Failure Failure::command_line(std::string code, std::string message, nlohmann::json details) {
  return Failure(CommandLine{std::move(code), std::move(message), std::move(details)});
}

// For a command-line failure the view points into this object's own string, so it must not outlive
// the Failure.
std::string_view Failure::code() const {
  // One overload per alternative: adding an alternative without one here fails to compile.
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
      return "repository integrity check failed with " + std::to_string(i.issues.size()) + " issue(s)";
    }
    std::string operator()(const CommandLine& c) const { return c.message; }
  };
  return std::visit(Visitor{}, value_);
}

std::span<const IntegrityIssueLine> Failure::integrity_issues() const {
  // The span refers to the vector stored in this Failure and is valid only as long as that is.
  if (const auto* i = std::get_if<Integrity>(&value_)) return i->issues;
  return {};
}

void fatal_internal_error(std::string_view message) {
  // Unbuffered descriptor writes: the process is about to end, and a failed
  // write has nowhere further to go.
  (void)unix_fs::write_stream_all(2, message);
  (void)unix_fs::write_stream_all(2, "\n");
  // Abort runs no destructors or exit handlers, so the message has to be written before it.
  std::abort();
}

}  // namespace quorl::cli
