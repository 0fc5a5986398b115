// The lease commands: their arms and entries.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/lease.hpp"

namespace quorl::cli {

// Reads the scope and bounds the TTL, then acquires; the document is
// {"lease", "operation_id", "overlaps", "replayed"}, the human text the
// Lease ID.
ArmResult run_lease_acquire(const LeaseAcquireArguments& args, const GlobalOptions& globals);

// Bounds the TTL, then renews; the document is lease_json with
// "operation_id" and "replayed", the human text the Lease ID.
ArmResult run_lease_renew(const LeaseRenewArguments& args, const GlobalOptions& globals);

// Releases; the document and text as for renew.
ArmResult run_lease_release(const LeaseReleaseArguments& args, const GlobalOptions& globals);

// Leases in (acquisition Timestamp, Lease ID) order, filtered, judged at one
// instant; paged when --count, --limit or --offset is given.
ArmResult run_lease_list(const LeaseListArguments& args, const GlobalOptions& globals);

// One Lease judged now; LEASE_NOT_FOUND otherwise. The human text is
// display_lease.
ArmResult run_lease_inspect(const LeaseInspectArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kLeaseEntries[] = {
    command_entry<&run_lease_acquire>("lease.acquire"),
    command_entry<&run_lease_renew>("lease.renew"),
    command_entry<&run_lease_release>("lease.release"),
    command_entry<&run_lease_list>("lease.list"),
    command_entry<&run_lease_inspect>("lease.inspect"),
};
inline constexpr CommandGroup kLeaseGroup{&grammar::kLeaseCommand, kLeaseEntries};

}  // namespace quorl::cli
