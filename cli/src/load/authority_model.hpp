// Where authority lives, as the handoff states it under `authority_model`:
// four storage layers, the two authoritative ones first (immutable objects,
// then the append-only Events), then the rebuildable query index and the
// recoverable local state, each with what it holds and where its authority
// ends; and eight boundaries between declared, observed, attested, decided
// and derived facts. The format and index schema numbers in the texts are
// the program's own (tests hold them to their constants). Constant; cannot
// fail.
#pragma once

#include "load/text_tables.hpp"

namespace quorl::load {

Json authority_model_json();

}  // namespace quorl::load
