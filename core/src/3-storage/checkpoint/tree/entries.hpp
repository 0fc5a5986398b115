// Read-only views of a Checkpoint's tree: the entry at one path, every path
// with its entry, and the root's entries. Each inspects the Checkpoint first
// (inspect.hpp), so nothing is read from a graph that was not verified.
//
// Also the guard of live projections: a Checkpoint whose root holds `.git`
// cannot back the repository-root working copy or a live Workspace, whose
// own `.git` would collide with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "id/id.hpp"
#include "object/object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

struct TreeVerificationCache;

// A repository path (names from the root joined with "/") and its entry as
// stored.
using CheckpointEntry = std::pair<std::string, object::TreeEntry>;

// The most paths a full listing returns, and the most bytes of those paths.
inline constexpr std::uint64_t kMaxListedPaths = 1'000'000;
inline constexpr std::uint64_t kMaxListedPathBytes = 268'435'456;

// The entry at `path`, or none when a component is missing or continues
// below something that is not a directory. The path is checked first
// (InvalidArgument naming "Explain path").
Result<std::optional<object::TreeEntry>> checkpoint_entry(const repository::Repository& repo,
                                                          const id::ObjectId& checkpoint_id, std::string_view path);

// Every path with its entry, ascending by path bytes (a proper prefix
// first). QueryLimitExceeded "checkpoint_expanded_tree_entries" for more
// than `max_paths` paths (kMaxListedPaths for every command), decided before
// anything is listed.
//
// This and the functions below take an optional memo of verified Trees and
// Blobs (inspect.hpp) for a caller that inspects the same or related
// Checkpoints several times: the answers are those without it.
Result<std::vector<CheckpointEntry>> checkpoint_entries(const repository::Repository& repo,
                                                        const id::ObjectId& checkpoint_id,
                                                        std::uint64_t max_paths = kMaxListedPaths,
                                                        TreeVerificationCache* cache = nullptr);

// The part of checkpoint_entries(repo, checkpoint_id, max_paths) at or below
// `path` (the entry at `path`, then every path that begins with `path` and
// "/"), in the same order and with the same failures. When the command's
// inspection memo (CommandInspectionScope) remembers the root's height, only
// the Trees on the way to `path` and below it are read if the whole listing
// provably stays within its path-byte bound (no path has more than that
// height + 1 components of at most 255 bytes); otherwise the whole listing
// is made and filtered, so that its own failure is the one reported. The
// path is checked first (InvalidArgument naming "Explain path").
Result<std::vector<CheckpointEntry>> checkpoint_entries_at(const repository::Repository& repo,
                                                           const id::ObjectId& checkpoint_id, std::string_view path,
                                                           std::uint64_t max_paths = kMaxListedPaths);

// Appends every entry below `root_tree_id` in depth-first pre-order (names
// ascending within a Tree). A shared subtree is listed under each of its
// paths. QueryLimitExceeded "checkpoint_expanded_path_bytes" once the
// listed paths hold more than `max_path_bytes` bytes; InvalidTree for a Tree
// deeper than `depth` allows. Inside a command's memo (inspect.hpp) a
// listing made before is handed over again instead of read.
Result<void> collect_checkpoint_entries(const repository::Repository& repo, const id::ObjectId& root_tree_id,
                                        std::vector<CheckpointEntry>& out, std::uint64_t max_path_bytes,
                                        DepthLimit depth = {});

// The root Tree's entries in stored order.
Result<std::vector<object::TreeEntry>> checkpoint_root_entries(const repository::Repository& repo,
                                                               const id::ObjectId& checkpoint_id,
                                                               TreeVerificationCache* cache = nullptr);

// Whether the root Tree holds an entry named exactly ".git", of any kind.
Result<bool> checkpoint_contains_reserved_git(const repository::Repository& repo,
                                              const id::ObjectId& checkpoint_id,
                                              TreeVerificationCache* cache = nullptr);

// UnsupportedSourceCheckpoint (the Checkpoint, ".git") when it does.
Result<void> require_supported_source_checkpoint(const repository::Repository& repo,
                                                 const id::ObjectId& checkpoint_id,
                                                 TreeVerificationCache* cache = nullptr);
// The same judgement over root entries the caller has already read, so that
// a caller that needs them too reads the Checkpoint once.
Result<void> require_supported_root_entries(const id::ObjectId& checkpoint_id,
                                            const std::vector<object::TreeEntry>& root);

}  // namespace quorl::checkpoint
