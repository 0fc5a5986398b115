// The relation commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/relation.hpp"
#include "relation/relation.hpp"

namespace quorl::cli {

// The Run when its ID is given, else the Change when its ID is given;
// otherwise InvalidArgument "one typed relation endpoint is required".
Result<relation::RelationEndpoint> relation_endpoint(const std::optional<history::RunId>& run,
                                                     const std::optional<history::ChangeId>& change);

// Declares one Relation; the document is {"document_kind":
// "quorl.relation_projection", "operation_id", "relation", "replayed",
// "version": 1}, the human text "{kind} {subject} -> {antecedent} ({operation})".
ArmResult run_relation_declare(const RelationDeclareArguments& args, const GlobalOptions& globals);

// One page of Relations, always with its exact total: {"bounds",
// "document_kind", "relations", "usage", "version"}; no "page" object.
// --count adds the "matched: {}" line to the human text only.
ArmResult run_relation_list(const RelationListArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kRelationEntries[] = {
    command_entry<&run_relation_declare>("relation.declare"),
    command_entry<&run_relation_list>("relation.list"),
};
inline constexpr CommandGroup kRelationGroup{&grammar::kRelationCommand, kRelationEntries};

}  // namespace quorl::cli
