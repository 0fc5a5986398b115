/*
 * Turns the texts of the resolution declarations into the specs the ledger takes, one for each
 * Conflict. Reading comes first: the Integration Run gives the Conflict Set's id, and the id gives
 * the records. The judging step then works on plain records and a lookup callback, so it does not
 * touch the repository itself. It parses all the texts, compares their number with the records,
 * then matches each declaration to its record by fingerprint and fills in the entry its method
 * selects. Failures travel back as Result values, and a failure discards the specs built so far.
 */
#include "args/conflict_resolutions.hpp"

#include <algorithm>
#include <string_view>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/conflicts.hpp"
#include "ledger/lists/integrations.hpp"
#include "repository/repository.hpp"

namespace quorl::cli {

namespace {

// The views point at string literals, so they stay valid after the call. The final return is
// reached only by a value outside the four enumerators.
std::string_view method_name(integration::ResolutionMethod method) {
  switch (method) {
    case integration::ResolutionMethod::Current:
      return "current";
    case integration::ResolutionMethod::Source:
      return "source";
    case integration::ResolutionMethod::Custom:
      return "custom";
    case integration::ResolutionMethod::Reuse:
      return "reuse";
  }
  return "unknown";
}

// Fits only functions that return Result<void>; those returning another Result build the
// unexpected value themselves.
Result<void> refuse(std::string text) { return std::unexpected(error::Error::invalid_argument(std::move(text))); }

// The exact entry a declaration selects, with the source or reused
// Resolution it names.
Result<void> complete(const ConflictResolutionArgument& d, const integration::ConflictRecord& record,
                      const ReusedResolutionEntry& reused_entry, ledger::ConflictResolutionSpec& spec) {
  const std::string fingerprint = d.fingerprint.to_string();
  switch (d.method) {
    case integration::ResolutionMethod::Current:
      // The three flags stand for source_run_id, resolved_entry and reused_resolution_id, in that
      // order. Here all are refused, since the record alone supplies the entry.
      QUORL_CHECK(require_absent_resolution_fields(d, false, false, false));
      spec.resolved_entry = record.destination_entry();
      return {};
    case integration::ResolutionMethod::Source: {
      QUORL_CHECK(require_absent_resolution_fields(d, true, false, false));
      // The field check above only permits source_run_id, it does not demand it, so its presence
      // must be tested before the search below dereferences it.
      if (!d.source_run_id)
        return refuse(format("source resolution for Conflict {} requires source_run_id", fingerprint));
      const auto& sources = record.sources();
      const auto source = std::ranges::find_if(
          sources, [&](const integration::ConflictSource& s) { return s.candidate_run_id() == *d.source_run_id; });
      if (source == sources.end())
        return refuse(format("Candidate {} is not a source of Conflict {}", *d.source_run_id, fingerprint));
      // Set only after the search has matched, so a completed spec names a Run that is a source of
      // this very record.
      spec.selected_source_run_id = d.source_run_id;
      spec.resolved_entry = source->result_entry();
      return {};
    }
    case integration::ResolutionMethod::Custom:
      QUORL_CHECK(require_absent_resolution_fields(d, false, true, false));
      // Unlike the source and reuse methods, a missing field is no error here: the spec then
      // succeeds with no entry of its own.
      if (d.resolved_entry)
        spec.resolved_entry = QUORL_TRY(
            integration::ExactEntry::make(d.resolved_entry->kind, d.resolved_entry->executable,
                                          d.resolved_entry->object_id));
      return {};
    case integration::ResolutionMethod::Reuse:
      QUORL_CHECK(require_absent_resolution_fields(d, false, false, true));
      if (!d.reused_resolution_id)
        return refuse(format("reuse resolution for Conflict {} requires reused_resolution_id", fingerprint));
      // The lookup can succeed and still yield no entry; that absence is carried into the spec and
      // is not a failure.
      spec.resolved_entry = QUORL_TRY(reused_entry(*d.reused_resolution_id));
      spec.reused_resolution_id = d.reused_resolution_id;
      return {};
  }
  return refuse("unknown resolution method");
}

}  // namespace

Result<integration::ConflictSetId> conflict_set_to_resolve(const ledger::IntegrationRunView& run) {
  // The application is tested first because the second test dereferences it.
  if (!run.application || !run.application->conflict_set_id)
    return std::unexpected(error::Error::invalid_argument(
        format("Integration Run {} has no Conflict Set to resolve", run.run.run_id)));
  return *run.application->conflict_set_id;
}

Result<void> require_absent_resolution_fields(const ConflictResolutionArgument& declaration,
                                              bool source_run_id_allowed, bool resolved_entry_allowed,
                                              bool reused_resolution_id_allowed) {
  const std::string_view method = method_name(declaration.method);
  if (declaration.source_run_id && !source_run_id_allowed)
    return refuse(format("{} resolution does not accept source_run_id", method));
  if (declaration.resolved_entry && !resolved_entry_allowed)
    return refuse(format("{} resolution does not accept resolved_entry", method));
  if (declaration.reused_resolution_id && !reused_resolution_id_allowed)
    return refuse(format("{} resolution does not accept reused_resolution_id", method));
  return {};
}

Result<std::vector<ledger::ConflictResolutionSpec>> judge_conflict_resolution_arguments(
    const integration::ConflictSetId& set, std::span<const integration::ConflictRecord> conflicts,
    std::span<const std::string> texts, const ReusedResolutionEntry& reused_entry) {
  const std::vector<ConflictResolutionArgument> declarations = QUORL_TRY(collect_conflict_resolution_arguments(texts));
  // Together with the two checks in the loop, equal counts prove full coverage. With Conflicts A,
  // B and C, the declarations A, B, A pass here but fail at the third as a duplicate, so C cannot
  // be left out unnoticed.
  if (declarations.size() != conflicts.size())
    return std::unexpected(error::Error::invalid_argument(
        format("Conflict Set {} requires exactly {} resolution declarations, received {}", set, conflicts.size(),
               declarations.size())));
  std::vector<ledger::ConflictResolutionSpec> specs;
  specs.reserve(declarations.size());
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const ConflictResolutionArgument& d = declarations[i];
    const std::string fingerprint = d.fingerprint.to_string();
    // Only the declarations before this one are compared: none for i = 0, the first two for i = 2.
    // The later of two equal fingerprints is therefore the one refused.
    const bool repeated = std::ranges::any_of(declarations.begin(), declarations.begin() + static_cast<std::ptrdiff_t>(i),
                                              [&](const ConflictResolutionArgument& e) { return e.fingerprint == d.fingerprint; });
    if (repeated)
      return std::unexpected(
          error::Error::invalid_argument(format("duplicate resolution for Conflict {}", fingerprint)));
    const auto record = std::ranges::find_if(
        conflicts, [&](const integration::ConflictRecord& r) { return r.fingerprint() == d.fingerprint; });
    if (record == conflicts.end())
      return std::unexpected(error::Error::invalid_argument(
          format("fingerprint {} does not belong to Conflict Set {}", fingerprint, set)));
    // The entry, source Run and reused Resolution are left unset here; complete() fills in those
    // the method calls for.
    ledger::ConflictResolutionSpec spec{.fingerprint = d.fingerprint, .method = d.method, .rationale_ids = d.rationale_ids};
    QUORL_CHECK(complete(d, *record, reused_entry, spec));
    specs.push_back(std::move(spec));
  }
  return specs;
}

Result<std::vector<ledger::ConflictResolutionSpec>> parse_conflict_resolution_arguments(
    const repository::Repository& repo, const history::RunId& run, std::span<const std::string> texts) {
  const ledger::IntegrationRunView view = QUORL_TRY(ledger::show_integration_run(repo, run));
  const integration::ConflictSetId set_id = QUORL_TRY(conflict_set_to_resolve(view));
  const ledger::ConflictSetView set = QUORL_TRY(ledger::show_conflict_set(repo, set_id));
  // The callback holds the repository by reference, which is sound because it is used only during
  // this call. It runs just for reuse declarations, so the other methods cost no further ledger
  // reads.
  return judge_conflict_resolution_arguments(
      set.conflict_set_id, set.conflicts, texts,
      [&](const integration::ConflictResolutionId& id) -> Result<std::optional<integration::ExactEntry>> {
        return QUORL_TRY(ledger::show_conflict_resolution(repo, id)).resolved_entry;
      });
}

}  // namespace quorl::cli
