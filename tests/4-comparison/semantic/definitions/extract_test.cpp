// Extraction of one side's named definitions: keys, kinds, byte ranges and
// digests for tables of sources; what edits change a digest or a key; the
// bounds at their edges; failures; and every installed crate source.
#include "semantic/definitions/definition.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "semantic/definitions/encoding.hpp"
#include "semantic/rust/token_dump.hpp"
#include "semantic/rust/tokenize.hpp"
#include "support/process.hpp"

namespace quorl::semantic {
namespace {
namespace extract_test {

const id::ObjectId kCheckpoint = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "c");
const id::ObjectId kBlob = id::ObjectId::for_payload(id::ObjectKind::Blob, "b");

SideResult<DefinitionSet> extract(std::string_view text, SemanticSourceSide side = SemanticSourceSide::after) {
  return parse_definitions(text, kCheckpoint, SemanticTreeEntry{kBlob, true}, side);
}

DefinitionSet must_extract(std::string_view text) {
  auto set = extract(text);
  EXPECT_TRUE(set) << text;
  return set ? *set : DefinitionSet{};
}

// One line per definition in set order: key, kind, the text of its range,
// the text of its name, and its context's text when it has one.
std::string describe(std::string_view text, const DefinitionSet& set) {
  std::string out;
  for (const auto& [key, definitions] : set)
    for (const InternalDefinition& d : definitions) {
      EXPECT_EQ(d.key, key);
      EXPECT_EQ(d.checkpoint_id, kCheckpoint);
      EXPECT_EQ(d.blob_id, kBlob);
      EXPECT_TRUE(d.executable);
      EXPECT_EQ(d.syntax_digest.size(), 64u);
      auto slice = [&](ByteRange r) {
        return std::string(text.substr(r.start, r.end - r.start));
      };
      out += key + " " + std::string(as_str(d.kind)) + " [" + slice(d.definition_byte_range) + "] [" +
             slice(d.name_byte_range) + "]";
      if (d.context_byte_range) out += " ctx[" + slice(*d.context_byte_range) + "]";
      out += "\n";
    }
  return out;
}

// The single definition of `key`.
const InternalDefinition& only(const DefinitionSet& set, const std::string& key) {
  static const InternalDefinition none;
  const auto found = set.find(key);
  if (found == set.end() || found->second.size() != 1) {
    ADD_FAILURE() << "no single definition " << key;
    return none;
  }
  return found->second.front();
}

// Everything but the impl qualifier digest inside a key.
std::string without_digests(std::string text) {
  for (std::size_t at = text.find("impl:"); at != std::string::npos; at = text.find("impl:", at + 1))
    if (at + 5 + 64 <= text.size()) text.replace(at + 5, 64, "Q");
  return text;
}

TEST(DefinitionExtraction, GivesEveryNamedDefinitionWithItsKeyKindAndRanges) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing named", "use a::b;\nextern \"C\" { fn f(); static X: u8; }\nm!(x);\nn! { fn g() {} }\n", ""},
      {"every module-level kind",
       "const A: u8 = 1;\nconst _: () = ();\nenum E { X }\nextern crate alloc;\nextern crate core as c;\n"
       "fn f() {}\nmacro_rules! m { () => {}; }\nstatic S: u8 = 0;\nstruct T;\ntrait Tr { fn g(); }\n"
       "type Y = u8;\nunion U { a: u8 }\npub(crate) unsafe fn r#type() {}\n",
       "const:A const [const A: u8 = 1;] [A]\n"
       "const:_ const [const _: () = ();] [_]\n"
       "enum:E enum [enum E { X }] [E]\n"
       "extern_crate:alloc extern_crate [extern crate alloc;] [alloc]\n"
       "extern_crate:c extern_crate [extern crate core as c;] [c]\n"
       "function:f function [fn f() {}] [f]\n"
       "function:r#type function [pub(crate) unsafe fn r#type() {}] [r#type]\n"
       "macro:m macro [macro_rules! m { () => {}; }] [m]\n"
       "static:S static [static S: u8 = 0;] [S]\n"
       "struct:T struct [struct T;] [T]\n"
       "trait:Tr trait [trait Tr { fn g(); }] [Tr]\n"
       "type:Y type [type Y = u8;] [Y]\n"
       "union:U union [union U { a: u8 }] [U]\n"},
      {"modules and their paths",
       "/// Outer.\n#[cfg(x)]\npub mod a {\n    //! Inner.\n    mod b { const MAX: u8 = 1; }\n    fn f() {}\n}\n"
       "mod c;\n#[path = \"d.rs\"] mod d;\n",
       "a::b::const:MAX const [const MAX: u8 = 1;] [MAX]\n"
       "a::function:f function [fn f() {}] [f]\n"
       "a::module:b module [mod b] [b]\n"
       "module:a module [/// Outer.\n#[cfg(x)]\npub mod a {\n    //! Inner.] [a]\n"
       "module:c module [mod c;] [c]\n"
       "module:d module [#[path = \"d.rs\"] mod d;] [d]\n"},
      {"impl members",
       "mod m {\n/// Block.\nimpl<T> S<T> where T: Copy {\n    #![allow(x)]\n    pub const C: u8 = 0;\n"
       "    fn new() -> Self { S }\n    type A = u8;\n    m!();\n}\n}\n"
       "unsafe impl Send for S {}\nimpl !Sync for S {}\nimpl<'a> Tr<'a> for &'a S { fn g(&self) {} }\n",
       "impl:Q::associated_function:g associated_function [fn g(&self) {}] [g] ctx[impl<'a> Tr<'a> for &'a S]\n"
       "m::impl:Q::associated_const:C associated_const [pub const C: u8 = 0;] [C] "
       "ctx[/// Block.\nimpl<T> S<T> where T: Copy {\n    #![allow(x)]]\n"
       "m::impl:Q::associated_function:new associated_function [fn new() -> Self { S }] [new] "
       "ctx[/// Block.\nimpl<T> S<T> where T: Copy {\n    #![allow(x)]]\n"
       "m::impl:Q::associated_type:A associated_type [type A = u8;] [A] "
       "ctx[/// Block.\nimpl<T> S<T> where T: Copy {\n    #![allow(x)]]\n"
       "module:m module [mod m] [m]\n"},
      {"one key for two definitions, in source order",
       "#[cfg(unix)]\nfn f() {}\n#[cfg(not(unix))]\nfn f() { 1 }\n",
       "function:f function [#[cfg(unix)]\nfn f() {}] [f]\n"
       "function:f function [#[cfg(not(unix))]\nfn f() { 1 }] [f]\n"},
      {"inherent impls of one type share keys",
       "impl S { fn new() {} }\nimpl S { fn new() -> u8 { 1 } }\n",
       "impl:Q::associated_function:new associated_function [fn new() {}] [new] ctx[impl S]\n"
       "impl:Q::associated_function:new associated_function [fn new() -> u8 { 1 }] [new] ctx[impl S]\n"},
      {"a file's inner attributes belong to nothing", "#![allow(x)]\n//! Crate.\nfn f() {}\n",
       "function:f function [fn f() {}] [f]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_digests(describe(c.text, must_extract(c.text))), c.expected) << c.name;
}

TEST(DefinitionExtraction, DigestsFollowTokensAndKeysFollowNames) {
  struct Pair {
    std::string name;
    std::string before;
    std::string after;
    std::string key_before;
    std::string key_after;  // empty: the same key
    bool same_digest;
  };
  const std::vector<Pair> pairs = {
      {"reformatting", "fn f(a: u8) -> u8 { a + 1 }", "fn  f(\n    a : u8,\n)->u8\n{\n  a+1\n}", "function:f", "",
       false},
      {"reformatting without a trailing comma", "fn f(a: u8) -> u8 { a + 1 }", "fn  f(\n    a : u8\n)->u8\n{\n  a+1\n}",
       "function:f", "", true},
      {"ordinary comments", "fn f() { g() }", "// lead\nfn f() { /* x */ g() // y\n}", "function:f", "", true},
      {"doc comment edited", "/// One.\nfn f() {}", "/// Two.\nfn f() {}", "function:f", "", false},
      {"doc comment added", "fn f() {}", "/// One.\nfn f() {}", "function:f", "", false},
      {"literal suffix", "const X: u8 = 1;", "const X: u8 = 1u8;", "const:X", "", false},
      {"string literal", "fn f() { \"a\" }", "fn f() { \"b\" }", "function:f", "", false},
      {"raw identifier", "fn f() { foo }", "fn f() { r#foo }", "function:f", "", false},
      {"moved in the file", "fn f() {}\nfn g() {}", "fn g() {}\n\n\nfn f() {}", "function:f", "", true},
      {"a neighbour edited", "fn f() {}\nfn g() {}", "fn f() {}\nfn g() { 1 }", "function:f", "", true},
      {"renamed module", "mod a { fn f() {} }", "mod b { fn f() {} }", "a::function:f", "b::function:f", true},
      {"moved between modules", "mod a { fn f() {} }\nmod b {}", "mod a {}\nmod b { fn f() {} }", "a::function:f",
       "b::function:f", true},
      {"module body edited", "mod a { fn f() {} }", "mod a { fn f() {} fn g() {} }", "module:a", "", true},
      {"module inner doc edited", "mod a { //! One.\n}", "mod a { //! Two.\n}", "module:a", "", false},
      {"impl where clause", "impl<T> S<T> where T: Copy { fn f() {} }", "impl<T> S<T> where T: Clone { fn f() {} }",
       "impl:Q::associated_function:f", "", false},
      {"impl generics", "impl<T> S<T> { fn f() {} }", "impl<T: Copy> S<T> { fn f() {} }",
       "impl:Q::associated_function:f", "", false},
      {"impl attribute", "impl S { fn f() {} }", "#[cfg(x)]\nimpl S { fn f() {} }", "impl:Q::associated_function:f", "",
       false},
      {"impl layout", "impl S { fn f() {} }", "impl  S\n{\n    fn f() {}\n}", "impl:Q::associated_function:f", "", true},
  };
  for (const Pair& p : pairs) {
    const DefinitionSet before = must_extract(p.before);
    const DefinitionSet after = must_extract(p.after);
    auto find = [](const DefinitionSet& set, const std::string& key) -> const InternalDefinition* {
      for (const auto& [k, definitions] : set)
        if (without_digests(k) == key && definitions.size() == 1) return &definitions.front();
      return nullptr;
    };
    const InternalDefinition* b = find(before, p.key_before);
    const InternalDefinition* a = find(after, p.key_after.empty() ? p.key_before : p.key_after);
    ASSERT_TRUE(b && a) << p.name;
    EXPECT_EQ(b->key == a->key, p.key_after.empty()) << p.name;
    EXPECT_EQ(b->syntax_digest == a->syntax_digest, p.same_digest) << p.name;
  }
}

TEST(DefinitionExtraction, ImplQualifiersTellTraitsAndSelfTypesApart) {
  const DefinitionSet set = must_extract(
      "impl<T> Tr for S<T> { fn f() {} }\n"
      "impl Tr for S<u8> { fn g() {} }\n"
      "impl Tr2 for S<u8> { fn h() {} }\n"
      "impl !Tr for S<u8> { fn i() {} }\n"
      "impl S<u8> { fn j() {} }\n"
      "impl<T> Tr for S<u8> where T: Copy { fn k() {} }\n"
      "fn f() {}\n");
  auto qualifier = [&](const std::string& suffix) {
    for (const auto& [key, definitions] : set)
      if (key.ends_with(suffix)) return key.substr(0, key.size() - suffix.size());
    ADD_FAILURE() << suffix;
    return std::string();
  };
  const std::vector<std::string> qualifiers = {
      qualifier("::associated_function:f"), qualifier("::associated_function:g"),
      qualifier("::associated_function:h"), qualifier("::associated_function:i"),
      qualifier("::associated_function:j")};
  for (std::size_t i = 0; i < qualifiers.size(); ++i)
    for (std::size_t j = i + 1; j < qualifiers.size(); ++j) EXPECT_NE(qualifiers[i], qualifiers[j]) << i << " " << j;
  // Generics and where clauses do not enter the qualifier.
  EXPECT_EQ(qualifier("::associated_function:k"), qualifiers[1]);
  // The same text at module level and as a member digests apart.
  const std::string member_key = qualifiers[0] + "::associated_function:f";
  EXPECT_NE(only(set, "function:f").syntax_digest, only(set, member_key).syntax_digest);
}

TEST(DefinitionExtraction, RangesCountFromTheFirstByteOfTheBlob) {
  struct Case {
    std::string text;
    std::string body;  // the definition's text, found after any prefix
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF#!/usr/bin/env run-script\nfn f() {}\n", "fn f() {}"},
      {"\xEF\xBB\xBF" "fn f() {}", "fn f() {}"},
      {"#!/usr/bin/env run-script\r\n/// \xC3\xA9\nfn f() {}", "/// \xC3\xA9\nfn f() {}"},
      {"#![allow(dead_code)]\nfn f() {}", "fn f() {}"},
      {"#! // note\n[allow(dead_code)]\nfn f() {}", "fn f() {}"},
  };
  for (const Case& c : cases) {
    const DefinitionSet set = must_extract(c.text);
    const InternalDefinition& f = only(set, "function:f");
    const std::size_t start = c.text.find(c.body);
    EXPECT_EQ(f.definition_byte_range, (ByteRange{start, start + c.body.size()})) << c.text;
    const std::size_t name = c.text.find("f()");
    EXPECT_EQ(f.name_byte_range, (ByteRange{name, name + 1})) << c.text;
  }
  // A first line of "#!" and a doc comment is an interpreter line; the rest
  // of the text is the source.
  EXPECT_EQ(describe("#!///x\nfn f() {}", must_extract("#!///x\nfn f() {}")), "function:f function [fn f() {}] [f]\n");
  EXPECT_TRUE(must_extract("#!/bin/sh no line feed fn f() {}").empty());
  EXPECT_TRUE(must_extract("\xEF\xBB\xBF").empty());
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

template <class Variant>
bool fails_with(const SideResult<DefinitionSet>& result) {
  return !result && std::holds_alternative<Variant>(result.error().detail);
}

TEST(DefinitionExtraction, BoundsPassAtTheirValueAndFailOnePast) {
  std::string ten_thousand;
  for (int i = 0; i < 10'000; ++i) ten_thousand += "fn f" + std::to_string(i) + "(){}\n";
  auto full = extract(ten_thousand);
  ASSERT_TRUE(full);
  EXPECT_EQ(definitions_len(*full), 10'000u);
  EXPECT_TRUE(fails_with<DefinitionLimit>(extract(ten_thousand + "struct S;")));

  // Keys of exactly 1,024 and of 1,025 bytes, at module level and in a module path.
  const std::string name(1'024 - std::string("function:").size(), 'n');
  auto longest = extract("fn " + name + "() {}");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->begin()->first.size(), 1'024u);
  EXPECT_TRUE(fails_with<KeyLimit>(extract("fn " + name + "n() {}")));
  const std::string path(1'024 - std::string("::const:C").size(), 'm');
  EXPECT_TRUE(extract("mod " + path + " { const C: u8 = 0; }"));
  EXPECT_TRUE(fails_with<KeyLimit>(extract("mod " + path + "m { const C: u8 = 0; }")));

  // Modules nested as deep as the delimiter bound allows.
  const std::string deep = repeat("mod m {", 255) + "fn f() {}" + repeat("}", 255);
  auto nested = extract(deep);
  ASSERT_TRUE(nested);
  EXPECT_EQ(definitions_len(*nested), 256u);
  EXPECT_TRUE(fails_with<NestingLimit>(extract(repeat("mod m {", 257) + repeat("}", 257))));

  // The preflight's bounds reach the side as their failures.
  EXPECT_TRUE(fails_with<NestingLimit>(extract(repeat("(", 257))));
  // `const X: u8 =` and 251 or 252 tokens of value.
  EXPECT_TRUE(extract("const X: u8 = " + repeat("1 + ", 125) + "1;"));
  EXPECT_TRUE(fails_with<ExpressionRunLimit>(extract("const X: u8 = " + repeat("1 + ", 125) + "-1;")));
  // A doc comment inside 256 groups passes the text scan, not the token walk.
  EXPECT_TRUE(fails_with<NestingLimit>(extract("fn f() " + repeat("{", 256) + "/// d\n" + repeat("}", 256))));
  EXPECT_TRUE(extract(repeat("/// line\n", 500) + "fn f() {}"));
  EXPECT_TRUE(extract(repeat("//! line\n", 200) + "fn f() {}"));
}

TEST(DefinitionExtraction, FailsAsAWholeNamingTheSide) {
  // A syntax fault: the reader's message, its span in the analysed text,
  // the whole text and the content offset.
  const std::string text = "#!/bin/run\nfn f() {}\nfn (x) {}\n";
  auto failed = extract(text, SemanticSourceSide::before);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().side, SemanticSourceSide::before);
  const auto* parse = std::get_if<ParseFailed>(&failed.error().detail);
  ASSERT_NE(parse, nullptr);
  EXPECT_FALSE(parse->message.empty());
  EXPECT_EQ(parse->content_offset, 10u);
  EXPECT_EQ(parse->source_text, text);
  EXPECT_EQ(text.substr(10 + parse->start, 3), "(x)");

  struct Case {
    std::string name;
    std::string text;
    std::variant<std::monostate, UnsupportedConstruct::Construct> expected;  // monostate: ParseFailed
  };
  using C = UnsupportedConstruct::Construct;
  const std::vector<Case> cases = {
      {"lexical fault", "fn f() { \"open }", {}},
      {"unbalanced", "fn f() { ( }", {}},
      {"tokens after the last item", "fn f() {} x", {}},
      {"a struct in an impl", "impl S { struct T; }", {}},
      {"a fault in a trait body", "trait T { fn; }", {}},
      {"a fault inside a module", "mod a { mod b { fn } }", {}},
      {"an impl without a type", "impl {}", {}},
      {"a module with more than a name", "mod m x;", {}},
      {"a module with more than a name and a body", "mod m<T> {}", {}},
      {"a fault after a kept-raw item", "macro m() {}\nmod a { fn }", {}},
      {"macros 2.0", "fn f() {}\nmacro m() {}", C::top_level_verbatim},
      {"macros 2.0 in a module", "mod a { mod b { macro m() {} } }", C::top_level_verbatim},
      {"auto trait", "pub auto trait A {}", C::top_level_verbatim},
      {"a default member", "impl S { default fn f() {} }", C::impl_item_verbatim},
  };
  for (const Case& c : cases) {
    auto result = extract(c.text);
    ASSERT_FALSE(result) << c.name;
    if (std::holds_alternative<std::monostate>(c.expected)) {
      EXPECT_TRUE(std::holds_alternative<ParseFailed>(result.error().detail)) << c.name;
    } else {
      const auto* unsupported = std::get_if<UnsupportedConstruct>(&result.error().detail);
      ASSERT_NE(unsupported, nullptr) << c.name;
      EXPECT_EQ(unsupported->construct, std::get<C>(c.expected)) << c.name;
    }
  }
  // A kept-raw item inside a trait is part of the trait.
  const DefinitionSet trait = must_extract("trait T { default fn f() {} }");
  EXPECT_EQ(describe("trait T { default fn f() {} }", trait), "trait:T trait [trait T { default fn f() {} }] [T]\n");
  // A bound met before a kept-raw item is what the side reports.
  EXPECT_TRUE(fails_with<KeyLimit>(extract("fn " + std::string(1'100, 'n') + "() {}\nmacro m() {}")));
}

TEST(DefinitionExtraction, AnAbsentSideIsEmpty) {
  auto no_text = parse_definitions(std::nullopt, kCheckpoint, SemanticTreeEntry{kBlob, false}, SemanticSourceSide::before);
  auto no_entry = parse_definitions("fn f() {}", kCheckpoint, std::nullopt, SemanticSourceSide::before);
  ASSERT_TRUE(no_text && no_entry);
  EXPECT_TRUE(no_text->empty());
  EXPECT_TRUE(no_entry->empty());
  EXPECT_TRUE(must_extract("").empty());
}

// The encoding and digests written by a separate Python program from
// hand-written token lists, hashed by b3sum.
constexpr std::string_view kEncoder = R"(
import json, struct, sys
case = json.load(sys.stdin)
def enc(tokens):
    out = b"S"
    for t in tokens:
        if t[0] == "I" or t[0] == "L":
            text = t[1].encode()
            out += t[0].encode() + struct.pack(">Q", len(text)) + text
        elif t[0] == "P":
            out += b"P" + struct.pack(">IB", ord(t[1]), t[2])
        else:
            out += b"G" + bytes([t[1]]) + enc(t[2]) + b"g"
    return out + b"s"
data = case["domain"].encode() + b"\0"
if "self" in case:
    if case["trait"] is None:
        data += b"inherent\0"
    else:
        data += b"trait\0" + bytes([case["negative"]]) + enc(case["trait"])
    data += enc(case["self"])
else:
    ctx = case.get("context")
    data += b"c" if ctx is None else b"CD" + struct.pack(">Q", len(ctx)) + ctx.encode()
    data += enc(case["tokens"])
if case.get("raw"):
    data = enc(case["tokens"])
sys.stdout.buffer.write(data)
)";

std::string independent_digest(const std::string& json) {
  test::RunOptions options;
  options.stdin_bytes = json;
  const test::ProcessResult bytes = test::run_program("/usr/bin/python3", {"-c", std::string(kEncoder)}, options);
  EXPECT_EQ(bytes.exit_status, 0) << bytes.err;
  test::RunOptions hash;
  hash.stdin_bytes = bytes.out;
  const test::ProcessResult digest = test::run_program("/usr/bin/b3sum", {"--no-names"}, hash);
  EXPECT_EQ(digest.exit_status, 0) << digest.err;
  return digest.out.substr(0, 64);
}

TEST(DefinitionExtraction, DigestsAndKeysAgreeWithAnIndependentEncoder) {
  const std::string definition = R"("domain": "quorl:rust-named-definition-tokens:v1")";
  struct Case {
    std::string text;
    std::string key;
    std::string tokens;
  };
  const std::vector<Case> cases = {
      {"fn f() {}", "function:f", R"([["I","fn"],["I","f"],["G",1,[]],["G",2,[]]])"},
      {"pub const X: u8 = 1u8;", "const:X",
       R"([["I","pub"],["I","const"],["I","X"],["P",":",0],["I","u8"],["P","=",0],["L","1u8"],["P",";",0]])"},
      {"/// Doc\nfn r#type() { a::b }", "function:r#type",
       R"([["P","#",0],["G",3,[["I","doc"],["P","=",0],["L","r\" Doc\""]]],["I","fn"],["I","r#type"],["G",1,[]],)"
       R"(["G",2,[["I","a"],["P",":",1],["P",":",0],["I","b"]]]])"},
      {"mod m { //! In\n fn g() {} }", "module:m",
       R"([["P","#",1],["P","!",0],["G",3,[["I","doc"],["P","=",0],["L","r\" In\""]]],["I","mod"],["I","m"]])"},
      {"macro_rules! m { () => {}; }", "macro:m",
       R"([["I","macro_rules"],["P","!",0],["I","m"],["G",2,[["G",1,[]],["P","=",1],["P",">",0],["G",2,[]],)"
       R"(["P",";",0]]]])"},
  };
  for (const Case& c : cases) {
    const DefinitionSet set = must_extract(c.text);
    EXPECT_EQ(only(set, c.key).syntax_digest, independent_digest("{" + definition + R"(, "tokens": )" + c.tokens + "}"))
        << c.text;
  }
  // The 27-byte example `f(1)`: the independent encoder writes the bytes
  // documented for it, and its digest matches ours.
  const std::string f1 = R"([["I","f"],["G",1,[["L","1"]]]])";
  test::RunOptions options;
  options.stdin_bytes = R"({"domain": "", "raw": true, "tokens": )" + f1 + "}";
  const test::ProcessResult raw = test::run_program("/usr/bin/python3", {"-c", std::string(kEncoder)}, options);
  EXPECT_EQ(raw.out, std::string("S" "I\0\0\0\0\0\0\0\x01" "f" "G\x01" "S" "L\0\0\0\0\0\0\0\x01" "1" "sgs", 27));
  auto stream = rust::tokenize("f(1)");
  ASSERT_TRUE(stream);
  const std::array<rust::TreeRange, 1> runs{stream->trees()};
  auto ours = canonical_token_digest(kDefinitionDigestDomain, *stream, runs, std::nullopt, SemanticSourceSide::after);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, independent_digest("{" + definition + R"(, "tokens": )" + f1 + "}"));

  // An inherent impl: the qualifier enters the key, the header digest the
  // member's digest.
  const std::string text = "impl<T> S<T> where T: Copy { fn new() {} }";
  const DefinitionSet set = must_extract(text);
  const std::string self_type = R"([["I","S"],["P","<",0],["I","T"],["P",">",0]])";
  const std::string qualifier =
      independent_digest(R"({"domain": "quorl:rust-impl-qualifier:v1", "trait": null, "self": )" + self_type + "}");
  const std::string header = independent_digest(
      R"({"domain": "quorl:rust-impl-header-tokens:v1", "tokens": [["I","impl"],["P","<",0],["I","T"],["P",">",0],)"
      R"(["I","S"],["P","<",0],["I","T"],["P",">",0],["I","where"],["I","T"],["P",":",0],["I","Copy"]]})");
  const std::string key = "impl:" + qualifier + "::associated_function:new";
  EXPECT_EQ(only(set, key).syntax_digest,
            independent_digest("{" + definition + R"(, "context": ")" + header +
                               R"(", "tokens": [["I","fn"],["I","new"],["G",1,[]],["G",2,[]]]})"));
  // A negative trait impl.
  const DefinitionSet negative = must_extract("impl !Tr<u8> for S { const C: u8 = 0; }");
  const std::string negative_qualifier = independent_digest(
      R"({"domain": "quorl:rust-impl-qualifier:v1", "negative": 1, "trait": [["I","Tr"],["P","<",0],["I","u8"],)"
      R"(["P",">",0]], "self": [["I","S"]]})");
  EXPECT_EQ(negative.begin()->first, "impl:" + negative_qualifier + "::associated_const:C");
}

TEST(DefinitionExtraction, EveryInstalledCrateSourceExtracts) {
  const auto sources = rust::test::installed_crate_sources();
  if (sources.empty()) GTEST_SKIP() << "no crate sources installed";
  std::size_t complete = 0;
  std::vector<std::string> refused;
  for (const auto& path : sources) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto set = extract(text);
    auto again = extract(text);
    ASSERT_EQ(set.has_value(), again.has_value()) << path;
    if (!set) {
      ASSERT_EQ(set.error(), again.error()) << path;
      const auto& detail = set.error().detail;
      ASSERT_FALSE(std::holds_alternative<AnalyzerFailed>(detail))
          << path << ": " << std::get<AnalyzerFailed>(detail).message;
      // The files that hold no items of stable Rust are refused; an unstable
      // item in a trait is part of the trait, so such a file may also pass.
      if (rust::test::corpus_exception(path) != nullptr &&
          (std::holds_alternative<ParseFailed>(detail) || std::holds_alternative<UnsupportedConstruct>(detail)))
        continue;
      if (const auto* parse = std::get_if<ParseFailed>(&detail))
        refused.push_back(path.string() + ": " + parse->message);
      else if (std::holds_alternative<UnsupportedConstruct>(detail))
        refused.push_back(path.string() + ": kept raw");
      continue;
    }
    ASSERT_EQ(*set, *again) << path;
    ++complete;
    for (const auto& [key, definitions] : *set)
      for (const InternalDefinition& d : definitions) {
        ASSERT_LE(d.definition_byte_range.end, text.size()) << path << " " << key;
        ASSERT_LT(d.name_byte_range.start, d.name_byte_range.end) << path << " " << key;
      }
  }
  for (const std::string& line : refused) ADD_FAILURE() << line;
  EXPECT_GT(complete, 0u);
}

}  // namespace extract_test
}  // namespace
}  // namespace quorl::semantic
