// The epistemic facts that the Integration derivations of a path carry,
// added to an explanation's facts after those of the explained Run.
//
// For each derivation, in list order: the derivation itself and the origin
// of each of its sources (derived); and for a derivation settled by a
// Conflict Resolution, the Resolution, its Rationales, then the Rationales
// and Context Manifests about its Conflict Set not yet reported (declared).
// A Rationale named by two Resolutions is reported under each; one found
// only through its Conflict Set, and every Context Manifest, once per call.
//
// The causal stage of a declared fact is that of its Event relative to the
// Integration Run: its completion (when the Run is terminal) and the
// acceptance of its Change (when that acceptance names this Run), decided
// as for the explained Run's own facts (epistemic.hpp).
//
// A Rationale reported here whose Event lies before the Integration Run's
// completion or acceptance is a causally prior Rationale: it withdraws the
// missing fact "path_rationale". Nothing else is removed, nothing sorted.
// Reads the snapshot only and cannot fail.
#pragma once

#include <vector>

#include "ledger/explain/records.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

void extend_integration_epistemic(const LedgerSnapshot& snapshot,
                                  const std::vector<ExplainIntegrationDerivationView>& derivations,
                                  ExplainEpistemicView& epistemic);

}  // namespace quorl::ledger
