// The resolved result of a Conflict Set. When every Conflict has a Conflict
// Resolution, resolve_conflict_set_with_publication checks each resolution
// against the exact Conflict its fingerprint names, checks the content it
// puts in place (and, for version 2 Conflict Sets, admits that content under
// the resolution budgets of admission.hpp), writes every resolved entry into
// the provisional tree, validates the whole resolved tree and yields the
// resolved Checkpoint, whose parents are the Conflict Set's.
//
// The ledger calls it in publishing mode when an Actor resolves; replay calls
// it in computing mode over the recorded Conflict Set and resolutions, so that
// nothing is written and the same Checkpoint ID is derived.
//
// Invariants: nothing is written before every check has passed (a failure in
// the checks writes nothing); in publishing mode the resolutions are stored
// in Conflict Set order, then the resolved Trees, then the Checkpoint. Every
// walk uses an explicit stack; directories nest at most 1,024 levels below
// the root.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "integration/conflict.hpp"
#include "integration/conflict_set.hpp"
#include "integration/merge/node.hpp"
#include "integration/resolution.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"

namespace quorl::integration {

// The resolved Checkpoint's ID. Checks in order: the repository format for a
// version 2 set (RepositoryUpgradeRequired to 14); exactly one resolution per
// Conflict ("Conflict Set requires exactly {} resolutions, received {}");
// no fingerprint twice ("duplicate Conflict Resolution fingerprint"); for
// version 2 the provisional tree's admission; then, per Conflict in the set's
// order, its resolution ("missing resolution for Conflict {fingerprint}"),
// the method (check_resolution_method), the resolved entry's admission and
// content, and its replacement into the tree; finally the whole tree.
// InvalidArgument for the counts, duplicates, missing resolutions and
// methods; ObjectTypeMismatch, InvalidTree, InvalidCheckpoint,
// QueryLimitExceeded and the store's and the merge trees' errors otherwise.
Result<id::ObjectId> resolve_conflict_set_with_publication(const repository::Repository& repo,
                                                           const ConflictSet& conflict_set,
                                                           const std::vector<ConflictResolution>& resolutions,
                                                           PublicationMode mode);

// Whether `resolution`'s resolved entry is one its method allows for
// `conflict`: the destination's entry (current), the selected source's result
// entry (source), the entry of a stored resolution of the same fingerprint
// (reuse, read from the store), anything (custom). InvalidArgument
// "current resolution does not equal the exact destination entry",
// "selected Run {} is not an exact Conflict source", "source resolution does
// not equal the selected source Run's exact result entry", "reused
// Resolution does not match the exact fingerprint and result";
// ObjectTypeMismatch (expected conflict-resolution) and the store's errors
// for the reused resolution.
Result<void> check_resolution_method(const store::ObjectStore& store, const ConflictRecord& conflict,
                                     const ConflictResolution& resolution);

// The content a resolved entry at `path` puts in place: a file's Blob, a
// symlink's Blob and valid target, every Tree, file and symlink below a
// directory (explicit stack from the depth of `path`; InvalidTree "directory
// depth exceeds supported maximum 1024" below that).
Result<void> check_resolved_content(const repository::Repository& repo, const ExactEntry& entry,
                                    std::string_view path);

// Every node of a resolved tree: file and symlink Blobs read (symlink
// targets checked), no directory deeper than 1,024, and no ".quorl" entry in
// the root (InvalidCheckpoint "root Tree contains reserved `.quorl` entry").
// Children are visited in descending name order.
Result<void> validate_resolved_node(const Node& root, const repository::Repository& repo);

}  // namespace quorl::integration
