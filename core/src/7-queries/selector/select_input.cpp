/*
 * Reads the select part of a selector into one record of the SelectInput variant. Because "kind"
 * may stand behind the members it governs, read_select buffers the other members, then
 * select_of_kind turns the kind's index into a record type and hands each member to the fill
 * overload of that record. Helpers below that level report a bare reason, to which positioned adds
 * the reader's place. Name tables, field tables, fill switches and the variant are tied together
 * by index alone, so their orders must be changed together.
 */
#include "selector/select_input.hpp"

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::selector {

namespace {

using json::Field;
using json::Member;
using json::Presence;
using json::Shape;
using json::Value;

// Marks a filter that may be left out, in which case the record keeps its empty optional. A
// written null is handled by the value helpers below and has the same effect.
constexpr auto kOptional = Presence::optional;

// ---------------------------------------------------------------- values

// A string handed to an identifier parser; the parser's whole message is the reason.
template <class Id>
ReasonResult<Id> identifier(const Value& value) {
  const std::string_view text = QUORL_TRY(json::expect_string(value, "a string"));
  auto parsed = Id::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

// Null clears the filter, whereas [] yields a list that is present but empty; the two remain
// distinct in the record.
template <class Id>
ReasonResult<void> identifiers(const Value& value, OptionalList<Id>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  const std::span<const Value> elements = QUORL_TRY(json::expect_array(value, "a sequence"));
  std::vector<Id> ids;
  ids.reserve(elements.size());
  for (const Value& element : elements) ids.push_back(QUORL_TRY(identifier<Id>(element)));
  // Assigned only after every element has parsed, so a bad identifier leaves `out` as it was.
  out = std::move(ids);
  return {};
}

// Checks just that the elements are strings. Whether a token belongs to its vocabulary is decided
// during conversion, so an unknown status is not a JSON fault.
ReasonResult<void> texts(const Value& value, OptionalTexts& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  const std::span<const Value> elements = QUORL_TRY(json::expect_array(value, "a sequence"));
  std::vector<std::string> strings;
  strings.reserve(elements.size());
  for (const Value& element : elements) strings.emplace_back(QUORL_TRY(json::expect_string(element, "a string")));
  out = std::move(strings);
  return {};
}

// Accepts an identifier of whatever object kind ObjectId can parse; the field's name puts no
// restriction on it here.
ReasonResult<void> optional_object_id(const Value& value, std::optional<id::ObjectId>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  out = QUORL_TRY(identifier<id::ObjectId>(value));
  return {};
}

// Null and absence both end as an empty optional, while "" is kept as a present text.
ReasonResult<void> optional_text(const Value& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  out = std::string(QUORL_TRY(json::expect_string(value, "a string")));
  return {};
}

constexpr Field kPathFields[] = {{"bytes_base64"}};
constexpr Shape kPathShape{"struct PathInput", kPathFields};

// The Base64 text is stored undecoded. A malformed one therefore passes this stage and is reported
// by into_query_path. The field index is ignored because the shape has a single field.
ReasonResult<PathInput> path(const Value& value) {
  PathInput out;
  QUORL_CHECK(json::read_struct(value, kPathShape, [&](std::size_t, const Value& member) -> ReasonResult<void> {
    out.bytes_base64 = std::string(QUORL_TRY(json::expect_string(member, "a string")));
    return {};
  }));
  return out;
}

// Null means no path filter; an object or array goes through the same reader as a mandatory path.
ReasonResult<void> optional_path(const Value& value, std::optional<PathInput>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  out = QUORL_TRY(path(value));
  return {};
}

// The positions are the case numbers in view_of_kind: "at" is 0, "main" 1, "canonical_history" 2
// and "run" 3.
constexpr std::string_view kViewKinds[] = {"at", "main", "canonical_history", "run"};
constexpr Field kAtFields[] = {{"checkpoint_id"}};
constexpr Shape kAtShape{"struct variant PathViewInput::At", kAtFields};
constexpr Field kRunViewFields[] = {{"run_id"}};
constexpr Shape kRunViewShape{"struct variant PathViewInput::Run", kRunViewFields};

// The view of `kind` from what follows its tag: members of an object or the
// elements after the kind of an array.
template <class Rest>
ReasonResult<PathViewInput> view_of_kind(std::size_t kind, Rest rest) {
  // One reader for both views that carry an identifier: the type to parse is deduced from the
  // destination, ObjectId for "at" and RunId for "run".
  const auto read = [&](const Shape& shape, auto& id) -> ReasonResult<void> {
    using Id = std::remove_cvref_t<decltype(id)>;
    const auto field = [&](std::size_t, const Value& value) -> ReasonResult<void> {
      id = QUORL_TRY(identifier<Id>(value));
      return {};
    };
    // Rest is a span of members for the object form and a span of values for the array form, so
    // the matching reader is chosen at compile time.
    if constexpr (std::is_same_v<Rest, std::span<const Member>>)
      return json::read_struct_members(rest, shape, field);
    else
      return json::read_struct_elements(rest, shape, field);
  };
  switch (kind) {
    case 0: {
      // The initial identifier is just a place to read into; checkpoint_id is a required field, so
      // success means it has been replaced.
      PathViewAt at{id::ObjectId{}};
      QUORL_CHECK(read(kAtShape, at.checkpoint_id));
      return at;
    }
    case 3: {
      // Starts from a placeholder for the same reason; the value is used only after the read has
      // succeeded.
      history::RunId id = history::RunId::from_digest(id::Digest{});
      QUORL_CHECK(read(kRunViewShape, id));
      return PathViewRun{id};
    }
    default:
      // "main" and "canonical_history" carry nothing: other members are
      // dropped, but an array may hold nothing after the kind.
      if constexpr (!std::is_same_v<Rest, std::span<const Member>>)
        if (!rest.empty()) return std::unexpected(json::invalid_length(rest.size(), json::elements_in_sequence(0)));
      if (kind == 1) return PathViewMain{};
      return PathViewCanonicalHistory{};
  }
}

// Works on a buffered value, since the enclosing select kind may not have been known when the view
// was read. The object form is split into its kind and the rest, so {"run_id": .., "kind": "run"}
// reads the same as the opposite order.
ReasonResult<PathViewInput> view(const Value& value) {
  if (value.type() == json::Type::object) {
    std::optional<std::size_t> kind;
    std::vector<Member> rest;
    for (const Member& member : value.as_object()) {
      if (member.key != "kind") {
        rest.push_back(member);
        continue;
      }
      // Can notice a repeated kind only because read_select buffers values with duplicate keys
      // kept.
      if (kind) return std::unexpected(json::duplicate_field("kind"));
      kind = QUORL_TRY(json::expect_variant_name(member.value, kViewKinds));
    }
    if (!kind) return std::unexpected(json::missing_field("kind"));
    // The span refers to the local vector, which outlives the call; the resulting view holds its
    // own identifier.
    return view_of_kind(*kind, std::span<const Member>(rest));
  }
  if (value.type() == json::Type::array) {
    const auto& elements = value.as_array();
    if (elements.empty()) return std::unexpected(json::missing_field("kind"));
    const std::size_t kind = QUORL_TRY(json::expect_variant_name(elements.front(), kViewKinds));
    // Drops the kind, so ["run", id] leaves one element for the single field of the run view.
    return view_of_kind(kind, std::span<const Value>(elements).subspan(1));
  }
  // Null lands here too: the view is mandatory and has no empty form.
  return std::unexpected(json::invalid_type(json::unexpected(value), "internally tagged enum PathViewInput"));
}

// ---------------------------------------------------------------- kinds

constexpr std::string_view kSelectKinds[] = {"change",   "run",      "checkpoint", "event",    "candidate",
                                             "evidence", "decision", "path",       "canonical"};
// Guards the count but not the order; entry i must be the name of the variant's alternative i.
static_assert(std::size(kSelectKinds) == std::variant_size_v<SelectInput>);

// In this and the following tables a field's position is the index its fill overload switches on.
// Inserting a name in the middle shifts the later cases, and nothing at compile time would notice.
constexpr Field kChangeFields[] = {{"change_ids", kOptional}, {"creator_actor_ids", kOptional}, {"statuses", kOptional}};
constexpr Field kRunFields[] = {{"run_ids", kOptional},
                                {"change_ids", kOptional},
                                {"actor_ids", kOptional},
                                {"statuses", kOptional},
                                {"modes", kOptional},
                                {"candidate_statuses", kOptional},
                                {"exact_evidence_types", kOptional},
                                {"exact_evidence_results", kOptional},
                                {"changed_path", kOptional}};
constexpr Field kCheckpointFields[] = {{"checkpoint_ids", kOptional}, {"run_ids", kOptional},
                                       {"visibility", kOptional},     {"ancestor_of", kOptional},
                                       {"descendant_of", kOptional},  {"contains_path", kOptional}};
constexpr Field kEventFields[] = {{"event_ids", kOptional},   {"actor_ids", kOptional},   {"change_ids", kOptional},
                                  {"run_ids", kOptional},     {"event_types", kOptional}, {"ancestor_of", kOptional},
                                  {"descendant_of", kOptional}};
constexpr Field kCandidateFields[] = {{"run_ids", kOptional},
                                      {"change_ids", kOptional},
                                      {"actor_ids", kOptional},
                                      {"statuses", kOptional},
                                      {"exact_evidence_types", kOptional},
                                      {"exact_evidence_results", kOptional},
                                      {"changed_path", kOptional}};
constexpr Field kEvidenceFields[] = {{"evidence_ids", kOptional},   {"producer_actor_ids", kOptional},
                                     {"change_ids", kOptional},     {"run_ids", kOptional},
                                     {"checkpoint_ids", kOptional}, {"evidence_types", kOptional},
                                     {"results", kOptional}};
constexpr Field kDecisionFields[] = {{"acceptance_event_ids", kOptional},
                                     {"change_ids", kOptional},
                                     {"candidate_run_ids", kOptional},
                                     {"decision_actor_ids", kOptional}};
// Path and view are required, unlike the filters of the other kinds; a path select without them
// has nothing to look up.
constexpr Field kPathSelectFields[] = {{"path"}, {"view"}, {"states", kOptional}};
// A missing history leaves the value the fresh record started with. Being defaulted rather than
// optional, it has no null form: fill expects a boolean.
constexpr Field kCanonicalFields[] = {{"name"}, {"history", Presence::defaulted}};

// Indexed by the same number as kSelectKinds, so both tables and the variant share one order.
constexpr Shape kKindShapes[] = {
    {"struct variant SelectInput::Change", kChangeFields},
    {"struct variant SelectInput::Run", kRunFields},
    {"struct variant SelectInput::Checkpoint", kCheckpointFields},
    {"struct variant SelectInput::Event", kEventFields},
    {"struct variant SelectInput::Candidate", kCandidateFields},
    {"struct variant SelectInput::Evidence", kEvidenceFields},
    {"struct variant SelectInput::Decision", kDecisionFields},
    {"struct variant SelectInput::Path", kPathSelectFields},
    {"struct variant SelectInput::Canonical", kCanonicalFields},
};
static_assert(std::size(kKindShapes) == std::variant_size_v<SelectInput>);

// The fill overloads send a field by its index to the helper matching its type, and the default
// case takes the last field of the table, here index 2, statuses. A field appended to a table
// needs its own case, or it would be written into that last member.
ReasonResult<void> fill(ChangeSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.change_ids);
    case 1: return identifiers(v, s.creator_actor_ids);
    default: return texts(v, s.statuses);
  }
}

// Indexes 3 to 7 are plain texts at this stage, although conversion later parses three of them as
// tokens and leaves the two evidence lists as text.
ReasonResult<void> fill(RunSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.run_ids);
    case 1: return identifiers(v, s.change_ids);
    case 2: return identifiers(v, s.actor_ids);
    case 3: return texts(v, s.statuses);
    case 4: return texts(v, s.modes);
    case 5: return texts(v, s.candidate_statuses);
    case 6: return texts(v, s.exact_evidence_types);
    case 7: return texts(v, s.exact_evidence_results);
    default: return optional_path(v, s.changed_path);
  }
}

