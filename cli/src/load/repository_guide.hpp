// The `repository_guide` member of the handoff: the `QUORL.md` orientation
// file that `init` publishes into a root it observes as blank, the version
// and digest that identify the installed text, and the rules of its
// publication and use.
//
// The text, its version and its digest have one home, core/src/1-foundation/guide; `init`
// reports the same pair. The handoff passes them in
// (repository_guide_model(guide::kRepositoryGuideDocumentVersion,
// guide::digest_hex())), so the builder itself holds no copy of either.
#pragma once

#include <cstdint>
#include <string_view>

#include "load/text_tables.hpp"

namespace quorl::load {

// The nine-member object, with "document_version" = `document_version` and
// "expected_blake3_hex" = `digest_hex` copied unchanged; the seven other
// members are constant. Cannot fail.
Json repository_guide_model(std::uint32_t document_version, std::string_view digest_hex);

}  // namespace quorl::load
