// JSON-valued arguments and the collectors of repeated option values.
//
// The grammar keeps every occurrence of a repeated option as plain text, in
// command-line order, and never looks inside. These functions turn those
// texts into core values when the command runs, so every failure here is an
// ordinary command failure (InvalidArgument, exit status 1), never a usage
// error.
//
// The JSON objects are read by the program's strict JSON reader: one value
// and only whitespace around it, keys matched exactly, an unlisted or
// repeated key refused, an optional member given as null taken as absent
// unless its reader says otherwise, and the whole object also accepted as an
// array of its field values in table order. Identifier texts inside an object
// go through the core's identifier parsers; such a failure becomes the
// reader's description, so it is reported with its line and column.
//
// Collecting: texts are converted one at a time in the order given; the first
// failure is returned unchanged and nothing after it is read. Otherwise the
// list holds one value per text, in the same order, neither sorted nor
// deduplicated (the core judges repeats). No texts give an empty list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "integration/resolution.hpp"
#include "lease/scope.hpp"
#include "object/object.hpp"
#include "provenance/context_manifest.hpp"

namespace quorl::cli {

// ---------------------------------------------------------------- --entry

// One --entry text, the object
//   {"kind": token, "locator": text?, "digest_algorithm": token?,
//    "digest_base64": base64?, "blob_id": object ID?}
// as a Context entry. A reader failure is InvalidArgument "invalid Context
// entry JSON: {}"; exactly one of the two digest members is "Context entry
// digest_algorithm and digest_base64 must be provided together"; a digest
// that is not canonical padded standard Base64 is "invalid Context entry
// digest_base64: {}". The digest and entry constructors' own failures (token
// rules, lengths, a blob_id of another kind, an entry naming nothing) pass
// unchanged.
Result<provenance::ContextEntry> parse_context_entry_argument(std::string_view text);

// ---------------------------------------------------------------- --resolution

// The "resolved_entry" object {"kind", "executable", "object_id"} as read:
// "executable" absent is false; the object may be of any kind here. Whether
// the kind, flag and object agree is judged when the exact entry is built.
struct ExactEntryArgument {
  object::EntryKind kind;
  bool executable = false;
  id::ObjectId object_id;

  friend bool operator==(const ExactEntryArgument&, const ExactEntryArgument&) = default;
};

// One --resolution object as declared, nothing more: the members are
// well-formed, but nothing has been checked against the Integration Run, its
// Conflict Set or the method's field rules yet. That belongs to the command,
// which reads every declaration first and then judges the list.
struct ConflictResolutionArgument {
  integration::ConflictFingerprint fingerprint;
  integration::ResolutionMethod method;
  std::optional<history::RunId> source_run_id;
  std::optional<ExactEntryArgument> resolved_entry;
  std::optional<integration::ConflictResolutionId> reused_resolution_id;
  std::vector<provenance::RationaleId> rationale_ids;  // in the order given

  friend bool operator==(const ConflictResolutionArgument&, const ConflictResolutionArgument&) = default;
};

// One --resolution text, the object
//   {"fingerprint": 64 hex, "method": "current"|"source"|"custom"|"reuse",
//    "source_run_id": Run ID?, "resolved_entry": ExactEntryArgument?,
//    "reused_resolution_id": Conflict Resolution ID?,
//    "rationale_ids": [Rationale ID] (absent: empty; null refused)}
// with "kind" of the entry one of "file", "directory", "symlink". Any failure
// is InvalidArgument "invalid Conflict Resolution JSON: {}" around the
// reader's message.
Result<ConflictResolutionArgument> parse_conflict_resolution_argument(std::string_view text);

// ---------------------------------------------------------------- scopes

// One --path-scope text of an intent: empty is InvalidArgument "Intent path
// scope must not be empty; use `**` for the repository root"; anything else is
// a Lease scope pattern ("**", "<path>/**" or an exact path, no other glob).
Result<lease::LeaseScope> parse_intent_path_scope(std::string_view text);

// ---------------------------------------------------------------- collectors

// Applies `convert` (text -> Result<T>) to each text in order; see the rules
// at the top of this file.
template <class Convert>
auto collect_each(std::span<const std::string> texts, Convert&& convert)
    -> Result<std::vector<typename std::invoke_result_t<Convert&, std::string_view>::value_type>> {
  std::vector<typename std::invoke_result_t<Convert&, std::string_view>::value_type> values;
  values.reserve(texts.size());
  for (const std::string& text : texts) values.push_back(QUORL_TRY(convert(std::string_view(text))));
  return values;
}

// The --entry texts of `context-manifest attach`.
Result<std::vector<provenance::ContextEntry>> collect_context_entries(std::span<const std::string> texts);
// The --resolution texts of `conflict-resolution resolve`, read but not yet
// judged against the Conflict Set.
Result<std::vector<ConflictResolutionArgument>> collect_conflict_resolution_arguments(
    std::span<const std::string> texts);
// The --path-scope texts of `intent reserve` and `run context`.
Result<std::vector<lease::LeaseScope>> collect_intent_path_scopes(std::span<const std::string> texts);
// The --untrack, --exclude or --include texts of one option of
// `workspace policy update`, each through parse_capture_scope.
Result<std::vector<capture_policy::ExcludedScope>> collect_capture_scopes(std::span<const std::string> texts);

}  // namespace quorl::cli
