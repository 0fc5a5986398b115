// Semantic comparison documents end to end below the command line: source
// pairs stored as Checkpoints, compared, and rendered. One whole document is
// written out literally; the table checks every change item, the summary
// and the status of each pair exactly, with the syntax digests taken from
// each side's own extraction (their values are the extraction's business;
// here only which side's digest appears where).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "checkpoint/object_graph.hpp"
#include "render/semantic_json.hpp"
#include "semantic/compare/compare.hpp"
#include "semantic/rust/parser_identity.hpp"

namespace quorl::cli {
namespace {
namespace semantic_render_test {

using nlohmann::json;
using namespace checkpoint::test_support;
using id::ObjectId;

// Offsets count bytes from the start of the file, and the end is exclusive. In "fn f() { 1 }\n"
// the definition is {0, 12} and the newline at 12 stays outside it.
json range(std::uint64_t start, std::uint64_t end) { return json{{"start", start}, {"end", end}}; }

// One side of a pair: its Checkpoint, Blob and text.
struct Side {
  // The IDs are kept because the expected anchors repeat them for the side a definition came from.
  ObjectId checkpoint;
  // Stays default-constructed when the side has no file at the compared path.
  ObjectId blob;
  // Kept beside the Blob so that digest() can parse the side again without reading the repository.
  std::string text;
  bool executable = false;
};

// A definition as the table writes it: key, kind, definition range, name
// range and the context range of an impl member.
struct Def {
  // The key has to match the extraction's spelling exactly, including module prefixes such as
  // "a::" and a raw "r#", because digest() looks the definition up by it.
  std::string key;
  std::string kind;
  json definition;
  json name;
  // Stays null for everything but impl members, and anchor() then writes an explicit null
  // context_byte_range.
  json context = nullptr;
};

// Fixture that turns source text into stored Checkpoints, runs the real comparison over them and
// builds the expected JSON from the same sides. Tests call side() first, then document() for the
// actual value, and view(), anchor() and change() for the expected one.
class SemanticDocuments : public ::testing::Test {
 protected:
  // `text` as "a.rs" (or `path`) of a new Checkpoint; no file for nullopt.
  Side side(const std::optional<std::string>& text, const std::string& path = "a.rs", bool executable = false) const {
    // Every Checkpoint made here holds other.txt, so a side without the compared file still has a
    // tree with one entry. It also counts towards usage: two files on each side give the 4
    // path_tree_entries_loaded of the whole document below.
    std::vector<Entry> entries = {file("other.txt", g.blob("x"))};
    ObjectId blob{};
    if (text) {
      blob = g.blob(*text);
      entries.push_back(file(path, blob, executable));
    }
    // A missing file and an empty file both end up with empty text here. Only the Checkpoint and
    // the Blob tell them apart, so expectations for an absent side must not be built from its
    // text.
    return Side{g.checkpoint_of(entries), blob, text.value_or(""), executable};
  }

  // The path must be the one given to side(), otherwise the comparison looks for a file that
  // neither Checkpoint holds. The default limit of 100 exceeds the number of changes of every pair
  // in this suite, so all items land on one page.
  json document(const Side& before, const Side& after, const std::string& path = "a.rs",
                semantic::SemanticLanguage language = semantic::SemanticLanguage::Auto, std::uint32_t offset = 0,
                std::uint16_t limit = 100) const {
    const auto result =
        semantic::compare_semantic_source(g.repo(), before.checkpoint, after.checkpoint, path, offset, limit, language);
    // The message is streamed only when the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(result) << result.error().message();
    // After a failed comparison this is a null value. Looking up a key in a const null json
    // throws, so the calling test ends there instead of comparing further fields.
    return result ? semantic_source_comparison_json(*result) : json();
  }

