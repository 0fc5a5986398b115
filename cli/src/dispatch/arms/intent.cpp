/*
 * Reserves, releases and lists intents and reports their overlaps, each through one ledger call on
 * the discovered repository. Reserving and releasing carry an idempotency key and report the
 * operation ID and whether the result was replayed. The list goes through the shared
 * paged-or-complete helper, while overlaps are always fetched whole and joined into text here.
 * Overlaps found while reserving are warnings beside a successful result, not errors.
 */
#include "dispatch/arms/intent.hpp"

#include "args/json_arguments.hpp"
#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/intents.hpp"
#include "ledger/mutations/intents.hpp"
#include "render/coordination_json.hpp"
#include "render/intent_json.hpp"
#include "render/intent_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

namespace {

// Ended leaves the switch and is returned by the last line, which also answers for any value
// without a case.
ledger::IntentReservationStatus status_of(IntentReservationStatusArgument status) {
  switch (status) {
    case IntentReservationStatusArgument::Active: return ledger::IntentReservationStatus::Active;
    case IntentReservationStatusArgument::Released: return ledger::IntentReservationStatus::Released;
    case IntentReservationStatusArgument::Ended: break;
  }
  return ledger::IntentReservationStatus::Ended;
}

}  // namespace

ArmResult run_intent_reserve(const IntentReserveArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The patterns are converted before the ledger is called, so a refused pattern ends the command
  // with nothing reserved.
  std::vector<lease::LeaseScope> scopes = QUORL_TRY(collect_intent_path_scopes(args.path_scope));
  // Filled by position, so the order must follow the request's fields. The scopes are moved in and
  // must not be used afterwards.
  ledger::IntentReservationRequest request{args.run, args.operation, args.summary, args.target, std::move(scopes),
                                           args.tag};
  const auto reserved = QUORL_TRY(ledger::reserve_intent_idempotent(repo, std::move(request), args.idempotency_key));
  // Nothing is put between the warnings, so line breaks have to come from intent_overlap_warning.
  // Without overlaps the string stays empty.
  std::string warnings;
  for (const ledger::IntentReservationOverlapView& overlap : reserved.subject.overlaps)
    warnings += intent_overlap_warning(overlap);
  return Rendered{operation_mutation_json(intent_reservation_outcome_json(reserved.subject), reserved.operation_id,
                                          reserved.replayed),
                  HumanOutput::text(reserved.subject.reservation.intent_reservation_id.to_string())
                      .with_warnings(std::move(warnings))};
}

ArmResult run_intent_release(const IntentReleaseArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto released = QUORL_TRY(ledger::release_intent_idempotent(repo, args.id, args.idempotency_key));
  // The printed ID is read from the released reservation, not echoed from the arguments.
  return Rendered{
      operation_mutation_json(intent_reservation_json(released.subject), released.operation_id, released.replayed),
      HumanOutput::text(released.subject.intent_reservation_id.to_string())};
}

ArmResult run_intent_list(const IntentListArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Filled by position: the fifth value is the status, left empty here and set on the next line
  // only when --status was given, since it needs converting.
  ledger::IntentFilter filter{args.actor, args.change, args.run, args.operation, std::nullopt, args.tag};
  if (args.status) filter.status = status_of(*args.status);
  // Calls the reordering helper directly with a step that does nothing, so the complete list keeps
  // the order the ledger returned. The paged callback likewise ignores its newest-first flag.
  const auto listed = QUORL_TRY(list_rows_reordered<ledger::IntentReservationView>(
      args.pagination, ListOrderArgument::OldestFirst, [&] { return ledger::list_intents(repo, filter); },
      [&](const pagination::ListPageRequest& request, bool) { return ledger::list_intents_page(repo, filter, request); },
      [](ListOrderArgument, std::vector<ledger::IntentReservationView>&) {}));
  std::vector<std::string> lines;
  for (const ledger::IntentReservationView& view : listed.items) lines.push_back(display_intent_reservation_summary(view));
  return list_rendered(intent_list_json(listed.items, filter), listed.page, lines);
}

ArmResult run_intent_overlaps(const IntentOverlapsArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::IntentOverlapFilter filter{args.intent, args.run, args.change};
  const std::vector<ledger::IntentOverlapView> overlaps = QUORL_TRY(ledger::find_intent_overlaps(repo, filter));
  // Lines are separated but not terminated: two overlaps give one newline between them, and none
  // gives empty text beside a document that still carries the filter.
  std::string text;
  for (const ledger::IntentOverlapView& overlap : overlaps) {
    if (!text.empty()) text += '\n';
    text += display_intent_overlap_summary(overlap);
  }
  return Rendered{intent_overlap_list_json(overlaps, filter), HumanOutput::text(std::move(text))};
}

}  // namespace quorl::cli