// Visibility stays an unchecked text here; conversion supplies the default when it is absent.
ReasonResult<void> fill(CheckpointSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.checkpoint_ids);
    case 1: return identifiers(v, s.run_ids);
    case 2: return optional_text(v, s.visibility);
    case 3: return optional_object_id(v, s.ancestor_of);
    case 4: return optional_object_id(v, s.descendant_of);
    default: return optional_path(v, s.contains_path);
  }
}

// Event types stay as text because their parser needs the selector version, which is not available
// while reading.
ReasonResult<void> fill(EventSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.event_ids);
    case 1: return identifiers(v, s.actor_ids);
    case 2: return identifiers(v, s.change_ids);
    case 3: return identifiers(v, s.run_ids);
    case 4: return texts(v, s.event_types);
    case 5: return optional_object_id(v, s.ancestor_of);
    default: return optional_object_id(v, s.descendant_of);
  }
}

// Not interchangeable with the Run overload despite the similar names: without modes and
// candidate_statuses, the evidence types are index 4 here and index 6 there.
ReasonResult<void> fill(CandidateSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.run_ids);
    case 1: return identifiers(v, s.change_ids);
    case 2: return identifiers(v, s.actor_ids);
    case 3: return texts(v, s.statuses);
    case 4: return texts(v, s.exact_evidence_types);
    case 5: return texts(v, s.exact_evidence_results);
    default: return optional_path(v, s.changed_path);
  }
}

