/*
 * Loads and verifies the objects behind one path on each side while charging them to shared usage
 * counters. A Checkpoint is obtained first, its root Tree is walked down to a leaf, and the leaf's
 * own object is read last to fill in length and bytes. Checkpoints and Blobs pass through caches
 * keyed by object id, so a repeated id costs nothing more. Failures travel back as Result values,
 * and an absent path is an empty optional rather than an error.
 */
#include "semantic/compare/source_load.hpp"

#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/path_split.hpp"
#include "base/text_format.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::semantic {

namespace {

// Compares against the remaining room instead of adding first; a wrapped sum would look small and
// slip under a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

template <class Counter>
void saturating_increment(Counter& counter) {
  if (counter < std::numeric_limits<Counter>::max()) ++counter;
}

// Checks the kind carried by the id itself, so a wrong id is refused before the store is asked;
// read_as checks the object that was actually read.
Result<void> require_kind(const id::ObjectId& id, id::ObjectKind expected) {
  if (id.kind != expected) return fail(error::Error::object_type_mismatch(id, expected, id.kind));
  return {};
}

// The object read and verified, which must be a T of `kind`.
template <class T>
Result<T> read_as(const repository::Repository& repo, const id::ObjectId& id, id::ObjectKind kind) {
  object::Object object = QUORL_TRY(repo.objects.read(id));
  // Taken before the object is moved from, since the mismatch error needs it.
  const id::ObjectKind actual = object.kind();
  std::optional<T> value = std::move(object).take<T>();
  if (!value) return fail(error::Error::object_type_mismatch(id, kind, actual));
  return std::move(*value);
}

constexpr std::uint64_t kMaximumSymlinkBytes = 1'023;

}  // namespace

// For "a/b.rs" this reads the root, finds directory `a`, reads its Tree and returns the entry
// `b.rs`. The leaf's own object is not read here, so payload_verified stays false.
Result<std::optional<SemanticLeaf>> resolve_semantic_path(const id::ObjectId& root_id, std::string_view path,
                                                          const SemanticTreeSource& trees) {
  object::Tree tree = QUORL_TRY(trees(root_id));
  QUORL_CHECK(checkpoint::require_no_reserved_root_entry(tree.entries()));
  std::set<id::ObjectId> visited{root_id};
  const auto pieces = path_split::pieces(path);
  for (auto it = pieces.begin(); it != pieces.end();) {
    const std::string_view name = *it;
    // Advances the iterator as well, which is why the loop header has no increment.
    const bool last = ++it == pieces.end();
    const object::TreeEntry* entry = checkpoint::find_entry(tree.entries(), name);
    if (entry == nullptr) return std::optional<SemanticLeaf>{};
    if (last) {
      SemanticLeaf leaf;
      leaf.kind = entry->kind();
      leaf.executable = entry->executable();
      leaf.object_id = entry->object();
      return std::optional<SemanticLeaf>{std::move(leaf)};
    }
    if (entry->kind() != object::EntryKind::Directory) return std::optional<SemanticLeaf>{};
    const id::ObjectId next = entry->object();
    // The set starts with the root, so a directory that names the root again is refused at once;
    // without this check the walk would follow a repeated Tree as if it were new.
    if (!visited.insert(next).second)
      return fail(error::Error::invalid_tree(
          format("Tree cycle repeats {} while resolving the selected path", next.to_string())));
    tree = QUORL_TRY(trees(next));
  }
  // Reached only when the path has no components, because the last component returns from inside
  // the loop.
  return std::optional<SemanticLeaf>{};
}

// Adds to the caller's running total, not to usage_, so a refused charge leaves the counters
// alone. A total equal to the maximum still passes.
Result<void> SemanticSourceLoader::charge_checkpoint_bytes(std::uint64_t& total, std::uint64_t length) const {
  total = saturating_add(total, length);
  if (total > kSemanticSourceBounds.maximum_checkpoint_bytes_verified)
    return fail(error::Error::query_limit_exceeded("semantic_checkpoint_bytes", total,
                                                   kSemanticSourceBounds.maximum_checkpoint_bytes_verified));
  return {};
}

Result<object::Checkpoint> SemanticSourceLoader::read_checkpoint(const id::ObjectId& id) const {
  return read_as<object::Checkpoint>(*repo_, id, id::ObjectKind::Checkpoint);
}

void SemanticSourceLoader::count_checkpoint() { saturating_increment(usage_.checkpoints_verified); }

Result<object::Checkpoint> SemanticSourceLoader::load_selected_checkpoint(const id::ObjectId& id) {
  if (const auto cached = checkpoints_.find(id); cached != checkpoints_.end()) return cached->second;
  QUORL_CHECK(require_kind(id, id::ObjectKind::Checkpoint));
  const std::uint64_t length = QUORL_TRY(repo_->objects.canonical_payload_length(id));
  // Works on a copy that is stored only after the read and the parent count check succeed; a
  // failed load changes neither usage nor cache.
  std::uint64_t total = usage_.checkpoint_bytes_verified;
  QUORL_CHECK(charge_checkpoint_bytes(total, length));
  object::Checkpoint checkpoint = QUORL_TRY(read_checkpoint(id));
  if (checkpoint.parents().size() > kSemanticSourceBounds.maximum_checkpoint_parents)
    return fail(error::Error::query_limit_exceeded("semantic_checkpoint_parents", checkpoint.parents().size(),
                                                   kSemanticSourceBounds.maximum_checkpoint_parents));
  usage_.checkpoint_bytes_verified = total;
  count_checkpoint();
  checkpoints_.emplace(id, checkpoint);
  return checkpoint;
}

