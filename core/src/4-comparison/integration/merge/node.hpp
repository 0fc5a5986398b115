// Merge trees: an Integration never merges stored Trees directly. It loads
// each Tree it needs into a tree of Node values, changes those in memory and
// turns them back into stored Trees when a result is needed. This header
// holds the node, the loading of a stored Tree (which verifies every object
// the Tree reaches), the two publication modes through which every created
// object passes, the storing of directories, flattening into a path map,
// lookup and replacement by path, and the small services every merge step
// shares: Blob loading, node comparison and the symbolic-link target check.
//
// Invariants of a Node:
// - A directory's entry has kind directory, is not executable and names a
//   Tree; a node made by load_tree_node or store_directory_node has exactly
//   the children that Tree lists. After a node below it was replaced in
//   memory, a directory's entry may name a stale Tree until persist_node
//   stores the tree again.
// - Files and symbolic links have no children and name a Blob; only files
//   are executable.
// - Child names are valid Tree entry names; children are ordered by raw
//   bytes (a proper prefix first).
// - A node owns its children: merge trees share nothing. Where a path may
//   hold nothing the node is optional (a null pointer or an empty optional).
// - Directories nest at most 1,024 levels below a Checkpoint root (depth 0).
//
// Every walk over merge trees (copying and releasing a node included) uses an
// explicit stack, never recursion, so the deepest tree costs heap, not call
// stack.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/result.hpp"
#include "id/id.hpp"
#include "integration/entry.hpp"
#include "integration/merge/budget.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::integration {

// Directories nest at most this many levels below a Checkpoint root.
inline constexpr std::uint64_t kMaxIntegrationTreeDepth = 1024;
// The longest symbolic-link target an Integration accepts, in bytes.
inline constexpr std::size_t kMaxIntegrationSymlinkTargetBytes = 1023;

// Whether the objects a computation or resolution creates are stored
// (Publishing) or only identified (Computing). Both give the same IDs.
enum class PublicationMode : std::uint8_t { Publishing, Computing };

struct Node {
  using Children = std::map<std::string, Node, std::less<>>;

  explicit Node(ExactEntry entry_, Children children_ = {})
      : entry(std::move(entry_)), children(std::move(children_)) {}
  // A deep copy of the whole subtree.
  Node(const Node& other);
  Node& operator=(const Node& other);
  Node(Node&&) noexcept = default;
  // Safe when `other` lies below this node: it is taken out before the
  // children it replaces are released.
  Node& operator=(Node&& other) noexcept;
  ~Node();

  bool is_directory() const { return entry.kind() == object::EntryKind::Directory; }

  ExactEntry entry;
  Children children;
};

// Every descendant of a flattened node by path, with its exact entry.
using FlatEntries = std::map<std::string, ExactEntry, std::less<>>;

// Trees and Blobs already read and verified by the loads of one call. Loads
// that share a memo read each object once however often the trees reach it
// (destination, bases and sources share most of their subtrees); every
// occurrence is still walked and depth-checked where it stands, and only
// successful reads are remembered, so results and first errors are those of
// loads without a memo. Stored objects never change, so a remembered read is
// the answer a second read gives.
struct TreeLoadMemo {
  std::unordered_map<id::ObjectId, object::Tree> trees;
  std::unordered_set<id::ObjectId> blobs;
};

// Loads the Tree `tree_id`, found at `depth` below a Checkpoint root, with
// its whole subtree. Every Tree and Blob it reaches is read and verified by
// the store (Blob contents are discarded). Fails with InvalidTree "Tree depth
// exceeds supported maximum 1024" for a directory deeper than 1,024,
// ObjectTypeMismatch for an object of the wrong kind, InvalidArgument
// "integration entry object {id} has kind {kind}, expected tree", and the
// store's errors. Objects are read in the walk's order, so the first failure
// met is the one a plain depth-first read meets.
Result<Node> load_tree_node(const repository::Repository& repo, const id::ObjectId& tree_id, std::uint64_t depth,
                            TreeLoadMemo* memo = nullptr);

// load_tree_node at depth 0 of the root Tree of a Checkpoint whose whole
// Tree graph an inspection has just verified: the Trees are read again (their
// entries make the nodes) but the Blobs are not, since the inspection read
// and verified every one of them and stored objects never change, so each
// read would succeed. Gives exactly what load_tree_node gives.
Result<Node> load_inspected_root_node(const repository::Repository& repo, const id::ObjectId& root_tree_id,
                                      TreeLoadMemo* memo = nullptr);

// Builds the Tree of `children` (ascending names), stores it or only derives
// its ID by `mode`, and returns the directory node naming it. Errors of the
// Tree entry and Tree constructors and of the store are returned unchanged.
Result<Node> store_directory_node(const repository::Repository& repo, Node::Children children, PublicationMode mode);

// Stores every directory of `node` again, bottom-up with siblings in name
// order, ignoring the Trees they named before; files and symbolic links pass
// unchanged. A non-directory is returned as it is. Storing an unchanged
// directory yields the ID it had.
Result<Node> persist_node(const repository::Repository& repo, Node node, PublicationMode mode);

// Adds every descendant of `node` (not the node itself) under its path below
// `prefix` to `out`, replacing earlier values. Each path's length is charged
// twice: once when it is formed and once when it is kept as a key. A budget
// failure is returned; paths already added stay.
Result<void> flatten_node(const Node& node, std::string_view prefix, FlatEntries& out,
                          IntegrationPathBudget& budget);

// The node at `path` ("/"-separated names from `root`), or null when a
// component is missing. An empty path, an empty component or a leading "/"
// finds nothing.
const Node* node_at_path(const Node& root, std::string_view path);

// Puts `replacement` at `path` below `root` (removes what is there when it is
// absent; a missing name is no error). The path must be a valid raw path
// ("resolved Conflict path") and every component but the last must name a
// directory present in the tree: InvalidArgument "Conflict resolution
// traverses a non-directory provisional entry" or "Conflict resolution parent
// is absent from the provisional Tree" otherwise. Directory entries on the
// way are left stale for persist_node.
Result<void> replace_node_at_path(Node& root, std::string_view path, std::optional<Node> replacement);

// The one door through which every object an Integration creates passes:
// stored in Publishing mode (the stored ID, or the store's error), only
// identified in Computing mode.
Result<id::ObjectId> retain_computed_object(const repository::Repository& repo, object::Object object,
                                            PublicationMode mode);

// The bytes of the Blob `blob_id`; ObjectTypeMismatch (expected blob) for
// another kind, and the store's errors.
Result<std::string> load_blob(const repository::Repository& repo, const id::ObjectId& blob_id);

// Whether two optional nodes stand for the same exact entry: both absent, or
// both present with equal entries. Children are not compared; a directory's
// Tree ID stands for them.
bool same_node(const Node* a, const Node* b);

// InvalidTree "symbolic link target is empty or contains NUL", or
// "symbolic link target is {n} bytes; supported maximum is 1023".
Result<void> validate_integration_symlink_target(std::string_view target);

}  // namespace quorl::integration