// The default case is index 6, results; evidence types and results are free text and stay so
// through conversion.
ReasonResult<void> fill(EvidenceSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.evidence_ids);
    case 1: return identifiers(v, s.producer_actor_ids);
    case 2: return identifiers(v, s.change_ids);
    case 3: return identifiers(v, s.run_ids);
    case 4: return identifiers(v, s.checkpoint_ids);
    case 5: return texts(v, s.evidence_types);
    default: return texts(v, s.results);
  }
}

ReasonResult<void> fill(DecisionSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: return identifiers(v, s.acceptance_event_ids);
    case 1: return identifiers(v, s.change_ids);
    case 2: return identifiers(v, s.candidate_run_ids);
    default: return identifiers(v, s.decision_actor_ids);
  }
}

// The two required values are replaced whole once their reader has succeeded; neither has a null
// case, while a null for states clears the filter.
ReasonResult<void> fill(PathSelect& s, std::size_t field, const Value& v) {
  switch (field) {
    case 0: s.path = QUORL_TRY(path(v)); return {};
    case 1: s.view = QUORL_TRY(view(v)); return {};
    default: return texts(v, s.states);
  }
}

// Any string is accepted as the name here; the comparison with "main" is left to the conversion.
ReasonResult<void> fill(CanonicalSelect& s, std::size_t field, const Value& v) {
  if (field == 0)
    s.name = std::string(QUORL_TRY(json::expect_string(v, "a string")));
  else
    s.history = QUORL_TRY(json::expect_bool(v, "a boolean"));
  return {};
}

