// Idempotency: what makes a keyed command exact under retry.
//
// A caller names every write with an idempotency key of its own choosing.
// Repeating the same request under the same key reaches the first attempt's
// answer, however far that attempt got; a different request under a used key
// is refused and changes nothing. Three things make that hold, and each has
// its one home here: the rule a key obeys, the digest that says what a
// request asked for, and the order in which a command consults what is
// recorded under its key. Where the answers are kept (history's envelopes,
// the local-operation receipt store, the working copy's receipts and
// journals) and under which lock stays with each store.
//
// Keys. A key is text of 1 to kMaxKeyBytes (256) bytes. Four families judge
// keys; each one's wording and characters are fixed, since documents and
// stored records quote them, and `kKeyRules` holds them all:
//
//   family          label                              length in       refused                       UTF-8 judged
//   Mutation        "mutation idempotency key"         "UTF-8 bytes"   ASCII controls (00-1F, 7F)    before the characters
//   LocalOperation  "local-operation idempotency key"  "bytes"         control code points (C0, 7F,  before the characters
//                                                                      C1)
//   WorkingCopy     "working-copy idempotency key"     "UTF-8 bytes"   ASCII controls                after the characters
//   Restore         "restore idempotency key"          "UTF-8 bytes"   ASCII controls                never (the journal's decoder
//                                                                                                    judges it first)
//
// The first rule a key breaks is its reason, in this order: emptiness
// ("{label} must not be empty"), then the length
// ("{label} is {n} {length in}; maximum is 256"), then the encoding and the
// characters in the family's order: "{label} is not UTF-8", and
// "{label} must not contain ASCII control characters" for ASCII controls or
// "{label} contains a control character" for control code points. Blanks,
// punctuation and other non-ASCII characters are accepted everywhere.
//
// Request digests. A request is identified by a digest: BLAKE3 over an ASCII
// domain text, one 0x00 byte and the request's canonical fields (integers
// big-endian, identities as their one-byte kind code and 32 digest bytes,
// texts behind their length). Each command's layout is fixed forever, since
// a retry and the replay of history recompute it; `RequestHasher` absorbs
// the fields the layouts share.
//
// The replay frame. A keyed command, holding the lock its store needs, asks
// in this order and takes the first answer:
//   1. recorded: a finished request under the key. If it is the caller's
//      (the same kind of command and request digest), its recorded result is
//      the answer, marked replayed, without the state checks of a new request
//      (the state may have moved on since); another request is the store's
//      conflict;
//   2. pending: work under the key that was published but not finished (a
//      pending receipt, a journal). The caller's is carried to its end and
//      answered as replayed; another is refused;
//   3. fresh: nothing under the key: the new request's checks and work.
// `answer_keyed` is that order; `require_same_request` the judgement of
// steps 1 and 2. Nothing here reads a file or the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::idempotency {

// ---- keys ----

// The most bytes a key may hold, in every family.
inline constexpr std::size_t kMaxKeyBytes = 256;

enum class KeyFamily : std::uint8_t { Mutation, LocalOperation, WorkingCopy, Restore };

// The characters a family refuses.
enum class Refused : std::uint8_t {
  AsciiControls,  // the bytes 0x00 to 0x1F and 0x7F
  Controls,       // the code points of encoding::is_control: C0, DEL and C1
};

// When a family judges that a key is UTF-8.
enum class Utf8Check : std::uint8_t { BeforeCharacters, AfterCharacters, Never };

struct KeyRules {
  KeyFamily family;
  std::string_view label;
  std::string_view length_unit;
  Refused refused;
  Utf8Check utf8;
};

inline constexpr KeyRules kKeyRules[] = {
    {KeyFamily::Mutation, "mutation idempotency key", "UTF-8 bytes", Refused::AsciiControls,
     Utf8Check::BeforeCharacters},
    {KeyFamily::LocalOperation, "local-operation idempotency key", "bytes", Refused::Controls,
     Utf8Check::BeforeCharacters},
    {KeyFamily::WorkingCopy, "working-copy idempotency key", "UTF-8 bytes", Refused::AsciiControls,
     Utf8Check::AfterCharacters},
    {KeyFamily::Restore, "restore idempotency key", "UTF-8 bytes", Refused::AsciiControls, Utf8Check::Never},
};

constexpr const KeyRules& rules_of(KeyFamily family) { return kKeyRules[static_cast<std::size_t>(family)]; }

// Code points can be told only in text that decodes.
static_assert([] {
  for (std::size_t i = 0; i < std::size(kKeyRules); ++i) {
    if (kKeyRules[i].family != static_cast<KeyFamily>(i)) return false;
    if (kKeyRules[i].refused == Refused::Controls && kKeyRules[i].utf8 != Utf8Check::BeforeCharacters) return false;
  }
  return true;
}());

// Success when `key` may name a request of `family`; otherwise the reason of
// the first rule it breaks, as the table above words it.
ReasonResult<void> check_key(KeyFamily family, std::string_view key);

// The same judgement as InvalidArgument with the reason.
Result<void> require_key(KeyFamily family, std::string_view key);

// ---- request digests ----

// The running digest of one request: the domain text and one 0x00 byte,
// then the fields in the order they are absorbed.
class RequestHasher {
 public:
  explicit RequestHasher(std::string_view domain) : hasher_(digest::Hasher::with_domain(domain)) {}

  // The identity's kind code byte and its 32 digest bytes.
  RequestHasher& object(const id::ObjectId& identity);
  // 0x00 when absent; 0x01 and the identity with its kind when present.
  RequestHasher& optional_object(const std::optional<id::ObjectId>& identity);
  // The text's length as u16, then its bytes.
  RequestHasher& text_u16(std::string_view text);
  // The text's length as u32, then its bytes.
  RequestHasher& text_u32(std::string_view text);
  // Raw bytes, for layouts that frame them themselves.
  RequestHasher& bytes(std::string_view raw);
  RequestHasher& digest(const digest::Digest& d);
  RequestHasher& u8(std::uint8_t v);
  RequestHasher& u16(std::uint16_t v);
  RequestHasher& u32(std::uint32_t v);
  RequestHasher& u64(std::uint64_t v);

  digest::Digest finish() const { return hasher_.finish(); }

 private:
  digest::Hasher hasher_;
};

// ---- the replay frame ----

// Steps 1 and 2's judgement of what is recorded under the caller's key:
// success when it is the caller's request (`same_request`), otherwise the
// store's conflict, which `conflict()` makes.
template <class Conflict>
Result<void> require_same_request(bool same_request, Conflict&& conflict) {
  if (same_request) return {};
  return std::unexpected(std::forward<Conflict>(conflict)());
}

// The frame's order. `recorded` and `pending` each answer (a value) or pass
// (none), failing as their judgement fails; `fresh` does the new request's
// work. The first answer is returned: `pending` runs only when `recorded`
// passed, `fresh` only when both passed.
template <class Recorded, class Pending, class Fresh>
auto answer_keyed(Recorded&& recorded, Pending&& pending, Fresh&& fresh) -> decltype(fresh()) {
  if (auto answer = QUORL_TRY(recorded())) return std::move(*answer);
  if (auto answer = QUORL_TRY(pending())) return std::move(*answer);
  return fresh();
}

}  // namespace quorl::idempotency
