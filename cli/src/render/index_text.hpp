// Human text of the index commands.
#pragma once

#include <string>

#include "ledger/index/projection.hpp"

namespace quorl::cli {

// "Indexed {} events, {} actors, ... and {} canonical Refs": the sixteen
// counts in field order, in decimal, on one line.
std::string index_rebuild_text(const ledger::IndexRebuildOutcome& counts);

}  // namespace quorl::cli
