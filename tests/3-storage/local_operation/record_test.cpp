// Receipt records: exact bytes and identifiers (checked against b3sum over
// hand-built bytes), the family and key rules, every refusal of the decoder
// with its text, record names and identifier texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "local_operation/record.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::local_operation {
namespace {
namespace record_test {

using quorl::test::be16;
using quorl::test::be32;
using quorl::test::outcome;
using quorl::test::unhex;
using namespace std::string_literals;

// b3sum of "quorl:local-operation-id:v1" 00 0005 "key-1".
const std::string kIdHex = "fefd5cefacf0db9c1a0212fc065a73472540ceda44e6dc74bd225842087b470a";
// b3sum of "quorl:local-operation-request:v1" 00 000a "object.put" 00000004 01 "req".
const std::string kDigestHex = "3fca680bbce4da86800371bc272e1082c42e65fa6bb9e18c34b04728830f44a6";
// b3sum of "quorl:local-operation-record:v1" 00 and the record bodies below.
const std::string kCompletedChecksumHex = "ec0457007843983fb032bc97f8e144d28e3daf75ea33358b6238d3dc2b21a62c";
// The checksum covers the state byte, the result length and the result, so the same operation has
// one checksum while pending and another once completed. A change to the body layout changes both
// values.
const std::string kPendingChecksumHex = "40ab6bc4ce93b2892b14567e09167b462f0e371e74b019afb171f450a6fefc7d";

// These four strings are the inputs behind the hex constants above, so strings and hex must change
// together. Their sizes are 10, 5, 4 and 5 bytes.
const std::string kFamily = "object.put";
const std::string kKey = "key-1";
// Request and result each start with a control byte, which the key rule would refuse. The record
// carries both payloads as raw bytes, with no text rule applied.
const std::string kRequest = "\x01req";
const std::string kResult = "\x02res!";

// Builds a record up to its checksum by hand instead of through encode(), so an encoder mistake
// cannot slip into the expected value. The fixed part is 88 bytes: magic 8, version 1, state 1,
// reserved 2, identifier 32, lengths 2 + 2 + 4 + 4, request digest 32. Family, key, request and
// result follow without separators; the lengths alone tell them apart.
std::string body(std::uint8_t state, std::string_view result) {
  // The s suffix on "\0\0" matters: a plain literal would be appended as an empty string, and the
  // fields after it would move two bytes forward. The lengths 10, 5 and 4 are written out for
  // kFamily, kKey and kRequest, while the result length follows the argument.
  return "QUORLLOP\x01"s + static_cast<char>(state) + "\0\0"s + unhex(kIdHex) + be16(10) + be16(5) + be32(4) +
         be32(static_cast<std::uint32_t>(result.size())) + unhex(kDigestHex) + kFamily + kKey + kRequest +
         std::string(result);
}

// Constants in one source file are initialised from top to bottom, and body reads kIdHex,
// kDigestHex, kFamily, kKey and kRequest. They must stay defined above this line, or body would
// read strings that are not yet constructed.
const std::string kPendingBytes = body(1, "") + unhex(kPendingChecksumHex);
const std::string kCompletedBytes = body(2, kResult) + unhex(kCompletedChecksumHex);

// A record assembled field by field, lengths taken from the strings unless
// overridden, with a correct checksum: for damage that must get past the
// checksum to reach a later check.
struct Raw {
  std::string magic = "QUORLLOP";
  std::uint8_t version = 1;
  std::uint8_t state = 2;
  std::uint16_t reserved = 0;
  // The identifier and the digest stay those of kKey and kRequest when a test changes key or
  // request. That is how the mismatch cases arise: key "key-2" is still stored with the identifier
  // of "key-1".
  std::string id = unhex(kIdHex);
  std::string digest = unhex(kDigestHex);
  std::string family = kFamily;
  std::string key = kKey;
  std::string request = kRequest;
  std::string result = kResult;
  // Overrides for the declared lengths of family, key, request and result, in that order. Left
  // empty, the real string size is written. Setting one changes the number in the record but not
  // the bytes that follow, so the record can lie about its own layout.
  std::optional<std::uint16_t> f, k;
  std::optional<std::uint32_t> q, r;

