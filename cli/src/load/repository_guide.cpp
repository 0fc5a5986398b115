/*
 * Fills a constant JSON description of the `QUORL.md` guide with the two values that change with
 * its text, the version and the digest.
 */
#include "load/repository_guide.hpp"

namespace quorl::load {

// The two arguments must describe the same guide text: they are not checked against each other,
// and a mismatched pair would be published as given. The digest is copied into the result, so the
// view has to stay valid only for the duration of the call.
Json repository_guide_model(std::uint32_t document_version, std::string_view digest_hex) {
  return Json{
      {"file", "QUORL.md"},
      {"document_version", document_version},
      {"expected_blake3_hex", digest_hex},
      {"created_by", "quorl init on an observed blank root"},
      {"publication", "descriptor-relative, durable, no-replace publication from retained non-authoritative "
                      "initialization staging"},
      {"overwrite_policy",
       "quorl init never overwrites an existing entry and never adds the guide to a root observed as nonblank; later "
       "explicit Checkpoints and root synchronization treat it as ordinary source"},
      {"retry_policy",
       "The first durably staged blank-root guide bytes win. A retry after an installed-template update publishes "
       "those retained bytes instead of blocking initialization or silently substituting newer content."},
      {"authority",
       "ordinary project source; not repository authority, not an init receipt field, and not a substitute for live "
       "load, fsck, or working-copy status"},
      {"use",
       "Read it as a compact project-local orientation, then consume quorl load --json for the complete installed "
       "contract. Deliberately retain it in the first Checkpoint if the project wants future Actors to inherit it."},
  };
}

}  // namespace quorl::load
