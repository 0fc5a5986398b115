// The JSON-valued options (--entry, --resolution) and the collectors of
// repeated scope options. Refusals are checked by their whole message, the
// position included, so a fault found at the wrong place or wrapped twice
// shows up.
//
// Identifier texts are written with tokens: "$run" is a Run ID, "$cr" a
// Conflict Resolution ID, "$rat" a Rationale ID, "$blob" a Blob ID, "$tree" a
// Tree ID (each with a repeated hex digit), "$fp" a conflict fingerprint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/json_arguments.hpp"
#include "error/error.hpp"

namespace quorl::cli {
namespace {
namespace json_arguments_test {

// Builds the 64-digit tail shared by the sample identifiers. Callers pass a lowercase hex digit
// where a parser has to accept the text; the refusal cases pass 'A' on purpose, to get the right
// length in the wrong case.
std::string digits(char c) { return std::string(64, c); }

const std::string kRun = "run:v1:b3:" + digits('1');
const std::string kCr = "conflict-resolution:v1:b3:" + digits('2');
// Two Rationale IDs that differ only in their repeated digit, so a test can tell a kept order from
// a sorted or deduplicated one.
const std::string kRat1 = "rationale:v1:b3:" + digits('3');
const std::string kRat2 = "rationale:v1:b3:" + digits('4');
const std::string kBlob = "blob:v1:b3:" + digits('5');
const std::string kTree = "tree:v1:b3:" + digits('6');
const std::string kFp = digits('a');

// Replaces every token by its identifier text.
std::string expand(std::string text) {
  // No token is a prefix of another, so the order of this table does not matter. A new token must
  // keep that true: a plain "$rat" listed first would eat the start of "$rat1" and leave a stray
  // "1" behind.
  const std::pair<std::string_view, const std::string*> tokens[] = {
      {"$run", &kRun}, {"$cr", &kCr}, {"$rat1", &kRat1}, {"$rat2", &kRat2},
      {"$blob", &kBlob}, {"$tree", &kTree}, {"$fp", &kFp},
  };
  for (const auto& [token, value] : tokens) {
    // The search resumes behind the inserted value, so replaced text is not scanned again and a
    // token used twice, such as "$rat2" in the source case, is replaced both times.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value->size()))
      text.replace(at, token.size(), *value);
  }
  return text;
}

// The parse result is dereferenced without a check, so only well-formed identifier texts may be
// passed in.
id::ObjectId object(const std::string& text) { return *id::ObjectId::parse(text); }

// One refused input and the complete message it must give. The JSON tests run the text through
// expand() first, so columns in a message count the expanded text: "$fp" takes 64 columns, not 3.
// The scope test uses the text as it stands.
struct Refusal {
  std::string text;
  std::string message;
};

// ---------------------------------------------------------------- --entry

provenance::ContextEntry entry(std::string kind, std::optional<std::string> locator,
                               std::optional<std::pair<std::string, std::string>> digest,
                               std::optional<std::string> blob) {
  // The digest pair is the algorithm name and the raw bytes, not Base64. That keeps the expected
  // value independent of the decoder the parser uses.
  std::optional<provenance::ContextDigest> d;
  if (digest) d = *provenance::ContextDigest::make(digest->first, digest->second);
  std::optional<id::ObjectId> b;
  if (blob) b = object(*blob);
  // The make() results are dereferenced unchecked, so a caller must describe an entry the core
  // accepts. One with no locator, digest or Blob is refused there, as a case further down shows.
  return *provenance::ContextEntry::make(std::move(kind), std::move(locator), std::move(d), b);
}

// Covers what the reader tolerates: members in any order, blanks around the value, and the array
// form, whose positions are kind, locator, digest_algorithm, digest_base64, blob_id.
TEST(JsonArgumentContextEntry, ReadsObjectAndArrayForms) {
  // The digest cases decode by hand. "AAEC" is the sextets 0, 0, 4, 2, which give the bytes 00 01
  // 02; "/w==" is 63, 48, which gives FF and four zero bits left over. The expected strings
  // holding a NUL byte are built with an explicit length, because a plain literal would end at the
  // NUL.
  const struct {
    std::string text;
    provenance::ContextEntry expected;
  } cases[] = {
      {R"({"kind":"doc","locator":"README.md"})", entry("doc", "README.md", std::nullopt, std::nullopt)},
      {R"({"locator":"l","kind":"doc"})", entry("doc", "l", std::nullopt, std::nullopt)},
      {R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":"AAEC"})",
       entry("doc", std::nullopt, std::pair<std::string, std::string>{"sha256", std::string("\0\1\2", 3)}, std::nullopt)},
      {R"({"kind":"doc","digest_algorithm":"b3","digest_base64":"/w=="})",
       entry("doc", std::nullopt, std::pair<std::string, std::string>{"b3", "\xFF"}, std::nullopt)},
      {R"({"kind":"doc","blob_id":"$blob"})", entry("doc", std::nullopt, std::nullopt, kBlob)},
      // Null and absent are the same; both digest members null is neither given.
      {R"({"kind":"doc","locator":"l","digest_algorithm":null,"digest_base64":null,"blob_id":null})",
       entry("doc", "l", std::nullopt, std::nullopt)},
      {R"(["doc","l",null,null,null])", entry("doc", "l", std::nullopt, std::nullopt)},
      {R"(["doc",null,"sha256","AA==","$blob"])",
       entry("doc", std::nullopt, std::pair<std::string, std::string>{"sha256", std::string(1, '\0')}, kBlob)},
      {" \n\t{\"kind\":\"doc\",\"locator\":\"l\"}\r\n ", entry("doc", "l", std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    const std::string text = expand(c.text);
    auto parsed = parse_context_entry_argument(text);
    // A failed case ends the whole test here, since the next line dereferences the result. The
    // error is read only when the assertion fails, which is the only time there is one.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << text;
  }
}

// Faults come from two stages. Those met while reading carry the JSON prefix and a position; those
// found once the value has been read, in the digest pair, the Base64 text or the core
// constructors, carry neither.
TEST(JsonArgumentContextEntry, RefusesWithFullMessages) {
  // Prefix of the reading stage only. A case moving from one stage to the other changes its
  // message even if the reason stays the same.
  const std::string json = "invalid argument: invalid Context entry JSON: ";
  // The names appear in this fixed order, whatever order the input uses.
  const std::string keys = "one of `kind`, `locator`, `digest_algorithm`, `digest_base64`, `blob_id`";
  // A column is normally that of the last character read. In the first case "Locator" with its
  // quotes fills columns 15 to 23, hence 23; a missing field is noticed at the closing brace.
  // Trailing characters are reported at the first one that is not blank. In the Base64 cases
  // "AA-=" uses a character of the URL-safe alphabet, and "AB==" ends in the sextet 1, whose low
  // four bits belong to no byte. A "$tree" in blob_id reads well as an object ID, so its kind is
  // refused later and without a position.
  const Refusal cases[] = {
      // Reader faults, each with its position.
      {R"({"kind":"doc","Locator":"l"})", json + "unknown field `Locator`, expected " + keys + " at line 1 column 23"},
      {"{\"kind\":\"doc\",\n \"size\":1}", json + "unknown field `size`, expected " + keys + " at line 2 column 7"},
      {R"({"kind":"doc","kind":"x"})", json + "duplicate field `kind` at line 1 column 20"},
      {R"({"locator":"l"})", json + "missing field `kind` at line 1 column 15"},
      {R"({"kind":null,"locator":"l"})", json + "invalid type: null, expected a string at line 1 column 12"},
      {R"({"kind":"doc","locator":7})", json + "invalid type: integer `7`, expected a string at line 1 column 25"},
      {R"("doc")", json + "invalid type: string \"doc\", expected struct ContextEntryArgument at line 1 column 5"},
      {"null", json + "invalid type: null, expected struct ContextEntryArgument at line 1 column 4"},
      {R"(["doc","l"])", json + "invalid length 2, expected struct ContextEntryArgument with 5 elements at line 1 column 11"},
      {R"({"kind":"doc","locator":"l"} x)", json + "trailing characters at line 1 column 30"},
      {R"({"kind":"doc","locator":"l"}})", json + "trailing characters at line 1 column 29"},
      {"", json + "EOF while parsing a value at line 1 column 0"},
      // An identifier parser's whole message becomes the reader's description.
      {R"({"kind":"k","blob_id":"x"})",
       json + "invalid object ID `x`: expected <kind>:v1:b3:<64 lowercase hex> at line 1 column 25"},
      // The digest pair, judged after reading.
      {R"({"kind":"doc","locator":"l","digest_algorithm":"sha256"})",
       "invalid argument: Context entry digest_algorithm and digest_base64 must be provided together"},
      {R"({"kind":"doc","digest_base64":"AAEC","digest_algorithm":null})",
       "invalid argument: Context entry digest_algorithm and digest_base64 must be provided together"},
      // Base64: canonical standard form only.
      {R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":"AA"})",
       "invalid argument: invalid Context entry digest_base64: missing padding"},
      {R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":"AA-="})",
       "invalid argument: invalid Context entry digest_base64: invalid character"},
      {R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":"AB=="})",
       "invalid argument: invalid Context entry digest_base64: non-zero trailing bits"},
      // The core constructors' own failures pass unchanged.
      {R"({"kind":"doc","digest_algorithm":"sha256","digest_base64":""})",
       "invalid argument: Context digest value must contain 1 to 1024 bytes"},
      {R"({"kind":"doc"})", "invalid argument: Context entry requires a locator, digest, or Blob"},
      {R"({"kind":"doc","blob_id":"$tree"})", "invalid argument: Context entry Blob is tree, expected blob"},
      {R"({"kind":"doc","locator":""})", "invalid argument: Context locator must not be empty"},
  };
  for (const Refusal& c : cases) {
    const std::string text = expand(c.text);
    auto parsed = parse_context_entry_argument(text);
    ASSERT_FALSE(parsed) << text;
    // The code is checked apart from the message, so a right text under a wrong error class still
    // fails.
    EXPECT_EQ(parsed.error().code(), "INVALID_ARGUMENT") << text;
    EXPECT_EQ(parsed.error().message(), c.message) << text;
  }
}

// The collector runs the single-entry parser over the texts in turn. Its result has one entry for
// each text, or is the first error as that parser gave it, with no hint of which option it came
// from.
TEST(JsonArgumentContextEntry, CollectorKeepsOrderAndStopsAtTheFirstFailure) {
  const std::vector<std::string> texts = {
      R"({"kind":"b","locator":"2"})",
      R"({"kind":"a","locator":"1"})",
      R"({"kind":"b","locator":"2"})",
  };
  auto entries = collect_context_entries(texts);
  ASSERT_TRUE(entries) << entries.error().message();
  const std::vector<provenance::ContextEntry> expected = {
      entry("b", "2", std::nullopt, std::nullopt),
      entry("a", "1", std::nullopt, std::nullopt),
      entry("b", "2", std::nullopt, std::nullopt),
  };
  EXPECT_EQ(*entries, expected);  // neither sorted nor deduplicated

  // The second fails; the third, broken differently, is never read.
  const std::vector<std::string> broken = {R"({"kind":"a","locator":"1"})", R"({"kind":"a"})", "{"};
  // Reading the third text would give a JSON error with the reader's prefix. The message expected
  // below has no such prefix, so it can only stem from the second.
  auto failed = collect_context_entries(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid argument: Context entry requires a locator, digest, or Blob");

  // No option given is a success with an empty list, not a refusal.
  auto none = collect_context_entries({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---------------------------------------------------------------- --resolution

using integration::ResolutionMethod;

// Starts from the shared fingerprint and the given method with the four other members empty. Each
// test then sets just the members its input names, so a value read into the wrong member shows up
// as a difference.
ConflictResolutionArgument declaration(ResolutionMethod method) {
  return ConflictResolutionArgument{*integration::ConflictFingerprint::parse(kFp), method, {}, {}, {}, {}};
}

// The parser answers only whether the text has the right shape and well-formed identifiers.
// Whether a method and its companion fields fit together is left open, so combinations that make
// no sense together must still parse here.
TEST(JsonArgumentConflictResolution, ReadsDeclarationsWithoutJudgingThem) {
  auto current = declaration(ResolutionMethod::Current);

  auto source = declaration(ResolutionMethod::Source);
  source.source_run_id = *history::RunId::parse(kRun);
  // Rationale IDs keep the order given, repeats included.
  source.rationale_ids = {*provenance::RationaleId::parse(kRat2), *provenance::RationaleId::parse(kRat1),
                          *provenance::RationaleId::parse(kRat2)};

  // Custom without a resolved entry is accepted, and the member stays empty rather than becoming a
  // default entry.
  auto custom_none = declaration(ResolutionMethod::Custom);
  auto custom_dir = declaration(ResolutionMethod::Custom);
  // The matching input leaves out "executable", so the false here is the default being checked.
  custom_dir.resolved_entry = ExactEntryArgument{object::EntryKind::Directory, false, object(kTree)};
  auto custom_file = declaration(ResolutionMethod::Custom);
  // Here the flag is given as true, and the input names the members in another order.
  custom_file.resolved_entry = ExactEntryArgument{object::EntryKind::File, true, object(kBlob)};
  auto custom_symlink = declaration(ResolutionMethod::Custom);
  // Read from the array form, where the order is kind, executable, object_id and the flag has to
  // be written out.
  custom_symlink.resolved_entry = ExactEntryArgument{object::EntryKind::Symlink, false, object(kBlob)};
  // Kind, flag and object disagreeing is for the exact entry to refuse later.
  auto custom_odd = declaration(ResolutionMethod::Custom);
  custom_odd.resolved_entry = ExactEntryArgument{object::EntryKind::Directory, true, object(kBlob)};

  auto reuse = declaration(ResolutionMethod::Reuse);
  // Read from a five-element array in which the two nulls stand for source_run_id and
  // resolved_entry. A reader that skipped nulls would put this ID into the wrong member.
  reuse.reused_resolution_id = *integration::ConflictResolutionId::parse(kCr);
  // Fields the method does not accept are still only read here.
  auto current_with_run = declaration(ResolutionMethod::Current);
  current_with_run.source_run_id = *history::RunId::parse(kRun);

  // A method may be written as a plain string or as an object with the name as key and null as
  // value; both give the same declaration. The entry kind accepts the same two spellings, as the
  // odd custom case shows.
  const struct {
    std::string text;
    ConflictResolutionArgument expected;
  } cases[] = {
      {R"({"fingerprint":"$fp","method":"current"})", current},
      {R"({"method":"current","fingerprint":"$fp","source_run_id":null,"resolved_entry":null,)"
       R"("reused_resolution_id":null,"rationale_ids":[]})",
       current},
      {R"({"fingerprint":"$fp","method":{"current":null}})", current},
      {R"({"fingerprint":"$fp","method":"source","source_run_id":"$run","rationale_ids":["$rat2","$rat1","$rat2"]})",
       source},
      {R"({"fingerprint":"$fp","method":"custom"})", custom_none},
      {R"({"fingerprint":"$fp","method":"custom","resolved_entry":{"kind":"directory","object_id":"$tree"}})",
       custom_dir},
      {R"({"fingerprint":"$fp","method":"custom","resolved_entry":{"object_id":"$blob","executable":true,"kind":"file"}})",
       custom_file},
      {R"({"fingerprint":"$fp","method":"custom","resolved_entry":["symlink",false,"$blob"]})", custom_symlink},
      {R"({"fingerprint":"$fp","method":"custom","resolved_entry":{"kind":{"directory":null},"executable":true,"object_id":"$blob"}})",
       custom_odd},
      {R"({"fingerprint":"$fp","method":"current","source_run_id":"$run"})", current_with_run},
      // The array form; the defaulted rationale_ids may be left off.
      {R"(["$fp","reuse",null,null,"$cr"])", reuse},
      {R"(["$fp","current",null,null,null,[]])", current},
  };
  for (const auto& c : cases) {
    const std::string text = expand(c.text);
    auto parsed = parse_conflict_resolution_argument(text);
    // Stops before the dereference below; the text in the output names the failing case.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << text;
  }
}

// Most of these inputs hold a second fault as well, often a missing fingerprint. The first fault
// in reading order wins, because missing fields are looked for only once the closing brace is
// reached.
TEST(JsonArgumentConflictResolution, RefusesWithFullMessages) {
  const std::string json = "invalid argument: invalid Conflict Resolution JSON: ";
  // This order is also the order of positions in the array form.
  const std::string keys =
      "one of `fingerprint`, `method`, `source_run_id`, `resolved_entry`, `reused_resolution_id`, `rationale_ids`";
  // Variant names are matched by exact case, so "Current" is unknown both as a string and as an
  // object key.
  const std::string methods = "one of `current`, `source`, `custom`, `reuse`";
  const std::string kinds = "one of `file`, `directory`, `symlink`";
  // Used for texts that do not look like an identifier at all. A well-formed ID of another kind
  // gets past this check and fails with the reason of the member it was given to.
  const std::string shape_reason = "expected <kind>:v1:b3:<64 lowercase hex>";
  // Columns can be traced after expansion: in the case lacking "method", 16 characters precede the
  // fingerprint, 64 follow, then a quote and a brace, so the fault is at 82. A method that is
  // neither string nor object is reported at its first character, column 11, and not at its end.
  // Leaving out "executable" is allowed but null is not; the same holds for rationale_ids. Array
  // forms are stricter: two of three elements are refused even where an object could use the
  // default.
  const Refusal cases[] = {
      // Keys.
      {R"({"note":1})", json + "unknown field `note`, expected " + keys + " at line 1 column 7"},
      {R"({"Method":"current"})", json + "unknown field `Method`, expected " + keys + " at line 1 column 9"},
      {R"({"method":"current","method":"source"})", json + "duplicate field `method` at line 1 column 28"},
      {R"({"method":"current"})", json + "missing field `fingerprint` at line 1 column 20"},
      {R"({"fingerprint":"$fp"})", json + "missing field `method` at line 1 column 82"},
      // Fingerprint: the parser's whole message, "invalid argument: " included.
      {R"({"fingerprint":"abc"})",
       json + "invalid argument: invalid conflict fingerprint: expected 64 lowercase hexadecimal digits at line 1 column 20"},
      {"{\"fingerprint\":\"" + digits('A') + "\"}",
       json + "invalid argument: invalid conflict fingerprint: expected lowercase hexadecimal digits at line 1 column 81"},
      {R"({"fingerprint":7})", json + "invalid type: integer `7`, expected a string at line 1 column 16"},
      // Method.
      {R"({"method":"Current"})", json + "unknown variant `Current`, expected " + methods + " at line 1 column 19"},
      {R"({"method":{"Current":null}})", json + "unknown variant `Current`, expected " + methods + " at line 1 column 20"},
      {R"({"method":null})", json + "expected value at line 1 column 11"},
      {R"({"method":["current"]})", json + "expected value at line 1 column 11"},
      {R"({"method":{5:null}})", json + "invalid type: integer `5`, expected variant identifier at line 1 column 12"},
      // Identifiers of the wrong kind, with the members' own reasons.
      {R"({"source_run_id":"$cr"})", json + "invalid object ID `" + kCr + "`: expected run id at line 1 column 109"},
      {R"({"reused_resolution_id":"$run"})",
       json + "invalid object ID `" + kRun + "`: expected Conflict Resolution ID at line 1 column 100"},
      {R"({"rationale_ids":["$run"]})", json + "invalid object ID `" + kRun + "`: expected Rationale ID at line 1 column 94"},
      {R"({"source_run_id":"run"})", json + "invalid object ID `run`: " + shape_reason + " at line 1 column 22"},
      // rationale_ids: null refused.
      {R"({"rationale_ids":null})", json + "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"rationale_ids":"$rat1"})",
       json + "invalid type: string \"" + kRat1 + "\", expected a sequence at line 1 column 99"},
      // resolved_entry.
      {R"({"resolved_entry":"file"})",
       json + "invalid type: string \"file\", expected struct ExactEntryArgument at line 1 column 24"},
      {R"({"resolved_entry":{"Kind":"file"}})",
       json + "unknown field `Kind`, expected one of `kind`, `executable`, `object_id` at line 1 column 25"},
      {R"({"resolved_entry":{"kind":"dir"}})", json + "unknown variant `dir`, expected " + kinds + " at line 1 column 31"},
      {R"({"resolved_entry":{"kind":"file"}})", json + "missing field `object_id` at line 1 column 33"},
      {R"({"resolved_entry":{"kind":"file","executable":null}})",
       json + "invalid type: null, expected a boolean at line 1 column 50"},
      {R"({"resolved_entry":{"object_id":"x"}})", json + "invalid object ID `x`: " + shape_reason + " at line 1 column 34"},
      {R"({"resolved_entry":["file",false]})",
       json + "invalid length 2, expected struct ExactEntryArgument with 3 elements at line 1 column 32"},
      // The whole value.
      {R"(["$fp","current"])",
       json + "invalid length 2, expected struct ConflictResolutionArgument with 6 elements at line 1 column 78"},
      {R"({"fingerprint":"$fp","method":"current"} x)", json + "trailing characters at line 1 column 103"},
      {"[]", json + "invalid length 0, expected struct ConflictResolutionArgument with 6 elements at line 1 column 2"},
      {"true", json + "invalid type: boolean `true`, expected struct ConflictResolutionArgument at line 1 column 4"},
  };
  for (const Refusal& c : cases) {
    const std::string text = expand(c.text);
    auto parsed = parse_conflict_resolution_argument(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code(), "INVALID_ARGUMENT") << text;
    // The full comparison also pins where "invalid argument: " appears twice, as with a bad
    // fingerprint, and where it appears once, as with a bad object ID.
    EXPECT_EQ(parsed.error().message(), c.message) << text;
  }
}

// Reads the texts in order, as the Context entry collector does, and hands on two declarations for
// one conflict without complaint.
TEST(JsonArgumentConflictResolution, CollectorStopsAtTheFirstUnreadableDeclaration) {
  const std::vector<std::string> texts = {
      expand(R"({"fingerprint":"$fp","method":"reuse","reused_resolution_id":"$cr"})"),
      expand(R"({"fingerprint":"$fp","method":"current"})"),
  };
  auto read = collect_conflict_resolution_arguments(texts);
  ASSERT_TRUE(read) << read.error().message();
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].method, ResolutionMethod::Reuse);
  EXPECT_EQ((*read)[1], declaration(ResolutionMethod::Current));  // same fingerprint twice passes on

  // A readable text, an unknown field and a text that is not JSON. The error must be that of the
  // second, so the first success does not hide it and the third does not replace it.
  const std::vector<std::string> broken = {texts[0], R"({"x":1})", "not json"};
  auto failed = collect_conflict_resolution_arguments(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "invalid argument: invalid Conflict Resolution JSON: unknown field `x`, expected one of `fingerprint`, "
            "`method`, `source_run_id`, `resolved_entry`, `reused_resolution_id`, `rationale_ids` at line 1 column 4");
}

// ---------------------------------------------------------------- scopes

TEST(JsonArgumentScopes, IntentPathScopesKeepOrderAndRepeats) {
  using lease::LeaseScope;
  using lease::LeaseScopeKind;
  const std::vector<std::string> texts = {"src/**", "b", "**", "b"};
  auto scopes = collect_intent_path_scopes(texts);
  ASSERT_TRUE(scopes) << scopes.error().message();
  const std::vector<LeaseScope> expected = {
      {LeaseScopeKind::Prefix, "src"},
      {LeaseScopeKind::Exact, "b"},
      {LeaseScopeKind::Prefix, ""},
      {LeaseScopeKind::Exact, "b"},
  };
  EXPECT_EQ(*scopes, expected);

  // As with the JSON collectors, no text gives an empty list and no error.
  auto none = collect_intent_path_scopes({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The empty text is refused with a message of its own that points to "**"; the remaining refusals
// are worded as Lease scope errors.
TEST(JsonArgumentScopes, IntentPathScopeRefusals) {
  const Refusal cases[] = {
      {"", "invalid argument: Intent path scope must not be empty; use `**` for the repository root"},
      {"/**", "invalid argument: invalid Lease scope: root Prefix must use the canonical `**` spelling"},
      {"src/*.c", "invalid argument: invalid Lease scope: unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`"},
      {"a/**/b", "invalid argument: invalid Lease scope: unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`"},
      {"x{1}/**", "invalid argument: invalid Lease scope: unsupported glob metacharacter; Lease accepts only `**` or terminal `/**`"},
  };
  for (const Refusal& c : cases) {
    auto scope = parse_intent_path_scope(c.text);
    ASSERT_FALSE(scope) << c.text;
    EXPECT_EQ(scope.error().message(), c.message) << c.text;
  }

  // Of an empty second and a malformed third, only the empty one is reported.
  const std::vector<std::string> texts = {"a", "", "b*"};
  // "a" is a good scope and "b*" would fail with the metacharacter message, so the text below
  // shows that reading ended at the empty one.
  auto failed = collect_intent_path_scopes(texts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "invalid argument: Intent path scope must not be empty; use `**` for the repository root");
}

TEST(JsonArgumentScopes, CaptureScopesReadSlashStarStarAsTheRoot) {
  using capture_policy::ExcludedScope;
  using capture_policy::ScopeKind;
  const std::vector<std::string> texts = {"**", "/**", "build/**", "a.log", "build/**"};
  auto scopes = collect_capture_scopes(texts);
  ASSERT_TRUE(scopes) << scopes.error().message();
  const std::vector<ExcludedScope> expected = {
      {ScopeKind::Prefix, ""},
      {ScopeKind::Prefix, ""},
      {ScopeKind::Prefix, "build"},
      {ScopeKind::Exact, "a.log"},
      {ScopeKind::Prefix, "build"},
  };
  EXPECT_EQ(*scopes, expected);

  // The empty text comes before "/abs", so its message is the one reported. The wording differs
  // from the Intent one and offers no alternative spelling.
  const std::vector<std::string> broken = {"a", "", "/abs"};
  auto failed = collect_capture_scopes(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid argument: Capture Policy path must not be empty");
}

}  // namespace json_arguments_test
}  // namespace
}  // namespace quorl::cli
