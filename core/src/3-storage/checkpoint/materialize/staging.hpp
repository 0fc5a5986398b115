// Staging and publication of a materialised directory.
//
// A Checkpoint's tree is never written in place. It is written into a
// private prepare directory beside the destination, synced and verified,
// then renamed (never replacing) to the operation's keyed stage name, and
// later from there to the destination's name. All three names are entries of
// the destination's parent, reached only through the target's parent handle:
//
//   .quorl-materialize-prepare-v1-<op hex>-<pid>-<16 hex>  one call's build
//   .quorl-materialize-v1-<op hex>-<request digest hex>     written, synced and
//                                                            verified for the
//                                                            operation
//   <destination name>                                      published
//
// A directory moves forward through these names only. The keyed stage name
// is where an interrupted operation resumes. A prepare directory is removed
// when its build fails or loses the race for the keyed stage name; one that a
// crash left is removed by the next call of the same operation
// (staging_cleanup.hpp). These are the private, staged and published names
// of the file layer's publication protocol (unix_fs/publish.hpp); a prepare
// directory is locked by the call building it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/materialize/destination.hpp"
#include "checkpoint/types.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

inline constexpr std::string_view kStageNamePrefix = ".quorl-materialize-v1-";
inline constexpr std::string_view kPrepareNamePrefix = ".quorl-materialize-prepare-v1-";
// Mode of a prepare directory until its tree is written.
inline constexpr std::uint32_t kPrepareDirectoryMode = 0700;

// The keyed stage name: always 151 bytes, the same on every attempt.
std::string materialization_stage_name(const local_operation::LocalOperationId& operation_id,
                                       const local_operation::LocalOperationRequestDigest& request_digest);

// What every prepare name of the operation starts with: the prefix, the
// operation's 64 hex digits and "-"; the process ID, "-" and 16 random hex
// digits follow.
std::string prepare_name_prefix(const local_operation::LocalOperationId& operation_id);

// Builds a prepare directory holding exactly the inspected Checkpoint with
// `root_mode`, verifies it and publishes it under `stage_name` (shown as
// `stage_path`). Answers a handle on the directory that bears the keyed
// stage name: this call's, or the one another call of the same operation
// published first, once verified.
Result<unix_fs::DirFd> build_materialization_stage(const repository::Repository& repo,
                                                   const CheckpointInspection& inspection,
                                                   const MaterializationTarget& target,
                                                   const local_operation::LocalOperationId& operation_id,
                                                   std::string_view stage_name, std::string_view stage_path,
                                                   std::uint32_t root_mode);

// Renames `from` (the open directory `staged`) to `to` in `parent` without
// replacing, checking the identity before and after. DestinationExists when
// `to` is taken. The parent is not synced.
Result<void> publish_directory_no_replace(const unix_fs::DirFd& parent, std::string_view from,
                                          const unix_fs::DirFd& staged, std::string_view to, std::string_view to_path);

}  // namespace quorl::checkpoint
