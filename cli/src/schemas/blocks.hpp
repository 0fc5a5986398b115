// The building blocks every published JSON Schema (Draft 2020-12) is
// assembled from, in code rather than read from a file.
//
// Each block returns a fresh JSON value and keeps no state. Objects print
// with their members in byte order of the names (nlohmann::json's order), so
// only the order of array elements ("required", "enum", "oneOf") is part of
// a block's meaning, and it is the order the caller passes. The published
// texts are digest-pinned, so a block's output never changes: a new shape is
// a new block.
//
// References ("#/$defs/<name>") resolve only in a schema whose root carries
// that definition; no block but `with_defs` adds "$defs".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorl::schemas {

using Json = nlohmann::json;

// Named definitions in byte order of their names, as "$defs" prints them.
using Definitions = std::map<std::string, Json>;

// {"$ref": "#/$defs/<name>"}.
Json schema_ref(std::string_view name);
// A count: {"type": "integer", "minimum": 0}.
Json uint_schema();
// The text of any typed identifier: 1 to 512 characters, none of them a
// control character or a space.
Json id_schema();
// {"enum": values}, in the given order, with no "type".
Json enum_schema(std::initializer_list<std::string_view> values);
// {"type": "array", "items": item}, unbounded and repeats allowed.
Json array_schema(Json item);
// Unique lists of at most 64 elements.
Json id_array_schema();
Json string_array_schema();
Json enum_array_schema(std::initializer_list<std::string_view> values);
Json capture_policy_request_list_schema(Json item);
// {"oneOf": [schema, {"type": "null"}]}: the schema always first.
Json nullable(Json schema);
// {"type": type}.
Json type_of(std::string_view type);
// {"const": value}.
Json constant(Json value);
// {"type": "integer", "minimum": minimum, "maximum": maximum}.
Json bounded_int(std::uint64_t minimum, std::uint64_t maximum);
// {"type": "array", "items": item, "maxItems": maximum}, repeats allowed.
Json bounded_array(Json item, std::uint64_t maximum);
// enum_schema() of a list made at run time.
Json enum_of(const std::vector<std::string_view>& values);

// One property as a braced list names it: {"name", schema}. The schema is
// moved out when the object is made; the elements of an initializer list
// are const, so a plain pair would be copied whole, subtree and all, at
// every level of nesting.
struct Property {
  std::string_view name;
  mutable Json schema;
};

// A JSON object of exactly these members, as Json{{name, value}, ...} makes
// it (a name given twice keeps its first value), built in place.
Json json_object(std::initializer_list<Property> members);

// A closed object: "type" "object", "required" in the given order (present
// also when empty), one property per pair, "additionalProperties" false.
// Callers name each property once and require only properties they pass.
// A braced list of properties takes the Property forms.
Json object_schema(std::initializer_list<std::string_view> required, std::initializer_list<Property> properties);
Json object_schema(const std::vector<std::string>& required, std::initializer_list<Property> properties);
Json object_schema(std::initializer_list<std::string_view> required,
                   std::vector<std::pair<std::string, Json>> properties);
Json object_schema(const std::vector<std::string>& required, std::vector<std::pair<std::string, Json>> properties);
// A closed object whose properties are all required, in the order given.
Json all_required(std::vector<std::pair<std::string, Json>> properties);
Json all_required(std::initializer_list<Property> properties);
// A closed object of the named unsigned integers, all required.
Json counter_object_schema(std::initializer_list<std::string_view> names);
Json counter_object_schema(const std::vector<std::string>& names);

// A repository path: its display text and its exact bytes in Base64.
Json path_schema();
// A byte range and a range of lines numbered from 1.
Json range_schema();
Json line_range_schema();
// The frozen snapshot of history a query read, with at most `tip_bound`
// causal tips.
Json snapshot_schema(std::uint64_t tip_bound);
// A list cut at `maximum` with the size of the whole collection in "total".
Json bounded_collection_schema(Json item, std::uint64_t maximum);
// A reference to one entity of the given kind.
Json entity_kind_ref_schema(std::string_view entity_kind);

// The root with "$defs" set to exactly `definitions` (an existing "$defs" is
// replaced, not merged). The root must be an object.
Json with_defs(Json root, const Definitions& definitions);
// The same, moving the definitions in rather than copying them (the large
// generated schemas spend much of their build time on that copy).
Json with_defs(Json root, Definitions&& definitions);
// Removes every string equal to `name` from "required" (other elements kept
// in order) and the property of that name. The schema must have a
// "required" array and a "properties" object.
void remove_required_property(Json& schema, std::string_view name);

// A value made from the calls json::OrderedWriter takes, in the same order,
// so that one function written against either makes a value or its compact
// text, and the two agree. The bounded writer prints an object's members in
// byte order of their keys, the ordered writer in the order of the calls: a
// caller therefore names each object's keys in ascending byte order, each
// once, and the builder stops the program where one does not (a caller's
// fact, never input), so that any value it makes prints as the calls would.
class JsonBuilder {
 public:
  JsonBuilder& begin_object();
  JsonBuilder& end_object();
  JsonBuilder& begin_array();
  JsonBuilder& end_array();
  JsonBuilder& key(std::string_view name);
  JsonBuilder& boolean(bool value);
  JsonBuilder& unsigned_integer(std::uint64_t value);
  JsonBuilder& string(std::string_view value);

  // The value made, once every container opened is closed.
  Json take();

 private:
  void open(Json container);
  void close();
  void add(Json value);

  // The containers not yet closed, innermost last, and the key each goes
  // under in the container around it (unused in an array and at the top).
  std::vector<Json> open_;
  std::vector<std::string> keys_;
  std::string key_;  // the key of the next member of the innermost object
  Json done_;
  bool made_ = false;  // done_ holds the value
};

// A schema some of whose values are held as their compact text rather than
// built: where only the text of a document is wanted (its digest), its
// largest generated lists need never be made into values. The tree holds an
// empty array at the JSON pointer of each part; the document is the tree
// with each part's text in place of its placeholder.
struct TextPart {
  std::string pointer;
  std::string text;
};
struct SchemaWithText {
  Json tree;
  std::vector<TextPart> parts;
};

// The seventeen shared definitions the record and analysis schemas carry
// whole, each resolving its references inside the same map. A fresh map per
// call: a caller may add definitions of its own under other names, and no
// caller reads a definition back out of it (see below).
Definitions common_defs();

// Where only the texts of many documents are wanted (their digests), the
// shared definitions need not be built and written once per document: their
// texts are written once and spliced in. While one of these lives on a
// thread, common_defs() there gives each definition as an empty array, the
// placeholder of a text part at "/$defs/<name>", instead of building it. A
// builder therefore never reads a value out of the map common_defs() gives:
// it builds whatever it reads itself.
class CommonDefsAsPlaceholders {
 public:
  CommonDefsAsPlaceholders();
  ~CommonDefsAsPlaceholders();
  CommonDefsAsPlaceholders(const CommonDefsAsPlaceholders&) = delete;
  CommonDefsAsPlaceholders& operator=(const CommonDefsAsPlaceholders&) = delete;
};

// The shared classification: the "classification" of common_defs().
Json classification_schema();

}  // namespace quorl::schemas
