/*
 * Checks, encodes and decodes Actor records. make() is where a filled Actor is produced, for
 * callers and decoder alike, and it relies on the shared text checks for lengths and UTF-8. The
 * three optional texts are written and read in one fixed order, and the identity is derived from
 * those bytes.
 */
#include "history/actor.hpp"

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {
namespace {

// The labels of the checks and of the decoder's reads.
constexpr std::string_view kType = "Actor type";
constexpr std::string_view kName = "Actor name";
constexpr std::string_view kSystem = "Actor system";
constexpr std::string_view kModel = "Actor model";
constexpr std::string_view kPrincipal = "Actor principal";

// A byte above 0x7F fails each comparison whether char is signed or unsigned, so the result does
// not depend on the platform.
bool type_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Absence passes; a present but empty text is refused by check_text_length().
Result<void> check_detail(const std::optional<std::string>& text, std::string_view label) {
  if (!text) return ok();
  return as_invalid_argument(check_text_length(*text, label, kMaxActorDetailBytes));
}

}  // namespace

ReasonResult<void> validate_actor_type(std::string_view actor_type) {
  // Empty input must be caught here, because the loop below would accept it without looking at a
  // byte.
  QUORL_CHECK(check_text_length(actor_type, kType, kMaxActorTypeBytes));
  for (char c : actor_type) {
    if (!type_byte(c))
      return std::unexpected(
          std::string("Actor type must contain only lowercase ASCII letters, digits, `_`, and `-`"));
  }
  return {};
}

Result<Actor> Actor::make(Nonce nonce, std::string actor_type, std::string name,
                          std::optional<std::string> system, std::optional<std::string> model,
                          std::optional<std::string> principal) {
  // The first refusal is the one reported, so reordering these checks changes the message for
  // input with several faults.
  QUORL_CHECK(as_invalid_argument(validate_actor_type(actor_type)));
  QUORL_CHECK(as_invalid_argument(check_text_length(name, kName, kMaxActorNameBytes)));
  QUORL_CHECK(check_detail(system, kSystem));
  QUORL_CHECK(check_detail(model, kModel));
  QUORL_CHECK(check_detail(principal, kPrincipal));
  // Starts empty, which breaks the Actor rules, and is returned only after each field has been
  // filled from checked values.
  Actor actor;
  actor.nonce_ = nonce;
  actor.actor_type_ = std::move(actor_type);
  actor.name_ = std::move(name);
  actor.system_ = std::move(system);
  actor.model_ = std::move(model);
  actor.principal_ = std::move(principal);
  return actor;
}

std::string Actor::encode_canonical() const {
  canonical::Writer out;
  // Type "agent" and name "bot" with no optional texts give 16 + (4 + 5) + (4 + 3) + 3 presence
  // bytes = 35.
  out.raw(nonce_).bytes(actor_type_).bytes(name_);
  // These three carry no tag, so swapping two of them here but not in the decoder would put the
  // text in the wrong field.
  write_optional_string(out, system_);
  write_optional_string(out, model_);
  write_optional_string(out, principal_);
  return std::move(out).take();
}

Result<Actor> Actor::decode_canonical(std::string_view payload) {
  HistoryReader reader(payload);
  const Nonce nonce = QUORL_TRY(reader.read_array<16>("Actor nonce"));
  std::string actor_type = QUORL_TRY(reader.read_string(kType, kMaxActorTypeBytes));
  // Judged before the name is read, so a bad type is reported even if the later bytes are damaged
  // too. The bare reason is used, without the InvalidArgument text make() would add.
  if (auto valid = validate_actor_type(actor_type); !valid) return fail(invalid_encoding(valid.error()));
  std::string name = QUORL_TRY(reader.read_string(kName, kMaxActorNameBytes));
  auto system = QUORL_TRY(reader.read_optional_string(kSystem, kMaxActorDetailBytes));
  auto model = QUORL_TRY(reader.read_optional_string(kModel, kMaxActorDetailBytes));
  auto principal = QUORL_TRY(reader.read_optional_string(kPrincipal, kMaxActorDetailBytes));
  QUORL_CHECK(reader.finish("Actor"));
  // Repeats the checks already made above and adds those left open, such as the empty name.
  auto actor = make(nonce, std::move(actor_type), std::move(name), std::move(system), std::move(model),
                    std::move(principal));
  if (!actor) return fail(wrap_decode_failure(actor.error()));
  return actor;
}

ActorId Actor::id() const { return ActorId::for_payload(encode_canonical()); }

}  // namespace quorl::history
