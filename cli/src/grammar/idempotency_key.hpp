// The idempotency key option of the keyed commands, declared once: each leaf
// takes `kIdempotencyKeyArg` by name and adds only what is its own (whether
// the key is required, what it needs beside it, its help text).
//
//   constexpr grammar::ArgSpec kStartArgs[] = {..., grammar::kIdempotencyKeyArg.as_required()};
//
// The value is any text; the command judges it by its family's key rule
// (idempotency/idempotency.hpp), so every keyed command refuses a bad key in
// its own words.
#pragma once

#include "grammar/tables.hpp"

namespace quorl::cli::grammar {

inline constexpr ArgSpec kIdempotencyKeyArg =
    option("idempotency_key", "idempotency-key", "IDEMPOTENCY_KEY", text_value());

}  // namespace quorl::cli::grammar
