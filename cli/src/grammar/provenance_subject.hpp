// The provenance subject options: what a Rationale or a Context Manifest is
// about, as one option set inserted unchanged into every command that names
// such a subject (attach and list of both families), and its conversion into
// a core subject.
//
// Grammar rules, enforced by the parser as usage errors: at most one member
// of the group `provenance_subject` (--change, --run, --candidate,
// --checkpoint, --decision, --conflict-set, --source-path); every anchor
// option requires --source-path; --source-path requires --source-checkpoint,
// --source-side, --source-entry-kind and --source-object; the two byte
// offsets require each other. No subject option is required by the grammar:
// an attach command requires a subject after parsing, a list takes it as an
// optional filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "grammar/value.hpp"
#include "id/typed_id.hpp"
#include "provenance/subject.hpp"

namespace quorl::cli {

namespace grammar {

// The options in help order, with the group `provenance_subject`.
inline constexpr ArgSpec kProvenanceSubjectArgs[] = {
    option("subject_change", "change", "SUBJECT_CHANGE", typed<history::ChangeId>())
        .with_help("Attach to one logical Change"),
    option("subject_run", "run", "SUBJECT_RUN", typed<history::RunId>()).with_help("Attach to one Run"),
    option("subject_candidate", "candidate", "SUBJECT_CANDIDATE", typed<history::RunId>())
        .with_help("Attach specifically to one Candidate, identified by its Run ID"),
    option("subject_checkpoint", "checkpoint", "SUBJECT_CHECKPOINT", typed<CheckpointId>())
        .with_help("Attach to one exact Checkpoint"),
    option("subject_decision", "decision", "SUBJECT_DECISION", typed<EventId>())
        .with_help("Attach to one authoritative decision, identified by its acceptance Event ID"),
    option("subject_conflict_set", "conflict-set", "SUBJECT_CONFLICT_SET", typed<integration::ConflictSetId>())
        .with_help("Attach to one exact immutable Integration Conflict Set"),
    option("source_path", "source-path", "PATH", os_string_value())
        .with_help("Attach to one exact raw-byte repository path")
        .with_requirements("source_checkpoint source_side source_entry_kind source_object"),
    option("source_checkpoint", "source-checkpoint", "SOURCE_CHECKPOINT", typed<CheckpointId>())
        .with_help("Checkpoint whose exact entry is identified by --source-path")
        .with_requirements("source_path"),
    option("source_side", "source-side", "SOURCE_SIDE", enum_value(kEnum<SourceAnchorSideArgument>))
        .with_help("Whether the anchor is exact state, or the before/after side of a comparison")
        .with_requirements("source_path"),
    option("source_comparison_checkpoint", "source-comparison-checkpoint", "SOURCE_COMPARISON_CHECKPOINT",
           typed<CheckpointId>())
        .with_help("Comparison Checkpoint required by before/after anchors and forbidden by exact anchors")
        .with_requirements("source_path"),
    option("source_entry_kind", "source-entry-kind", "SOURCE_ENTRY_KIND", enum_value(kEnum<SourceEntryKindArgument>))
        .with_help("Exact entry kind at the anchor")
        .with_requirements("source_path"),
    flag("source_executable", "source-executable")
        .with_help("Mark the anchored regular file executable")
        .with_requirements("source_path"),
    option("source_object", "source-object", "SOURCE_OBJECT", typed<BlobId>())
        .with_help("Exact Blob object stored at the anchored path")
        .with_requirements("source_path"),
    option("source_byte_start", "source-byte-start", "OFFSET", u64_value())
        .with_help("Inclusive byte offset for an optional half-open range")
        .with_requirements("source_path source_byte_end"),
    option("source_byte_end", "source-byte-end", "OFFSET", u64_value())
        .with_help("Exclusive byte offset for an optional half-open range")
        .with_requirements("source_path source_byte_start"),
};

inline constexpr GroupSpec kProvenanceSubjectGroups[] = {
    {.id = "provenance_subject",
     .members = "subject_change subject_run subject_candidate subject_checkpoint subject_decision "
                "subject_conflict_set source_path",
     .required = false,
     .multiple = false},
};

inline constexpr ArgSet kProvenanceSubjectSet{"ProvenanceSubjectArguments", kProvenanceSubjectArgs,
                                             kProvenanceSubjectGroups};

}  // namespace grammar

struct ProvenanceSubjectArguments {
  std::optional<history::ChangeId> subject_change;
  std::optional<history::RunId> subject_run;
  std::optional<history::RunId> subject_candidate;
  std::optional<CheckpointId> subject_checkpoint;
  std::optional<EventId> subject_decision;
  std::optional<integration::ConflictSetId> subject_conflict_set;
  std::optional<std::string> source_path;  // exact bytes
  std::optional<CheckpointId> source_checkpoint;
  std::optional<SourceAnchorSideArgument> source_side;
  std::optional<CheckpointId> source_comparison_checkpoint;
  std::optional<SourceEntryKindArgument> source_entry_kind;
  bool source_executable = false;
  std::optional<BlobId> source_object;
  std::optional<std::uint64_t> source_byte_start;
  std::optional<std::uint64_t> source_byte_end;

  static grammar::Read<ProvenanceSubjectArguments> read(const grammar::Matches& matches);
};

// The subject the options name, or absent when none is given. The first
// present of --change, --run, --candidate, --checkpoint, --decision,
// --conflict-set decides; otherwise --source-path builds a source anchor,
// checking again what the grammar demands (InvalidArgument "--source-path
// requires --source-checkpoint", "... --source-side", "...
// --source-entry-kind", "... --source-object", "source byte range requires
// both --source-byte-start and --source-byte-end"); the range's and the
// anchor's own refusals pass unchanged. The path is taken byte for byte.
Result<std::optional<provenance::ProvenanceSubject>> optional_provenance_subject(
    const ProvenanceSubjectArguments& args);

// As optional_provenance_subject; no subject is InvalidArgument "a provenance
// subject is required: use --change, --run, --candidate, --checkpoint,
// --decision, --conflict-set, or --source-path".
Result<provenance::ProvenanceSubject> required_provenance_subject(const ProvenanceSubjectArguments& args);

}  // namespace quorl::cli
