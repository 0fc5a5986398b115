// Reading the objects of a Checkpoint's graph: every walk over stored Trees
// (inspection, listings, materialisation, the diff) and every reader of a
// Checkpoint or Blob goes through here, so a wrong kind of identity or object
// is refused the same way everywhere: ObjectTypeMismatch for an identity of
// another kind before anything is read, the store's read errors unchanged,
// ObjectTypeMismatch for a stored object of another kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"
#include "unix_fs/identity.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::store {
class ObjectStore;
}

namespace quorl::checkpoint {

// The most directory levels below a root that any walk of stored Trees reads.
inline constexpr std::uint64_t kMaxTreeDepth = 1024;

// The depth bound of one walk: kMaxTreeDepth for every command. Tests lower
// it to reach the bound with a short chain of Trees.
struct DepthLimit {
  std::uint64_t maximum = kMaxTreeDepth;
};

// A verified Tree as the store returned it. The entries stay inside the
// decoded object, shared by every copy, so a walk holds them without copying
// and a command's memo of Trees (TreeMemo) hands out the one it keeps.
class StoredTree {
 public:
  const std::vector<object::TreeEntry>& entries() const { return object_->get<object::Tree>()->entries(); }

 private:
  friend Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id);
  explicit StoredTree(object::Object object) : object_(std::make_shared<const object::Object>(std::move(object))) {}

  std::shared_ptr<const object::Object> object_;  // always holds a Tree
};

// The Trees one command has read, decoded (CommandInspectionScope): a query
// that looks a path up in the Checkpoints of every transition of history and
// then compares the same Checkpoints, or a sync whose loads, checks and
// cleanup walk the same Trees, would otherwise read the Trees they share at
// each step. Stored Trees never change while a command holds the repository,
// so a kept Tree is the one reading its file again would give; only reads
// that succeeded are kept, so a failing read is made again, and reported
// where it is met, each time. Holds Trees while the entries of all of them
// stay within `max_entries`; past that, Trees are read as if there were no
// memo.
struct TreeMemo {
  std::unordered_map<id::ObjectId, StoredTree> trees;
  std::size_t held_entries = 0;
  std::size_t max_entries = 0;

  // Keeps `tree`, read and verified as `tree_id`, while there is room.
  void keep(const id::ObjectId& tree_id, const StoredTree& tree);
};

// The Tree `tree_id`: ObjectTypeMismatch for another kind of identity, the
// store's read errors, ObjectTypeMismatch for a stored object of another
// kind. On the thread of a command's scope, a Tree it has read already is
// answered from its memo.
Result<StoredTree> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id);
Result<object::Checkpoint> read_checkpoint(const repository::Repository& repo, const id::ObjectId& checkpoint_id);
// A Blob's bytes, handed over without a copy.
Result<std::string> read_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id);
// A Blob's bytes with the size of the object file they were read and
// verified from: the frame length a record of the read may keep, so that a
// later command proves the Blob stored by one status of that file.
// The identity of that file, as the read's own status of it showed it, is
// what a record of the read keys its facts by (blob_record.hpp).
struct FramedBlob {
  std::string bytes;
  std::uint64_t frame_length = 0;
  unix_fs::FileIdentity identity;
};
Result<FramedBlob> read_framed_blob(const store::ObjectStore& objects, const id::ObjectId& blob_id);

// The entry called `name`, found by bisection over a Tree's sorted entries;
// none when absent.
const object::TreeEntry* find_entry(const std::vector<object::TreeEntry>& entries, std::string_view name);

// The entry at the repository path `path` below `root`, reading one Tree per
// further component and holding one at a time; none when a component is
// absent or the path continues below an entry that is not a directory. The
// caller has validated `path`.
Result<std::optional<object::TreeEntry>> find_path_entry(const repository::Repository& repo, StoredTree root,
                                                         std::string_view path);

// What path lookups inside one command found: for a Tree identity and the
// rest of a path below it, the entry there or none. Stored Trees never
// change, so a lookup answered here is the one reading the same Trees again
// would give; only lookups that succeeded are kept, so a read that failed is
// made again, and reported where it is met, each time. Holds at most
// `max_entries` answers; past that, lookups read as if there were no memo.
struct PathEntryMemo {
  struct Key {
    id::ObjectId tree;
    std::string rest;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<id::ObjectId>{}(key.tree) ^ (std::hash<std::string>{}(key.rest) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<Key, std::optional<object::TreeEntry>, KeyHash> answers;
  std::size_t max_entries = 65'536;
};

// As find_path_entry from the Tree `tree_id`, read as read_tree reads it.
// With a memo, a Tree met below the same rest of the path as before (the
// subtree two Checkpoints share) is answered without being read again, and
// every Tree this lookup reads is remembered with its answer.
Result<std::optional<object::TreeEntry>> find_tree_path_entry(const repository::Repository& repo,
                                                              const id::ObjectId& tree_id, std::string_view path,
                                                              PathEntryMemo* memo);

// InvalidCheckpoint "root Tree contains reserved `.quorl` entry" when a root
// Tree's entries hold the control directory's name, of any kind.
Result<void> require_no_reserved_root_entry(const std::vector<object::TreeEntry>& root_entries);

// A Checkpoint's root Tree, read as read_tree does, checked with
// require_no_reserved_root_entry.
Result<StoredTree> read_root_tree(const repository::Repository& repo, const id::ObjectId& tree_id);

// InvalidTree "directory depth exceeds supported maximum {maximum}" (1024
// for every command).
error::Error tree_depth_exceeded(DepthLimit limit = {});

}  // namespace quorl::checkpoint