  // The digest `side`'s own extraction gives the single definition of `key`.
  static std::string digest(const Side& side, const std::string& key) {
    // The side argument is `before` even when the digest is wanted for an after side. The expected
    // documents therefore rely on the digest not depending on which side was parsed.
    const auto set = semantic::parse_definitions(side.text, side.checkpoint,
                                                 semantic::SemanticTreeEntry{side.blob, side.executable},
                                                 semantic::SemanticSourceSide::before);
    EXPECT_TRUE(set) << side.text;
    // The key is checked before at(), so a wrong key in the table is reported together with the
    // source text rather than as a bare exception.
    if (!set || !set->contains(key)) {
      ADD_FAILURE() << "no " << key << " in " << side.text;
      return "";
    }
    // A key maps to a list because it can be defined more than once. Taking the front is right
    // only for a key with a single definition; the ambiguous row below uses anchors alone and
    // never asks for a digest.
    return set->at(key).front().syntax_digest;
  }

  // The place of a definition: which Checkpoint and Blob it was read from, and where in the bytes.
  // It needs no parse, so it also serves definitions that share a key.
  static json anchor(const Side& side, const Def& d) {
    return json{{"checkpoint_id", side.checkpoint.to_string()},
                {"blob_id", side.blob.to_string()},
                {"executable", side.executable},
                {"definition_byte_range", d.definition},
                {"name_byte_range", d.name},
                {"context_byte_range", d.context}};
  }

  // One side of an added, removed or modified item. The digest comes from the side passed in, so
  // handing over the wrong side makes both the digest and the anchor differ.
  static json view(const Side& side, const Def& d) {
    return json{{"key", d.key}, {"kind", d.kind}, {"syntax_digest", digest(side, d.key)}, {"anchor", anchor(side, d)}};
  }

  // Every item has all five members. An added definition has a null before, a removed one a null
  // after, and an ambiguous key has null for both and fills only the ambiguity.
  static json change(const std::string& key, const std::string& kind, json before, json after,
                     json ambiguity = nullptr) {
    return json{{"key", key}, {"change", kind}, {"before", before}, {"after", after}, {"ambiguity", ambiguity}};
  }

