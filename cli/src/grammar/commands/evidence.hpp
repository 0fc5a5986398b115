// `evidence attach|list|show`: an Actor's validation result for an exact
// Checkpoint of a Run, and the retained Evidence read back.
//
// The type and result tokens are texts here; their form is the core's rule.
// The artifact operand is a path (never empty) or "-" for standard input,
// read by the dispatcher, never by the grammar.
#pragma once

#include <optional>
#include <string>

#include "evidence/evidence.hpp"
#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `evidence` (position 17 of the root): attach, list, show.
extern const CommandSpec kEvidenceCommand;
extern const CommandSpec kEvidenceAttachCommand;
extern const CommandSpec kEvidenceListCommand;
extern const CommandSpec kEvidenceShowCommand;
}  // namespace grammar

struct EvidenceAttachArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kEvidenceAttachCommand;

  history::ActorId actor;
  history::RunId run;
  CheckpointId checkpoint;
  std::string evidence_type;  // --type
  std::string result;
  std::optional<std::string> command;
  std::optional<std::string> artifact;  // operating-system bytes, or "-"
  std::string idempotency_key;

  static grammar::Read<EvidenceAttachArguments> read(const grammar::Matches& attach);
};

struct EvidenceListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kEvidenceListCommand;

  std::optional<history::ActorId> actor;
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;
  std::optional<CheckpointId> checkpoint;
  std::optional<std::string> evidence_type;
  std::optional<std::string> result;
  ListOrderArgument order = ListOrderArgument::OldestFirst;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<EvidenceListArguments> read(const grammar::Matches& list);
};

struct EvidenceShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kEvidenceShowCommand;

  evidence::EvidenceId id;

  static grammar::Read<EvidenceShowArguments> read(const grammar::Matches& show);
};

}  // namespace quorl::cli
