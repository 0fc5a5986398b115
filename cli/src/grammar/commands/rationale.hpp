// `rationale attach|show|list`: an Actor's concise declaration of why, about
// one provenance subject, and the retained declarations read back.
//
// The kind token and the text are texts here; their form is the core's rule.
// The subject options are the shared set of grammar/provenance_subject.hpp;
// whether a subject is given is judged after parsing.
#pragma once

#include <optional>
#include <string>

#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/provenance_subject.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `rationale` (position 18 of the root): attach, show, list.
extern const CommandSpec kRationaleCommand;
extern const CommandSpec kRationaleAttachCommand;
extern const CommandSpec kRationaleShowCommand;
extern const CommandSpec kRationaleListCommand;
}  // namespace grammar

struct RationaleAttachArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRationaleAttachCommand;

  history::ActorId actor;
  ProvenanceSubjectArguments subject;
  std::string kind;
  std::string text;
  std::string idempotency_key;

  static grammar::Read<RationaleAttachArguments> read(const grammar::Matches& attach);
};

struct RationaleShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRationaleShowCommand;

  provenance::RationaleId id;

  static grammar::Read<RationaleShowArguments> read(const grammar::Matches& show);
};

struct RationaleListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRationaleListCommand;

  std::optional<history::ActorId> actor;
  ProvenanceSubjectArguments subject;
  std::optional<std::string> kind;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<RationaleListArguments> read(const grammar::Matches& list);
};

}  // namespace quorl::cli
