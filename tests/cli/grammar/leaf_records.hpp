// A command line read the way the program reads it: the root grammar parses
// the words, the registry finds the entry of the selected leaf, and the
// argument record of that entry's arm reads the leaf's matches, as the entry
// does before it runs the arm. A test that names the record it expects also
// says which entry the words reach: the entry of a leaf runs the arm of a
// record exactly when it was built from that record's table (`kGrammar`).
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "dispatch/registry.hpp"

namespace quorl::cli::leaf_records {

// The words as a failure shows them: " [init] [--human]".
inline std::string shown(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += " [" + w + "]";
  return out;
}

// The text of the usage error the program answers `words` with, or
// "<parsed>" when they parse.
inline std::string usage_error(const std::vector<std::string>& words) {
  auto out = parse_command_line(words);
  if (const auto* e = std::get_if<grammar::UsageError>(&out)) return e->text;
  return "<parsed>";
}

namespace detail {

// Runs `found(parsed, entry)` on the parse of `words` and the entry of its
// leaf; otherwise answers what the program answers instead: the text of a
// usage error, "<help or version>", or "<no entry for `NAME`>".
template <class Found>
auto with_entry(const std::vector<std::string>& words, Found found)
    -> decltype(found(std::declval<const grammar::ParsedCommandLine&>(), std::declval<const CommandEntry&>())) {
  const grammar::ParseOutcome outcome = parse_command_line(words);
  if (const auto* error = std::get_if<grammar::UsageError>(&outcome)) return std::unexpected(error->text);
  const auto* parsed = std::get_if<grammar::ParsedCommandLine>(&outcome);
  if (parsed == nullptr) return std::unexpected(std::string("<help or version>"));
  const grammar::CommandSpec& leaf = parsed->leaf().command();
  const CommandEntry* entry = find_entry(leaf);
  if (entry == nullptr) return std::unexpected("<no entry for `" + std::string(leaf.name) + "`>");
  return found(*parsed, *entry);
}

}  // namespace detail

// The identity of the entry the registry finds for the leaf `words` select,
// or what the program answers instead (see detail::with_entry).
inline std::expected<std::string, std::string> leaf_identity(const std::vector<std::string>& words) {
  return detail::with_entry(words, [](const grammar::ParsedCommandLine&,
                                      const CommandEntry& entry) -> std::expected<std::string, std::string> {
    return std::string(entry.identity);
  });
}

// The record `Arguments` read from the leaf `words` select, or what the
// program answers instead: besides the answers of detail::with_entry, the
// reader's usage error, and "<`IDENTITY` takes another record>" when the
// leaf's entry is not the one whose arm takes `Arguments`.
template <class Arguments>
std::expected<Arguments, std::string> read_leaf(const std::vector<std::string>& words) {
  return detail::with_entry(words, [](const grammar::ParsedCommandLine& parsed,
                                      const CommandEntry& entry) -> std::expected<Arguments, std::string> {
    if (entry.grammar != Arguments::kGrammar)
      return std::unexpected("<`" + std::string(entry.identity) + "` takes another record>");
    auto read = Arguments::read(parsed.leaf());
    if (!read) return std::unexpected(std::move(read).error().text);
    return std::move(*read);
  });
}

// The record `Arguments` read from `words`; anything else fails the test and
// throws (std::bad_expected_access), so that nothing is asserted on a record
// that was not read.
template <class Arguments>
Arguments leaf_record(const std::vector<std::string>& words) {
  auto read = read_leaf<Arguments>(words);
  if (!read) ADD_FAILURE() << shown(words) << "\n" << read.error();
  return std::move(read).value();
}

}  // namespace quorl::cli::leaf_records