Result<void> SemanticSourceLoader::verify_direct_checkpoint_parents(const object::Checkpoint& before,
                                                                    const object::Checkpoint& after) {
  // The set merges parents shared by both Checkpoints. If `before` is a parent of `after` and
  // already cached, it is skipped here.
  std::set<id::ObjectId> parents;
  for (const object::Checkpoint* checkpoint : {&before, &after})
    for (const id::ObjectId& parent : checkpoint->parents())
      if (!checkpoints_.contains(parent)) parents.insert(parent);
  std::vector<std::uint64_t> lengths;
  lengths.reserve(parents.size());
  std::uint64_t total = usage_.checkpoint_bytes_verified;
  for (const id::ObjectId& parent : parents) {
    QUORL_CHECK(require_kind(parent, id::ObjectKind::Checkpoint));
    const std::uint64_t length = QUORL_TRY(repo_->objects.canonical_payload_length(parent));
    QUORL_CHECK(charge_checkpoint_bytes(total, length));
    lengths.push_back(length);
  }
  // The set iterates in the same order as in the first pass, so lengths[i] belongs to this parent.
  // Usage grows per parent: if the third read fails, the first two stay counted and cached.
  std::size_t i = 0;
  for (const id::ObjectId& parent : parents) {
    object::Checkpoint checkpoint = QUORL_TRY(read_checkpoint(parent));
    usage_.checkpoint_bytes_verified = saturating_add(usage_.checkpoint_bytes_verified, lengths[i++]);
    count_checkpoint();
    checkpoints_.emplace(parent, std::move(checkpoint));
  }
  return {};
}

Result<object::Tree> SemanticSourceLoader::load_tree(const id::ObjectId& id) {
  QUORL_CHECK(require_kind(id, id::ObjectKind::Tree));
  object::Tree tree = QUORL_TRY(read_as<object::Tree>(*repo_, id, id::ObjectKind::Tree));
  // The entry count is known only from the decoded Tree, so this charge follows the read, unlike
  // the byte charge for Checkpoints.
  const std::uint64_t total = saturating_add(usage_.path_tree_entries_loaded, tree.entries().size());
  if (total > kSemanticSourceBounds.maximum_path_tree_entries)
    return fail(error::Error::query_limit_exceeded("semantic_path_tree_entries", total,
                                                   kSemanticSourceBounds.maximum_path_tree_entries));
  usage_.path_tree_entries_loaded = total;
  return tree;
}

Result<std::optional<SemanticLeaf>> SemanticSourceLoader::resolve_path(const object::Checkpoint& checkpoint,
                                                                       std::string_view path) {
  return resolve_semantic_path(checkpoint.root(), path, [this](const id::ObjectId& id) { return load_tree(id); });
}

Result<void> SemanticSourceLoader::preflight_leaf(std::optional<SemanticLeaf>& slot) {
  if (!slot) return {};
  SemanticLeaf& leaf = *slot;
  // Length and bytes stay empty for a directory; only the flag is set.
  if (leaf.kind == object::EntryKind::Directory) {
    QUORL_CHECK(load_tree(leaf.object_id));
    leaf.payload_verified = true;
    return {};
  }
  const bool symlink = leaf.kind == object::EntryKind::Symlink;
  if (const auto cached = blobs_.find(leaf.object_id); cached != blobs_.end()) {
    leaf.length = cached->second.length;
    leaf.bytes = cached->second.bytes;
    leaf.payload_verified = true;
    // The cached Blob may have been verified as a regular file, which skips the link check and
    // drops oversized bytes, so both conditions are tested again here.
    if (symlink) {
      if (!leaf.bytes) return fail(error::Error::invalid_tree("verified symlink Blob bytes were not retained"));
      QUORL_CHECK(checkpoint::validate_symlink_target(*leaf.bytes));
    }
    return {};
  }
  const std::uint64_t length = QUORL_TRY(repo_->objects.canonical_payload_length(leaf.object_id));
  object::Blob blob = QUORL_TRY(read_as<object::Blob>(*repo_, leaf.object_id, id::ObjectKind::Blob));
  if (blob.bytes.size() != length)
    return fail(error::Error::object_corrupt(leaf.object_id, "verified Blob length differs from its frame header"));
  saturating_increment(usage_.blobs_verified);
  leaf.payload_verified = true;
  usage_.canonical_blob_bytes_verified = saturating_add(usage_.canonical_blob_bytes_verified, length);
  std::optional<std::string> retained;
  // A file above the per-Blob bound falls through both branches: it keeps its length but has no
  // bytes.
  if (symlink) {
    if (length < 1 || length > kMaximumSymlinkBytes)
      return fail(error::Error::invalid_tree(format(
          "symbolic link target is {} bytes; supported range is 1..={}", length, kMaximumSymlinkBytes)));
    QUORL_CHECK(checkpoint::validate_symlink_target(blob.bytes));
    retained = std::move(blob.bytes);
  } else if (length <= kSemanticSourceBounds.maximum_source_bytes_per_blob) {
    retained = std::move(blob.bytes);
  }
  leaf.length = length;
  // Copied into the leaf before the next line moves the same string into the cache. A link refused
  // above never reaches the cache, though its Blob is already counted.
  leaf.bytes = retained;
  blobs_.emplace(leaf.object_id, VerifiedBlob{std::move(retained), length});
  return {};
}

}  // namespace quorl::semantic