// Turns the run-time kind into a compile-time type by walking the alternatives: kind 3 passes I =
// 0, 1 and 2 and is handled at I = 3, where the record is an EventSelect.
template <std::size_t I = 0, class Rest>
ReasonResult<SelectInput> select_of_kind(std::size_t kind, Rest rest) {
  if constexpr (I < std::variant_size_v<SelectInput>) {
    if (kind != I) return select_of_kind<I + 1>(kind, rest);
    std::variant_alternative_t<I, SelectInput> record{};
    const auto field = [&](std::size_t index, const Value& value) { return fill(record, index, value); };
    if constexpr (std::is_same_v<Rest, std::span<const Member>>)
      QUORL_CHECK(json::read_struct_members(rest, kKindShapes[I], field));
    else
      QUORL_CHECK(json::read_struct_elements(rest, kKindShapes[I], field));
    // Built by index rather than by type, so the alternative chosen is the one whose tables were
    // used.
    return SelectInput(std::in_place_index<I>, std::move(record));
  } else {
    return std::unexpected(std::string("unknown select kind"));
  }
}

// The buffered reason, positioned where the reader stands.
template <class T>
json::Parsed<T> positioned(const json::Reader& reader, ReasonResult<T> result) {
  // The select part has been closed by the time this runs, so the position reported lies behind it
  // rather than at the faulty member; the reason has to identify the problem.
  if (!result) return std::unexpected(reader.fault(std::move(result).error()));
  return std::move(*result);
}

}  // namespace

