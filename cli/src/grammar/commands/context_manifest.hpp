// `context-manifest attach|show|list`: an Actor's bounded set of inert
// context references about one provenance subject, and the retained
// Manifests read back.
//
// Each --entry is kept as its unread JSON text, in command-line order,
// duplicates included; the dispatcher reads them after the subject
// (args/json_arguments.hpp). The subject options are the shared set of
// grammar/provenance_subject.hpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/provenance_subject.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `context-manifest` (position 19 of the root): attach, show, list.
extern const CommandSpec kContextManifestCommand;
extern const CommandSpec kContextManifestAttachCommand;
extern const CommandSpec kContextManifestShowCommand;
extern const CommandSpec kContextManifestListCommand;
}  // namespace grammar

struct ContextManifestAttachArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kContextManifestAttachCommand;

  history::ActorId actor;
  ProvenanceSubjectArguments subject;
  std::vector<std::string> entry;  // at least one, unread
  std::string idempotency_key;

  static grammar::Read<ContextManifestAttachArguments> read(const grammar::Matches& attach);
};

struct ContextManifestShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kContextManifestShowCommand;

  provenance::ContextManifestId id;

  static grammar::Read<ContextManifestShowArguments> read(const grammar::Matches& show);
};

struct ContextManifestListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kContextManifestListCommand;

  std::optional<history::ActorId> actor;
  ProvenanceSubjectArguments subject;
  PaginationArguments pagination;
  ListProjectionArguments projection;

  static grammar::Read<ContextManifestListArguments> read(const grammar::Matches& list);
};

}  // namespace quorl::cli
