/*
 * Builds the JSON Schema of the semantic source comparison document. A single function fills the
 * definitions, declares the closed root object, and then adds two rules that tie the transition
 * and the analysis status to what the other members may hold. These rules are narrowing fragments
 * that leave presence and most types to the objects they apply to. The two public functions share
 * this path and differ in one point: the two long branch lists of the page are either built into
 * the tree or handed back as text with the pointers where they belong.
 */
#include "schemas/semantic_comparison.hpp"

#include <initializer_list>

#include "semantic/rust/parser_identity.hpp"

namespace quorl::schemas {

namespace {

// The fixed limits of the comparison that the schema's numbers repeat.
constexpr std::uint64_t kSourceBytesPerBlob = 4'194'304;
// Twice this value, 134,217,728, is the total for both sides, and twice the source limit is
// 8,388,608. Both totals are written as literals in the bounds and the usage, so they have to be
// changed along with these constants.
constexpr std::uint64_t kCanonicalBytesPerBlob = 67'108'864;
// Limits each side on its own; the page total allows twice as many, 20,000, because added and
// removed definitions are listed as separate changes.
constexpr std::uint64_t kDefinitionsPerSide = 10'000;
constexpr std::uint64_t kDefinitionKeyBytes = 1024;
// Caps the limit, the returned count and the items of a page, and is the end of the range given to
// the generated branch lists.
constexpr std::uint64_t kPageLimit = 1000;
constexpr std::uint64_t kAnchorsPerSide = 32;
constexpr std::uint64_t kDiagnosticBytes = 4096;

Json null_schema() { return type_of("null"); }
Json const_of(Json value) { return json_object({{"const", std::move(value)}}); }
// In JSON Schema maxLength counts characters while the constant counts bytes. A key within the
// byte limit never has more characters than bytes, so it passes; the empty key is rejected.
Json key_schema() { return json_object({{"type", "string"}, {"minLength", 1}, {"maxLength", kDefinitionKeyBytes}}); }
Json message_schema() { return json_object({{"type", "string"}, {"maxLength", kDiagnosticBytes}}); }
Json side_schema() { return enum_schema({"before", "after"}); }
// A rule member: an open object that only narrows the named properties.
Json narrowing(std::initializer_list<Property> properties) {
  // "properties" ignores members that are absent, so a fragment never demands a member. The closed
  // object it is combined with has to require it.
  Json members = Json::object();
  // If a name is given twice, the later schema replaces the earlier one.
  for (const Property& p : properties) members[std::string(p.name)] = std::move(p.schema);
  return Json{{"properties", std::move(members)}};
}

// Used for both the summary and the all-zero summary, so the two have the same members. The name
// ambiguous_keys is repeated in ambiguous_keys_summary and has to be renamed there too.
const std::vector<std::string> kCounterNames{"definitions_before",  "definitions_after",   "unchanged_definitions",
                                             "added_definitions",   "removed_definitions", "modified_definitions",
                                             "ambiguous_keys"};

// --- Byte ranges, anchors, definitions and the change kinds ---

Json byte_range(std::uint64_t maximum) {
  // Both ends accept the maximum itself, so a range can cover a blob of exactly the limit. That
  // start does not exceed end is a relation between two members, which this schema does not
  // express.
  return object_schema({"start", "end"}, {{"start", bounded_int(0, maximum)}, {"end", bounded_int(0, maximum)}});
}

// Declares the loosest form first, with any entry kind, either executable flag and a nullable
// range; the oneOf then narrows it by kind. The payload_verified constant admits no anchor that
// says false.
Json path_anchor() {
  Json anchor = object_schema({"checkpoint_id", "entry_kind", "executable", "object_id", "byte_range",
                               "payload_verified"},
                              {{"checkpoint_id", schema_ref("id")},
                               {"entry_kind", enum_schema({"file", "directory", "symlink"})},
                               {"executable", type_of("boolean")},
                               {"object_id", schema_ref("id")},
                               {"byte_range", nullable(schema_ref("canonicalByteRange"))},
                               {"payload_verified", const_of(true)}});
  // The constant entry_kind makes the branches exclusive. A file may be executable or not, a
  // directory has no range, and a symlink has a range but is never executable. A directory with
  // executable true therefore matches no branch.
  anchor["oneOf"] = Json::array(
      {narrowing({{"entry_kind", const_of("file")}, {"byte_range", schema_ref("canonicalByteRange")}}),
       narrowing({{"entry_kind", const_of("directory")}, {"executable", const_of(false)}, {"byte_range", null_schema()}}),
       narrowing({{"entry_kind", const_of("symlink")},
                  {"executable", const_of(false)},
                  {"byte_range", schema_ref("canonicalByteRange")}})});
  return anchor;
}

// Ranges here use "byteRange", limited to 4,194,304 source bytes, and not the larger canonical
// range of a path anchor. The context range is the one that may be null.
Json definition_anchor() {
  return object_schema({"checkpoint_id", "blob_id", "executable", "definition_byte_range", "name_byte_range",
                        "context_byte_range"},
                       {{"checkpoint_id", schema_ref("id")},
                        {"blob_id", schema_ref("id")},
                        {"executable", type_of("boolean")},
                        {"definition_byte_range", schema_ref("byteRange")},
                        {"name_byte_range", schema_ref("byteRange")},
                        {"context_byte_range", nullable(schema_ref("byteRange"))}});
}

// The digest is exactly 64 lower-case hex digits. Anchors are kept by reference, since the
// ambiguity lists use the same definition.
Json definition() {
  return object_schema({"key", "kind", "syntax_digest", "anchor"},
                       {{"key", key_schema()},
                        {"kind", enum_schema({"const", "enum", "extern_crate", "function", "macro", "module", "static",
                                              "struct", "trait", "trait_alias", "type", "union", "associated_const",
                                              "associated_function", "associated_type"})},
                        {"syntax_digest", Json{{"type", "string"}, {"pattern", "^[0-9a-f]{64}$"}}},
                        {"anchor", schema_ref("definitionAnchor")}});
}

// All change kinds share the same five required members, and the caller passes the null schema for
// those that don't apply. The constant in "change" is what keeps the kinds exclusive inside a
// oneOf.
Json change_kind(std::string_view change, Json before, Json after, Json ambiguity) {
  return object_schema({"key", "change", "before", "after", "ambiguity"},
                       {{"key", key_schema()},
                        {"change", const_of(std::string(change))},
                        {"before", std::move(before)},
                        {"after", std::move(after)},
                        {"ambiguity", std::move(ambiguity)}});
}

// Each name must exist as a definition, and a value has to match exactly one of them.
Json one_of_refs(std::initializer_list<std::string_view> names) {
  Json members = Json::array();
  for (std::string_view name : names) members.push_back(schema_ref(name));
  return Json{{"oneOf", std::move(members)}};
}

// References are resolved by name, so the order of these assignments is free. "ambiguity", which
// the ambiguous change refers to, is not added until build_schema does so after this call.
void add_definitions_and_changes(Definitions& defs) {
  defs["byteRange"] = byte_range(kSourceBytesPerBlob);
  defs["canonicalByteRange"] = byte_range(kCanonicalBytesPerBlob);
  defs["pathAnchor"] = path_anchor();
  defs["definitionAnchor"] = definition_anchor();
  defs["definition"] = definition();
  const Json definition_ref = schema_ref("definition");
  // An added definition has just an after side, a removed one just a before side, and a modified
  // one both. An ambiguous key has neither, because no single definition stands for it; its
  // candidates are in the ambiguity member.
  defs["addedChange"] = change_kind("added", null_schema(), definition_ref, null_schema());
  defs["removedChange"] = change_kind("removed", definition_ref, null_schema(), null_schema());
  defs["modifiedChange"] = change_kind("modified", definition_ref, definition_ref, null_schema());
  defs["ambiguousChange"] = change_kind("ambiguous", null_schema(), null_schema(), schema_ref("ambiguity"));
  defs["definitionChange"] = one_of_refs({"addedChange", "removedChange", "modifiedChange", "ambiguousChange"});
  // Leaves out the ambiguous kind for the "complete" status, whose page must not contain such an
  // entry.
  defs["nonAmbiguousChange"] = one_of_refs({"addedChange", "removedChange", "modifiedChange"});
}

// --- Ambiguity and paging ---

// Binds a side's count to the length of its anchor list: exactly the count
// up to 32, and 32 anchors for any larger count.
Json side_rule(std::string_view count, std::string_view anchors) {
  // Covers the counts from 0 to 32, in which the list holds as many anchors as the count says.
  Json members = anchor_count_branches(count, anchors, 0, kAnchorsPerSide);
  // Starts at 33 so that it does not overlap the generated branches, since a count that matched
  // two would fail the oneOf. A count of 40 must come with exactly 32 anchors.
  members.push_back(narrowing({{std::string(count), Json{{"minimum", kAnchorsPerSide + 1}}},
                               {std::string(anchors), Json{{"type", "array"},
                                                           {"minItems", kAnchorsPerSide},
                                                           {"maxItems", kAnchorsPerSide}}}}));
  return Json{{"oneOf", std::move(members)}};
}

// Describes a key that occurs more than once on a side, with the true counts and a capped sample
// of anchors. Three groups of rules follow: what makes a key ambiguous, how counts bind the lists,
// and when the sample is complete.
Json ambiguity() {
  Json anchors = array_schema(schema_ref("definitionAnchor"));
  anchors["maxItems"] = kAnchorsPerSide;
  Json out = object_schema({"before_count", "after_count", "before_anchors", "after_anchors", "anchors_complete",
                            "maximum_anchors_per_side"},
                           {{"before_count", bounded_int(0, kDefinitionsPerSide)},
                            {"after_count", bounded_int(0, kDefinitionsPerSide)},
                            {"before_anchors", anchors},
                            {"after_anchors", anchors},
                            {"anchors_complete", type_of("boolean")},
                            {"maximum_anchors_per_side", const_of(kAnchorsPerSide)}});
  // At least one side must have two or more definitions: 2 before and 0 after is accepted, 1 and 1
  // is not. It is anyOf because both sides may repeat the key, which a oneOf would reject.
  out["anyOf"] = Json::array({narrowing({{"before_count", Json{{"minimum", 2}}}}),
                              narrowing({{"after_count", Json{{"minimum", 2}}}})});
  // Completeness is a statement about both sides together, so each count has to be within 32.
  const Json complete = narrowing({{"before_count", Json{{"maximum", kAnchorsPerSide}}},
                                   {"after_count", Json{{"maximum", kAnchorsPerSide}}},
                                   {"anchors_complete", const_of(true)}});
  Json incomplete = narrowing({{"anchors_complete", const_of(false)}});
  // One side above 32 is enough. With 40 before and 3 after, anchors_complete must be false, the
  // before list holds 32 anchors and the after list all 3. Both sides may be above the cap, hence
  // anyOf.
  incomplete["anyOf"] = Json::array({narrowing({{"before_count", Json{{"minimum", kAnchorsPerSide + 1}}}}),
                                     narrowing({{"after_count", Json{{"minimum", kAnchorsPerSide + 1}}}})});
  // The three rules apply together, one per side plus the flag. The constants true and false keep
  // the last pair exclusive.
  out["allOf"] = Json::array({side_rule("before_count", "before_anchors"), side_rule("after_count", "after_anchors"),
                              Json{{"oneOf", Json::array({complete, std::move(incomplete)})}}});
  return out;
}

// With `parts`, the two generated lists are left to it as text, under
// pointers relative to the page schema.
Json page(std::vector<TextPart>* parts) {
  Json items = array_schema(schema_ref("definitionChange"));
  items["maxItems"] = kPageLimit;
  // The total counts the whole result and not the page, so it goes up to 20,000 while the returned
  // count stops at 1000. A limit of 0 is rejected.
  Json out = object_schema({"offset", "limit", "total", "returned", "next_offset", "items"},
                           {{"offset", uint_schema()},
                            {"limit", bounded_int(1, kPageLimit)},
                            {"total", bounded_int(0, 2 * kDefinitionsPerSide)},
                            {"returned", bounded_int(0, kPageLimit)},
                            {"next_offset", nullable(uint_schema())},
                            {"items", std::move(items)}});
  // An empty result leaves no next page, so next_offset has to be null. Offset and limit are not
  // narrowed, as they describe the request.
  const Json empty_list = narrowing({{"total", const_of(0)},
                                     {"returned", const_of(0)},
                                     {"items", Json{{"maxItems", 0}}},
                                     {"next_offset", null_schema()}});
  // These stay empty when the lists go out as text, so the tree then has an empty oneOf at both
  // places. It must not be used as a schema until the text has been put in.
  Json counts = Json::array();
  Json limits = Json::array();
  if (parts != nullptr) {
    // The pointers name positions 0 and 1 of the allOf built below. Moving an element there
    // without changing them would send the text to the wrong rule.
    parts->push_back({"/allOf/0/oneOf", page_item_count_branches_text(0, kPageLimit)});
    parts->push_back({"/allOf/1/oneOf", page_limit_branches_text(1, kPageLimit)});
  } else {
    counts = page_item_count_branches(0, kPageLimit);
    limits = page_limit_branches(1, kPageLimit);
  }
  // The last rule splits on the total: either it is 0 and the page is empty, or it is at least 1
  // and this rule leaves the other members to the first two.
  out["allOf"] = Json::array({Json{{"oneOf", std::move(counts)}}, Json{{"oneOf", std::move(limits)}},
                              Json{{"oneOf", Json::array({empty_list, narrowing({{"total", Json{{"minimum", 1}}}})})}}});
  return out;
}

// Used by statuses that produce no definition list. The page property of the root still refers to
// "page", so such a document has to satisfy both schemas.
Json empty_page() {
  return object_schema({"offset", "limit", "total", "returned", "next_offset", "items"},
                       {{"offset", uint_schema()},
                        {"limit", bounded_int(1, kPageLimit)},
                        {"total", const_of(0)},
                        {"returned", const_of(0)},
                        {"next_offset", null_schema()},
                        {"items", Json{{"type", "array"}, {"maxItems", 0}}}});
}

// --- The root's own definitions ---

Json diagnostic() {
  // Makes a JSON string constant from each kind, which has to equal the status that
  // diagnostic_case passes for the same failure.
  const auto kind = [](std::string_view k) { return const_of(std::string(k)); };
  // Each kind is a closed object with its own members, so a member of one kind is rejected in
  // another. The line of a parse failure starts at 1 while its column may be 0. The error_length
  // stays within 3 because a UTF-8 sequence has at most four bytes.
  return Json{
      {"oneOf",
       Json::array({object_schema({"kind", "side", "valid_up_to", "error_length"},
                                  {{"kind", kind("invalid_utf8")},
                                   {"side", side_schema()},
                                   {"valid_up_to", bounded_int(0, kSourceBytesPerBlob)},
                                   {"error_length", nullable(bounded_int(1, 3))}}),
                    object_schema({"kind", "side", "line", "column", "byte_range", "message"},
                                  {{"kind", kind("parse_failed")},
                                   {"side", side_schema()},
                                   {"line", Json{{"type", "integer"}, {"minimum", 1}}},
                                   {"column", uint_schema()},
                                   {"byte_range", nullable(schema_ref("byteRange"))},
                                   {"message", message_schema()}}),
                    object_schema({"kind", "side", "message"},
                                  {{"kind", kind("analyzer_failed")}, {"side", side_schema()}, {"message", message_schema()}}),
                    object_schema({"kind", "side", "construct"},
                                  {{"kind", kind("unsupported_construct")},
                                   {"side", side_schema()},
                                   {"construct", enum_schema({"top_level_verbatim", "impl_item_verbatim"})}})})}};
}

Json byte_fallback() {
  // One schema for both the prefix and the suffix length. It is nullable because most statuses
  // carry neither.
  const Json prefix = nullable(bounded_int(0, kSourceBytesPerBlob));
  Json out = object_schema(
      {"algorithm", "status", "reason", "before_changed_range", "after_changed_range", "common_prefix_bytes",
       "common_suffix_bytes"},
      {{"algorithm", const_of("common_affix_v1")},
       {"status", enum_schema({"exact_identity", "exact_ranges", "identity_only", "not_applicable"})},
       {"reason", nullable(enum_schema({"source_too_large", "directory", "symlink", "type_changed", "both_paths_absent"}))},
       {"before_changed_range", nullable(schema_ref("byteRange"))},
       {"after_changed_range", nullable(schema_ref("byteRange"))},
       {"common_prefix_bytes", prefix},
       {"common_suffix_bytes", prefix}});
  // Every status but exact_ranges carries no ranges and no affix lengths.
  const auto without_ranges = [](Json status, Json reason) {
    // Each member is set to null explicitly, since the declared properties would otherwise still
    // accept a range or a length here.
    return narrowing({{"status", std::move(status)},
                      {"reason", std::move(reason)},
                      {"before_changed_range", null_schema()},
                      {"after_changed_range", null_schema()},
                      {"common_prefix_bytes", null_schema()},
                      {"common_suffix_bytes", null_schema()}});
  };
  // Status and reason are bound together: identity_only goes with source_too_large alone,
  // not_applicable with one of four reasons, and the two exact statuses with null. In exact_ranges
  // the plain unsigned schema just rules out null, as the upper limit already comes from the
  // declared property.
  out["oneOf"] = Json::array(
      {without_ranges(const_of("exact_identity"), null_schema()),
       narrowing({{"status", const_of("exact_ranges")},
                  {"reason", null_schema()},
                  {"before_changed_range", schema_ref("byteRange")},
                  {"after_changed_range", schema_ref("byteRange")},
                  {"common_prefix_bytes", uint_schema()},
                  {"common_suffix_bytes", uint_schema()}}),
       without_ranges(const_of("identity_only"), const_of("source_too_large")),
       without_ranges(const_of("not_applicable"), enum_schema({"directory", "symlink", "type_changed", "both_paths_absent"}))});
  return out;
}

// The values are taken from the parser's identity header, so a parser upgrade there changes the
// published schema, and a document naming another parser version no longer matches.
Json parser_object() {
  namespace rust = semantic::rust;
  return object_schema({"name", "version", "implementation", "implementation_version"},
                       {{"name", const_of(std::string(rust::kParserLanguage))},
                        {"version", const_of(rust::kParserVersion)},
                        {"implementation", const_of(std::string(rust::kParserImplementation))},
                        {"implementation_version", const_of(std::string(rust::kParserImplementationVersion))}});
}

Json bounds_object() {
  // Each limit is published as a constant, so a document must repeat the exact number and not
  // merely stay below it. Changing one makes documents with the old value fail.
  const std::vector<std::pair<std::string, std::uint64_t>> bounds{
      {"maximum_canonical_bytes_verified_per_blob", kCanonicalBytesPerBlob},
      {"maximum_total_canonical_bytes_verified", 134'217'728},
      {"maximum_source_bytes_per_blob", kSourceBytesPerBlob},
      {"maximum_total_source_bytes", 8'388'608},
      {"maximum_definitions_per_side", kDefinitionsPerSide},
      {"maximum_syntax_nesting", 256},
      {"maximum_expression_run_tokens", 256},
      {"maximum_definition_key_bytes", kDefinitionKeyBytes},
      {"maximum_page_limit", kPageLimit},
      {"maximum_path_tree_entries", 262'144},
      {"maximum_checkpoint_parents", 64},
      {"maximum_checkpoint_bytes_verified", 262'144},
      {"maximum_ambiguity_anchors_per_side", kAnchorsPerSide},
      {"maximum_parse_diagnostic_bytes", kDiagnosticBytes},
  };
  std::vector<std::pair<std::string, Json>> properties;
  for (const auto& [name, value] : bounds) properties.emplace_back(name, const_of(value));
  return all_required(std::move(properties));
}

// Unlike the bounds, these are ranges for what one comparison really used. At least one checkpoint
// and one checkpoint byte are required, but zero blobs are accepted, so a comparison that reads no
// content can still be described. The two blob totals end at the same numbers as the bounds.
Json usage_object() {
  const std::vector<std::pair<std::string, Json>> counters{
      {"path_tree_entries_loaded", bounded_int(0, 262'144)},
      {"checkpoints_verified", bounded_int(1, 130)},
      {"checkpoint_bytes_verified", bounded_int(1, 262'144)},
      {"blobs_verified", bounded_int(0, 2)},
      {"canonical_blob_bytes_verified", bounded_int(0, 134'217'728)},
      {"source_bytes_admitted", bounded_int(0, 8'388'608)},
      {"definitions_before", bounded_int(0, kDefinitionsPerSide)},
      {"definitions_after", bounded_int(0, kDefinitionsPerSide)},
  };
  return all_required(counters);
}

// --- The root rules ---

// Which path anchors each transition has.
Json transition_rule() {
  // Binds the null or non-null state of both anchors to the transition. "added" with a before
  // anchor fails each branch: its own on the anchor, the others on the transition.
  const Json anchor = schema_ref("pathAnchor");
  const auto member = [](Json transition, Json before, Json after) {
    return narrowing({{"transition", std::move(transition)}, {"before", std::move(before)}, {"after", std::move(after)}});
  };
  // The transitions with both anchors share one branch. It does not check that the anchors differ
  // for "modified" or agree for "unchanged".
  return Json{{"oneOf", Json::array({member(const_of("absent"), null_schema(), null_schema()),
                                     member(const_of("added"), null_schema(), anchor),
                                     member(const_of("removed"), anchor, null_schema()),
                                     member(enum_schema({"unchanged", "modified", "executable_changed", "type_changed"}),
                                            anchor, anchor)})}};
}

// Combines the full fallback schema with a narrower status, so the rules binding status, reason
// and ranges stay in force.
Json fallback_in(const std::vector<std::string_view>& statuses) {
  return Json{{"allOf", Json::array({schema_ref("byteFallback"), narrowing({{"status", enum_of(statuses)}})})}};
}

// Fixes the reason as well, for cases in which the fallback must give the same cause as the
// analysis.
Json fallback_for(std::string_view status, std::string_view reason) {
  return Json{{"allOf", Json::array({schema_ref("byteFallback"),
                                     narrowing({{"status", const_of(std::string(status))},
                                                {"reason", const_of(std::string(reason))}})})}};
}

Json status_member(Json status, Json reason, Json detected_language, Json diagnostic, Json byte_fallback, Json summary,
                   Json page) {
  // The arguments are all JSON values matched by position, so two that are swapped still compile
  // and yield a wrong rule. Inside this function the parameters diagnostic, byte_fallback and page
  // hide the functions of the same names.
  return narrowing({{"status", std::move(status)},
                    {"reason", std::move(reason)},
                    {"detected_language", std::move(detected_language)},
                    {"diagnostic", std::move(diagnostic)},
                    {"byte_fallback", std::move(byte_fallback)},
                    {"summary", std::move(summary)},
                    {"page", std::move(page)}});
}

// A status with no diagnostic and no definition list.
Json plain_case(std::string_view status, const std::vector<std::string_view>& reasons, Json detected_language,
                Json byte_fallback) {
  // Several reasons may share one case as long as they allow the same language and fallback;
  // otherwise they need cases of their own.
  return status_member(const_of(std::string(status)), enum_of(reasons), std::move(detected_language), null_schema(),
                       std::move(byte_fallback), schema_ref("emptySummary"), schema_ref("emptyPage"));
}

// A failure on one side, detailed by a diagnostic of the status's own kind.
Json diagnostic_case(std::string_view status, std::string_view reason, std::string_view side) {
  // The status doubles as the diagnostic's kind. For "parse_failed" on the "before" side, a
  // diagnostic of kind "invalid_utf8" or of side "after" is rejected.
  const Json diagnostic{
      {"allOf", Json::array({schema_ref("diagnostic"), narrowing({{"kind", const_of(std::string(status))},
                                                                  {"side", const_of(std::string(side))}})})}};
  // The analysis failed, but the bytes were still compared, so the fallback has to be one of the
  // two exact statuses and the definition list is empty.
  return status_member(const_of(std::string(status)), const_of(std::string(reason)), const_of("rust"), diagnostic,
                       fallback_in({"exact_identity", "exact_ranges"}), schema_ref("emptySummary"),
                       schema_ref("emptyPage"));
}

// Gives this failure the same shape as the other one-sided ones, with the status name filled in.
Json unsupported_construct_case(std::string_view reason, std::string_view side) {
  return diagnostic_case("unsupported_construct", reason, side);
}

// Takes a schema and not a number, so that the caller can ask for exactly 0 or for at least 1.
Json ambiguous_keys_summary(Json ambiguous_keys) {
  return Json{{"allOf", Json::array({schema_ref("summary"), narrowing({{"ambiguous_keys", std::move(ambiguous_keys)}})})}};
}

// What each analysis status carries: its reasons, language, diagnostic,
// fallback, counts and page.
Json status_rule() {
  const Json rust = const_of("rust");
  // The fallback statuses in which the bytes of both sides were compared, shared by the cases that
  // got as far as reading the source.
  const std::vector<std::string_view> compared{"exact_identity", "exact_ranges"};
  // Repeats the array with a narrower item type. The page itself stays in the allOf, so its count
  // and limit rules still apply.
  Json non_ambiguous_items = array_schema(schema_ref("nonAmbiguousChange"));
  non_ambiguous_items["maxItems"] = kPageLimit;
  const Json non_ambiguous_page{
      {"allOf", Json::array({schema_ref("page"), narrowing({{"items", std::move(non_ambiguous_items)}})})}};
  Json members = Json::array();
  // "complete" requires a null reason, no ambiguous keys and no ambiguous entry in the page. The
  // next case is its counterpart: with one ambiguous key or more the status has to be "ambiguous",
  // and the page may hold all four change kinds.
  members.push_back(status_member(const_of("complete"), null_schema(), rust, null_schema(), fallback_in(compared),
                                  ambiguous_keys_summary(const_of(0)), non_ambiguous_page));
  members.push_back(status_member(const_of("ambiguous"), const_of("semantic_key_ambiguity"), rust, null_schema(),
                                  fallback_in(compared), ambiguous_keys_summary(Json{{"minimum", 1}}),
                                  schema_ref("page")));
  // The detected language is null here. The fallback may also be identity_only, because a file in
  // another language can be too large to compare as well.
  members.push_back(plain_case("unsupported_language", {"unsupported_extension"}, null_schema(),
                               fallback_in({"exact_identity", "exact_ranges", "identity_only"})));
  // One case per side ties the reason to the side in the diagnostic, so "before_invalid_utf8"
  // can't be paired with a diagnostic about "after".
  members.push_back(diagnostic_case("invalid_utf8", "before_invalid_utf8", "before"));
  members.push_back(diagnostic_case("invalid_utf8", "after_invalid_utf8", "after"));
  members.push_back(diagnostic_case("parse_failed", "before_parse_failed", "before"));
  members.push_back(diagnostic_case("parse_failed", "after_parse_failed", "after"));
  members.push_back(diagnostic_case("analyzer_failed", "before_analyzer_failed", "before"));
  members.push_back(diagnostic_case("analyzer_failed", "after_analyzer_failed", "after"));
  members.push_back(unsupported_construct_case("before_unsupported_construct", "before"));
  members.push_back(unsupported_construct_case("after_unsupported_construct", "after"));
  // "analysis_limit" has two cases, kept apart by their reasons. A source that is too large was
  // not compared, so its fallback is identity_only; the limits in the next case are hit after
  // reading the source, so an exact fallback is required.
  members.push_back(plain_case("analysis_limit", {"before_source_too_large", "after_source_too_large"}, rust,
                               fallback_for("identity_only", "source_too_large")));
  members.push_back(plain_case("analysis_limit",
                               {"before_definition_limit", "after_definition_limit", "before_nesting_limit",
                                "after_nesting_limit", "before_key_limit", "after_key_limit",
                                "before_expression_run_limit", "after_expression_run_limit"},
                               rust, fallback_in(compared)));
  // A case per reason makes the analysis and the fallback give the same one. A single case with
  // four reasons would accept "directory" in one place and "symlink" in the other.
  for (std::string_view why : {"directory", "symlink", "type_changed", "both_paths_absent"}) {
    members.push_back(plain_case("not_applicable", {why}, null_schema(), fallback_for("not_applicable", why)));
  }
  // Exactly one case must match. Cases that share a status differ in their reason, so no document
  // fits two of them.
  return Json{{"oneOf", std::move(members)}};
}

// The body, with the page lists left to `parts` when it is given.
Json build_schema(std::vector<TextPart>* parts) {
  // Starts from an empty map and not from common_defs, so each name used by a reference in this
  // schema has to be added below.
  Definitions defs;
  defs["id"] = id_schema();
  defs["path"] = path_schema();
  add_definitions_and_changes(defs);
  defs["ambiguity"] = ambiguity();
  defs["summary"] = object_schema(kCounterNames, summary_counter_properties(kCounterNames));
  // Has the same members as "summary" from the same names. Cases without a definition list refer
  // to it.
  defs["emptySummary"] = object_schema(kCounterNames, empty_summary_counter_properties(kCounterNames));
  // Collected apart from the caller's list because their pointers still start at the page and need
  // a prefix first.
  std::vector<TextPart> page_parts;
  defs["page"] = page(parts != nullptr ? &page_parts : nullptr);
  // Turns "/allOf/0/oneOf" into "/$defs/page/allOf/0/oneOf", a pointer from the root. Without text
  // parts the list is empty and the loop does not run, so a null pointer is never followed here.
  // The prefix has to change if the definition is renamed.
  for (TextPart& part : page_parts) {
    part.pointer.insert(0, "/$defs/page");
    parts->push_back(std::move(part));
  }
  defs["emptyPage"] = empty_page();
  defs["diagnostic"] = diagnostic();
  defs["byteFallback"] = byte_fallback();

  // The properties list what each member may hold on its own; which values fit together is left to
  // the two rules added afterwards. Members without a value are null and not left out.
  Json root = object_schema(
      {"document_kind",
       "version",
       "projection_version",
       "projection",
       "authority",
       "requested_language",
       "detected_language",
       "parser",
       "analyzer",
       "before_checkpoint_id",
       "after_checkpoint_id",
       "path",
       "before",
       "after",
       "transition",
       "byte_fallback",
       "status",
       "reason",
       "diagnostic",
       "summary",
       "page",
       "bounds",
       "usage",
       "reads_immutable_objects_only",
       "consulted_query_index",
       "writes_performed",
       "executes_tools"},
      {{"document_kind", const_of("quorl.semantic_source_comparison")},
       {"version", const_of(1)},
       {"projection_version", const_of(1)},
       {"projection", const_of("semantic_source_comparison")},
       {"authority", const_of("derived")},
       {"requested_language", enum_schema({"auto", "rust"})},
       {"detected_language", nullable(const_of("rust"))},
       {"parser", parser_object()},
       {"analyzer", object_schema({"name", "version"},
                                  {{"name", const_of("rust_named_definitions")}, {"version", const_of(1)}})},
       {"before_checkpoint_id", schema_ref("id")},
       {"after_checkpoint_id", schema_ref("id")},
       {"path", schema_ref("path")},
       {"before", nullable(schema_ref("pathAnchor"))},
       {"after", nullable(schema_ref("pathAnchor"))},
       {"transition", enum_schema({"absent", "added", "removed", "unchanged", "modified", "executable_changed",
                                   "type_changed"})},
       {"byte_fallback", schema_ref("byteFallback")},
       {"status", enum_schema({"complete", "ambiguous", "unsupported_language", "invalid_utf8", "parse_failed",
                               "analysis_limit", "analyzer_failed", "unsupported_construct", "not_applicable"})},
       {"reason",
        nullable(enum_schema(
            {"unsupported_extension", "before_invalid_utf8", "after_invalid_utf8", "before_parse_failed",
             "after_parse_failed", "before_source_too_large", "after_source_too_large", "before_definition_limit",
             "after_definition_limit", "before_nesting_limit", "after_nesting_limit", "before_key_limit",
             "after_key_limit", "before_expression_run_limit", "after_expression_run_limit",
             "before_analyzer_failed", "after_analyzer_failed", "before_unsupported_construct",
             "after_unsupported_construct", "directory", "symlink", "type_changed", "both_paths_absent",
             "semantic_key_ambiguity"}))},
       {"diagnostic", nullable(schema_ref("diagnostic"))},
       {"summary", schema_ref("summary")},
       {"page", schema_ref("page")},
       {"bounds", bounds_object()},
       {"usage", usage_object()},
       {"reads_immutable_objects_only", const_of(true)},
       {"consulted_query_index", const_of(false)},
       {"writes_performed", const_of(false)},
       {"executes_tools", const_of(false)}});
  // A document must satisfy both rules at once. A new status or reason has to be added to the
  // enums above and to a case in status_rule, as either one alone would still reject it.
  root["allOf"] = Json::array({transition_rule(), status_rule()});
  return with_defs(std::move(root), std::move(defs));
}

}  // namespace

// Gives the whole schema as one tree, with the page lists built in, ready for use as it is.
Json semantic_source_comparison_schema() { return build_schema(nullptr); }

// Gives the same schema with the two page lists left out of the tree. The caller has to put each
// text at its pointer to get the full schema.
SchemaWithText semantic_source_comparison_schema_with_text() {
  SchemaWithText out;
  // The parts are filled while the tree is being built, so both belong to the same call and have
  // to be kept together.
  out.tree = build_schema(&out.parts);
  return out;
}

}  // namespace quorl::schemas
