/*
 * Answers the Intent Reservation list, its page and the overlap query. A page is first sought in
 * the index rows; without an answer there, a strict snapshot is read, and its reservation IDs are
 * filtered, ordered and cut before a view is built. Both routes have to keep the same filter rules
 * and the same order, or one request could give different pages depending on which route answered.
 * The complete list and the overlaps use the index-checked snapshot alone.
 */
#include "ledger/lists/intents.hpp"

#include <algorithm>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

using error::Error;

// The reservations of `snapshot` matching `filter`, list order, decided from
// the records alone.
Result<std::vector<intent::IntentReservationId>> ordered_intent_ids(const LedgerSnapshot& snapshot,
                                                                    const IntentFilter& filter) {
  std::vector<TimeKeyed<intent::IntentReservationId>> keyed;
  for (const auto& [reservation_id, record] : snapshot.intent_reservations) {
    const intent::IntentReservation& reservation = record.reservation;
    auto run = snapshot.runs.find(reservation.run());
    // Tested ahead of the filter, so a reservation whose Run is missing fails the page even if the
    // filter would have dropped it.
    if (run == snapshot.runs.end())
      return fail(Error::invalid_history(record.reserved_event_id,
                                         format("Intent {} Run disappeared from projection", reservation_id)));
    const history::Run& r = run->second.run;
    // The release is tested first and wins: a reservation released before its Run ended stays
    // Released afterwards, and Ended is left for those still unreleased when the terminal Event
    // came.
    const IntentReservationStatus status = record.released_event_id ? IntentReservationStatus::Released
                                           : run->second.terminal   ? IntentReservationStatus::Ended
                                                                    : IntentReservationStatus::Active;
    const auto& tags = reservation.tags();
    // Each clause asks whether a present criterion fails, and one failure skips the reservation.
    // The tag needs to equal just one of the reservation's tags, so a reservation without tags
    // never passes a tag filter.
    if ((filter.actor_id && *filter.actor_id != r.actor()) || (filter.change_id && *filter.change_id != r.change()) ||
        (filter.run_id && *filter.run_id != reservation.run()) ||
        (filter.operation && *filter.operation != reservation.operation()) ||
        (filter.status && *filter.status != status) ||
        (filter.tag && std::find(tags.begin(), tags.end(), *filter.tag) == tags.end()))
      continue;
    // Two reservations with the same Timestamp fall into ID order through the key; the second copy
    // of the ID is what remains once the keys are dropped.
    keyed.push_back({{record.reserved_at, reservation_id}, reservation_id});
  }
  order_time_keyed(keyed, false);
  return keyed_ids(std::move(keyed));
}

}  // namespace

Result<std::vector<IntentReservationView>> list_intents(const repository::Repository& repo, IntentFilter filter) {
  QUORL_CHECK(require_list_format(repo, formats::kIntentReservations));
  return read_from(repo, ListSource::IndexChecked,
                   [&](const ListSnapshot& source) -> Result<std::vector<IntentReservationView>> {
                     std::vector<IntentReservationView> views = QUORL_TRY(intent_reservation_views(source.snapshot));
                     // Here the filter sees finished views, so every view is built even when few
                     // match; the snapshot page avoids this by testing records.
                     std::erase_if(views, [&](const IntentReservationView& view) { return !filter.matches(view); });
                     return views;
                   });
}

Result<pagination::ListPage<IntentReservationView>> list_intents_page(const repository::Repository& repo,
                                                                      IntentFilter filter,
                                                                      const pagination::ListPageRequest& request) {
  QUORL_CHECK(require_list_format(repo, formats::kIntentReservations));
  // Checked before either route starts, so a bad limit fails without opening the index or the
  // snapshot.
  QUORL_CHECK(pagination::check_limit(request));
  // An empty answer is not an error: control falls through to the snapshot below, which computes
  // the page from the records.
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_intents_page(index, filter, request); }))
    return std::move(*answer);
  return read_from(repo, ListSource::StrictSnapshot,
                   [&](const ListSnapshot& source) -> Result<pagination::ListPage<IntentReservationView>> {
                     std::vector<intent::IntentReservationId> ids =
                         QUORL_TRY(ordered_intent_ids(source.snapshot, filter));
                     auto page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
                     return std::move(page).try_map(
                         [&](intent::IntentReservationId id) -> Result<IntentReservationView> {
                           std::optional<IntentReservationView> view =
                               QUORL_TRY(intent_reservation_view(source.snapshot, id));
                           // The ID was listed from this same snapshot, so a missing view is
                           // reported as invalid history and not skipped, which would leave the
                           // page short.
                           if (!view)
                             return fail(Error::invalid_history(
                                 std::nullopt, format("Intent {} disappeared from projection", id)));
                           return std::move(*view);
                         });
                   });
}

Result<std::vector<IntentOverlapView>> find_intent_overlaps(const repository::Repository& repo,
                                                            const IntentOverlapFilter& filter) {
  QUORL_CHECK(require_list_format(repo, formats::kIntentReservations));
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) {
    // The filter goes into the overlap search itself, so nothing is erased afterwards as in the
    // complete list.
    return intent_overlaps(source.snapshot, filter);
  });
}

}  // namespace quorl::ledger
