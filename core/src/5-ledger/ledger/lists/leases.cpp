/*
 * Lists Leases and inspects single ones. Whether a Lease is active depends on the time, so every
 * query reads the clock once inside its read, judges all its Leases by that reading and returns it
 * with the result. The page and the inspection ask the index rows first and fall back to a
 * snapshot, while the complete list goes straight to the snapshot.
 */
#include "ledger/lists/leases.hpp"

#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

// An absent criterion passes, so an empty filter matches every Lease. The status is an argument
// because it depends on a clock reading that the filter does not hold.
bool LeaseFilter::matches(const history::ActorId& actor, const history::ChangeId& change, const history::RunId& run,
                          lease::LeaseMode lease_mode, LeaseStatus lease_status) const {
  return (!actor_id || *actor_id == actor) && (!change_id || *change_id == change) && (!run_id || *run_id == run) &&
         (!mode || *mode == lease_mode) && (!status || *status == lease_status);
}

Result<LeaseListView> list_leases(const repository::Repository& repo, const LeaseFilter& filter) {
  QUORL_CHECK(require_list_format(repo, formats::kLeases));
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<LeaseListView> {
    // One reading serves the whole list; with a reading for each Lease, two that expire together
    // could show different statuses.
    const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
    std::vector<LeaseView> views = QUORL_TRY(lease_views(source.snapshot, now));
    std::erase_if(views, [&](const LeaseView& v) {
      return !filter.matches(v.actor_id, v.change_id, v.run_id, v.mode, v.status);
    });
    return LeaseListView{std::move(views), now};
  });
}

Result<LeasePageView> list_leases_page(const repository::Repository& repo, const LeaseFilter& filter,
                                       const pagination::ListPageRequest& request) {
  QUORL_CHECK(require_list_format(repo, formats::kLeases));
  QUORL_CHECK(pagination::check_limit(request));
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) -> Result<LeasePageView> {
        // Read inside the callback, so the time returned belongs to the route that answered; the
        // fallback below takes its own.
        const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
        return indexed_leases_page(index, filter, request, now);
      }))
    return std::move(*answer);
  return read_from(repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<LeasePageView> {
    const LedgerSnapshot& snapshot = source.snapshot;
    const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
    std::vector<TimeKeyed<lease::LeaseId>> keyed;
    for (const auto& [lease_id, record] : snapshot.leases) {
      const lease::Lease& held = record.lease;
      auto run = snapshot.runs.find(held.run());
      // The Change is known only through the Run, so a Lease without one fails the page before the
      // filter is consulted.
      if (run == snapshot.runs.end())
        return fail(Error::invalid_history(record.acquired_event_id,
                                           format("Lease {} Run disappeared from projection", lease_id)));
      // A release outranks the clock. The expiry moment itself is already outside the Lease: one
      // expiring at 12:00:00 is Active at 11:59:59 and Expired at exactly 12:00:00.
      const LeaseStatus status = record.released_event_id ? LeaseStatus::Released
                                 : now < record.expires_at ? LeaseStatus::Active
                                                           : LeaseStatus::Expired;
      if (filter.matches(held.actor(), run->second.run.change(), held.run(), held.mode(), status))
        keyed.push_back({{record.acquired_at, lease_id}, lease_id});
    }
    order_time_keyed(keyed, false);
    auto page = QUORL_TRY(pagination::collect_list_page(request, keyed_ids(std::move(keyed))));
    // The views get the same reading that the status filter used, so a Lease picked as Active is
    // not then judged by a later time.
    auto views = QUORL_TRY(std::move(page).try_map([&](lease::LeaseId lease_id) -> Result<LeaseView> {
      std::optional<LeaseView> view = QUORL_TRY(lease_view(snapshot, lease_id, now));
      if (!view)
        return fail(Error::invalid_history(std::nullopt, format("Lease {} disappeared from projection", lease_id)));
      return std::move(*view);
    }));
    return LeasePageView{std::move(views), now};
  });
}

Result<LeaseInspection> inspect_lease(const repository::Repository& repo, const lease::LeaseId& lease_id) {
  QUORL_CHECK(require_list_format(repo, formats::kLeases));
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) -> Result<LeaseInspection> {
        const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
        return indexed_lease(index, lease_id, now);
      }))
    return std::move(*answer);
  // Unlike the page, this fallback reads the index-checked snapshot.
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<LeaseInspection> {
    const history::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
    std::optional<LeaseView> view = QUORL_TRY(lease_view(source.snapshot, lease_id, now));
    // The ID is the caller's own, so an empty view means an unknown Lease; in the page above the
    // same emptiness is invalid history.
    if (!view) return fail(Error::lease_not_found(lease_id));
    return LeaseInspection{std::move(*view), now};
  });
}

}  // namespace quorl::ledger
