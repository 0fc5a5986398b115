// The result of a successful parse, and the reader operations that turn it
// into a command's typed record.
//
// One Matches per command level: the values stored under the identifiers of
// that level's arguments and at most one selected subcommand with its own
// Matches. Global options are stored once, at the root, and every level finds
// them under their identifiers. Every value is already typed; an argument
// with a default, and every flag, always holds a value after a parse.
//
// The readers follow the field kinds of a command record:
//   required / defaulted  required<T>(id)  a missing value is a usage error
//   flag                  flag(id)         likewise
//   optional              optional<T>(id)  absent when not given
//   list                  list<T>(id)      all values in command-line order
// and the three reader messages: "a subcommand is required but one was not
// provided", "the subcommand '{}' wasn't recognized", "the following required
// argument was not provided: {}". For a result of the same grammar none of
// them can occur; they guard the agreement between a grammar table and the
// reader written against it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grammar/tables.hpp"
#include "grammar/value.hpp"

namespace quorl::cli::grammar {

// A usage error: the whole text as it is printed, ending with a newline. The
// entry prints it on standard error in human mode, or puts it in a CLI_USAGE
// envelope; exit status 2.
struct UsageError {
  std::string text;
};

template <class T>
using Read = std::expected<T, UsageError>;

enum class ValueSource : std::uint8_t { Absent, Default, CommandLine };

class Matches {
 public:
  struct Selected {
    std::string_view name;
    const Matches* matches;
  };

  // `parent`: the matches of the command this one is a subcommand of
  // (nullptr at the root).
  Matches(const CommandSpec& command, const CommandSpec& root, const Matches* root_matches,
          const Matches* parent = nullptr);
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  const CommandSpec& command() const { return *command_; }
  // The selected subcommand's matches, or nullptr.
  const Matches* subcommand() const { return sub_.get(); }
  // The matches of the command above this one, or nullptr at the root: a
  // leaf's record may hold values given to its parent command.
  const Matches* parent() const { return parent_; }

  // True when the argument was written on the command line.
  bool given(std::string_view id) const;
  // Where the argument's values came from.
  ValueSource source(std::string_view id) const;
  // Every value held (the default included), in command-line order; empty
  // for an unknown identifier.
  std::span<const Value> values(std::string_view id) const;

  // ---- readers ----

  template <class T>
  Read<T> required(std::string_view id) const {
    const auto v = values(id);
    if (v.empty()) return std::unexpected(missing(id));
    return v.front().as<T>();
  }
  Read<bool> flag(std::string_view id) const { return required<bool>(id); }
  template <class T>
  std::optional<T> optional(std::string_view id) const {
    const auto v = values(id);
    if (v.empty()) return std::nullopt;
    return v.front().as<T>();
  }
  template <class T>
  std::vector<T> list(std::string_view id) const {
    std::vector<T> out;
    for (const Value& v : values(id)) out.push_back(v.as<T>());
    return out;
  }
  // The selected subcommand, or "a subcommand is required but one was not provided".
  Read<Selected> selected() const;
  // "the subcommand '{}' wasn't recognized"
  UsageError unrecognized_subcommand(std::string_view name) const;
  // "the following required argument was not provided: {}"
  UsageError missing(std::string_view id) const;
  // Any reader message rendered as a usage error of the program.
  UsageError reader_error(std::string_view message) const;

 private:
  friend class Parser;

  struct Slot {
    const ArgSpec* arg;
    ValueSource source = ValueSource::Absent;
    std::vector<Value> values;
  };

  const Slot* find(std::string_view id) const;
  Slot* slot(const ArgSpec& arg);

  const CommandSpec* command_;
  const CommandSpec* root_;
  const Matches* root_matches_;  // nullptr at the root itself
  const Matches* parent_;        // nullptr at the root itself
  std::vector<Slot> slots_;
  std::unique_ptr<Matches> sub_;
};

// A successful parse: the root's Matches and the path of selected commands.
class ParsedCommandLine {
 public:
  explicit ParsedCommandLine(std::unique_ptr<Matches> root) : root_(std::move(root)) {}

  const Matches& root() const { return *root_; }
  // The matches of the deepest selected command.
  const Matches& leaf() const;
  // The selected command names below the root: {"tag", "list"}.
  std::vector<std::string_view> path() const;

 private:
  std::unique_ptr<Matches> root_;
};

}  // namespace quorl::cli::grammar
