// Selection Decisions: canonical bytes, identities and request digests
// (criteria keep their declared order, identifier lists are sorted, the
// request digest ignores nonce, target and observed Candidates); the
// constructor's rules in order; every damaged stored form with its exact
// message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "provenance/selection_decision.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"
#include "support/result.hpp"

namespace quorl::provenance {
namespace {
namespace selection_decision_test {

using id::ObjectKind;
using history::RunId;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::filled;
using test::nonce;
using test::prefixed;
using test::raw;
using test::typed;
using namespace std::string_literals;

// Checks Selection Decisions from three sides: values built by the constructor, stored bytes
// assembled by hand, and request digests computed without a record. One-byte identifiers link
// these sides, since run(0x31) in a call corresponds to raw(0x31) in the expected bytes. The byte
// helpers write lists exactly as given, while the constructor sorts identifier lists, so expected
// bytes must be listed in ascending order and damaged ones need not be. Request carries the four
// optional declarations, and make() adds the fixed Actor and Change.
RunId run(std::uint8_t byte) { return typed<RunId>(byte); }
evidence::EvidenceId evidence_id(std::uint8_t byte) { return typed<evidence::EvidenceId>(byte); }
RationaleId rationale_id(std::uint8_t byte) { return typed<RationaleId>(byte); }

const history::ActorId kActor = typed<history::ActorId>(0x11);
const history::ChangeId kChange = typed<history::ChangeId>(0x22);
// The stored form holds the digest of the target but not its kind. A target of another kind can
// therefore be tried only through the constructor, not through damaged bytes.
const id::ObjectId kTarget{ObjectKind::Checkpoint, filled(0x44)};
// The single tag byte of a declaration that was not given. Without the s suffix the literal would
// be an empty string and the tag would be missing. Not recorded differs from recorded but empty,
// which is tag 1 with count 0 and is refused.
const std::string kNotRecorded = "\x00"s;

// A declaration's bytes: the recorded tag, the count and the items.
std::string recorded_ids(std::initializer_list<unsigned char> bytes) {
  // Neither sorts nor removes duplicates, so the same helper writes valid lists and the descending
  // or repeated ones the decoder must refuse. Two identifiers take 1 + 4 + 2 * 32 = 69 bytes.
  std::string out = "\x01"s + be32(static_cast<std::uint32_t>(bytes.size()));
  for (unsigned char b : bytes) out += raw(b);
  return out;
}
// Texts vary in length, so each carries its own length prefix, unlike the fixed 32-byte digests in
// recorded_ids. The texts {"b", "a", "b"} take 1 + 4 + 3 * 5 = 20 bytes.
std::string recorded_texts(std::initializer_list<std::string> texts) {
  std::string out = "\x01"s + be32(static_cast<std::uint32_t>(texts.size()));
  for (const std::string& t : texts) out += prefixed(t);
  return out;
}
// Everything before the observed count.
std::string head(unsigned char nonce_byte, unsigned char selected, unsigned char target) {
  // 146 bytes: version 0 to 1, nonce 2 to 17, Actor 18 to 49, Change 50 to 81, selected Run 82 to
  // 113, target 114 to 145. The truncation cases below cut at offsets inside these fields.
  return "\x00\x01"s + raw(nonce_byte, 16) + raw(0x11) + raw(0x22) + raw(selected) + raw(target);
}
// The observed list is mandatory, so it has no recorded tag and starts directly with its count.
std::string observed_bytes(std::initializer_list<unsigned char> bytes) {
  std::string out = be32(static_cast<std::uint32_t>(bytes.size()));
  for (unsigned char b : bytes) out += raw(b);
  return out;
}

// The four declarations in the order in which they are stored and passed on. A Request written as
// {} has none of them recorded. To record an empty list a row must name the vector type, as in
// std::vector<RunId>{}, because a bare {} means not recorded.
struct Request {
  Declaration<RunId> evaluated;
  Declaration<std::string> criteria;
  Declaration<evidence::EvidenceId> evidence;
  Declaration<RationaleId> rationale;
};

// Fixes the Actor and the Change and unpacks the Request, so that a test row shows only what it
// varies. It returns the Result unopened, because the refusal tests need the error.
Result<SelectionDecision> make(unsigned char nonce_byte, const RunId& selected, const id::ObjectId& target,
                               std::vector<RunId> observed, Request r) {
  return SelectionDecision::make(nonce(nonce_byte), kActor, kChange, selected, target, std::move(observed),
                                 std::move(r.evaluated), std::move(r.criteria), std::move(r.evidence),
                                 std::move(r.rationale));
}

// Everything recorded; lists given out of order.
Request full_request(std::vector<std::string> criteria) {
  // Evaluated Candidates and Evidence are given in descending order, while the expected bytes list
  // 0x31, 0x32 and 0x91, 0x92. A constructor that stopped sorting would fail the golden rows. The
  // criteria stay as the caller orders them, since their order is part of the meaning.
  return {std::vector{run(0x32), run(0x31)}, std::move(criteria), std::vector{evidence_id(0x92), evidence_id(0x91)},
          std::vector{rationale_id(0xA5)}};
}

// The rows are compared with one another as well as with their digests. The second and fourth
// share a request digest although nonce, target and observed list differ, and the third changes it
// by swapping two criteria.
TEST(SelectionDecision, GoldenBytesIdentitiesAndRequestDigests) {
  // Identities and request digests were computed outside this code base: a
  // python3 script wrote the bytes by their layout (the domain, one zero byte,
  // then the canonical bytes, or the request fields for the request digest)
  // and piped them to `b3sum --no-names`.
  const std::string full_declarations = recorded_ids({0x31, 0x32}) + recorded_texts({"tests pass", "small diff"}) +
                                        recorded_ids({0x91, 0x92}) + recorded_ids({0xA5});
  struct Case {
    const char* name;
    // Kept beside the finished value because request_digest_for is later called with the lists as
    // they were given, before any sorting.
    Request request;
    // Still a Result, because the table is built before anything is checked; the loop opens it
    // after an ASSERT.
    Result<SelectionDecision> value;
    std::string bytes;
    const char* id;
    const char* request_digest;
  };
  const Case cases[] = {
      {"one observed, nothing recorded, 186 bytes", {}, make(0xA1, run(0x31), kTarget, {run(0x31)}, {}),
       head(0xA1, 0x31, 0x44) + observed_bytes({0x31}) + kNotRecorded + kNotRecorded + kNotRecorded + kNotRecorded,
       "76bafb07d8b774dddc57087bac5637af4421083cbde90c3bb45e9e2dc761919c",
       "3145c14a006ac708c0d2a9ff13def052040724dd4727583283d7ebcb17ee38a8"},
      {"everything recorded, lists sorted", full_request({"tests pass", "small diff"}),
       make(0xA1, run(0x32), kTarget, {run(0xF0), run(0x31), run(0x32)}, full_request({"tests pass", "small diff"})),
       head(0xA1, 0x32, 0x44) + observed_bytes({0x31, 0x32, 0xF0}) + full_declarations,
       "8e1e34ab6ff27d9be05a529f2e31cc61bbebb8fae8f111fa934bb9dd0072f9f4",
       "25f57e77b00f7f4654e826f84e91f38cfa6198fdf4c8d54b921f784696283ae7"},
      // The criteria in the other order: another record and another request.
      {"criteria reversed", full_request({"small diff", "tests pass"}),
       make(0xA1, run(0x32), kTarget, {run(0xF0), run(0x31), run(0x32)}, full_request({"small diff", "tests pass"})),
       head(0xA1, 0x32, 0x44) + observed_bytes({0x31, 0x32, 0xF0}) + recorded_ids({0x31, 0x32}) +
           recorded_texts({"small diff", "tests pass"}) + recorded_ids({0x91, 0x92}) + recorded_ids({0xA5}),
       "34ff31057390428d959ba7c97f8d271c6c0280ef45f95080a71b306f50c7444e",
       "d4b6382638bc3085f20b116d7e6295f2481720c989974d181c4a01787a38d05e"},
      // Another nonce, target and observed list: the request digest of the
      // second case, another identity.
      {"same request, other state", full_request({"tests pass", "small diff"}),
       make(0xA2, run(0x32), {ObjectKind::Checkpoint, filled(0x45)}, {run(0x33), run(0x32), run(0x31)},
            full_request({"tests pass", "small diff"})),
       head(0xA2, 0x32, 0x45) + observed_bytes({0x31, 0x32, 0x33}) + full_declarations,
       "d7d1802145bc4f58da465188ff9b1474bfc50c68ffabb0e9868cbcef9623ee9e",
       "25f57e77b00f7f4654e826f84e91f38cfa6198fdf4c8d54b921f784696283ae7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT, because the lines below dereference the Result and must not run on a failure.
    ASSERT_TRUE(c.value.has_value()) << c.value.error().message();
    expect_canonical(*c.value, c.bytes);
    EXPECT_EQ(c.value->id().kind, ObjectKind::SelectionDecision);
    EXPECT_EQ(id::encode_hex(c.value->id().digest), c.id);
    EXPECT_EQ(id::encode_hex(c.value->request_digest()), c.request_digest);
    const Request& r = c.request;
    // Computes the digest from the request alone, with no nonce, target or observed Candidates. It
    // must equal the record's digest although the lists arrive unsorted, so both ways have to
    // bring identifier lists into the same order.
    auto before = SelectionDecision::request_digest_for(kActor, kChange, c.value->selected(), r.evaluated,
                                                        r.criteria, r.evidence, r.rationale);
    ASSERT_TRUE(before.has_value()) << before.error().message();
    EXPECT_EQ(id::encode_hex(*before), c.request_digest);
  }
  // 146 bytes of head + 4 of count + 32 for one Run + 4 not-recorded tags = 186. The row must stay
  // first in the table.
  EXPECT_EQ(cases[0].bytes.size(), 186u);
}

// The checks run from the target over the observed list to the four declarations in stored order.
// Where a row breaks two rules, the expected message tells which comes first: the wrong target
// kind is reported although nothing was observed either.
TEST(SelectionDecision, ConstructorRefusesWithTheFirstBrokenRule) {
  // Every constructor failure is InvalidArgument.
  auto outcome = [](const auto& r) { return test::outcome(r, "INVALID_ARGUMENT"); };
  // Makes n distinct Runs by writing a counter into the first two digest bytes, high byte first,
  // and leaving the rest zero. The loop runs on the size of the result and not on the counter,
  // since one counter value may be left out. With n = 4097 and skip = 0 the counter goes from 1 to
  // 4097, and the last digest starts with 0x10 0x01.
  auto runs = [](std::size_t n, unsigned char skip) {
    std::vector<RunId> out;
    for (std::size_t i = 0; out.size() < n; ++i) {
      id::Digest d{};
      d[0] = static_cast<std::uint8_t>(i >> 8);
      d[1] = static_cast<std::uint8_t>(i);
      // Leaves out the one digest whose counter equals skip. Testing the high byte as well keeps
      // later counters with the same low byte, such as 0x01FF when skip is 0xFF.
      if (d[1] == skip && d[0] == 0) continue;
      out.push_back(RunId::from_digest(d));
    }
    return out;
  };
  const RunId sel = run(0x32);
  // A valid observed list that contains the selected Run. Rows testing a declaration use it so
  // that the observed rules pass and the declaration is what fails.
  const std::vector<RunId> observed{run(0x31), sel};
  std::vector<std::string> big_criteria;
  // Reaches both limits at once, 64 criteria of 4096 bytes each. The number overwrites the first
  // three characters and runs from 100 to 163, so it has three digits throughout: the length stays
  // 4096 and no two criteria are equal.
  for (int i = 0; i < 64; ++i) big_criteria.push_back(std::string(4096, 'c').replace(0, 3, std::to_string(100 + i)));
  // One more than the limit of 64. The suffixes give x0 to x64, so the list has no duplicates and
  // the count is the only rule it breaks.
  std::vector<std::string> too_many(65, "x");
  for (std::size_t i = 0; i < too_many.size(); ++i) too_many[i] += std::to_string(i);
  struct Case {
    const char* name;
    // Holds the call until the loop runs it. The lambdas capture locals by reference, which works
    // because table and loop share the scope of those locals.
    std::function<std::string()> run;
    std::string expected;
  };
  // Uniqueness is checked before the single criteria: the list a, b, a and an empty text is
  // refused as not unique, not for its empty entry. "observed twice" puts another Run between the
  // two equal ones, so comparing only neighbours in the given order would miss the duplicate.
  const Case cases[] = {
      {"target of another kind", [&] { return outcome(make(0, sel, {ObjectKind::Tree, filled(1)}, {}, {})); },
       "invalid argument: Selection Decision target Checkpoint is tree, expected checkpoint"},
      {"nothing observed", [&] { return outcome(make(0, sel, kTarget, {}, {})); },
       "invalid argument: observed Candidate count must be 1 to 4096; actual is 0"},
      {"4097 observed", [&] { return outcome(make(0, sel, kTarget, runs(4097, 0), {})); },
       "invalid argument: observed Candidate count must be 1 to 4096; actual is 4097"},
      {"observed twice", [&] { return outcome(make(0, sel, kTarget, {sel, run(1), sel}, {})); },
       "invalid argument: observed Candidates must not contain duplicates"},
      {"selected not observed", [&] { return outcome(make(0, sel, kTarget, {run(0x31)}, {})); },
       "invalid argument: observed Candidates must include the selected Candidate"},
      {"evaluated empty", [&] { return outcome(make(0, sel, kTarget, observed, {std::vector<RunId>{}, {}, {}, {}})); },
       "invalid argument: evaluated Candidates count must be 1 to 4096; actual is 0"},
      {"evaluated twice", [&] { return outcome(make(0, sel, kTarget, observed, {std::vector{sel, sel}, {}, {}, {}})); },
       "invalid argument: evaluated Candidates must not contain duplicates"},
      {"evaluated without selected",
       [&] { return outcome(make(0, sel, kTarget, observed, {std::vector{run(0x31)}, {}, {}, {}})); },
       "invalid argument: recorded evaluated Candidates must include the selected Candidate"},
      // Both 0x40 and 0x35 are missing; the smaller is reported.
      {"evaluated not observed",
       [&] { return outcome(make(0, sel, kTarget, {sel}, {std::vector{run(0x40), sel, run(0x35)}, {}, {}, {}})); },
       "invalid argument: evaluated Candidate run:v1:b3:" + id::encode_hex(filled(0x35)) + " was not observed"},
      {"criteria empty", [&] { return outcome(make(0, sel, kTarget, observed, {{}, std::vector<std::string>{}, {}, {}})); },
       "invalid argument: Selection criterion count must be 1 to 64; actual is 0"},
      {"65 criteria", [&] { return outcome(make(0, sel, kTarget, observed, {{}, too_many, {}, {}})); },
       "invalid argument: Selection criterion count must be 1 to 64; actual is 65"},
      {"64 criteria of 4096 bytes", [&] { return outcome(make(0, sel, kTarget, observed, {{}, big_criteria, {}, {}})); },
       "ok"},
      {"empty criterion", [&] { return outcome(make(0, sel, kTarget, observed, {{}, std::vector{"a"s, ""s}, {}, {}})); },
       "invalid argument: Selection criterion must not be empty"},
      {"criterion of 4097 bytes",
       [&] { return outcome(make(0, sel, kTarget, observed, {{}, std::vector{std::string(4097, 'c')}, {}, {}})); },
       "invalid argument: Selection criterion is 4097 UTF-8 bytes; maximum is 4096"},
      // Decoding refuses ill-formed UTF-8, so the constructor does too.
      {"criterion not UTF-8", [&] { return outcome(make(0, sel, kTarget, observed, {{}, std::vector{"\xff"s}, {}, {}})); },
       "invalid argument: Selection criterion is not UTF-8"},
      {"criterion repeated",
       [&] { return outcome(make(0, sel, kTarget, observed, {{}, std::vector{"a"s, "b"s, "a"s, ""s}, {}, {}})); },
       "invalid argument: Selection criteria must be unique"},
      {"Evidence empty",
       [&] { return outcome(make(0, sel, kTarget, observed, {{}, {}, std::vector<evidence::EvidenceId>{}, {}})); },
       "invalid argument: Selection Evidence references count must be 1 to 4096; actual is 0"},
      {"Evidence twice",
       [&] { return outcome(make(0, sel, kTarget, observed, {{}, {}, std::vector{evidence_id(1), evidence_id(1)}, {}})); },
       "invalid argument: Selection Evidence references must not contain duplicates"},
      {"Rationale twice",
       [&] { return outcome(make(0, sel, kTarget, observed, {{}, {}, {}, std::vector{rationale_id(1), rationale_id(1)}})); },
       "invalid argument: Selection Rationale references must not contain duplicates"},
      {"request without selected among 4096 evaluated",
       [&] {
         // There is no observed list in a request, so the check works as if the evaluated
         // Candidates and the selected one had been observed. 4096 evaluated Runs without the
         // selected one make 4097, which is why the message speaks of an observed count.
         return outcome(SelectionDecision::request_digest_for(kActor, kChange, run(0xFF), runs(4096, 0xFF), {}, {}, {}));
       },
       "invalid argument: observed Candidate count must be 1 to 4096; actual is 4097"},
      {"request checks like the record",
       [&] {
         // A request that no valid record could have is refused with the constructor's own
         // message, so a caller learns of it before a record exists.
         return outcome(SelectionDecision::request_digest_for(kActor, kChange, sel, {}, std::vector{"a"s, "a"s}, {}, {}));
       },
       "invalid argument: Selection criteria must be unique"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Stored lists must already be in canonical form. Where the constructor sorts, the decoder
// refuses, since accepting another order would give one decision several encodings.
TEST(SelectionDecision, DamagedStoredDecisionsAreRefusedWithTheirExactMessage) {
  // Text directly after this prefix comes from the decoder's own checks. When "invalid argument: "
  // follows, the fields could be read and the constructor refused their combination.
  const std::string kPrefix = "object format is unsupported: invalid Selection Decision object: ";
  // Selects Run 0x31. The row that observes only 0x32 therefore reads cleanly and fails in the
  // constructor.
  const std::string h = head(0xA1, 0x31, 0x44);
  const std::string one = observed_bytes({0x31});
  const std::string nr4 = kNotRecorded + kNotRecorded + kNotRecorded + kNotRecorded;
  // The shortest valid form, 186 bytes. Its last byte is the tag of the Rationale declaration, so
  // dropping one byte removes that whole declaration, and adding one leaves a trailing byte.
  const std::string good = h + one + nr4;
  // The four declarations after a valid prefix; those not given are not recorded.
  auto with = [&](std::string evaluated, std::string criteria = kNotRecorded,
                  std::string evidence = kNotRecorded, std::string rationale = kNotRecorded) {
    // Arguments are raw declaration bytes, tag included, and those after the damaged one still
    // follow it. In "cut evaluated" the 8 digest bytes are followed by 3 tags, which makes 11
    // bytes where 32 are needed, so the read still ends as truncated.
    return h + one + evaluated + criteria + evidence + rationale;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Counts and lengths are refused before their content is read: the rows with 4097 entries, 65
  // criteria or a 4097-byte criterion supply none of the announced data, and yet they don't report
  // truncation. The decoder finds repeated criteria itself, while an empty criterion is left to
  // the constructor. Both orders of a damaged list, equal and descending, give the same "not
  // strictly sorted" message.
  const Case cases[] = {
      {"empty", "", kPrefix + "truncated Selection Decision version"},
      {"version 2", "\x00\x02"s + good.substr(2), kPrefix + "unsupported Selection Decision version 2"},
      {"cut nonce", good.substr(0, 3), kPrefix + "truncated Selection Decision nonce"},
      {"cut Actor", good.substr(0, 20), kPrefix + "truncated Selection Decision Actor digest"},
      {"cut Change", good.substr(0, 60), kPrefix + "truncated Selection Decision Change digest"},
      {"cut selected", good.substr(0, 90), kPrefix + "truncated selected Candidate Run digest"},
      {"cut target", good.substr(0, 120), kPrefix + "truncated Selection Decision target Checkpoint digest"},
      {"cut count", h + "\x00"s, kPrefix + "truncated observed Candidate count"},
      {"nothing observed", h + be32(0) + nr4, kPrefix + "Selection Decision requires an observed Candidate"},
      {"4097 observed", h + be32(4097), kPrefix + "observed Candidate count is 4097; maximum is 4096"},
      {"cut observed", h + be32(2) + raw(0x31), kPrefix + "truncated observed Candidate Run digest"},
      {"observed twice", h + observed_bytes({0x31, 0x31}) + nr4, kPrefix + "observed Candidates are not strictly sorted"},
      {"observed descending", h + observed_bytes({0x32, 0x31}) + nr4,
       kPrefix + "observed Candidates are not strictly sorted"},
      {"selected not observed", h + observed_bytes({0x32}) + nr4,
       kPrefix + "invalid argument: observed Candidates must include the selected Candidate"},
      {"evaluated tag 2", with("\x02"s),
       kPrefix + "evaluated Candidates declaration has invalid tag 2; expected not-recorded or recorded"},
      {"evaluated empty", with("\x01"s + be32(0)), kPrefix + "recorded evaluated Candidate list must not be empty"},
      {"4097 evaluated", with("\x01"s + be32(4097)), kPrefix + "evaluated Candidate count is 4097; maximum is 4096"},
      {"cut evaluated", with("\x01"s + be32(1) + raw(0x31, 8)), kPrefix + "truncated evaluated Candidate Run digest"},
      {"evaluated twice", with(recorded_ids({0x31, 0x31})), kPrefix + "evaluated Candidates are not strictly sorted"},
      {"evaluated not observed", with(recorded_ids({0x31, 0x32})),
       kPrefix + "invalid argument: evaluated Candidate " + run(0x32).to_string() + " was not observed"},
      {"criteria tag 2", with(kNotRecorded, "\x02"s),
       kPrefix + "Selection criteria declaration has invalid tag 2; expected not-recorded or recorded"},
      {"criteria empty", with(kNotRecorded, "\x01"s + be32(0)),
       kPrefix + "recorded Selection criterion list must not be empty"},
      {"65 criteria", with(kNotRecorded, "\x01"s + be32(65)), kPrefix + "Selection criterion count is 65; maximum is 64"},
      {"criterion of 4097 bytes", with(kNotRecorded, "\x01"s + be32(1) + be32(4097)),
       kPrefix + "Selection criterion is 4097 bytes; maximum is 4096"},
      {"criterion not UTF-8", with(kNotRecorded, recorded_texts({"\xed\xa0\x80"})),
       kPrefix + "Selection criterion is not UTF-8"},
      {"criterion repeated", with(kNotRecorded, recorded_texts({"b", "a", "b"})),
       kPrefix + "Selection criteria must be unique"},
      {"empty criterion", with(kNotRecorded, recorded_texts({""})),
       kPrefix + "invalid argument: Selection criterion must not be empty"},
      {"Evidence empty", with(kNotRecorded, kNotRecorded, "\x01"s + be32(0)),
       kPrefix + "recorded Selection Evidence reference list must not be empty"},
      {"Evidence descending", with(kNotRecorded, kNotRecorded, recorded_ids({0x92, 0x91})),
       kPrefix + "Selection Evidence references are not strictly sorted"},
      {"Rationale tag 2", with(kNotRecorded, kNotRecorded, kNotRecorded, "\x02"s),
       kPrefix + "Selection Rationale references declaration has invalid tag 2; expected not-recorded or recorded"},
      {"Rationale empty", with(kNotRecorded, kNotRecorded, kNotRecorded, "\x01"s + be32(0)),
       kPrefix + "recorded Selection Rationale reference list must not be empty"},
      {"Rationale twice", with(kNotRecorded, kNotRecorded, kNotRecorded, recorded_ids({0xA5, 0xA5})),
       kPrefix + "Selection Rationale references are not strictly sorted"},
      {"cut Rationale", with(kNotRecorded, kNotRecorded, kNotRecorded, "\x01"s + be32(1) + raw(0xA5, 31)),
       kPrefix + "truncated Selection Rationale digest"},
      {"no last declaration", good.substr(0, good.size() - 1),
       kPrefix + "truncated Selection Rationale references declaration"},
      {"trailing byte", good + "\x00"s, kPrefix + "trailing bytes after canonical Selection Decision payload"},
      {"good", good, "ok"},
  };
  // The row name is printed on a mismatch, since many of the messages differ only in a word or
  // two.
  for (const Case& c : cases) EXPECT_EQ(decode_outcome<SelectionDecision>(c.bytes), c.expected) << c.name;
}

}  // namespace selection_decision_test
}  // namespace
}  // namespace quorl::provenance