// Callable on an rvalue only, which marks the input as used up. The decoded bytes are passed to
// QueryPath::from_bytes, whose own failure is returned unchanged.
Result<origin::QueryPath> PathInput::into_query_path() && {
  auto bytes = encoding::base64_decode(bytes_base64);
  if (!bytes)
    return std::unexpected(
        error::Error::invalid_argument(format("path bytes_base64 is not canonical base64: {}", bytes.error())));
  return origin::QueryPath::from_bytes(*bytes);
}

// The kind is checked as soon as it is met, but the other values are held back until the part has
// been read to its end. A syntax error later in the part is therefore reported before a wrong
// filter value earlier in it.
json::Parsed<SelectInput> read_select(json::Reader& reader) {
  using Container = json::Reader::Container;
  const Container form = QUORL_TRY(reader.open_struct("internally tagged enum SelectInput"));
  std::optional<std::size_t> kind;
  if (form == Container::object) {
    std::vector<Member> rest;
    for (;;) {
      std::optional<std::string> key = QUORL_TRY(reader.next_key());
      if (!key) break;
      if (*key == "kind") {
        if (kind) return std::unexpected(reader.fault(json::duplicate_field("kind")));
        kind = QUORL_TRY(reader.read_variant_name(kSelectKinds));
      } else {
        // Repeated keys inside the value are kept rather than merged, and repeated members of the
        // select part are all appended, so the checks that run once the kind is known still see
        // them.
        Value value = QUORL_TRY(reader.read_value(json::DuplicateKeys::keep));
        rest.push_back(Member{std::move(*key), std::move(value)});
      }
    }
    QUORL_CHECK(reader.close_object());
    // Reported after the object is closed, since the kind may be its last member.
    if (!kind) return std::unexpected(reader.fault(json::missing_field("kind")));
    return positioned(reader, select_of_kind(*kind, std::span<const Member>(rest)));
  }
  if (!QUORL_TRY(reader.next_element())) {
    QUORL_CHECK(reader.close_array());
    return std::unexpected(reader.fault(json::missing_field("kind")));
  }
  // In the array form the kind must come first, and the remaining elements fill the fields by
  // position: ["canonical", "main", true] sets name to "main" and history to true.
  kind = QUORL_TRY(reader.read_variant_name(kSelectKinds));
  std::vector<Value> rest;
  while (QUORL_TRY(reader.next_element())) rest.push_back(QUORL_TRY(reader.read_value(json::DuplicateKeys::keep)));
  QUORL_CHECK(reader.close_array());
  return positioned(reader, select_of_kind(*kind, std::span<const Value>(rest)));
}

}  // namespace quorl::selector
