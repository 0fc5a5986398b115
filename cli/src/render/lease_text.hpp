// The human text of Leases: the inspected Lease and the rows of Lease lists.
#pragma once

#include <string>

#include "history/timestamp.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::cli {

// "Lease {id}\nstatus: {}\nmode: {}\nactor: {}\nchange: {}\nrun: {}\n
// scope: {}\nacquired: {}\nexpires: {}\nreleased: {} (or null)\n
// acquisition event: {}\nlatest event: {}\nevaluated: {}".
std::string display_lease(const ledger::LeaseView& view, const history::Timestamp& evaluated_at);

// "{id} | {status} | {mode} | run={} | scope={} | expires={}".
std::string display_lease_summary(const ledger::LeaseView& view);

}  // namespace quorl::cli
