/*
 * Loads stored Trees into owned Node trees, edits and searches them in memory, and turns them back
 * into Tree objects. Loading, copying, flattening and storing keep their pending work on an
 * explicit stack; a finished directory is built from its children and then handed to the frame
 * beneath it. Replacing a node leaves the entries of the directories above it unchanged, so
 * persist_node must run before their IDs are used. Objects created here pass through
 * retain_computed_object, which alone looks at the publication mode.
 */
#include "integration/merge/node.hpp"

#include <utility>
#include <vector>

#include "base/path_split.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/raw_path.hpp"
#include "object/object.hpp"
#include "repository/repository.hpp"

namespace quorl::integration {
namespace {

error::Error depth_exceeded() {
  return error::Error::invalid_tree(format("Tree depth exceeds supported maximum {}", kMaxIntegrationTreeDepth));
}

// A copy of `source`'s subtree, made with an explicit stack of frames: the
// position reached in one source directory, the name its copy goes under in
// its parent, and the copy's children built so far.
Node::Children copy_children(const Node::Children& source) {
  // The pointers borrow from the tree being copied, which must stay unchanged until the copy is
  // done. The bottom frame has no name or entry, since it stands for the child map itself.
  struct Frame {
    const Node::Children* source;
    Node::Children::const_iterator next;
    std::string name;
    const ExactEntry* entry;
    Node::Children built;
  };
  std::vector<Frame> stack;
  stack.push_back({&source, source.begin(), {}, nullptr, {}});
  while (true) {
    Frame& top = stack.back();
    if (top.next == top.source->end()) {
      if (stack.size() == 1) return std::move(top.built);
      // The frame is moved out before the pop, which would destroy it, and before `parent` is
      // taken from the new top.
      Frame done = std::move(top);
      stack.pop_back();
      Node::Children& parent = stack.back().built;
      // Children finish in ascending name order, so the end is always the right hint and no search
      // is needed.
      parent.emplace_hint(parent.end(), std::move(done.name), Node(*done.entry, std::move(done.built)));
      continue;
    }
    const auto& [name, child] = *top.next;
    // Advanced before the push below, which may reallocate the stack and leave `top` dangling;
    // `name` and `child` refer into the source map and stay valid.
    ++top.next;
    // An empty directory is copied here just like a file, as neither has anything to descend into.
    if (child.children.empty())
      top.built.emplace_hint(top.built.end(), name, Node(child.entry));
    else
      stack.push_back({&child.children, child.children.begin(), name, &child.entry, {}});
  }
}

// Moves every grandchild map out of `children` onto `work`, so that
// destroying the children themselves recurses no further.
void detach_grandchildren(Node::Children& children, std::vector<Node::Children>& work) {
  for (auto& entry : children) {
    Node& child = entry.second;
    if (child.children.empty()) continue;
    work.push_back(std::move(child.children));
    // A moved-from map is valid but its content is unspecified; clearing it guarantees that the
    // child's destructor returns at once.
    child.children.clear();
  }
}

// The verified Tree `id`, read once per memo. Another kind is
// ObjectTypeMismatch; the store's errors are returned.
Result<const object::Tree*> read_tree(const repository::Repository& repo, const id::ObjectId& tree_id,
                                      TreeLoadMemo& memo) {
  // Pointers to elements of an unordered_map survive rehashing, so the returned Tree stays valid
  // as long as the memo does, even while later reads add more.
  if (auto found = memo.trees.find(tree_id); found != memo.trees.end()) return &found->second;
  object::Object object = QUORL_TRY(repo.objects.read(tree_id));
  // Noted before take consumes the object, because the mismatch error reports it.
  const id::ObjectKind kind = object.kind();
  std::optional<object::Tree> tree = std::move(object).take<object::Tree>();
  if (!tree) return fail(error::Error::object_type_mismatch(tree_id, id::ObjectKind::Tree, kind));
  return &memo.trees.emplace(tree_id, std::move(*tree)).first->second;
}

// Reads and verifies the Blob `blob_id` once per memo; its bytes are dropped.
Result<void> verify_blob(const repository::Repository& repo, const id::ObjectId& blob_id, TreeLoadMemo& memo) {
  if (memo.blobs.contains(blob_id)) return ok();
  object::Object object = QUORL_TRY(repo.objects.read(blob_id));
  if (object.kind() != id::ObjectKind::Blob)
    return fail(error::Error::object_type_mismatch(blob_id, id::ObjectKind::Blob, object.kind()));
  memo.blobs.insert(blob_id);
  return ok();
}

}  // namespace

Node::Node(const Node& other) : entry(other.entry), children(copy_children(other.children)) {}

Node& Node::operator=(const Node& other) {
  // The copy is complete before this node changes, so `other` may lie below it.
  if (this != &other) *this = Node(other);
  return *this;
}

Node& Node::operator=(Node&& other) noexcept {
  // With `other` a grandchild of this node, `taken` first holds its content; the swap then gives
  // `taken` the old children, `other` among them, and they are released when it goes out of scope.
  Node taken(std::move(other));
  entry = std::move(taken.entry);
  children.swap(taken.children);
  return *this;
}

// Flattens the subtree into a list of child maps. When `current` is released at the end of a turn
// its nodes have no children left, so destructor calls nest only a few levels however deep the
// tree was.
Node::~Node() {
  if (children.empty()) return;
  std::vector<Children> work;
  detach_grandchildren(children, work);
  while (!work.empty()) {
    Children current = std::move(work.back());
    work.pop_back();
    detach_grandchildren(current, work);
  }
}

namespace {

// load_tree_node, with the Blob reads left out when `read_blobs` is off.
Result<Node> load_tree(const repository::Repository& repo, const id::ObjectId& tree_id, std::uint64_t depth,
                       TreeLoadMemo* memo, bool read_blobs) {
  TreeLoadMemo local;
  // Without a caller's memo a local one still saves repeated reads within this load. Frames point
  // at Trees held in the memo, so it must outlive the stack.
  TreeLoadMemo& objects = memo != nullptr ? *memo : local;
  if (depth > kMaxIntegrationTreeDepth) return fail(depth_exceeded());

  struct Frame {
    const object::Tree* tree;
    std::size_t next;
    std::uint64_t depth;
    std::string name;
    Node::Children children;
    id::ObjectId tree_id;
  };
  std::vector<Frame> stack;
  stack.push_back({QUORL_TRY(read_tree(repo, tree_id, objects)), 0, depth, {}, {}, tree_id});
  while (true) {
    Frame& top = stack.back();
    if (top.next == top.tree->entries().size()) {
      Frame done = std::move(top);
      stack.pop_back();
      // Reached once every entry of the directory is loaded, so the node gets its complete
      // children along with the ID they were read from.
      Node node(QUORL_TRY(ExactEntry::make(object::EntryKind::Directory, false, done.tree_id)),
                std::move(done.children));
      if (stack.empty()) return node;
      stack.back().children.insert_or_assign(std::move(done.name), std::move(node));
      continue;
    }
    const object::TreeEntry& entry = top.tree->entries()[top.next++];
    if (entry.kind() == object::EntryKind::Directory) {
      const std::uint64_t child_depth = top.depth + 1;
      // Checked before the child Tree is read: from depth 0, a directory at level 1,024 loads and
      // one at 1,025 fails without a read.
      if (child_depth > kMaxIntegrationTreeDepth) return fail(depth_exceeded());
      const object::Tree* child = QUORL_TRY(read_tree(repo, entry.object(), objects));
      // `top` must not be used after this push, which may move the frames.
      stack.push_back({child, 0, child_depth, entry.name(), {}, entry.object()});
      continue;
    }
    // Verification comes before the node is made, so a missing or mistyped Blob ends the load.
    if (read_blobs) QUORL_CHECK(verify_blob(repo, entry.object(), objects));
    top.children.insert_or_assign(entry.name(),
                                  Node(QUORL_TRY(ExactEntry::make(entry.kind(), entry.executable(), entry.object()))));
  }
}

}  // namespace

Result<Node> load_tree_node(const repository::Repository& repo, const id::ObjectId& tree_id, std::uint64_t depth,
                            TreeLoadMemo* memo) {
  return load_tree(repo, tree_id, depth, memo, true);
}

Result<Node> load_inspected_root_node(const repository::Repository& repo, const id::ObjectId& root_tree_id,
                                      TreeLoadMemo* memo) {
  // Precondition: an inspection of this root has succeeded. With Blob reads off, a Blob that is
  // missing or of another kind would go unnoticed here.
  return load_tree(repo, root_tree_id, 0, memo, false);
}

Result<Node> store_directory_node(const repository::Repository& repo, Node::Children children, PublicationMode mode) {
  std::vector<object::TreeEntry> entries;
  entries.reserve(children.size());
  // Each child's current entry is taken as it stands, so directories among the children must
  // already name their final Trees. The loop only reads `children`, which are moved into the new
  // node afterwards.
  for (const auto& [name, child] : children)
    entries.push_back(QUORL_TRY(
        object::TreeEntry::make(name, child.entry.kind(), child.entry.executable(), child.entry.object_id())));
  object::Tree tree = QUORL_TRY(object::Tree::make(std::move(entries)));
  const id::ObjectId tree_id = QUORL_TRY(retain_computed_object(repo, object::Object(std::move(tree)), mode));
  return Node(QUORL_TRY(ExactEntry::make(object::EntryKind::Directory, false, tree_id)), std::move(children));
}

Result<Node> persist_node(const repository::Repository& repo, Node node, PublicationMode mode) {
  if (!node.is_directory()) return node;
  struct Frame {
    Node::Children remaining;
    std::string name;
    Node::Children built;
  };
  // A frame moves children from `remaining` to `built`; when `remaining` is empty, everything
  // below the directory is stored and its own Tree can be made.
  std::vector<Frame> stack;
  stack.push_back({std::move(node.children), {}, {}});
  node.children.clear();
  while (true) {
    Frame& top = stack.back();
    if (!top.remaining.empty()) {
      // Extracting the map node lets its key be moved instead of copied, and leaves the next name
      // at the front of `remaining`.
      auto taken = top.remaining.extract(top.remaining.begin());
      Node& child = taken.mapped();
      if (child.is_directory()) {
        Node::Children grandchildren = std::move(child.children);
        child.children.clear();
        // Only the name and the grandchildren go on; the child's old entry is dropped with
        // `taken`, since a new one comes from storing the directory.
        stack.push_back({std::move(grandchildren), std::move(taken.key()), {}});
      } else {
        top.built.emplace_hint(top.built.end(), std::move(taken.key()), std::move(child));
      }
      continue;
    }
    Frame done = std::move(top);
    stack.pop_back();
    Node stored = QUORL_TRY(store_directory_node(repo, std::move(done.built), mode));
    if (stack.empty()) return stored;
    Node::Children& parent = stack.back().built;
    parent.emplace_hint(parent.end(), std::move(done.name), std::move(stored));
  }
}

Result<void> flatten_node(const Node& node, std::string_view prefix, FlatEntries& out,
                          IntegrationPathBudget& budget) {
  if (!node.is_directory()) return ok();
  std::vector<std::pair<std::string, const Node*>> stack;
  // Children are stacked as pointers into `node`, which must not change during the walk. The
  // budget is charged before a path is stacked, so a path over the budget is never kept.
  const auto push_children = [&](std::string_view parent, const Node& directory) -> Result<void> {
    for (const auto& [name, child] : directory.children) {
      std::string path = append_component(parent, name);
      QUORL_CHECK(budget.charge(path.size()));
      stack.emplace_back(std::move(path), &child);
    }
    return ok();
  };
  QUORL_CHECK(push_children(prefix, node));
  while (!stack.empty()) {
    // Moved out before the pop, since push_children adds to the same stack. Siblings come off in
    // descending order, which does not show in the result because `out` sorts by path.
    auto [path, child] = std::move(stack.back());
    stack.pop_back();
    QUORL_CHECK(budget.charge(path.size()));
    out.insert_or_assign(path, child->entry);
    if (child->is_directory()) QUORL_CHECK(push_children(path, *child));
  }
  return ok();
}

const Node* node_at_path(const Node& root, std::string_view path) {
  if (path.empty()) return nullptr;
  const Node* current = &root;
  for (const std::string_view component : path_split::pieces(path)) {
    if (component.empty()) return nullptr;
    // A file or link in mid-path needs no check of its own: it has no children, so the lookup
    // fails and the answer is null.
    const auto found = current->children.find(component);
    if (found == current->children.end()) return nullptr;
    current = &found->second;
  }
  return current;
}

Result<void> replace_node_at_path(Node& root, std::string_view path, std::optional<Node> replacement) {
  QUORL_CHECK(validate_raw_path(path, "resolved Conflict path"));
  const auto not_directory = [] {
    return fail(error::Error::invalid_argument("Conflict resolution traverses a non-directory provisional entry"));
  };
  // For "a/b/c" the split is at 3, giving the parent "a/b" and the last name "c". For "c" there is
  // no slash, so the parent is empty and the root itself is edited.
  const std::size_t split = path.rfind('/');
  const std::string_view parent_path = split == std::string_view::npos ? std::string_view{} : path.substr(0, split);
  const std::string_view last = split == std::string_view::npos ? path : path.substr(split + 1);
  Node* current = &root;
  if (!parent_path.empty()) {
    for (const std::string_view component : path_split::pieces(parent_path)) {
      // Tested before the lookup so that a file in the way is reported as such and not as an
      // absent parent. The directory reached last is tested after the loop.
      if (!current->is_directory()) return not_directory();
      const auto found = current->children.find(component);
      if (found == current->children.end())
        return fail(error::Error::invalid_argument("Conflict resolution parent is absent from the provisional Tree"));
      current = &found->second;
    }
  }
  if (!current->is_directory()) return not_directory();
  if (!replacement) {
    // Removing the last child leaves its directory in place with no children.
    if (const auto found = current->children.find(last); found != current->children.end())
      current->children.erase(found);
    return ok();
  }
  // An existing child is replaced together with its whole subtree, whatever kind either node has.
  current->children.insert_or_assign(std::string(last), std::move(*replacement));
  return ok();
}

Result<id::ObjectId> retain_computed_object(const repository::Repository& repo, object::Object object,
                                            PublicationMode mode) {
  switch (mode) {
    case PublicationMode::Computing:
      // The ID is derived from the object alone and the repository is not touched.
      return object.id();
    case PublicationMode::Publishing: {
      const store::StoredObject stored = QUORL_TRY(repo.objects.put(object));
      return stored.id;
    }
  }
  return object.id();
}

Result<std::string> load_blob(const repository::Repository& repo, const id::ObjectId& blob_id) {
  object::Object object = QUORL_TRY(repo.objects.read(blob_id));
  const id::ObjectKind kind = object.kind();
  std::optional<object::Blob> blob = std::move(object).take<object::Blob>();
  if (!blob) return fail(error::Error::object_type_mismatch(blob_id, id::ObjectKind::Blob, kind));
  return std::move(blob->bytes);
}

bool same_node(const Node* a, const Node* b) {
  // Once either pointer is null, comparing them gives true only when both are.
  if (a == nullptr || b == nullptr) return a == b;
  // A directory edited by replace_node_at_path still compares by its old Tree ID until
  // persist_node gives it a new one.
  return a->entry == b->entry;
}

Result<void> validate_integration_symlink_target(std::string_view target) {
  // Tested before the length, so an overlong target containing NUL gets this message. A target of
  // 1,023 bytes passes and one of 1,024 fails; bytes are counted, not characters.
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return fail(error::Error::invalid_tree("symbolic link target is empty or contains NUL"));
  if (target.size() > kMaxIntegrationSymlinkTargetBytes)
    return fail(error::Error::invalid_tree(format("symbolic link target is {} bytes; supported maximum is {}",
                                                  target.size(), kMaxIntegrationSymlinkTargetBytes)));
  return ok();
}

}  // namespace quorl::integration
