// Running work in parallel, as the handoff states it under
// `parallel_work_model`: the goal; the parallel data plane and the guarded,
// serial control plane with the backpressure rule between them; four
// topologies of parallel work (each with its own rule keys and no key of
// another); how Integration treats concurrent results; and one decision rule
// that sums it up. Installed guidance: takes nothing, reads nothing, cannot
// fail.
#pragma once

#include "load/text_tables.hpp"

namespace quorl::load {

Json parallel_work_model();

}  // namespace quorl::load
