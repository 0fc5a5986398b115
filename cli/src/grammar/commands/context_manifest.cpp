/*
 * Builds the tables for one group with three leaf commands and converts their matches into
 * argument structs. The subject options and their reader are shared by attach and list, so a
 * change to either affects both commands. Table ids and the strings passed to the readers form a
 * pair that has to be changed together. A failed read returns at once, and no partly filled struct
 * reaches the caller.
 */
#include "grammar/commands/context_manifest.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace context_manifest_tables {

// The actor spec has an array of its own so that the shared subject options can stand between it
// and the entry and key specs.
constexpr ArgSpec kActorRequired[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()).as_required(),
};
// The key argument is a shared constant, so as_required and with_help yield an adapted spec for
// this command and leave the shared one unchanged.
constexpr ArgSpec kAttachArgs[] = {
    repeated("entry", "entry", "JSON", text_value())
        .as_required()
        .with_help("JSON object with kind and optional locator, digest_algorithm plus digest_base64, or blob_id"),
    kIdempotencyKeyArg.as_required().with_help("Stable retry key required for authoritative publication"),
};
// Sets are listed as actor, subject, then entries and key, the same order in which the reader
// takes them.
constexpr ArgSet kAttachSets[] = {{"Attach", kActorRequired}, kProvenanceSubjectSet, {"Attach", kAttachArgs}};

constexpr ArgSpec kShowArgs[] = {
    positional("id", "ID", typed<provenance::ContextManifestId>()).as_required(),
};
constexpr ArgSet kShowSets[] = {{"Show", kShowArgs}};

constexpr ArgSpec kListActor[] = {
    option("actor", "actor", "ACTOR", typed<history::ActorId>()),
};
constexpr ArgSet kListSets[] = {{"List", kListActor}, kProvenanceSubjectSet, kPaginationSet, kListProjectionSet};

}  // namespace context_manifest_tables

constinit const CommandSpec kContextManifestAttachCommand{
    .name = "attach",
    .about = "Attach one immutable set of inert context references to a typed subject",
    .arg_sets = context_manifest_tables::kAttachSets,
};

constinit const CommandSpec kContextManifestShowCommand{
    .name = "show",
    .about = "Show one retained Context Manifest",
    .arg_sets = context_manifest_tables::kShowSets,
};

constinit const CommandSpec kContextManifestListCommand{
    .name = "list",
    .about = "List retained Context Manifests in deterministic order",
    .arg_sets = context_manifest_tables::kListSets,
};

namespace context_manifest_tables {
constexpr const CommandSpec* kContextManifestSubcommands[] = {
    &kContextManifestAttachCommand, &kContextManifestShowCommand, &kContextManifestListCommand};
}  // namespace context_manifest_tables

constinit const CommandSpec kContextManifestCommand{
    .name = "context-manifest",
    .about = "Attach and inspect bounded Context Manifests",
    .subcommands = context_manifest_tables::kContextManifestSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<ContextManifestAttachArguments> ContextManifestAttachArguments::read(const grammar::Matches& attach) {
  auto actor = QUORL_TRY(attach.required<history::ActorId>("actor"));
  auto subject = QUORL_TRY(ProvenanceSubjectArguments::read(attach));
  std::vector<std::string> entry = attach.list<std::string>("entry");
  // An absent --entry arrives as an empty vector, not as an error, so it has to be refused here.
  // One entry is enough, and its JSON is not looked at.
  if (entry.empty()) return std::unexpected(attach.missing("entry"));
  auto key = QUORL_TRY(attach.required<std::string>("idempotency_key"));
  // Actor is passed on as a copy, while the subject, entries and key are moved and must not be
  // used after this line.
  return ContextManifestAttachArguments{actor, std::move(subject), std::move(entry), std::move(key)};
}

grammar::Read<ContextManifestShowArguments> ContextManifestShowArguments::read(const grammar::Matches& show) {
  return ContextManifestShowArguments{QUORL_TRY(show.required<provenance::ContextManifestId>("id"))};
}

grammar::Read<ContextManifestListArguments> ContextManifestListArguments::read(const grammar::Matches& list) {
  ContextManifestListArguments out;
  out.actor = list.optional<history::ActorId>("actor");
  // Unlike the actor filter, the subject comes from a reader that can fail, so its error ends the
  // read before pagination is looked at.
  out.subject = QUORL_TRY(ProvenanceSubjectArguments::read(list));
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  out.projection = QUORL_TRY(ListProjectionArguments::read(list));
  return out;
}

}  // namespace quorl::cli
