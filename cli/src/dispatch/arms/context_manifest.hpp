// The context-manifest commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/context_manifest.hpp"

namespace quorl::cli {

// Attaches a Context Manifest: the subject first (required), then every
// --entry in command-line order, the first failing one ending the command
// before anything is written. The document is {"context_manifest",
// "operation_id", "replayed"}, the human text the Context Manifest ID.
ArmResult run_context_manifest_attach(const ContextManifestAttachArguments& args, const GlobalOptions& globals);

// One Context Manifest; CONTEXT_MANIFEST_NOT_FOUND otherwise.
ArmResult run_context_manifest_show(const ContextManifestShowArguments& args, const GlobalOptions& globals);

// Context Manifests oldest first, filtered by Actor and subject, full
// records or summary rows (expansions "entries", "mutation"), paged when
// --count, --limit or --offset is given.
ArmResult run_context_manifest_list(const ContextManifestListArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kContextManifestEntries[] = {
    command_entry<&run_context_manifest_attach>("context-manifest.attach"),
    command_entry<&run_context_manifest_show>("context-manifest.show"),
    command_entry<&run_context_manifest_list>("context-manifest.list"),
};
inline constexpr CommandGroup kContextManifestGroup{&grammar::kContextManifestCommand, kContextManifestEntries};

}  // namespace quorl::cli
