// Blobs that history names (Evidence artifacts, Context Manifest entries,
// source anchors) must be readable and be Blobs. Each is read whole once per
// process; what a later check needs of it is its length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::ledger {

class RecordSource;

// The length of the Blob `blob`. A failed read is `cannot_read` given the
// read error's message; an object of another kind is `resolves_to` given the
// kind's name.
Result<std::uint64_t> verified_blob_length(const RecordSource& source, const id::ObjectId& blob,
                                           const std::function<error::Error(const std::string&)>& cannot_read,
                                           const std::function<error::Error(std::string_view)>& resolves_to);

}  // namespace quorl::ledger
