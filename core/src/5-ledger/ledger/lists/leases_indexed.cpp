/*
 * Answers a page of Leases and a single Lease from the index connection the caller passes. The
 * filter becomes a list of SQL conditions, indexed_page picks the page's keys in Lease order, and
 * each key is read back as a view. The caller's `now` feeds the status condition, each view's
 * evaluation and the returned `evaluated_at`, so one answer is judged at one instant.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/coordination_rows.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/indexed_page.hpp"

namespace quorl::ledger {

namespace {

// The Lease order: (acquisition Timestamp, Lease ID).
constexpr std::string_view kLeaseOrder[] = {"acquired_seconds", "acquired_nanoseconds", "lease_id"};

// A Lease's status at `now`, as a predicate on its row: released once a
// release Timestamp is stored, else active while `now` precedes its expiry,
// else expired. The instant is the caller's clock reading, never input text.
std::string lease_status_condition(LeaseStatus status, const history::Timestamp& now) {
  // The outer parentheses keep the OR whole under the AND and NOT below. With `now` at 100 s and 5
  // ns, an expiry of 100 s and 6 ns still counts as active, while one of exactly 100 s and 5 ns is
  // expired.
  const std::string before_expiry =
      format("(expires_seconds > {} OR (expires_seconds = {} AND expires_nanoseconds > {}))", now.seconds, now.seconds,
             now.nanoseconds);
  switch (status) {
    case LeaseStatus::Released:
      return "released_seconds IS NOT NULL";
    case LeaseStatus::Active:
      return "released_seconds IS NULL AND " + before_expiry;
    case LeaseStatus::Expired:
      return "released_seconds IS NULL AND NOT " + before_expiry;
  }
  // A status outside the cases above selects no row, since 0 is false in SQL.
  return "0";
}

// The most selective criterion first, as for Runs.
std::vector<RowCondition> lease_conditions(const LeaseFilter& filter, const history::Timestamp& now) {
  std::vector<RowCondition> conditions;
  if (filter.run_id) conditions.push_back({"run_id = ?", filter.run_id->to_string()});
  if (filter.change_id) conditions.push_back({"change_id = ?", filter.change_id->to_string()});
  if (filter.actor_id) conditions.push_back({"actor_id = ?", filter.actor_id->to_string()});
  if (filter.mode) conditions.push_back({"mode = ?", std::string(lease::as_str(*filter.mode))});
  // Unlike the conditions above, this one has no placeholder: the numbers of `now` are already
  // part of its text.
  if (filter.status) conditions.push_back({lease_status_condition(*filter.status, now), std::string(), false});
  return conditions;
}

}  // namespace

Result<LeasePageView> indexed_leases_page(const sql::Connection& index, const LeaseFilter& filter,
                                          const pagination::ListPageRequest& request, const history::Timestamp& now) {
  auto page = QUORL_TRY(indexed_page<LeaseView>(
      index, KeyedRowOrder{.table = "leases", .key = "lease_id", .columns = kLeaseOrder}, lease_conditions(filter, now),
      request, [&](std::string_view key) -> Result<LeaseView> {
        const lease::LeaseId lease_id = QUORL_TRY(parse_lease_id(index.control_path(), key));
        std::optional<IndexedLeaseView> row = QUORL_TRY(read_indexed_lease_view(index, lease_id));
        // listed_row gives either the view or a failure, and a failure ends the page.
        const IndexedLeaseView view = QUORL_TRY(listed_row(std::move(row), "Lease", lease_id));
        return view.evaluate(now);
      }));
  return LeasePageView{std::move(page), now};
}

Result<LeaseInspection> indexed_lease(const sql::Connection& index, const lease::LeaseId& lease_id,
                                      const history::Timestamp& now) {
  std::optional<IndexedLeaseView> view = QUORL_TRY(read_indexed_lease_view(index, lease_id));
  // An absent row is the caller's unknown ID here, so it becomes LeaseNotFound.
  if (!view) return fail(error::Error::lease_not_found(lease_id));
  return LeaseInspection{view->evaluate(now), now};
}

}  // namespace quorl::ledger