  // Writes the same layout as body, but from the fields as they stand at the time of the call. An
  // instance with no changes gives the 144 bytes of a valid completed record.
  std::string bytes() const {
    std::string out = magic + static_cast<char>(version) + static_cast<char>(state) + be16(reserved) + id +
                      be16(f.value_or(static_cast<std::uint16_t>(family.size()))) +
                      be16(k.value_or(static_cast<std::uint16_t>(key.size()))) +
                      be32(q.value_or(static_cast<std::uint32_t>(request.size()))) +
                      be32(r.value_or(static_cast<std::uint32_t>(result.size()))) + digest + family + key + request +
                      result;
    // The hash is taken after the damage, over the bytes before the checksum. A hash of the
    // undamaged body would make the decoder stop at the checksum, and the later checks would never
    // be reached.
    const auto sum = digest::domain_hash("quorl:local-operation-record:v1", out);
    return out + std::string(reinterpret_cast<const char*>(sum.data()), sum.size());
  }
};

// Reduces a decode to one comparable string: "ok" on success, otherwise the decoder's own text
// without any error-class prefix.
std::string decoded(std::string_view bytes) {
  auto r = LocalOperationRecord::decode(bytes);
  return r ? "ok" : r.error();
}

TEST(LocalOperationRecord, GoldenBytesAndIdentifiers) {
  auto pending = LocalOperationRecord::pending(kFamily, kKey, kRequest);
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_EQ(pending->operation_id().to_string(), "local-operation:v1:b3:" + kIdHex);
  EXPECT_EQ(pending->request_digest().digest_hex(), kDigestHex);
  EXPECT_EQ(pending->encode(), kPendingBytes);
  // The constant 120 is the 88-byte fixed part plus the 32-byte checksum. With 10, 5 and 4 bytes
  // of family, key and request and no result, a pending record is 139 bytes.
  EXPECT_EQ(kPendingBytes.size(), 120u + 10 + 5 + 4);

  // Completing adds the result and keeps the identifier. The pending record is compared again
  // further down, so completed() has to leave its source as it was.
  auto completed = LocalOperationRecord::completed(*pending, kResult);
  ASSERT_TRUE(completed) << completed.error().message();
  EXPECT_EQ(completed->encode(), kCompletedBytes);
  EXPECT_EQ(completed->operation_id(), pending->operation_id());

  // Encoding the decoded record must give back the same bytes, so decoding loses nothing in either
  // state. The two comparisons after the loop check the same through record equality.
  for (const auto* bytes : {&kPendingBytes, &kCompletedBytes}) {
    auto back = LocalOperationRecord::decode(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->encode(), *bytes);
  }
  EXPECT_EQ(*LocalOperationRecord::decode(kPendingBytes), *pending);
  EXPECT_EQ(*LocalOperationRecord::decode(kCompletedBytes), *completed);

  // A record name holds the state and the bare 64 hex digits, not the full identifier text with
  // its "local-operation:v1:b3:" prefix. The two states of one operation therefore have different
  // names with the same digits.
  EXPECT_EQ(record_name(LocalOperationRecordState::Pending, pending->operation_id()), "pending-" + kIdHex);
  EXPECT_EQ(record_name(LocalOperationRecordState::Completed, pending->operation_id()), "completed-" + kIdHex);

  // The identifier depends on the key alone; the digest on family and request.
  auto other_family = LocalOperationRecord::pending("object.get", kKey, kRequest);
  EXPECT_EQ(other_family->operation_id(), pending->operation_id());
  EXPECT_NE(other_family->request_digest(), pending->request_digest());
}

TEST(LocalOperationRecord, EmptyRequestAndLargestRecordRoundTrip) {
  // An empty request is allowed, unlike an empty family or key. The size is the smallest that
  // valid fields can give for a pending record: 120 + 1 + 1 + 0 = 122.
  auto empty = LocalOperationRecord::pending("a", "k", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->encode().size(), 122u);
  EXPECT_EQ(*LocalOperationRecord::decode(empty->encode()), *empty);

  auto big = LocalOperationRecord::pending(std::string(128, 'f'), std::string(256, 'k'),
                                           std::string(kMaxCanonicalRequestBytes, 'q'));
  ASSERT_TRUE(big) << big.error().message();
  auto full = LocalOperationRecord::completed(*big, std::string(kMaxExactResultBytes, 'r'));
  ASSERT_TRUE(full) << full.error().message();
  const std::string bytes = full->encode();
  // With every field at its limit the record is 120 + 128 + 256 + 1,048,576 + 4,194,304 =
  // 5,243,384 bytes. The decoder's total bound must admit this size, or a record the constructors
  // accept could not be read back.
  EXPECT_EQ(bytes.size(), 5'243'384u);
  EXPECT_EQ(*LocalOperationRecord::decode(bytes), *full);
}

TEST(LocalOperationRecord, CommandFamilyRule) {
  const std::string token = "local-operation command family must be a lowercase ASCII token";
  struct Case {
    std::string family;
    std::string expected;
  };
  // The limit is tested on both sides, 128 accepted and 129 refused. A digit may come first, but
  // underscore, hyphen and dot may not, although "workspace.remove_x-1" shows them accepted later
  // in the name. The last case is valid UTF-8 and still refused, because the rule asks for ASCII.
  const std::vector<Case> cases = {
      {"a", "ok"},
      {std::string(128, 'a'), "ok"},
      {"0index", "ok"},
      {"workspace.remove_x-1", "ok"},
      {"", "local-operation command family must not be empty"},
      {std::string(129, 'a'), "local-operation command family is 129 bytes; maximum is 128"},
      {"_x", token},
      {"-x", token},
      {".x", token},
      {"object.Put", token},
      {"object put", token},
      {"objet\xc3\xa9", token},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    auto r = validate_command_family_inner(c.family);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
    // The same reason must surface through the public constructor with "invalid argument: " in
    // front. The empty request cannot fail by itself, so the outcome depends on the family alone.
    EXPECT_EQ(outcome(LocalOperationRequestDigest::for_request(c.family, "")),
              c.expected == "ok" ? "ok" : "invalid argument: " + c.expected);
  }
}

TEST(LocalOperationRecord, IdempotencyKeyRule) {
  const std::string control = "local-operation idempotency key contains a control character";
  struct Case {
    std::string key;
    std::string expected;
  };
  // Control characters are judged by code point, not by byte. The emoji contains the bytes 0x9f,
  // 0x99 and 0x82, which a bytewise test for 0x80 to 0x9f would refuse. U+009F is the last control
  // character of that block, and the no-break space U+00A0 right after it is allowed. The "nul"
  // case needs the s suffix, or the string would end before its zero byte.
  const std::vector<Case> cases = {
      {std::string(256, 'k'), "ok"},
      {"with space", "ok"},
      {"nbsp\xc2\xa0here", "ok"},
      {"emoji \xf0\x9f\x99\x82", "ok"},
      {"", "local-operation idempotency key must not be empty"},
      {std::string(257, 'k'), "local-operation idempotency key is 257 bytes; maximum is 256"},
      {"tab\there", control},
      {"del\x7fhere", control},
      {"nel\xc2\x85here", control},
      {"c1 last \xc2\x9f", control},
      {"nul\0"s, control},
      {"bad\xff", "local-operation idempotency key is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = validate_idempotency_key_inner(c.key);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
    EXPECT_EQ(outcome(LocalOperationId::for_key(c.key)), c.expected == "ok" ? "ok" : "invalid argument: " + c.expected);
  }
}

TEST(LocalOperationRecord, ConstructorsCheckInOrder) {
  // One byte over the limit. The first call below breaks the family, key and size rules at once,
  // and the next two mend one fault at a time, so the reported error shows the order: family, key,
  // request size.
  const std::string too_big(kMaxCanonicalRequestBytes + 1, 'q');
  EXPECT_EQ(outcome(LocalOperationRecord::pending("Bad", "", too_big), "INVALID_ARGUMENT"),
            "invalid argument: local-operation command family must be a lowercase ASCII token");
  EXPECT_EQ(outcome(LocalOperationRecord::pending("ok", "", too_big), "INVALID_ARGUMENT"),
            "invalid argument: local-operation idempotency key must not be empty");
  EXPECT_EQ(outcome(LocalOperationRecord::pending("ok", "k", too_big), "PAYLOAD_TOO_LARGE"),
            "payload is too large: 1048577 bytes (maximum 1048576)");

  auto pending = LocalOperationRecord::pending("ok", "k", "").value();
  // The result size has its own limit of 4,194,304 bytes and shares the PAYLOAD_TOO_LARGE class
  // with the request. An empty request is enough here, as completed() does not depend on it.
  EXPECT_EQ(outcome(LocalOperationRecord::completed(pending, std::string(kMaxExactResultBytes + 1, 'r')),
                    "PAYLOAD_TOO_LARGE"),
            "payload is too large: 4194305 bytes (maximum 4194304)");
  // Completion happens once. A completed record is refused even when the second result equals the
  // first, so repeating the call is not treated as a harmless no-op.
  auto completed = LocalOperationRecord::completed(pending, "r").value();
  EXPECT_EQ(outcome(LocalOperationRecord::completed(completed, "r"), "INVALID_ARGUMENT"),
            "invalid argument: only a pending local operation can be completed");
}

TEST(LocalOperationRecord, EverySingleByteFlipIsAChecksumMismatch) {
  // The flips also hit the magic, the version, the lengths and the stored checksum, and the answer
  // stays the same. The decoder must therefore verify the checksum before it interprets a field.
  // The size stays at 144 bytes, so the size checks do not interfere.
  for (std::size_t i = 0; i < kCompletedBytes.size(); ++i) {
    std::string damaged = kCompletedBytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    ASSERT_EQ(decoded(damaged), "local-operation record checksum mismatch") << "byte " << i;
  }
}

TEST(LocalOperationRecord, DecoderRefusals) {
  // Applies one change to a fresh valid record and returns its bytes with a matching checksum, so
  // cases cannot affect one another.
  auto with = [](auto change) {
    Raw raw;
    change(raw);
    return raw.bytes();
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // The cases run roughly in the order of the decoder's checks: total size, checksum, header,
  // declared lengths, text encoding, field rules, then the hashes. 119 bytes is one less than the
  // fixed part plus checksum. The 121 foreign bytes also have a wrong magic, yet the checksum is
  // reported. The oversized lengths also disagree with the real size, yet the field limit is
  // reported first.
  const std::vector<Case> cases = {
      {"119 bytes", std::string(119, '\0'), "local-operation record is truncated"},
      {"one over the bound", std::string(kMaxRecordBytes + 1, '\0'),
       "local-operation record exceeds its supported bound"},
      {"121 foreign bytes", std::string(121, 'x'), "local-operation record checksum mismatch"},
      {"magic", with([](Raw& r) { r.magic = "QUORLLOQ"; }), "local-operation record magic mismatch"},
      {"version 2", with([](Raw& r) { r.version = 2; }), "unsupported local-operation record version 2"},
      {"state 3", with([](Raw& r) { r.state = 3; }), "unsupported local-operation record state 3"},
      {"state 0", with([](Raw& r) { r.state = 0; }), "unsupported local-operation record state 0"},
      {"reserved", with([](Raw& r) { r.reserved = 1; }), "local-operation reserved bytes must be zero"},
      {"family length", with([](Raw& r) { r.f = 129; }), "local-operation record declares an oversized field"},
      {"key length", with([](Raw& r) { r.k = 257; }), "local-operation record declares an oversized field"},
      {"request length", with([](Raw& r) { r.q = kMaxCanonicalRequestBytes + 1; }),
       "local-operation record declares an oversized field"},
      {"result length", with([](Raw& r) { r.r = kMaxExactResultBytes + 1; }),
       "local-operation record declares an oversized field"},
      {"pending with result length, total also wrong", with([](Raw& r) {
         // Two faults at once: a pending record declares 9 result bytes, and none are present. The
         // expected text shows that the state rule is checked before the lengths are added up.
         r.state = 1;
         r.result = "";
         r.r = 9;
       }),
       "pending local-operation record declares result bytes"},
      {"declared lengths do not add up", with([](Raw& r) { r.q = 5; }),
       "local-operation record length is non-canonical"},
      {"family not UTF-8", with([](Raw& r) { r.family = "objec\xff.put"; }),
       "local-operation command family is not UTF-8"},
      {"key not UTF-8", with([](Raw& r) { r.key = "key\xff"; }), "local-operation idempotency key is not UTF-8"},
      {"family rule", with([](Raw& r) { r.family = "Object.put"; }),
       "local-operation command family must be a lowercase ASCII token"},
      {"key rule", with([](Raw& r) { r.key = "key\t"; }),
       "local-operation idempotency key contains a control character"},
      {"identifier of another key", with([](Raw& r) { r.key = "key-2"; }),
       "local-operation ID does not match idempotency key"},
      {"digest of another request", with([](Raw& r) { r.request = "\x01rex"; }),
       "local-operation request digest does not match request bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(c.bytes), c.expected);
  }
  // Control case: the helper's unchanged record decodes. Without it, a mistake in Raw itself could
  // be what makes the cases above fail to decode.
  EXPECT_EQ(decoded(Raw{}.bytes()), "ok");
}

TEST(LocalOperationRecord, RecordNames) {
  const std::string hex64 = kIdHex;
  auto pending = parse_record_name("pending-" + hex64);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->first, LocalOperationRecordState::Pending);
  EXPECT_EQ(pending->second.hex(), hex64);
  auto completed = parse_record_name("completed-" + hex64);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->first, LocalOperationRecordState::Completed);

  const std::string unexpected = "unexpected entry in local-operation namespace";
  struct Case {
    std::string name;
    std::string expected;
  };
  // The digit count is checked before the digits: 63 or 65 give the length text. kIdHex starts
  // with "f", so "F" plus the rest is the same digest in uppercase, and it is refused so that one
  // digest has one name. The 0xff case also has the right length but fails the ASCII check. Names
  // without a known lowercase prefix and hyphen get the general text.
  const std::vector<Case> cases = {
      {"completed-" + hex64.substr(1),
       "invalid local-operation record name: digest must contain exactly 64 lowercase hexadecimal digits"},
      {"pending-" + hex64 + "0",
       "invalid local-operation record name: digest must contain exactly 64 lowercase hexadecimal digits"},
      {"pending-F" + hex64.substr(1), "invalid local-operation record name: digest must use lowercase hexadecimal digits"},
      {"pending-\xff" + hex64.substr(1), "local-operation record name is not ASCII"},
      {".local-operation-12-00000000000000ff", unexpected},
      {"pending", unexpected},
      {"v2", unexpected},
      {"Pending-" + hex64, unexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_record_name(c.name);
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
  }
}

TEST(LocalOperationRecord, IdentifierText) {
  const std::string text = "local-operation:v1:b3:" + kIdHex;
  auto parsed = LocalOperationId::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->to_string(), text);
  // The prefix is 22 characters and the digest 64, so the text is 86 long. Cutting it to 85 below
  // leaves 63 digits and triggers the length reason.
  EXPECT_EQ(text.size(), 86u);
  EXPECT_EQ(*parsed, LocalOperationId::for_key(kKey).value());

  EXPECT_EQ(outcome(LocalOperationId::parse(text.substr(0, 85)), "INVALID_ARGUMENT"),
            "invalid argument: invalid local operation ID: digest must contain exactly 64 lowercase hexadecimal digits");
  std::string upper = text;
  // kIdHex ends in "a", so this spells the same digest with one uppercase digit. The length is
  // still right, which leaves the case of the digit as the one fault.
  upper.back() = 'A';
  EXPECT_EQ(outcome(LocalOperationId::parse(upper), "INVALID_ARGUMENT"),
            "invalid argument: invalid local operation ID: digest must use lowercase hexadecimal digits");
  EXPECT_EQ(outcome(LocalOperationId::parse("workspace:v1:b3:" + kIdHex), "INVALID_ARGUMENT"),
            "invalid argument: local operation ID must start with `local-operation:v1:b3:`");

  // Identifiers order by their bytes, which is the order of their hex texts.
  auto low = LocalOperationId::parse("local-operation:v1:b3:" + std::string(63, '0') + "f").value();
  // The first byte decides: 0x00 in low against 0x10 in high. The last bytes, 0x0f against 0x00,
  // point the other way, so a comparison starting from the end would fail here.
  auto high = LocalOperationId::parse("local-operation:v1:b3:1" + std::string(63, '0')).value();
  EXPECT_LT(low, high);
}

}  // namespace record_test
}  // namespace
}  // namespace quorl::local_operation