  // GoogleTest builds a new fixture object for each test, so Checkpoints and Blobs do not carry
  // over from one test to another.
  ObjectGraph g;
};

// Pins every member of the document, bounds and usage included, so a field that is added, dropped
// or renamed in the renderer fails here even if the other tests never look at it.
TEST_F(SemanticDocuments, TheWholeDocumentOfAModifiedFunction) {
  const Side before = side("fn f() { 1 }\n", "a.rs");
  // Both the content and the executable flag change on this side. The expected transition is
  // "modified", so the content change takes precedence over "executable_changed".
  const Side after = side("/// Doc.\nfn f() { 1 }\nfn g() {}\n", "a.rs", true);
  const Def f_before{"function:f", "function", range(0, 12), range(3, 4)};
  // The doc comment belongs to the definition: "/// Doc.\n" takes 9 bytes, so the name moves from
  // 3 to 12 while the definition still starts at 0 and ends at 21.
  const Def f_after{"function:f", "function", range(0, 21), range(12, 13)};
  // The newline after f sits at 21, so g starts at 22 and its name at 25. The final newline at 31
  // makes the file 32 bytes long.
  const Def g_after{"function:g", "function", range(22, 31), range(25, 26)};
  // The byte fallback can be worked out by hand. The first bytes are 'f' and '/', so the common
  // prefix is 0. The files end in " }\n" and "{}\n", so only "}\n" is shared and the suffix is 2.
  // That leaves 13 - 2 = 11 and 32 - 2 = 30 as the ends of the changed ranges.
  const json expected = {
      {"document_kind", "quorl.semantic_source_comparison"},
      {"version", 1},
      {"projection_version", 1},
      {"projection", "semantic_source_comparison"},
      {"authority", "derived"},
      {"requested_language", "auto"},
      {"detected_language", "rust"},
      {"parser",
       {{"name", "rust"},
        {"version", 3},
        {"implementation", std::string(semantic::rust::kParserImplementation)},
        {"implementation_version", "3.0.0"}}},
      {"analyzer", {{"name", "rust_named_definitions"}, {"version", 1}}},
      {"before_checkpoint_id", before.checkpoint.to_string()},
      {"after_checkpoint_id", after.checkpoint.to_string()},
      {"path", {{"display", "a.rs"}, {"bytes_base64", "YS5ycw=="}}},
      {"before",
       {{"checkpoint_id", before.checkpoint.to_string()},
        {"entry_kind", "file"},
        {"executable", false},
        {"object_id", before.blob.to_string()},
        {"byte_range", range(0, 13)},
        {"payload_verified", true}}},
      {"after",
       {{"checkpoint_id", after.checkpoint.to_string()},
        {"entry_kind", "file"},
        {"executable", true},
        {"object_id", after.blob.to_string()},
        {"byte_range", range(0, 32)},
        {"payload_verified", true}}},
      {"transition", "modified"},
      {"byte_fallback",
       {{"algorithm", "common_affix_v1"},
        {"status", "exact_ranges"},
        {"reason", nullptr},
        {"before_changed_range", range(0, 11)},
        {"after_changed_range", range(0, 30)},
        {"common_prefix_bytes", 0},
        {"common_suffix_bytes", 2}}},
      {"status", "complete"},
      {"reason", nullptr},
      {"diagnostic", nullptr},
      {"summary",
       {{"definitions_before", 1},
        {"definitions_after", 2},
        {"unchanged_definitions", 0},
        {"added_definitions", 1},
        {"removed_definitions", 0},
        {"modified_definitions", 1},
        {"ambiguous_keys", 0}}},
      {"page",
       {{"offset", 0},
        {"limit", 100},
        {"total", 2},
        {"returned", 2},
        {"next_offset", nullptr},
        {"items",
         {change("function:f", "modified", view(before, f_before), view(after, f_after)),
          change("function:g", "added", nullptr, view(after, g_after))}}}},
      {"bounds",
       {{"maximum_canonical_bytes_verified_per_blob", 67108864},
        {"maximum_total_canonical_bytes_verified", 134217728},
        {"maximum_source_bytes_per_blob", 4194304},
        {"maximum_total_source_bytes", 8388608},
        {"maximum_definitions_per_side", 10000},
        {"maximum_syntax_nesting", 256},
        {"maximum_expression_run_tokens", 256},
        {"maximum_definition_key_bytes", 1024},
        {"maximum_page_limit", 1000},
        {"maximum_path_tree_entries", 262144},
        {"maximum_checkpoint_parents", 64},
        {"maximum_checkpoint_bytes_verified", 262144},
        {"maximum_ambiguity_anchors_per_side", 32},
        {"maximum_parse_diagnostic_bytes", 4096}}},
      {"usage",
       {{"path_tree_entries_loaded", 4},
        {"checkpoints_verified", 2},
        {"checkpoint_bytes_verified", 72},
        {"blobs_verified", 2},
        {"canonical_blob_bytes_verified", 13 + 32},
        {"source_bytes_admitted", 13 + 32},
        {"definitions_before", 1},
        {"definitions_after", 2}}},
      {"reads_immutable_objects_only", true},
      {"consulted_query_index", false},
      {"writes_performed", false},
      {"executes_tools", false},
  };
  // Objects compare by member name and value, so the order in which the members are written above
  // does not matter. The order inside the items array does.
  EXPECT_EQ(document(before, after), expected);
}

// Each row is one source pair with its exact change items and counts. Items are listed in
// ascending key order, and unchanged definitions appear only in the summary.
TEST_F(SemanticDocuments, SourcePairs) {
  struct Row {
    std::string name;
    // nullopt means that the file is absent on that side, which differs from an empty file.
    std::optional<std::string> before;
    std::optional<std::string> after;
    // The expected items, built from the two sides.
    std::function<json(const Side&, const Side&)> items;
    json summary;  // [before, after, unchanged, added, removed, modified, ambiguous]
  };
  // For pairs whose definitions keep their digest: layout, ordinary comments and the order of
  // definitions do not count as changes.
  const auto none = [](const Side&, const Side&) { return json::array(); };
  // Thirty-three copies, one more than the 32 anchors a side may list. Each copy is 10 bytes long,
  // so copy i starts at 10 * i.
  const std::string repeated = [] {
    std::string text;
    for (int i = 0; i < 33; ++i) text += "fn f() {}\n";
    return text;
  }();
  const std::vector<Row> rows = {
      {"reformatting", "fn f(a: u8) -> u8 { a + 1 }\n", "fn f(a:u8)->u8\n{\n    a+1\n}\n", none,
       {1, 1, 1, 0, 0, 0, 0}},
      {"comment edits", "// one\nfn f() {} // trailing\n", "/* two */ fn f() {}\n", none, {1, 1, 1, 0, 0, 0, 0}},
      {"definitions moved", "fn a() {}\nfn b() {}\n", "fn b() {}\n\n\nfn a() {}\n", none, {2, 2, 2, 0, 0, 0, 0}},
      {"a doc comment added", "fn f() {}\n", "/// Doc.\nfn f() {}\n",
       [&](const Side& b, const Side& a) {
         // A doc comment, unlike the ordinary comments in the row above, is part of the
         // definition. It changes the digest and extends the range from 9 to 18 bytes.
         return json::array({change("function:f", "modified",
                                    view(b, {"function:f", "function", range(0, 9), range(3, 4)}),
                                    view(a, {"function:f", "function", range(0, 18), range(12, 13)}))});
       },
       {1, 1, 0, 0, 0, 1, 0}},
      {"a literal suffix", "const A: u8 = 1;\n", "const A: u8 = 1u8;\n",
       [&](const Side& b, const Side& a) {
         // 1 and 1u8 have the same value for a u8 constant but are different tokens, so the
         // definition is modified. The suffix adds two bytes, 16 to 18, after the name, whose
         // range stays put.
         return json::array({change("const:A", "modified", view(b, {"const:A", "const", range(0, 16), range(6, 7)}),
                                    view(a, {"const:A", "const", range(0, 18), range(6, 7)}))});
       },
       {1, 1, 0, 0, 0, 1, 0}},
      {"a raw identifier in a body", "fn f() { foo() }\n", "fn f() { r#foo() }\n",
       [&](const Side& b, const Side& a) {
         // foo and r#foo name the same function in Rust, but the comparison goes by how the token
         // is written and reports a modification.
         return json::array({change("function:f", "modified",
                                    view(b, {"function:f", "function", range(0, 16), range(3, 4)}),
                                    view(a, {"function:f", "function", range(0, 18), range(3, 4)}))});
       },
       {1, 1, 0, 0, 0, 1, 0}},
      {"a raw identifier as the name", "fn foo() {}\n", "fn r#foo() {}\n",
       [&](const Side& b, const Side& a) {
         // In a name the "r#" becomes part of the key, so the two functions do not pair up: one is
         // removed and one added. The name range covers the prefix too, 3 to 8 instead of 3 to 6.
         return json::array(
             {change("function:foo", "removed", view(b, {"function:foo", "function", range(0, 11), range(3, 6)}),
                     nullptr),
              change("function:r#foo", "added", nullptr,
                     view(a, {"function:r#foo", "function", range(0, 13), range(3, 8)}))});
       },
       {1, 1, 0, 1, 1, 0, 0}},
      {"an impl where clause changed", "struct S<T>(T);\nimpl<T> S<T> { fn new() {} }\n",
       "struct S<T>(T);\nimpl<T> S<T> where T: Clone { fn new() {} }\n",
       [&](const Side& b, const Side& a) {
         // Same key on both sides: the qualifier ignores generics and where clauses.
         const std::string key = b.text.empty() ? "" : [&] {
           // The full impl key is read from the extraction instead of being written out; the check
           // below pins only its beginning and end. The text has a single impl member, so the
           // first key starting with "impl:" is the one wanted.
           const auto set = semantic::parse_definitions(b.text, b.checkpoint, semantic::SemanticTreeEntry{b.blob, false},
                                                        semantic::SemanticSourceSide::before);
           for (const auto& [k, d] : *set)
             if (k.starts_with("impl:")) return k;
           // An empty key fails the prefix check that follows, so a missing impl member is
           // reported there.
           return std::string();
         }();
         // The key found on the before side is used for both views, so the item also proves that
         // the where clause leaves the key alone.
         EXPECT_TRUE(key.starts_with("impl:") && key.ends_with("::associated_function:new")) << key;
         // The method's own text is the same on both sides, yet it counts as modified because its
         // impl header changed. The context covers the header up to, but not including, the space
         // before the brace: {16, 28}. " where T: Clone" adds 15 bytes, which gives {16, 43} and
         // moves the method from 31 to 46. The struct is the one unchanged definition.
         return json::array({change(key, "modified",
                                    view(b, {key, "associated_function", range(31, 42), range(34, 37), range(16, 28)}),
                                    view(a, {key, "associated_function", range(46, 57), range(49, 52),
                                             range(16, 43)}))});
       },
       {2, 2, 1, 0, 0, 1, 0}},
      {"a module renamed", "mod a { fn f() {} }\n", "mod b { fn f() {} }\n",
       [&](const Side& b, const Side& a) {
         // The module name prefixes the keys of its contents, so one renamed module yields two
         // removals and two additions. Its own range is only the header, "mod a" at {0, 5}, and
         // does not span the body. Ordering by key puts both functions before both modules.
         return json::array(
             {change("a::function:f", "removed", view(b, {"a::function:f", "function", range(8, 17), range(11, 12)}),
                     nullptr),
              change("b::function:f", "added", nullptr,
                     view(a, {"b::function:f", "function", range(8, 17), range(11, 12)})),
              change("module:a", "removed", view(b, {"module:a", "module", range(0, 5), range(4, 5)}), nullptr),
              change("module:b", "added", nullptr, view(a, {"module:b", "module", range(0, 5), range(4, 5)}))});
       },
       {2, 2, 0, 2, 2, 0, 0}},
      {"33 definitions of one key", repeated, "fn f() { 2 }\n",
       [&](const Side& b, const Side& a) {
         // The first 32 definitions in source order are listed and the last, at 320, is left out.
         // before_count still says 33, and anchors_complete is false because of that one.
         json before_anchors = json::array();
         for (std::uint64_t i = 0; i < 32; ++i)
           before_anchors.push_back(
               anchor(b, {"function:f", "function", range(10 * i, 10 * i + 9), range(10 * i + 3, 10 * i + 4)}));
         const json ambiguity = {
             {"before_count", 33},
             {"after_count", 1},
             {"before_anchors", before_anchors},
             {"after_anchors", json::array({anchor(a, {"function:f", "function", range(0, 12), range(3, 4)})})},
             {"anchors_complete", false},
             {"maximum_anchors_per_side", 32}};
         // One definition on the after side is enough for a count but not for a match: a key
         // repeated on either side is ambiguous and counts as neither modified nor removed.
         return json::array({change("function:f", "ambiguous", nullptr, nullptr, ambiguity)});
       },
       {33, 1, 0, 0, 0, 0, 1}},
      {"a byte-order mark and an interpreter line", std::nullopt,
       "\xEF\xBB\xBF#!/usr/bin/env run-script\nfn f() {}\n",
       [&](const Side&, const Side& a) {
         // Ranges refer to the stored bytes, with nothing stripped: 3 bytes of byte-order mark and
         // 26 of interpreter line put the function at 29.
         return json::array(
             {change("function:f", "added", nullptr, view(a, {"function:f", "function", range(29, 38), range(32, 33)}))});
       },
       {0, 1, 0, 1, 0, 0, 0}},
      {"an inner attribute on the first line", std::nullopt, "#![allow(dead_code)]\nfn f() {}\n",
       [&](const Side&, const Side& a) {
         // "#![" starts like an interpreter line but is an attribute. The line is 21 bytes long,
         // so the function starts at 21.
         return json::array(
             {change("function:f", "added", nullptr, view(a, {"function:f", "function", range(21, 30), range(24, 25)}))});
       },
       {0, 1, 0, 1, 0, 0, 0}},
      {"removed file", "fn f() {}\n", std::nullopt,
       [&](const Side& b, const Side&) {
         // With no file on the after side, each definition of the before side becomes a removal,
         // and the analysis still counts as complete.
         return json::array(
             {change("function:f", "removed", view(b, {"function:f", "function", range(0, 9), range(3, 4)}), nullptr)});
       },
       {1, 0, 0, 0, 1, 0, 0}},
  };
  for (const Row& row : rows) {
    const Side before = side(row.before);
    const Side after = side(row.after);
    const json doc = document(before, after);
    // Element 6 is the number of ambiguous keys. One such key is enough to turn the status of the
    // whole document from complete to ambiguous.
    const bool ambiguous = row.summary[6] != 0;
    EXPECT_EQ(doc["status"], ambiguous ? "ambiguous" : "complete") << row.name;
    EXPECT_EQ(doc["reason"], ambiguous ? json("semantic_key_ambiguity") : json(nullptr)) << row.name;
    EXPECT_EQ(doc["diagnostic"], nullptr) << row.name;
    const json& s = doc["summary"];
    EXPECT_EQ(json::array({s["definitions_before"], s["definitions_after"], s["unchanged_definitions"],
                           s["added_definitions"], s["removed_definitions"], s["modified_definitions"],
                           s["ambiguous_keys"]}),
              row.summary)
        << row.name;
    // Usage repeats the two definition counts when both sides were parsed. A stopped analysis
    // differs, as the parse failure below shows.
    EXPECT_EQ(doc["usage"]["definitions_before"], row.summary[0]) << row.name;
    EXPECT_EQ(doc["usage"]["definitions_after"], row.summary[1]) << row.name;
    const json items = row.items(before, after);
    EXPECT_EQ(doc["page"]["items"], items) << row.name << "\n" << doc["page"]["items"].dump(1);
    // The total counts all changes, not just those on the page. The two agree here because no row
    // has more than four items and the limit is 100.
    EXPECT_EQ(doc["page"]["total"], items.size()) << row.name;
  }
}

TEST_F(SemanticDocuments, StoppedAnalysesKeepEverythingElse) {
  // A directory: not applicable, yet transition, fallback, anchors, bounds
  // and usage are there, with a zero summary and an empty page.
  const Side before = side("fn f() {}\n");
  // The directory carries the name of the compared file, so the path exists on both sides and only
  // its kind differs.
  const ObjectId dir_checkpoint = g.checkpoint_of({dir("a.rs", g.tree({file("x", g.blob("y"))}))});
  // A directory has no Blob and no text, so both stay empty. Only the Checkpoint is passed on to
  // the comparison.
  const Side after{dir_checkpoint, {}, ""};
  // An offset and a limit other than the defaults show that the page echoes the request even when
  // there is nothing to page through.
  const json doc = document(before, after, "a.rs", semantic::SemanticLanguage::Auto, 7, 3);
  EXPECT_EQ(doc["status"], "not_applicable");
  EXPECT_EQ(doc["reason"], "type_changed");
  EXPECT_EQ(doc["detected_language"], nullptr);
  EXPECT_EQ(doc["transition"], "type_changed");
  EXPECT_EQ(doc["byte_fallback"]["status"], "not_applicable");
  EXPECT_EQ(doc["byte_fallback"]["reason"], "type_changed");
  EXPECT_EQ(doc["after"]["byte_range"], nullptr);
  EXPECT_EQ(doc["after"]["entry_kind"], "directory");
  // The file side keeps its full range although nothing was analysed.
  EXPECT_EQ(doc["before"]["byte_range"], range(0, 10));
  EXPECT_EQ(doc["page"], (json{{"offset", 7}, {"limit", 3}, {"total", 0}, {"returned", 0}, {"next_offset", nullptr},
                               {"items", json::array()}}));
  for (const auto& [key, value] : doc["summary"].items()) EXPECT_EQ(value, 0) << key;
  // Two entries in the before root, one in the after root and one in the tree of the directory
  // itself.
  EXPECT_EQ(doc["usage"]["path_tree_entries_loaded"], 2 + 1 + 1);

  // An absent side is null, never an empty object; an empty file has the
  // range {0, 0}.
  const json added = document(side(std::nullopt), side(""));
  EXPECT_EQ(added["before"], nullptr);
  EXPECT_EQ(added["after"]["byte_range"], range(0, 0));
  EXPECT_EQ(added["status"], "complete");

  // A parse failure on the after side: its diagnostic, nothing compared.
  const json broken = document(side("fn f() {}\n"), side("fn f() {\n"));
  EXPECT_EQ(broken["status"], "parse_failed");
  EXPECT_EQ(broken["reason"], "after_parse_failed");
  EXPECT_EQ(broken["diagnostic"]["kind"], "parse_failed");
  EXPECT_EQ(broken["diagnostic"]["side"], "after");
  EXPECT_EQ(broken["page"]["items"], json::array());
  // The before side is valid Rust with one definition, yet the count is 0: a failure on one side
  // leaves both counts unreported. The source bytes of both sides, 10 and 9, are counted all the
  // same.
  EXPECT_EQ(broken["usage"]["definitions_before"], 0);
  EXPECT_EQ(broken["usage"]["source_bytes_admitted"], 10 + 9);

  // Unstable forms are kept raw and reported as such.
  const json unstable = document(side("macro m() {}\n"), side("fn f() {}\n"));
  EXPECT_EQ(unstable["status"], "unsupported_construct");
  // Comparing the whole object also pins that the diagnostic has these three members and no
  // others.
  EXPECT_EQ(unstable["diagnostic"],
            (json{{"kind", "unsupported_construct"}, {"side", "before"}, {"construct", "top_level_verbatim"}}));
}

TEST_F(SemanticDocuments, LanguageAndSizeAtTheirBoundaries) {
  // Upper-case .RS: unsupported with auto, analysed with rust.
  const Side upper_before = side("fn f() {}\n", "A.RS");
  const Side upper_after = side("fn g() {}\n", "A.RS");
  const json skipped = document(upper_before, upper_after, "A.RS");
  EXPECT_EQ(skipped["status"], "unsupported_language");
  EXPECT_EQ(skipped["reason"], "unsupported_extension");
  EXPECT_EQ(skipped["detected_language"], nullptr);
  // The language is settled before any source is admitted, so a skipped file costs no source
  // bytes.
  EXPECT_EQ(skipped["usage"]["source_bytes_admitted"], 0);
  // Same Checkpoints and path as above; only the requested language differs, so the extension
  // matters only to auto detection.
  const json analysed = document(upper_before, upper_after, "A.RS", semantic::SemanticLanguage::Rust);
  EXPECT_EQ(analysed["status"], "complete");
  EXPECT_EQ(analysed["detected_language"], "rust");
  EXPECT_EQ(analysed["requested_language"], "rust");
  // The removed f and the added g.
  EXPECT_EQ(analysed["page"]["total"], 2);

  // 4,194,304 bytes are analysed; one more byte is not.
  const std::string head = "fn f() {}\n//";
  // The head is 12 bytes long and the closing newline is one more, so 4,194,291 filler bytes reach
  // the limit exactly. The filler continues the "//" line, which keeps f the only definition.
  const std::string exact = head + std::string(4'194'304 - head.size() - 1, 'c') + "\n";
  // The boundary checks below mean nothing if this size is off by one, so the test stops here
  // rather than going on.
  ASSERT_EQ(exact.size(), 4'194'304u);
  const json at_limit = document(side(std::nullopt), side(exact));
  EXPECT_EQ(at_limit["status"], "complete");
  EXPECT_EQ(at_limit["usage"]["source_bytes_admitted"], 4'194'304);
  EXPECT_EQ(at_limit["page"]["items"][0]["key"], "function:f");
  EXPECT_EQ(at_limit["byte_fallback"]["status"], "exact_ranges");
  // The extra byte is a blank line: the syntax is the same and only the size can make the result
  // differ.
  const std::string over = exact + "\n";
  const json past = document(side(over), side(exact));
  EXPECT_EQ(past["status"], "analysis_limit");
  EXPECT_EQ(past["reason"], "before_source_too_large");
  // The byte comparison obeys the same limit as the analysis: beyond it the document tells only
  // whether the Blobs are the same and gives no ranges.
  EXPECT_EQ(past["byte_fallback"]["status"], "identity_only");
  EXPECT_EQ(past["byte_fallback"]["reason"], "source_too_large");
  // The language follows from the path, so it is known even though the source was too large to
  // analyse.
  EXPECT_EQ(past["detected_language"], "rust");
  // The same pair swapped: the reason names the side that is too large.
  const json past_after = document(side(exact), side(over));
  EXPECT_EQ(past_after["reason"], "after_source_too_large");
}

TEST_F(SemanticDocuments, TheSameCheckpointTwiceHasNoChange) {
  const Side both = side("fn f() {}\nfn f() {}\nfn g() {}\n");
  const json doc = document(both, both);
  EXPECT_EQ(doc["transition"], "unchanged");
  EXPECT_EQ(doc["byte_fallback"]["status"], "exact_identity");
  // The duplicated key is still ambiguous; g is unchanged.
  EXPECT_EQ(doc["status"], "ambiguous");
  // g is counted as unchanged but not listed, so the ambiguous f is the only item on the page.
  EXPECT_EQ(doc["summary"]["unchanged_definitions"], 1);
  EXPECT_EQ(doc["page"]["total"], 1);
  // Both arguments are the same Checkpoint and it is verified once; the whole document above, with
  // two different ones, counts 2.
  EXPECT_EQ(doc["usage"]["checkpoints_verified"], 1);
  EXPECT_EQ(doc["usage"]["blobs_verified"], 1);
}

TEST_F(SemanticDocuments, OnlyTheExecutableFlagChanged) {
  const Side before = side("fn f() {}\n", "a.rs", false);
  const Side after = side("fn f() {}\n", "a.rs", true);
  const json doc = document(before, after);
  EXPECT_EQ(doc["transition"], "executable_changed");
  // Identical content has no changed range, and the prefix and suffix lengths are null too, not
  // the full length.
  EXPECT_EQ(doc["byte_fallback"],
            (json{{"algorithm", "common_affix_v1"}, {"status", "exact_identity"}, {"reason", nullptr},
                  {"before_changed_range", nullptr}, {"after_changed_range", nullptr},
                  {"common_prefix_bytes", nullptr}, {"common_suffix_bytes", nullptr}}));
  EXPECT_EQ(doc["status"], "complete");
  // The flag appears in each anchor but does not make a definition count as modified.
  EXPECT_EQ(doc["summary"]["unchanged_definitions"], 1);
  EXPECT_EQ(doc["page"]["items"], json::array());
  EXPECT_EQ(doc["before"]["executable"], false);
  EXPECT_EQ(doc["after"]["executable"], true);
  // One Blob on both sides: verified once.
  EXPECT_EQ(doc["usage"]["blobs_verified"], 1);
  // The shared Blob is verified once, but its 10 source bytes are admitted for each side.
  EXPECT_EQ(doc["usage"]["source_bytes_admitted"], 20);
}

}  // namespace semantic_render_test
}  // namespace
}  // namespace quorl::cli
