// The evidence commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/evidence.hpp"

namespace quorl::cli {

// Attaches Evidence, reading the artifact's bytes first when --artifact is
// given ("-" for standard input); the document is {"artifact", "evidence",
// "operation_id", "replayed"}, the human text the Evidence ID.
ArmResult run_evidence_attach(const EvidenceAttachArguments& args, const GlobalOptions& globals);

// Evidence in attachment order (newest first with --order newest-first),
// filtered, full records or summary rows (expansion "command"), paged when
// --count, --limit or --offset is given.
ArmResult run_evidence_list(const EvidenceListArguments& args, const GlobalOptions& globals);

// One Evidence record; EVIDENCE_NOT_FOUND otherwise. The human text is
// display_evidence.
ArmResult run_evidence_show(const EvidenceShowArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kEvidenceEntries[] = {
    command_entry<&run_evidence_attach>("evidence.attach"),
    command_entry<&run_evidence_list>("evidence.list"),
    command_entry<&run_evidence_show>("evidence.show"),
};
inline constexpr CommandGroup kEvidenceGroup{&grammar::kEvidenceCommand, kEvidenceEntries};

}  // namespace quorl::cli
