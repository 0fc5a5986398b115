// Pieces every record of the history module shares: the record nonce, the
// length and key checks with their message templates, the kind check, the
// optional-text writer and the Run mode.
//
// The text checks give a bare message instead of an error so that each caller
// chooses the variant: constructors report InvalidArgument, decoders
// UnsupportedObjectFormat (see history/reader.hpp for invalid_encoding and
// wrap_decode_failure).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"

namespace quorl::canonical {
class Writer;
}

namespace quorl::history {

// The random bytes that keep two records with otherwise equal fields apart.
using Nonce = std::array<std::uint8_t, 16>;

// A check's message as InvalidArgument, the constructors' failure.
Result<void> as_invalid_argument(ReasonResult<void> check);

// The rule of every bounded text, in bytes of UTF-8: emptiness first
// ("{label} must not be empty"), then the maximum
// ("{label} is {length} UTF-8 bytes; maximum is {maximum}"), then the
// encoding ("{label} is not UTF-8", the decoders' text): a std::string may
// hold any bytes, and a record whose text is not UTF-8 would encode to bytes
// that no decoder accepts.
ReasonResult<void> check_text_length(std::string_view text, std::string_view label, std::size_t maximum);

// A caller's retry key, judged by the mutation family's rule
// (idempotency/idempotency.hpp).
ReasonResult<void> validate_idempotency_key(std::string_view key);

// InvalidArgument "{label} is {actual}, expected {expected}" (kind texts)
// unless the kinds are equal.
Result<void> require_object_kind(id::ObjectKind actual, id::ObjectKind expected, std::string_view label);

// One byte 0 for an absent text; one byte 1, the u32 length and the bytes for
// a present one.
void write_optional_string(canonical::Writer& out, const std::optional<std::string>& text);

// How a Run relates to the Change's objective; the value is the wire code.
enum class RunMode : std::uint8_t {
  Normal = 1,
  Speculative = 2,
};

inline constexpr std::uint8_t code(RunMode mode) { return static_cast<std::uint8_t>(mode); }

// The mode of a stored code; UnsupportedObjectFormat
// "invalid history object: unknown Run mode code {code}" otherwise.
Result<RunMode> run_mode_from_code(std::uint8_t code);
// "normal" or "speculative": the display and JSON text.
std::string_view as_str(RunMode mode);
// "Normal" or "Speculative": the debug form.
std::string_view member_name(RunMode mode);

}  // namespace quorl::history
