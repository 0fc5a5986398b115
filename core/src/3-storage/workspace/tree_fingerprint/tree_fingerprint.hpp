// The entry fingerprint (workspace/scan/fingerprint.hpp) of an entry held in
// a Checkpoint Tree: the digest the same entry has on disk once restored
// exactly, files with mode 0644 (0755 when executable) and directories with
// mode 0755. A path restore compares it with the fingerprint of what lies on
// disk.
//
// The Trees and Blobs are read through the store, kind-checked as every
// reader of stored Trees is (checkpoint/tree/tree_read.hpp), one Tree per
// open level on an explicit stack. Stored objects do not change, so nothing
// is read twice and there is no budget of names; the depth is bounded at
// 1,024 levels below the entry (a value, for tests).
#pragma once

#include "base/digest.hpp"
#include "base/result.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "object/object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// The fingerprint of `entry` restored on disk. InvalidTree "restore
// fingerprint exceeds supported Tree depth" past the depth limit; the
// store's read errors unchanged; ObjectTypeMismatch for an object of
// another kind than the entry says.
Result<digest::Digest> expected_entry_fingerprint(const repository::Repository& repo, const object::TreeEntry& entry,
                                                  checkpoint::DepthLimit limit = {});

}  // namespace quorl::workspace
