// `relation declare|list`: typed derivations between two Runs or two
// Changes, declared by Actors or derived from Integration Plans.
//
// Each endpoint is a pair of options, a Run or a Change. `declare` needs
// exactly one of each pair, `list` at most one; the two pairs are
// independent here, and whether the endpoint types suit the kind is the
// core's rule when the declaration is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `relation` (position 22 of the root): declare, list.
extern const CommandSpec kRelationCommand;
extern const CommandSpec kRelationDeclareCommand;
extern const CommandSpec kRelationListCommand;
}  // namespace grammar

struct RelationDeclareArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRelationDeclareCommand;

  history::ActorId actor;
  RelationKindArgument kind = RelationKindArgument::RetryOf;
  std::optional<history::RunId> subject_run;
  std::optional<history::ChangeId> subject_change;
  std::optional<history::RunId> antecedent_run;
  std::optional<history::ChangeId> antecedent_change;
  std::string idempotency_key;

  static grammar::Read<RelationDeclareArguments> read(const grammar::Matches& declare);
};

struct RelationListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRelationListCommand;

  std::optional<RelationKindArgument> kind;
  std::optional<RelationBasisArgument> basis;
  std::optional<history::ActorId> declaring_actor;
  std::optional<history::RunId> subject_run;
  std::optional<history::ChangeId> subject_change;
  std::optional<history::RunId> antecedent_run;
  std::optional<history::ChangeId> antecedent_change;
  std::uint16_t limit = 100;  // 1 to 100
  std::uint64_t offset = 0;
  // Changes only the human text: the document always carries the total.
  bool count = false;

  static grammar::Read<RelationListArguments> read(const grammar::Matches& list);
};

}  // namespace quorl::cli
