#include <algorithm>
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

// The Intent order: (reservation Timestamp, Intent Reservation ID).
constexpr std::string_view kIntentOrder[] = {"reserved_seconds", "reserved_nanoseconds", "intent_reservation_id"};

// The criteria the columns hold; the operation and the tags live only in the
// stored definition, so those are tested on each row's view. The most
// selective criterion first, as for Runs.
std::vector<RowCondition> intent_conditions(const IntentFilter& filter) {
  std::vector<RowCondition> conditions;
  if (filter.run_id) conditions.push_back({"run_id = ?", filter.run_id->to_string()});
  if (filter.change_id) conditions.push_back({"change_id = ?", filter.change_id->to_string()});
  if (filter.actor_id) conditions.push_back({"actor_id = ?", filter.actor_id->to_string()});
  if (filter.status) conditions.push_back({"status = ?", std::string(as_str(*filter.status))});
  return conditions;
}

Result<IntentReservationView> intent_of_key(const sql::Connection& index, std::string_view key) {
  const intent::IntentReservationId reservation_id = QUORL_TRY(parse_intent_reservation_id(index.control_path(), key));
  return listed_row(QUORL_TRY(read_intent_reservation_view(index, reservation_id)), "Intent", reservation_id);
}

}  // namespace

Result<pagination::ListPage<IntentReservationView>> indexed_intents_page(const sql::Connection& index,
                                                                         const IntentFilter& filter,
                                                                         const pagination::ListPageRequest& request) {
  const KeyedRowOrder order{.table = "intent_reservations", .key = "intent_reservation_id", .columns = kIntentOrder};
  const std::vector<RowCondition> conditions = intent_conditions(filter);
  if (!filter.operation && !filter.tag)
    return indexed_page<IntentReservationView>(index, order, conditions, request,
                                               [&](std::string_view key) { return intent_of_key(index, key); });
  // Every row the columns admit is read in order and tested whole, until the
  // page is complete (or, for a count, to the end).
  auto collector = QUORL_TRY(pagination::ListPageCollector<IntentReservationView>::create(request));
  QUORL_CHECK(walk_ordered_keys(index, order, conditions, [&](std::string_view key) -> Result<bool> {
    IntentReservationView view = QUORL_TRY(intent_of_key(index, key));
    if (!filter.matches(view)) return true;
    return collector.observe(std::move(view));
  }));
  return std::move(collector).finish();
}

}  // namespace quorl::ledger
