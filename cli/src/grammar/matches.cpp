/*
 * Holds the values of each command level and answers lookups by identifier. The constructor lays
 * out one slot per declared argument, Parser fills the slots and attaches the selected subcommand,
 * and the readers all go through `find`. Levels refer to the root, their parent and the grammar
 * tables by plain pointer, so those must outlive them.
 */
#include "grammar/matches.hpp"

#include <cstdio>
#include <cstdlib>

#include "grammar/text.hpp"

namespace quorl::cli::grammar {

void value_type_defect(std::string_view wanted) {
  // The precision bounds the print, because a string_view need not end in a null byte.
  std::fprintf(stderr, "defect: argument value read as %.*s, which it is not\n",
               static_cast<int>(wanted.size()), wanted.data());
  std::abort();
}

Matches::Matches(const CommandSpec& command, const CommandSpec& root, const Matches* root_matches,
                 const Matches* parent)
    : command_(&command), root_(&root), root_matches_(root_matches), parent_(parent) {
  // Slots are added only here, so pointers into `slots_` stay valid while the Matches lives.
  for (const ArgSet& set : command.arg_sets)
    for (const ArgSpec& arg : set.args) slots_.push_back(Slot{&arg, ValueSource::Absent, {}});
}

const Matches::Slot* Matches::find(std::string_view id) const {
  for (const Slot& s : slots_)
    if (s.arg->id == id) return &s;
  // Global options live at the root and answer at every depth.
  if (root_matches_ != nullptr) {
    // The root's own `root_matches_` is null, so this recursion goes one step deep.
    const Slot* s = root_matches_->find(id);
    // A root option that is not global stays hidden from subcommands.
    if (s != nullptr && s->arg->global) return s;
  }
  return nullptr;
}

// Compares addresses, not identifiers, and does not look in the root; the caller picks the owning
// Matches.
Matches::Slot* Matches::slot(const ArgSpec& arg) {
  for (Slot& s : slots_)
    if (s.arg == &arg) return &s;
  return nullptr;
}

bool Matches::given(std::string_view id) const { return source(id) == ValueSource::CommandLine; }

ValueSource Matches::source(std::string_view id) const {
  const Slot* s = find(id);
  return s == nullptr ? ValueSource::Absent : s->source;
}

std::span<const Value> Matches::values(std::string_view id) const {
  const Slot* s = find(id);
  if (s == nullptr) return {};
  return s->values;
}

Read<Matches::Selected> Matches::selected() const {
  if (!sub_) return std::unexpected(reader_error("a subcommand is required but one was not provided"));
  return Selected{sub_->command().name, sub_.get()};
}

UsageError Matches::unrecognized_subcommand(std::string_view name) const {
  return reader_error("the subcommand '" + lossy(name) + "' wasn't recognized");
}

UsageError Matches::missing(std::string_view id) const {
  return reader_error("the following required argument was not provided: " + std::string(id));
}

// The usage shown is the root command's, whatever level the reader was at.
UsageError Matches::reader_error(std::string_view message) const {
  return UsageError{error_text(message, {}, full_usage(root_view(*root_)))};
}

const Matches& ParsedCommandLine::leaf() const {
  const Matches* m = root_.get();
  while (m->subcommand() != nullptr) m = m->subcommand();
  return *m;
}

std::vector<std::string_view> ParsedCommandLine::path() const {
  std::vector<std::string_view> out;
  for (const Matches* m = root_->subcommand(); m != nullptr; m = m->subcommand())
    out.push_back(m->command().name);
  return out;
}

}  // namespace quorl::cli::grammar
