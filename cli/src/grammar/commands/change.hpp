// `change create|show|list|accept|reject|supersede`: the lifecycle of a
// Change as the command line gives it.
//
// `accept` names one Candidate and four declarations (evaluated Candidates,
// criteria, used Evidence, used Rationale). Each declaration is a repeatable
// option paired with a not-recorded flag, and the grammar demands exactly
// one side: a parsed record holds either a non-empty list and a false flag,
// or an empty list and a true flag. Lists keep duplicates and command-line
// order.
//
// Texts (intent, reason, key) are kept byte for byte, without trimming; an
// empty reason parses and is refused by the core. Whether the named Change
// exists or may still be decided is the core's question.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `change` (position 11 of the root).
extern const CommandSpec kChangeCommand;
extern const CommandSpec kChangeCreateCommand;
extern const CommandSpec kChangeShowCommand;
extern const CommandSpec kChangeListCommand;
extern const CommandSpec kChangeAcceptCommand;
extern const CommandSpec kChangeRejectCommand;
extern const CommandSpec kChangeSupersedeCommand;
}  // namespace grammar

struct ChangeCreateArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeCreateCommand;

  history::ActorId actor;
  std::string intent;
  std::string idempotency_key;

  static grammar::Read<ChangeCreateArguments> read(const grammar::Matches& create);
};

struct ChangeShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeShowCommand;

  history::ChangeId id;

  static grammar::Read<ChangeShowArguments> read(const grammar::Matches& show);
};

struct ChangeListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeListCommand;

  std::optional<ChangeStatusArgument> status;
  ListOrderArgument order = ListOrderArgument::OldestFirst;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<ChangeListArguments> read(const grammar::Matches& list);
};

struct ChangeAcceptArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeAcceptCommand;

  history::ChangeId id;
  history::RunId candidate;
  history::ActorId actor;
  std::vector<history::RunId> evaluated_candidate{};
  bool evaluated_not_recorded = false;
  std::vector<std::string> criterion{};
  bool criteria_not_recorded = false;
  std::vector<evidence::EvidenceId> used_evidence{};
  bool evidence_not_recorded = false;
  std::vector<provenance::RationaleId> used_rationale{};
  bool rationales_not_recorded = false;
  std::string idempotency_key{};

  static grammar::Read<ChangeAcceptArguments> read(const grammar::Matches& accept);
};

// A rejection, or with `by` a supersession by that Change.
struct ChangeDecisionArguments {
  history::ChangeId id;
  history::ActorId actor;
  std::optional<std::string> reason;
  std::string idempotency_key;
};

struct ChangeRejectArguments : ChangeDecisionArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeRejectCommand;

  static grammar::Read<ChangeRejectArguments> read(const grammar::Matches& reject);
};

struct ChangeSupersedeArguments : ChangeDecisionArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kChangeSupersedeCommand;

  history::ChangeId by;

  static grammar::Read<ChangeSupersedeArguments> read(const grammar::Matches& supersede);
};

}  // namespace quorl::cli
