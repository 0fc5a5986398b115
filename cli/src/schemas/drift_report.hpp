// The published schema of the drift report ("quorl.declared_observed_drift"):
// one Run's declared scope (its Intent Reservations and Leases) against the
// paths changed in one Checkpoint associated with it.
//
// Every object is closed and every property required. Each report list is a
// detail list: the full count, the number listed, whether items were left
// out, which other listings hold the full set, and the items, cut at 1000
// (64 for the two per-path ID lists). The report passes no verdict:
// "advisory_only" is always true and "policy_verdict" always null.
#pragma once

#include "schemas/blocks.hpp"

namespace quorl::schemas {

Json drift_report_schema();

}  // namespace quorl::schemas
