// The document and human text of `init`.
//
// Both read one initialisation outcome, offered the built-in guide: the
// repository root, its control directory, the format, the receipt identity
// and digest, whether the answer replays an earlier receipt, and what became
// of `QUORL.md`. An outcome without a guide outcome is a defect of the caller
// (init always offers the guide) and ends the process.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "repository/init.hpp"

namespace quorl::cli {

// {"control_directory", "operation_id", "replayed", "repository_format",
//  "repository_guide": {"content_blake3_hex", "document_version",
//  "expected_blake3_hex", "path", "status"}, "repository_root",
//  "request_digest_hex"}; paths as path objects.
nlohmann::json init_json(const repository::RepositoryInitialization& init);

// "Initialized QUORL repository at {root}\nRepository guide: {guide path}
// ({status})", paths with invalid UTF-8 replaced by U+FFFD.
std::string display_init(const repository::RepositoryInitialization& init);

}  // namespace quorl::cli
