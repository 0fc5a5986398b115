/*
 * Turns the JSON and path texts of repeated options into core values. Each JSON object has a field
 * table wrapped in a Shape; the reader walks the text by that table and calls a lambda with a
 * field index, whose switch stores the member in a local struct. Faults travel as Parsed until one
 * of the public parse functions wraps them into an InvalidArgument error with its own prefix. The
 * collect functions at the end run one such parser over a list of texts.
 */
#include "args/json_arguments.hpp"

#include <cstddef>
#include <cstdint>

#include "base/encoding.hpp"
#include "base/json_reader.hpp"
#include "grammar/input.hpp"

namespace quorl::cli {
namespace {

using json::Field;
using json::Parsed;
using json::Presence;
using json::Reader;
using json::Shape;

// Expectations of the member readers, as a type error names them.
constexpr std::string_view kString = "a string";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kSequence = "a sequence";

// Fields in table order: the order fixes the array form and the order the
// keys are listed in when an unknown one is refused.
enum EntryField : std::size_t { kKind, kLocator, kDigestAlgorithm, kDigestBase64, kBlobId };
// Row i must describe enumerator i of EntryField, because the callbacks get a member as its index
// in this table: `locator` is row 1 and so arrives as kLocator.
constexpr Field kEntryFields[] = {
    {"kind"},
    {"locator", Presence::optional},
    {"digest_algorithm", Presence::optional},
    {"digest_base64", Presence::optional},
    {"blob_id", Presence::optional},
};
constexpr Shape kEntryShape{"struct ContextEntryArgument", kEntryFields};

enum ResolutionField : std::size_t {
  kFingerprint,
  kMethod,
  kSourceRunId,
  kResolvedEntry,
  kReusedResolutionId,
  kRationaleIds,
};
// `rationale_ids` is defaulted rather than optional: the key may be left out, but its reader never
// calls take_null, so an explicit null is not read as absent the way it is for the optional
// members.
constexpr Field kResolutionFields[] = {
    {"fingerprint"},
    {"method"},
    {"source_run_id", Presence::optional},
    {"resolved_entry", Presence::optional},
    {"reused_resolution_id", Presence::optional},
    {"rationale_ids", Presence::defaulted},
};
constexpr Shape kResolutionShape{"struct ConflictResolutionArgument", kResolutionFields};

enum ExactEntryField : std::size_t { kEntryKind, kExecutable, kObjectId };
constexpr Field kExactEntryFields[] = {
    {"kind"},
    {"executable", Presence::defaulted},
    {"object_id"},
};
constexpr Shape kExactEntryShape{"struct ExactEntryArgument", kExactEntryFields};

// Variant names in code order: the index plus one is the core's code.
constexpr std::string_view kMethodNames[] = {"current", "source", "custom", "reuse"};
// "directory" is index 1 and becomes code 2 in read_exact_entry, so reordering these names would
// change the stored kind without any compile error.
constexpr std::string_view kEntryKindNames[] = {"file", "directory", "symlink"};

// A string member handed to a core parser (Result<T>(string_view)); the
// parser's whole message becomes the fault, positioned after the string.
template <class Parse>
auto read_parsed(Reader& reader, Parse parse) -> Parsed<typename std::invoke_result_t<Parse&, std::string_view>::value_type> {
  // Held in a local because the parser gets only a view, which must stay valid through the call.
  const std::string text = QUORL_TRY(reader.read_string(kString));
  auto value = parse(std::string_view(text));
  if (!value) return std::unexpected(reader.fault(value.error().message()));
  return std::move(*value);
}

// As read_parsed, for an optional member: null is absent.
template <class Parse>
auto read_optional_parsed(Reader& reader, Parse parse)
    -> Parsed<std::optional<typename std::invoke_result_t<Parse&, std::string_view>::value_type>> {
  // The null test has to come first, since read_parsed accepts nothing but a string. The nullopt
  // is a successful result without a value, not a failure.
  if (QUORL_TRY(reader.take_null())) return std::nullopt;
  return QUORL_TRY(read_parsed(reader, parse));
}

Parsed<std::optional<std::string>> read_optional_string(Reader& reader) {
  if (QUORL_TRY(reader.take_null())) return std::nullopt;
  return QUORL_TRY(reader.read_string(kString));
}

// Reads one whole text as `shape`, then refuses anything but whitespace after it.
template <class ReadField>
Parsed<void> read_whole(std::string_view text, const Shape& shape, ReadField read_field) {
  Reader reader(text);
  // A fault inside the object returns before finish runs, so it is reported ahead of any text
  // trailing the object.
  QUORL_CHECK(reader.read_struct(shape, read_field));
  return reader.finish();
}

// ---------------------------------------------------------------- --entry

struct EntryMembers {
  std::string kind;
  std::optional<std::string> locator;
  // The digest members stay as text while reading: whether they come as a pair is known only once
  // the whole object is read, as its keys may come in any order.
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> digest_base64;
  // Parsed during reading, unlike the digest, so a malformed ID is reported with its position in
  // the text.
  std::optional<id::ObjectId> blob_id;
};

Parsed<EntryMembers> read_entry_members(std::string_view text) {
  EntryMembers m;
  QUORL_CHECK(read_whole(text, kEntryShape, [&](std::size_t field, Reader& r) -> Parsed<void> {
    switch (field) {
      case kKind: m.kind = QUORL_TRY(r.read_string(kString)); break;
      case kLocator: m.locator = QUORL_TRY(read_optional_string(r)); break;
      case kDigestAlgorithm: m.digest_algorithm = QUORL_TRY(read_optional_string(r)); break;
      case kDigestBase64: m.digest_base64 = QUORL_TRY(read_optional_string(r)); break;
      // The default case stands for kBlobId, the one index left. A field added to the table needs
      // its own case, or its value would be read as an object ID here.
      default: m.blob_id = QUORL_TRY(read_optional_parsed(r, id::ObjectId::parse)); break;
    }
    return {};
  }));
  return m;
}

// Takes the members by mutable reference because it moves the algorithm text out of them, so it
// can be called only once per EntryMembers.
Result<std::optional<provenance::ContextDigest>> entry_digest(EntryMembers& m) {
  if (m.digest_algorithm.has_value() != m.digest_base64.has_value())
    return fail(error::Error::invalid_argument(
        "Context entry digest_algorithm and digest_base64 must be provided together"));
  // The check above has shown that both members are present or both absent, so testing one is
  // enough, and reading digest_base64 below is valid.
  if (!m.digest_algorithm) return std::nullopt;
  auto value = encoding::base64_decode(*m.digest_base64);
  if (!value)
    return fail(error::Error::invalid_argument("invalid Context entry digest_base64: " + value.error()));
  return QUORL_TRY(provenance::ContextDigest::make(std::move(*m.digest_algorithm), std::move(*value)));
}

// ---------------------------------------------------------------- --resolution

Parsed<ExactEntryArgument> read_exact_entry(Reader& reader) {
  // The false is what an object without `executable` ends up with, since the callback does not run
  // for a key left out.
  ExactEntryArgument entry{object::EntryKind::File, false, {}};
  QUORL_CHECK(reader.read_struct(kExactEntryShape, [&](std::size_t field, Reader& r) -> Parsed<void> {
    switch (field) {
      case kEntryKind:
        // The variant reader returns a zero-based index while the core codes start at one:
        // "symlink" is index 2 and becomes code 3.
        entry.kind = static_cast<object::EntryKind>(QUORL_TRY(r.read_unit_variant(kEntryKindNames)) + 1);
        break;
      case kExecutable: entry.executable = QUORL_TRY(r.read_bool(kBoolean)); break;
      default: entry.object_id = QUORL_TRY(read_parsed(r, id::ObjectId::parse)); break;
    }
    return {};
  }));
  return entry;
}

Parsed<std::vector<provenance::RationaleId>> read_rationale_ids(Reader& reader) {
  std::vector<provenance::RationaleId> ids;
  QUORL_CHECK(reader.open_array(kSequence));
  // An empty array ends the loop at once and gives an empty list. A malformed ID returns out of
  // the function, so the whole resolution is refused rather than shortened; repeated IDs are kept.
  while (QUORL_TRY(reader.next_element()))
    ids.push_back(QUORL_TRY(read_parsed(reader, provenance::RationaleId::parse)));
  QUORL_CHECK(reader.close_array());
  return ids;
}

Parsed<ConflictResolutionArgument> read_resolution(std::string_view text) {
  // The optional members and the rationale list start empty and stay so when their keys are left
  // out.
  ConflictResolutionArgument d{{}, integration::ResolutionMethod::Current, {}, {}, {}, {}};
  QUORL_CHECK(read_whole(text, kResolutionShape, [&](std::size_t field, Reader& r) -> Parsed<void> {
    switch (field) {
      case kFingerprint: d.fingerprint = QUORL_TRY(read_parsed(r, integration::ConflictFingerprint::parse)); break;
      case kMethod:
        // Same offset as for the entry kind: "reuse" is index 3 and becomes code 4.
        d.method = static_cast<integration::ResolutionMethod>(QUORL_TRY(r.read_unit_variant(kMethodNames)) + 1);
        break;
      case kSourceRunId: d.source_run_id = QUORL_TRY(read_optional_parsed(r, history::RunId::parse)); break;
      case kResolvedEntry:
        // The nested object is read from the same reader, so its faults carry positions in the
        // whole text. read_optional_parsed does not fit here, as it expects a string.
        if (!QUORL_TRY(r.take_null())) d.resolved_entry = QUORL_TRY(read_exact_entry(r));
        break;
      case kReusedResolutionId:
        d.reused_resolution_id = QUORL_TRY(read_optional_parsed(r, integration::ConflictResolutionId::parse));
        break;
      default: d.rationale_ids = QUORL_TRY(read_rationale_ids(r)); break;
    }
    return {};
  }));
  return d;
}

}  // namespace

Result<provenance::ContextEntry> parse_context_entry_argument(std::string_view text) {
  auto members = read_entry_members(text);
  if (!members)
    return fail(error::Error::invalid_argument("invalid Context entry JSON: " + members.error().message()));
  // Settled before the entry is built, so a digest failure is returned ahead of one from the
  // entry's own rules, and without the JSON prefix.
  auto digest = QUORL_TRY(entry_digest(*members));
  return provenance::ContextEntry::make(std::move(members->kind), std::move(members->locator), std::move(digest),
                                        members->blob_id);
}

Result<ConflictResolutionArgument> parse_conflict_resolution_argument(std::string_view text) {
  auto declaration = read_resolution(text);
  if (!declaration)
    return fail(error::Error::invalid_argument("invalid Conflict Resolution JSON: " +
                                               declaration.error().message()));
  return std::move(*declaration);
}

Result<lease::LeaseScope> parse_intent_path_scope(std::string_view text) {
  // Tested before parse_pattern so that an empty text gets this hint about `**` instead of the
  // pattern parser's own message.
  if (text.empty())
    return fail(error::Error::invalid_argument(
        "Intent path scope must not be empty; use `**` for the repository root"));
  return lease::LeaseScope::parse_pattern(text);
}

Result<std::vector<provenance::ContextEntry>> collect_context_entries(std::span<const std::string> texts) {
  // The error does not say which text failed: with three texts and a bad second one, the caller
  // sees only that text's message.
  return collect_each(texts, parse_context_entry_argument);
}

Result<std::vector<ConflictResolutionArgument>> collect_conflict_resolution_arguments(
    std::span<const std::string> texts) {
  return collect_each(texts, parse_conflict_resolution_argument);
}

Result<std::vector<lease::LeaseScope>> collect_intent_path_scopes(std::span<const std::string> texts) {
  return collect_each(texts, parse_intent_path_scope);
}

Result<std::vector<capture_policy::ExcludedScope>> collect_capture_scopes(std::span<const std::string> texts) {
  return collect_each(texts, parse_capture_scope);
}

}  // namespace quorl::cli
