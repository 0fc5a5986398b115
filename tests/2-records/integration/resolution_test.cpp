// Conflict Resolutions: golden bytes, identities and request digests, the
// constructor's rules in order, and the strict decoder's exact message for
// each kind of damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "integration/resolution.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl::integration {
namespace {
namespace resolution_test {

using id::ObjectKind;
using object::EntryKind;
using provenance::RationaleId;
using test::be32;
using test::decode_outcome;
using test::expect_canonical;
using test::filled;
using test::raw;
using test::typed;

// Checks how a resolution request becomes a stored record and a request digest. A Request holds
// the parts that vary; make() adds the fixed fingerprint and Actor and, by default, the fixed
// nonce. Three valid requests are first compared with known bytes, identities and digests; later
// two of them are encoded and damaged at known offsets. The rule test sends each bad request
// through both make() and request_digest_for(), which must refuse it with the same message.
const Nonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The list form keeps the zero byte at the front.
const std::string kNonceBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const ConflictFingerprint kFingerprint{filled(0x41)};
const history::ActorId kActor = typed<history::ActorId>(3);

// Holds any combination, valid or not, since the rule test needs pairings that the constructor
// refuses.
struct Request {
  ResolutionMethod method;
  std::optional<history::RunId> selected;
  std::optional<ExactEntry> entry;
  std::optional<ConflictResolutionId> reused;
  std::vector<RationaleId> rationales;
};

Result<ConflictResolution> make(const Request& r, const Nonce& nonce = kNonce) {
  return ConflictResolution::make(nonce, kFingerprint, kActor, r.method, r.selected, r.entry, r.reused,
                                  r.rationales);
}
// Keeps the given order and repeats, so sorting and duplicate checks are left to the code under
// test.
std::vector<RationaleId> rationales(std::initializer_list<std::uint8_t> bytes) {
  std::vector<RationaleId> out;
  for (std::uint8_t b : bytes) out.push_back(typed<RationaleId>(b));
  return out;
}

const Request kCurrent{ResolutionMethod::Current, std::nullopt, std::nullopt, std::nullopt, {}};
// Source requires a selected Run. The Rationales are handed over as 0x72, 0x71 and stored the
// other way round.
const Request kSource{ResolutionMethod::Source, typed<history::RunId>(0x10),
                      *ExactEntry::make(EntryKind::File, true, {ObjectKind::Blob, filled(0x33)}), std::nullopt,
                      rationales({0x72, 0x71})};
// Reuse requires the ID of the reused resolution and forbids a selected Run.
const Request kReuse{ResolutionMethod::Reuse, std::nullopt,
                     *ExactEntry::make(EntryKind::Directory, false, {ObjectKind::Tree, filled(0x34)}),
                     typed<ConflictResolutionId>(0x80), {}};

// The identities and request digests were computed outside the program:
// python3 wrote "quorl:conflict-resolution:v1" (or
// "quorl:mutation-request:conflict-resolution:v1"), one zero byte and the
// bytes the case lists (without the nonce for the request digest), piped
// into `b3sum --no-names`.
TEST(ConflictResolution, GoldenBytesIdentitiesAndRequestDigests) {
  struct Case {
    Request request;
    // One method byte, then selected Run, entry and reused ID, each behind a presence byte of 0 or
    // 1, then a four-byte count and the Rationale IDs. A present entry is a kind byte, a flag byte
    // and a 32-byte digest; in kReuse the bytes 01 02 00 mean present, Directory, flag false.
    std::string body;  // after version, nonce, fingerprint and Actor
    std::string id, request_digest;
  } cases[] = {
      {kCurrent, std::string("\x01\x00\x00\x00", 4) + be32(0),
       "conflict-resolution:v1:b3:f71ef7960b616bd7cc0e94b858be8d8192250283955ebd3ebcec55499153f65f",
       "1bf458f5c39c42a9251ffcb68154591398d8ad87d763e59d28ddd0b5a3b6f582"},
      {kSource,
       "\x02\x01" + raw(0x10) + std::string("\x01\x01\x01", 3) + raw(0x33) + std::string(1, '\0') + be32(2) +
           raw(0x71) + raw(0x72),
       "conflict-resolution:v1:b3:5e6483ababe82b5ad40b2138eabc30276d93a55a136601e784f50ae78b82bb02",
       "381ab2707d9fa9a122434e3d12666645bbe2bab46256e2ba7a477f42ae6374dc"},
      {kReuse, std::string("\x04\x00\x01\x02\x00", 5) + raw(0x34) + "\x01" + raw(0x80) + be32(0),
       "conflict-resolution:v1:b3:4ace6b9a0c661c40dc00f78a0e78f0dd3b402e0d7a8fc19d3c2bc7455c15d94a",
       "0590d559ded3848f13a69855c44095dccbc4a3a64553c0db3f5978a2e81e79f2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = make(c.request);
    ASSERT_TRUE(made) << made.error().message();
    // The head is 2 + 16 + 32 + 32 = 82 bytes, so the method stands at offset 82.
    expect_canonical(*made, std::string("\0\x01", 2) + kNonceBytes + raw(0x41) + raw(3) + c.body);
    EXPECT_EQ(made->id().to_string(), c.id);

    // Neither the nonce nor the order of the Rationale IDs enters the request digest.
    std::vector<RationaleId> reversed(c.request.rationales.rbegin(), c.request.rationales.rend());
    auto digest = ConflictResolution::request_digest_for(kFingerprint, kActor, c.request.method,
                                                         c.request.selected, c.request.entry,
                                                         c.request.reused, reversed);
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(id::encode_hex(*digest), c.request_digest);
  }
  // Head, one method byte, three absent tags and a four-byte count: 82 + 1 + 3 + 4 = 90.
  EXPECT_EQ(make(kCurrent)->encode_canonical().size(), 90u);
  // The entry adds kind, flag and digest, 1 + 1 + 32 = 34 bytes, to make 124. Custom is valid
  // without a selected Run or reused ID.
  EXPECT_EQ(make({ResolutionMethod::Custom, std::nullopt, kReuse.entry, std::nullopt, {}})
                ->encode_canonical()
                .size(),
            124u);
}

// Both pairing rules work in both directions: the method without its ID and the ID without its
// method are refused alike.
TEST(ConflictResolution, ConstructorRulesInOrder) {
  const auto run = typed<history::RunId>(0x10);
  const auto reused = typed<ConflictResolutionId>(0x80);
  std::vector<RationaleId> many;
  for (int i = 0; i < 4097; ++i) {
    id::Digest d{};
    // Two bytes are needed to make 4097 distinct IDs: 4096 becomes 0x10, 0x00. With one byte the
    // values would repeat after 256, and the full list of 4096 below would fail as duplicates.
    d[0] = static_cast<std::uint8_t>(i >> 8);
    d[1] = static_cast<std::uint8_t>(i);
    many.push_back(RationaleId::from_digest(d));
  }
  const std::string pairing_source = "source resolution method and selected source Run ID must be present together";
  const std::string pairing_reuse = "reuse resolution method and reused Resolution ID must be present together";
  struct Row {
    // The repeat in {7, 5, 7} is not adjacent as given, so comparing neighbours finds it only
    // after sorting.
    Request request;
    std::string reason;
  } rows[] = {
      {{ResolutionMethod::Source, std::nullopt, std::nullopt, std::nullopt, {}}, pairing_source},
      {{ResolutionMethod::Current, run, std::nullopt, std::nullopt, {}}, pairing_source},
      {{ResolutionMethod::Custom, run, std::nullopt, std::nullopt, {}}, pairing_source},
      // The source rule is judged first.
      {{ResolutionMethod::Reuse, run, std::nullopt, std::nullopt, {}}, pairing_source},
      {{ResolutionMethod::Reuse, std::nullopt, std::nullopt, std::nullopt, {}}, pairing_reuse},
      {{ResolutionMethod::Source, run, std::nullopt, reused, {}}, pairing_reuse},
      {{ResolutionMethod::Custom, std::nullopt, std::nullopt, std::nullopt, many},
       "Conflict Resolution contains more than 4096 Rationale IDs"},
      {{ResolutionMethod::Custom, std::nullopt, std::nullopt, std::nullopt, rationales({7, 5, 7})},
       "Conflict Resolution contains duplicate Rationale IDs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    auto made = make(row.request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(made.error().message(), "invalid argument: " + row.reason);
    // A request that cannot become a record must have no digest either.
    auto digest = ConflictResolution::request_digest_for(kFingerprint, kActor, row.request.method,
                                                         row.request.selected, row.request.entry,
                                                         row.request.reused, row.request.rationales);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().message(), made.error().message());
  }
  many.pop_back();
  auto full = make({ResolutionMethod::Custom, std::nullopt, std::nullopt, std::nullopt, many});
  ASSERT_TRUE(full) << full.error().message();
  // At the limit the record holds 90 + 4096 * 32 = 131162 bytes and must still decode.
  EXPECT_TRUE(ConflictResolution::decode_canonical(full->encode_canonical()));
}

TEST(ConflictResolution, DecoderRefusesDamagedBytes) {
  const std::string current = make(kCurrent)->encode_canonical();
  const std::string source = make(kSource)->encode_canonical();
  // Offsets: method 82, selected presence 83; in `source` the Rationale count at 152.
  auto with = [](std::string bytes, std::size_t at, std::string_view patch) {
    // The patch replaces equally many bytes, so offsets after it hold.
    return bytes.replace(at, patch.size(), patch);
  };
  struct Row {
    // In `current` all optional parts are absent, so the presence tags are adjacent at 83, 84 and
    // 85 and the count is at 86. Setting only the method to 2 leaves a Source without a Run; each
    // byte is legal by itself, and the constructor's pairing rule catches it. The swapped pair
    // 0x72, 0x71 is refused in stored bytes although the constructor accepts that order.
    std::string payload, reason;
  } rows[] = {
      {"", "truncated Conflict Resolution version"},
      {with(current, 0, std::string("\0\x02", 2)), "unsupported Conflict Resolution version 2"},
      {with(current, 0, std::string("\0\0", 2)), "unsupported Conflict Resolution version 0"},
      {current.substr(0, 12), "truncated Conflict Resolution nonce"},
      {current.substr(0, 60), "truncated resolving Actor digest"},
      {with(current, 82, std::string(1, '\0')), "unknown resolution method code 0"},
      {with(current, 82, "\x05"), "unknown resolution method code 5"},
      {with(current, 83, "\x02"), "selected source Run presence has invalid tag 2"},
      {with(current, 84, "\x02"), "entry presence has invalid tag 2"},
      {with(current, 85, "\x02"), "reused Conflict Resolution presence has invalid tag 2"},
      {with(current, 82, "\x02"),
       "invalid argument: source resolution method and selected source Run ID must be present together"},
      {with(current, 86, be32(4097)), "resolution Rationale count is 4097; maximum is 4096"},
      {with(current, 86, be32(1)), "truncated resolution Rationale digest"},
      {source.substr(0, 156) + raw(0x72) + raw(0x71), "payload is not in canonical order"},
      {source.substr(0, 156) + raw(0x71) + raw(0x71),
       "invalid argument: Conflict Resolution contains duplicate Rationale IDs"},
      {current + "x", "trailing bytes after canonical Conflict Resolution payload"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(decode_outcome<ConflictResolution>(row.payload), "object format is unsupported: invalid Conflict Resolution object: " + row.reason) << row.reason;
  // Called directly, the function builds the same message from the object name it is given.
  auto bad = resolution_method_from_code(9, "Conflict Resolution");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "object format is unsupported: invalid Conflict Resolution object: unknown resolution method code 9");
}

}  // namespace resolution_test
}  // namespace
}  // namespace quorl::integration
