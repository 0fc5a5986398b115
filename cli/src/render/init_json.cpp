/*
 * Turns one repository initialisation result into either a JSON document or a two-line message.
 * Both renderers read the guide's status through one checked accessor and its location through one
 * path helper, so the two outputs agree on them. The JSON side keeps exact path bytes through
 * path_json, while the text side gives up invalid bytes for readability.
 */
#include "render/init_json.hpp"

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "command/frame.hpp"
#include "guide/guide.hpp"
#include "render/json_helpers.hpp"
#include "repository/paths.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

const repository::RepositoryGuideOutcome& guide_outcome(const repository::RepositoryInitialization& init) {
  // Tested before the dereference below, because reading an empty optional is undefined behaviour.
  // The returned reference points into `init`, so it must not outlive it.
  if (!init.guide) fatal_internal_error("repository initialization offered a guide but reported no outcome");
  return *init.guide;
}

std::string guide_path(const repository::RepositoryInitialization& init) {
  return repository::join_path(init.outcome.repository.root, repository::kGuideFileName);
}

}  // namespace

json init_json(const repository::RepositoryInitialization& init) {
  const auto& outcome = init.outcome;
  const auto& guide = guide_outcome(init);
  // The guide object holds two digests to compare: the content digest comes from this outcome and
  // is null when it has none, while the expected one comes from the guide module whatever the
  // outcome was.
  return json{
      {"control_directory", path_json(outcome.repository.control_path)},
      {"operation_id", outcome.operation_id.to_string()},
      {"replayed", outcome.replayed},
      {"repository_format", outcome.result.format},
      {"repository_guide",
       {
           {"content_blake3_hex", guide.digest ? json(id::encode_hex(*guide.digest)) : json(nullptr)},
           {"document_version", guide::kRepositoryGuideDocumentVersion},
           {"expected_blake3_hex", guide::digest_hex()},
           {"path", path_json(guide_path(init))},
           {"status", repository::to_string(guide.status)},
       }},
      {"repository_root", path_json(outcome.repository.root)},
      {"request_digest_hex", outcome.request_digest.digest_hex()},
  };
}

std::string display_init(const repository::RepositoryInitialization& init) {
  return quorl::format("Initialized QUORL repository at {}\nRepository guide: {} ({})",
                       encoding::utf8_lossy(init.outcome.repository.root), encoding::utf8_lossy(guide_path(init)),
                       repository::to_string(guide_outcome(init).status));
}

}  // namespace quorl::cli
