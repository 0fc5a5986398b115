// The dispatcher frame: what one command hands back to the entry.
//
// A command ends in exactly one of two values. CommandOutput is a success: the
// command identity its envelope carries, the machine document and the human
// rendering, both always built whatever the output mode. Failure is everything
// else; the entry never looks inside it and passes it to report_failure.
//
// The table of command identities lives here too, as data: every leaf of the
// command tree with the dotted name its envelopes carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace quorl::cli {

// ---- command identities ----

// One leaf of the command tree.
struct CommandIdentity {
  // The command words joined by single spaces: "workspace recovery status".
  std::string_view path;
  // The dotted identity: "workspace.recovery.status". Static storage.
  std::string_view identity;
};

// The identity of every usage error, reported before any command is known.
inline constexpr std::string_view kUsageIdentity = "cli";

// Every leaf, grouped by top-level command in the order of the Command
// variants, each group's leaves in the order of its subcommands.
std::span<const CommandIdentity> command_identities();
// The identity of the leaf at `path` (words joined by single spaces), or
// nullopt when no leaf has that path. The view points at static storage.
std::optional<std::string_view> find_identity(std::string_view path);
// As find_identity for a path the program itself names; an unknown path is a
// defect and stops the process.
std::string_view identity(std::string_view path);

// ---- success ----

// The human rendering: text, to which the entry adds one newline, or raw bytes
// written exactly (`object get` to standard output).
class HumanOutput {
 public:
  enum class Form : std::uint8_t { Text, Bytes };

  static HumanOutput text(std::string text) { return HumanOutput(Form::Text, std::move(text)); }
  static HumanOutput bytes(std::string bytes) { return HumanOutput(Form::Bytes, std::move(bytes)); }

  Form form() const { return form_; }
  const std::string& content() const { return content_; }

 private:
  HumanOutput(Form form, std::string content) : form_(form), content_(std::move(content)) {}

  Form form_;
  std::string content_;
};

struct CommandOutput {
  std::string_view command;  // static storage, from the identity table
  nlohmann::json json;       // placed under "data" in JSON mode
  HumanOutput human;
};

// ---- failure ----

// One issue of a failed integrity check as the human report prints it: the
// kind's display name ("CorruptObject") and the issue's message.
struct IntegrityIssueLine {
  std::string kind;
  std::string message;
};

class Failure {
 public:
  enum class Form : std::uint8_t { Core, Integrity, CommandLine };

  // A core failure. Implicit, so QUORL_TRY works inside a command that
  // returns Dispatched.
  Failure(error::Error error) : value_(std::move(error)) {}

  // An integrity failure: the report's complete JSON document (its details)
  // and one line per issue, in the report's order.
  static Failure integrity(nlohmann::json report, std::vector<IntegrityIssueLine> issues);
  // A failure the command line builds itself, with its own code (a stable
  // upper-case code), message and details (a JSON object in every use).
  static Failure command_line(std::string code, std::string message, nlohmann::json details);

  Form form() const { return static_cast<Form>(value_.index()); }
  // The stable code the envelope and the human line carry.
  std::string_view code() const;
  std::string message() const;
  // The envelope's "details" member; a fresh copy (details.cpp).
  nlohmann::json details() const;

  // The core error; nullptr unless form() is Core.
  const error::Error* core_error() const { return std::get_if<error::Error>(&value_); }
  // The issue lines of an integrity failure; empty for the other forms.
  std::span<const IntegrityIssueLine> integrity_issues() const;

 private:
  struct Integrity {
    nlohmann::json report;
    std::vector<IntegrityIssueLine> issues;
  };
  struct CommandLine {
    std::string code;
    std::string message;
    nlohmann::json details;
  };

  explicit Failure(Integrity value) : value_(std::move(value)) {}
  explicit Failure(CommandLine value) : value_(std::move(value)) {}

  // Alternative order matches Form.
  std::variant<error::Error, Integrity, CommandLine> value_;
};

// What the dispatcher returns: exactly one of the two.
using Dispatched = std::expected<CommandOutput, Failure>;

// Ends the process for a broken internal invariant: prints `message` and a
// newline on standard error and aborts. No envelope is written.
[[noreturn]] void fatal_internal_error(std::string_view message);

}  // namespace quorl::cli
