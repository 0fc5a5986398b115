// The Lease queries of `lease list` and `lease inspect`.
//
// A Lease's status is never stored: every query reads the clock once, after
// its history is loaded, and judges every Lease it returns at that one
// instant, which it returns as `evaluated_at`. Repeating a query later may
// show a Lease expired that was active, without any new Event.
//
// Lease order: ascending by (acquisition Timestamp, Lease ID). The filter
// compares identifiers by kind and digest; its Change is the Change of the
// Lease's Run. The complete list and the inspection read history through
// the index check (the index repaired when missing or stale); pages read the
// strict list snapshot and build views for the page's Leases only. Every
// query first requires format 3, and pages then check their limit.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/typed_id.hpp"
#include "lease/lease.hpp"
#include "ledger/views/coordination.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Every present criterion must hold; an empty filter keeps every Lease.
struct LeaseFilter {
  std::optional<history::ActorId> actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
  std::optional<lease::LeaseMode> mode;
  std::optional<LeaseStatus> status;

  // `status` is the Lease's status as the caller judged it.
  bool matches(const history::ActorId& actor, const history::ChangeId& change, const history::RunId& run,
               lease::LeaseMode lease_mode, LeaseStatus lease_status) const;

  friend bool operator==(const LeaseFilter&, const LeaseFilter&) = default;
};

struct LeaseListView {
  std::vector<LeaseView> leases;
  history::Timestamp evaluated_at;
};

struct LeasePageView {
  pagination::ListPage<LeaseView> page;
  history::Timestamp evaluated_at;
};

struct LeaseInspection {
  LeaseView lease;
  history::Timestamp evaluated_at;
};

// Every matching Lease, judged and filtered by its status at the query's
// instant.
Result<LeaseListView> list_leases(const repository::Repository& repo, const LeaseFilter& filter);

// One page of the matching Leases. The status the filter compares is read
// from the record (released when a release is recorded, else expired or
// active by the deadline), each view's own status from evaluation; the two
// agree unless a release carries a Timestamp later than the reader's clock.
// InvalidHistory "Lease {} Run disappeared from projection" for a Lease
// without its Run, whether or not the filter would keep it.
Result<LeasePageView> list_leases_page(const repository::Repository& repo, const LeaseFilter& filter,
                                       const pagination::ListPageRequest& request);

// LeaseNotFound "Lease {} does not exist" for an unknown Lease.
Result<LeaseInspection> inspect_lease(const repository::Repository& repo, const lease::LeaseId& lease_id);

}  // namespace quorl::ledger
