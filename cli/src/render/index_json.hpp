// JSON of the index commands.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/index/projection.hpp"

namespace quorl::cli {

// The sixteen counts under their own names, in field order.
nlohmann::json index_rebuild_json(const ledger::IndexRebuildOutcome& counts);

}  // namespace quorl::cli
