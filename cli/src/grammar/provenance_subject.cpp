/*
 * Turns the parsed subject options into one provenance subject. The read step copies typed values
 * out of the matches by identifier, keeping absent options empty, and judges no combination. The
 * conversion then picks a single identifier or, failing that, builds a source anchor from the path
 * and its companion options. The required form wraps the optional one and turns an absent subject
 * into an error, so both give the same subject for the same options.
 */
#include "grammar/provenance_subject.hpp"

#include "error/error.hpp"
#include "object/object.hpp"

namespace quorl::cli {

grammar::Read<ProvenanceSubjectArguments> ProvenanceSubjectArguments::read(const grammar::Matches& m) {
  ProvenanceSubjectArguments out;
  // Each string must equal an identifier in kProvenanceSubjectArgs. The compiler can't catch a
  // mix-up between the run and candidate lines, as both hold a RunId.
  out.subject_change = m.optional<history::ChangeId>("subject_change");
  out.subject_run = m.optional<history::RunId>("subject_run");
  out.subject_candidate = m.optional<history::RunId>("subject_candidate");
  out.subject_checkpoint = m.optional<CheckpointId>("subject_checkpoint");
  out.subject_decision = m.optional<EventId>("subject_decision");
  out.subject_conflict_set = m.optional<integration::ConflictSetId>("subject_conflict_set");
  out.source_path = m.optional<std::string>("source_path");
  out.source_checkpoint = m.optional<CheckpointId>("source_checkpoint");
  out.source_side = m.optional<SourceAnchorSideArgument>("source_side");
  out.source_comparison_checkpoint = m.optional<CheckpointId>("source_comparison_checkpoint");
  out.source_entry_kind = m.optional<SourceEntryKindArgument>("source_entry_kind");
  out.source_executable = QUORL_TRY(m.flag("source_executable"));
  out.source_object = m.optional<BlobId>("source_object");
  out.source_byte_start = m.optional<std::uint64_t>("source_byte_start");
  out.source_byte_end = m.optional<std::uint64_t>("source_byte_end");
  return out;
}

namespace {

// Precondition: source_path is set, since it is dereferenced below without a test; the caller
// returns before this when it is absent.
Result<provenance::ProvenanceSubject> source_anchor_subject(const ProvenanceSubjectArguments& a) {
  const auto missing = [](std::string_view option) {
    return fail(error::Error::invalid_argument("--source-path requires " + std::string(option)));
  };
  if (!a.source_checkpoint) return missing("--source-checkpoint");
  if (!a.source_side) return missing("--source-side");
  if (!a.source_entry_kind) return missing("--source-entry-kind");
  if (!a.source_object) return missing("--source-object");
  // True when exactly one offset is given. Past this point the start's presence implies the end's,
  // so testing the start alone is enough. Presence counts, not value: a start of 0 with an end of
  // 10 still makes a range.
  if (a.source_byte_start.has_value() != a.source_byte_end.has_value())
    return fail(error::Error::invalid_argument(
        "source byte range requires both --source-byte-start and --source-byte-end"));
  std::optional<provenance::SourceByteRange> range;
  if (a.source_byte_start)
    range = QUORL_TRY(provenance::SourceByteRange::make(*a.source_byte_start, *a.source_byte_end));
  provenance::SourceAnchorSide side = provenance::SourceAnchorSide::Exact;
  switch (*a.source_side) {
    case SourceAnchorSideArgument::Exact: side = provenance::SourceAnchorSide::Exact; break;
    case SourceAnchorSideArgument::Before: side = provenance::SourceAnchorSide::Before; break;
    case SourceAnchorSideArgument::After: side = provenance::SourceAnchorSide::After; break;
  }
  const object::EntryKind kind =
      *a.source_entry_kind == SourceEntryKindArgument::File ? object::EntryKind::File : object::EntryKind::Symlink;
  // Whether a comparison fits the chosen side is not checked here; both go to SourceAnchor::make,
  // and its refusal is returned as it is.
  std::optional<id::ObjectId> comparison;
  if (a.source_comparison_checkpoint) comparison = a.source_comparison_checkpoint->id();
  provenance::SourceAnchor anchor =
      QUORL_TRY(provenance::SourceAnchor::make(side, a.source_checkpoint->id(), comparison, *a.source_path, kind,
                                               a.source_executable, a.source_object->id(), range));
  return provenance::ProvenanceSubject::source(std::move(anchor));
}

}  // namespace

Result<std::optional<provenance::ProvenanceSubject>> optional_provenance_subject(
    const ProvenanceSubjectArguments& a) {
  using provenance::ProvenanceSubject;
  if (a.subject_change) return ProvenanceSubject::change(*a.subject_change);
  if (a.subject_run) return ProvenanceSubject::run(*a.subject_run);
  if (a.subject_candidate) return ProvenanceSubject::candidate(*a.subject_candidate);
  if (a.subject_checkpoint) return ProvenanceSubject::checkpoint(a.subject_checkpoint->id());
  if (a.subject_decision) return ProvenanceSubject::decision(a.subject_decision->id());
  if (a.subject_conflict_set) return ProvenanceSubject::conflict_set(*a.subject_conflict_set);
  // Without a path, stray anchor options such as a lone source_side give no subject rather than an
  // error here; the grammar's requirements refuse them earlier.
  if (!a.source_path) return std::nullopt;
  return QUORL_TRY(source_anchor_subject(a));
}

Result<provenance::ProvenanceSubject> required_provenance_subject(const ProvenanceSubjectArguments& args) {
  // A failed conversion returns here with its own error, so the message below covers only the case
  // where no subject was named.
  std::optional<provenance::ProvenanceSubject> subject = QUORL_TRY(optional_provenance_subject(args));
  if (!subject)
    return fail(error::Error::invalid_argument(
        "a provenance subject is required: use --change, --run, --candidate, --checkpoint, --decision, "
        "--conflict-set, or --source-path"));
  return std::move(*subject);
}

}  // namespace quorl::cli
