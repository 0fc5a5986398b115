/*
 * Acquires, renews, releases, lists and inspects leases in the discovered repository. Scope and
 * time-to-live arguments are checked before a mutation is called, so a refused value changes
 * nothing in the ledger. Renewing and releasing share one renderer, while acquiring has a richer
 * outcome and renders its own. Listing and inspecting also carry the time at which the ledger
 * evaluated the leases, and that time must stay paired with the leases it came with.
 */
#include "dispatch/arms/lease.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "grammar/input.hpp"
#include "ledger/lists/leases.hpp"
#include "ledger/mutations/leases.hpp"
#include "render/coordination_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lease_text.hpp"

namespace quorl::cli {

namespace {

// Any mode other than Exclusive becomes Advisory.
lease::LeaseMode mode_of(LeaseModeArgument mode) {
  return mode == LeaseModeArgument::Exclusive ? lease::LeaseMode::Exclusive : lease::LeaseMode::Advisory;
}

// Active has no case of its own: the default returns it, along with any value not named here.
ledger::LeaseStatus status_of(LeaseStatusArgument status) {
  switch (status) {
    case LeaseStatusArgument::Released: return ledger::LeaseStatus::Released;
    case LeaseStatusArgument::Expired: return ledger::LeaseStatus::Expired;
    default: return ledger::LeaseStatus::Active;
  }
}

// Fits only outcomes whose view is the lease itself; an acquisition holds its lease one level
// deeper, so run_lease_acquire does not use this.
Rendered lease_mutation_rendered(const ledger::OperationMutationOutcome<ledger::LeaseView>& outcome) {
  return Rendered{operation_mutation_json(lease_json(outcome.view), outcome.operation_id, outcome.replayed),
                  HumanOutput::text(outcome.view.lease_id.to_string())};
}

}  // namespace

ArmResult run_lease_acquire(const LeaseAcquireArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Stays empty without --scope-kind, so lease_scope can tell an omitted kind from an explicit
  // Exact.
  std::optional<lease::LeaseScopeKind> kind;
  if (args.scope_kind)
    kind = *args.scope_kind == LeaseScopeKindArgument::Prefix ? lease::LeaseScopeKind::Prefix
                                                               : lease::LeaseScopeKind::Exact;
  // The scope is checked before the time-to-live, so when both are bad the scope's error is the
  // one reported.
  lease::LeaseScope scope = QUORL_TRY(lease_scope(args.scope, kind));
  const std::uint32_t ttl = QUORL_TRY(lease_ttl(args.ttl));
  // The request is filled by position as Run, mode, scope and time-to-live. The scope is moved in
  // and must not be used afterwards.
  const auto outcome = QUORL_TRY(ledger::acquire_lease_idempotent(
      repo, {args.run, mode_of(args.mode), std::move(scope), ttl}, args.idempotency_key));
  return Rendered{
      operation_mutation_json(lease_acquisition_json(outcome.view), outcome.operation_id, outcome.replayed),
      HumanOutput::text(outcome.view.lease.lease_id.to_string())};
}

ArmResult run_lease_renew(const LeaseRenewArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Goes through the same lease_ttl check as an acquisition, so both commands accept the same
  // values.
  const std::uint32_t ttl = QUORL_TRY(lease_ttl(args.ttl));
  return lease_mutation_rendered(QUORL_TRY(ledger::renew_lease_idempotent(repo, args.id, ttl, args.idempotency_key)));
}

ArmResult run_lease_release(const LeaseReleaseArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return lease_mutation_rendered(QUORL_TRY(ledger::release_lease_idempotent(repo, args.id, args.idempotency_key)));
}

// Does not use list_rows, because both ledger queries return an evaluation time with the rows and
// ListedRows has no field for it.
ArmResult run_lease_list(const LeaseListArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The two empty values are mode and status in that order, set below only when given.
  ledger::LeaseFilter filter{args.actor, args.change, args.run, std::nullopt, std::nullopt};
  if (args.mode) filter.mode = mode_of(*args.mode);
  if (args.status) filter.status = status_of(*args.status);
  std::vector<ledger::LeaseView> leases;
  history::Timestamp evaluated_at;
  std::optional<pagination::PageFacts> page;
  if (const auto request = args.pagination.page_request()) {
    ledger::LeasePageView paged = QUORL_TRY(ledger::list_leases_page(repo, filter, *request));
    // Keeps only the facts of the page; the items are moved out separately on the next line.
    page = paged.page;
    leases = std::move(paged.page.items);
    evaluated_at = paged.evaluated_at;
  } else {
    // This branch leaves `page` empty, which is how list_rendered knows to add neither a page nor
    // a count.
    ledger::LeaseListView listed = QUORL_TRY(ledger::list_leases(repo, filter));
    leases = std::move(listed.leases);
    evaluated_at = listed.evaluated_at;
  }
  std::vector<std::string> lines;
  for (const ledger::LeaseView& view : leases) lines.push_back(display_lease_summary(view));
  return list_rendered(lease_list_json(leases, evaluated_at, filter), page, lines);
}

ArmResult run_lease_inspect(const LeaseInspectArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::LeaseInspection inspected = QUORL_TRY(ledger::inspect_lease(repo, args.id));
  // The document and the text receive the same evaluation time, so they describe the lease as of
  // one moment.
  return Rendered{lease_inspection_json(inspected.lease, inspected.evaluated_at),
                  HumanOutput::text(display_lease(inspected.lease, inspected.evaluated_at))};
}

}  // namespace quorl::cli
