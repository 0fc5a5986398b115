// The dispatcher frame: what one command hands back to the entry.
//
// A command ends in exactly one of two values. CommandOutput is a success: the
// command identity its envelope carries, the machine document and the human
// rendering, both built whatever the output mode, except where one costs
// much and the mode never prints it: `load` and `explain` hand on only what
// their mode prints, and `schema show` leaves the indented human text empty
// in JSON mode. A machine document the program carries ready-made, fixed when it was
// built (the published schemas, the capabilities document, the `load`
// handoff), is handed on as its compact text instead of as a tree.
// Failure is everything else; the entry never looks inside it and passes it
// to report_failure.
//
// An arm returns only the two renderings (Rendered); the dispatcher adds the
// identity of the command's entry, so a success always carries the identity
// its failure would have carried.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace quorl::cli {

// ---- success ----

// The human rendering: text, to which the entry adds one newline, or raw bytes
// written exactly (`object get` to standard output).
class HumanOutput {
 public:
  enum class Form : std::uint8_t { Text, Bytes };

  static HumanOutput text(std::string text) { return HumanOutput(Form::Text, std::move(text)); }
  static HumanOutput bytes(std::string bytes) { return HumanOutput(Form::Bytes, std::move(bytes)); }

  // Warnings: text the entry writes on standard error, before the content
  // and in human mode only (a JSON document carries what they say).
  HumanOutput with_warnings(std::string warnings) && {
    warnings_ = std::move(warnings);
    return std::move(*this);
  }

  Form form() const { return form_; }
  const std::string& content() const { return content_; }
  const std::string& warnings() const { return warnings_; }

 private:
  HumanOutput(Form form, std::string content) : form_(form), content_(std::move(content)) {}

  Form form_;
  std::string content_;
  std::string warnings_;
};

struct CommandOutput {
  std::string_view command;  // static storage, from the command's entry
  nlohmann::json json;       // placed under "data" in JSON mode
  HumanOutput human;
  // When not empty, the compact text (static storage) placed under "data"
  // in place of `json`, which is then null.
  std::string_view json_text = {};
};

// An arm's success: the two renderings without the identity.
struct Rendered {
  nlohmann::json json;
  HumanOutput human;
  std::string_view json_text = {};  // as CommandOutput::json_text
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
  // The envelope's "details" member; a fresh copy (output/details.cpp).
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
// What an arm returns.
using ArmResult = std::expected<Rendered, Failure>;

// Ends the process for a broken internal invariant: prints `message` and a
// newline on standard error and aborts. No envelope is written.
[[noreturn]] void fatal_internal_error(std::string_view message);

}  // namespace quorl::cli
