/*
 * Checks Tag names and converts Tag definitions to and from canonical bytes. The layout varies
 * only with the name, so decoding first requires the fixed part, then reads the name length and
 * compares the total size with it before taking the name. Both fresh and decoded definitions are
 * built by make, which runs validate_tag_name and the target kind checks.
 */
#include "tag/tag.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/path_split.hpp"
#include "base/text_format.hpp"

namespace quorl::tag {
namespace {

// The lengths are checked before anything is read, so the reader never meets
// truncation; whatever it reports is passed through as InvalidArgument.
constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::InvalidArgument, "{}"};

error::Error invalid_argument(std::string reason) { return error::Error::invalid_argument(std::move(reason)); }

// Explicit ranges keep the answer independent of the locale, and accept a negative char without
// trouble, which std::isalnum would not.
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_name_byte(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '/' || c == '-' || c == '+'; }

// Looks at each path component, since the whole-name checks see only the outer ends. "a/.b" fails
// here, and so does "v1.lock", whose first and last characters are both acceptable.
bool has_bad_component(std::string_view name) {
  return std::ranges::any_of(path_split::pieces(name), [](std::string_view component) {
    return component.starts_with('.') || component.ends_with(".lock");
  });
}

}  // namespace

Result<void> validate_tag_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxTagNameBytes)
    return fail(invalid_argument(format("Tag name must contain 1 to {} bytes", kMaxTagNameBytes)));
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and never
  // satisfy the comparison. Testing this before the character set gives non-ASCII names their own
  // message.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return fail(invalid_argument("Tag name must use canonical ASCII characters"));
  // Only the exact whole name is reserved; "head" and "a/HEAD" pass this test.
  if (name == "HEAD") return fail(invalid_argument("Tag name `HEAD` is reserved"));
  // front and back need a nonempty name, which the length check above has ensured.
  if (!is_alnum(name.front()) || !is_alnum(name.back()))
    return fail(invalid_argument("Tag name must begin and end with an ASCII letter or digit"));
  if (!std::all_of(name.begin(), name.end(), is_name_byte))
    return fail(invalid_argument("Tag name may contain only ASCII letters, digits, `.`, `_`, `/`, `-`, and `+`"));
  // A leading or trailing slash has already failed the first-and-last test, so "//" is the only
  // way left to form an empty component.
  if (name.find("..") != name.npos || name.find("//") != name.npos)
    return fail(invalid_argument("Tag name cannot contain `..` or an empty path component"));
  if (has_bad_component(name))
    return fail(invalid_argument("Tag name components cannot begin with `.` or end with `.lock`"));
  return ok();
}

Result<TagDefinitionV1> TagDefinitionV1::make(history::ActorId declaring_actor_id, std::string name,
                                              id::ObjectId target_main_event_id, id::ObjectId target_checkpoint_id) {
  QUORL_CHECK(validate_tag_name(name));
  // Only the digests of the two targets are encoded, so their kinds must be settled here; the
  // bytes could not show a wrong one later.
  if (target_main_event_id.kind != id::ObjectKind::Event)
    return fail(invalid_argument(
        format("Tag target main identity must be an Event, not {}", id::as_str(target_main_event_id.kind))));
  if (target_checkpoint_id.kind != id::ObjectKind::Checkpoint)
    return fail(invalid_argument(
        format("Tag target state must be a Checkpoint, not {}", id::as_str(target_checkpoint_id.kind))));
  return TagDefinitionV1(declaring_actor_id, std::move(name), target_main_event_id, target_checkpoint_id);
}

std::string TagDefinitionV1::encode_canonical() const {
  canonical::Writer out;
  // A two-byte name such as "v1" gives 99 + 2 = 101 bytes.
  out.reserve(kTagDefinitionFixedBytes + name_.size());
  out.u8(kTagDefinitionVersion)
      .raw(declaring_actor_id_.digest())
      .bytes16(name_)
      .raw(target_main_event_id_.digest)
      .raw(target_checkpoint_id_.digest);
  return std::move(out).take();
}

Result<TagDefinitionV1> TagDefinitionV1::decode_canonical(std::string_view bytes) {
  // This covers every fixed field, including the name length. A zero-length name gets past it and
  // is refused by make.
  if (bytes.size() < kTagDefinitionFixedBytes)
    return fail(invalid_argument(format("Tag definition has {} canonical bytes; expected at least {}", bytes.size(),
                                        kTagDefinitionFixedBytes)));
  canonical::Reader reader(bytes, kDialect);
  const std::uint8_t version = QUORL_TRY(reader.read_u8("Tag definition version"));
  if (version != kTagDefinitionVersion)
    return fail(invalid_argument(format("unsupported Tag definition version {}", version)));
  const digest::Digest actor = QUORL_TRY(reader.read_digest("Tag declaring Actor digest"));
  const std::size_t name_length = QUORL_TRY(reader.read_u16("Tag name length"));
  // Comparing the full size before reading the name stops a length that runs past the input and
  // also refuses extra bytes. A length of 2 demands exactly 101 bytes.
  if (bytes.size() != kTagDefinitionFixedBytes + name_length)
    return fail(invalid_argument(format("Tag definition has {} canonical bytes; encoded name requires {}",
                                        bytes.size(), kTagDefinitionFixedBytes + name_length)));
  const std::string_view name = QUORL_TRY(reader.read_exact(name_length, "Tag name"));
  // Malformed UTF-8 stops here, while well-formed non-ASCII text goes on to make and gets the
  // ASCII message instead.
  if (!encoding::utf8_valid(name)) return fail(invalid_argument("Tag name is not valid UTF-8"));
  const digest::Digest event = QUORL_TRY(reader.read_digest("Tag target main Event digest"));
  const digest::Digest checkpoint = QUORL_TRY(reader.read_digest("Tag target Checkpoint digest"));
  QUORL_CHECK(reader.finish("Tag definition"));
  // The name is copied into a string the definition owns. The kinds are supplied here and not
  // read, so the kind checks in make cannot fail on this path.
  return make(history::ActorId::from_digest(actor), std::string(name), id::ObjectId{id::ObjectKind::Event, event},
              id::ObjectId{id::ObjectKind::Checkpoint, checkpoint});
}

}  // namespace quorl::tag
