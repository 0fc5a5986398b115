// A digest of a payload that is never held whole: handed over a span at a
// time, and for a large payload (several MiB: an installed index image)
// fetched and hashed a subtree at a time side by side on the thread pool.
// The digest is the one digest::Hasher gives for the same bytes; the tree
// code behind it is the one-shot hashing's (digest.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/digest.hpp"

namespace quorl::digest {

// Where the bytes of a payload hashed in spans come from: the `length`
// bytes from `offset`, either where they already lie or copied into
// `buffer` (room for `length` bytes); null when they cannot be had. Called
// from several threads at once for a large payload.
using PayloadSpans = std::function<const char*(std::uint64_t offset, std::size_t length, char* buffer)>;

// BLAKE3 of `domain`, 0x00 and a payload of `length` bytes that `spans`
// hands over at most 1 MiB at a time; none when a span could not be had.
std::optional<Digest> domain_hash_streamed(std::string_view domain, std::uint64_t length, const PayloadSpans& spans);

}  // namespace quorl::digest
