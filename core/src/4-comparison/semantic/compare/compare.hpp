// `compare_semantic_source`: the named Rust definitions of one repository
// path compared between a before and an after Checkpoint, with a byte
// comparison of the two file versions always beside them.
//
// The call reads immutable objects only, through the object store: no lock,
// no Event, no query index, nothing written, no tool run. Loading and
// verifying objects, and the work bounds of source_load.hpp, fail the whole
// call with an error and no document; everything about the compared text
// itself (entry kind, language, size, encoding, syntax, extraction limits)
// is reported inside a successful document as a status and a reason. The
// before side is always examined first, so when both sides fail the same
// check the before reason is the one reported.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "id/id.hpp"
#include "semantic/compare/comparison.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::semantic {

// The largest page of changes one call returns.
inline constexpr std::uint16_t kMaximumSemanticPageLimit = kSemanticSourceBounds.maximum_page_limit;

// InvalidArgument for a path the repository path rule refuses ("Explain
// path ..."); QueryLimitExceeded "semantic_page_limit" for a limit of 0 or
// above 1,000; then the loading errors of source_load.hpp.
Result<SemanticSourceComparison> compare_semantic_source(const repository::Repository& repo,
                                                         const id::ObjectId& before, const id::ObjectId& after,
                                                         std::string path, std::uint32_t page_offset,
                                                         std::uint16_t page_limit, SemanticLanguage language);

}  // namespace quorl::semantic
