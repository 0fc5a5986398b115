// Proof that a directory holds exactly a Checkpoint's tree and nothing else.
//
// The directory is walked as a capture would walk it, storing nothing, in a
// strict mode that also requires the exact modes materialisation gives (the
// directory itself `root_mode`, directories below it 0755, files 0644 or
// 0755), refuses to cross a mount point, keeps a top-level ".git" and
// refuses a top-level ".quorl". The resulting root Tree and counts must equal
// the inspection's. The work is bounded twice: the walk stops as soon as a
// count passes the inspection's, and its listings may return at most twice
// the expected number of entries (each directory is listed when it is
// entered and again when it completes), so a directory stuffed with extra
// entries cannot make the check list an unbounded number of names.
// Nothing on disk changes, whatever the result.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

inline constexpr std::string_view kExpectedEntriesBound = "materialization_expected_filesystem_entries";

Result<void> verify_exact_materialized_directory(const repository::Repository& repo,
                                                 const CheckpointInspection& inspection, const unix_fs::DirFd& dir,
                                                 std::string_view display_path, std::uint32_t root_mode);

}  // namespace quorl::checkpoint
