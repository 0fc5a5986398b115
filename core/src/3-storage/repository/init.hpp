// Initialisation: creating a format-14 repository idempotently under a key.
//
// The whole control directory is first built in the root under a staging
// name derived from the key, ".quorl-init-" and the 64 hex digits of the
// operation ID, so every retry with the same key finds the same directory:
//
//   format            0644  the 61-byte format-14 marker, empty cutoff
//   objects           0755  empty
//   tmp               0755  temporary files; the pending guide, if staged
//   local-operations  0700  exactly the completed "repository.init" receipt
//
// It is then published with one rename to `.quorl` that never replaces an
// existing entry (the keyed stage and final name of unix_fs/publish.hpp). The receipt is written before publication, so a published
// repository always carries the proof of the request that created it. A
// retry after any interruption resumes the staging directory or, once
// `.quorl` exists, replays the receipt; any other key finds the repository
// and is refused. Retries of one key are serialised by an exclusive flock on
// the staging directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "local_operation/record.hpp"
#include "repository/guide.hpp"
#include "repository/records.hpp"
#include "repository/repository.hpp"

namespace quorl::repository {

inline constexpr std::string_view kInitCommandFamily = "repository.init";
inline constexpr std::string_view kInitStagingPrefix = ".quorl-init-";

struct RepositoryInitOperationOutcome {
  Repository repository;
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  RepositoryInitResult result;
  // True when the repository already existed with this receipt.
  bool replayed = false;
};

struct RepositoryInitialization {
  RepositoryInitOperationOutcome outcome;
  // Present whenever a guide was offered.
  std::optional<RepositoryGuideOutcome> guide;
};

// What every initialisation produces: format 14 and the cutoff of no Events.
RepositoryInitResult expected_init_result();

// The staging directory's name for an operation.
std::string init_staging_name(const local_operation::LocalOperationId& operation_id);

// Checks the receipt of an opened repository against the one this
// initialisation would have written.
Result<void> verify_initialization_receipt(const Repository& repository,
                                           const local_operation::LocalOperationCompleted& expected,
                                           std::string_view expected_request,
                                           const RepositoryInitResult& expected_result);

}  // namespace quorl::repository
