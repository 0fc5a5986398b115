#include "integration/resolve/resolve.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/resolve/admission.hpp"
#include "object/object.hpp"
#include "object/typed/typed_object.hpp"

namespace quorl::integration {
namespace {

std::unexpected<error::Error> invalid(std::string reason) {
  return std::unexpected(error::Error::invalid_argument(std::move(reason)));
}

std::unexpected<error::Error> too_deep() {
  return std::unexpected(error::Error::invalid_tree(
      format("directory depth exceeds supported maximum {}", kMaxIntegrationTreeDepth)));
}

// The number of components of a raw path.
std::uint64_t components_of(std::string_view path) {
  return static_cast<std::uint64_t>(std::ranges::count(path, '/')) + 1;
}

Result<object::Tree> read_tree(const store::ObjectStore& store, const id::ObjectId& tree_id) {
  object::Object read = QUORL_TRY(store.read(tree_id));
  const id::ObjectKind kind = read.kind();
  std::optional<object::Tree> tree = std::move(read).take<object::Tree>();
  if (!tree) return std::unexpected(error::Error::object_type_mismatch(tree_id, id::ObjectKind::Tree, kind));
  return std::move(*tree);
}

// The content checks of one call. A file's object must be a Blob; a
// symlink's must be a Blob holding a valid target; a directory's Trees are
// walked down to their leaves. What passed once is not read again: a stored
// object reads the same every time, so the verdict and the first error stay
// those of the full walk, and a Tree shared by many paths costs one walk
// (per depth at which it could still fail), not one per occurrence.
class ContentChecks {
 public:
  explicit ContentChecks(const repository::Repository& repo) : repo_(repo) {}

  Result<void> leaf(object::EntryKind kind, const id::ObjectId& blob_id) {
    const bool symlink = kind == object::EntryKind::Symlink;
    std::set<id::ObjectId>& done = symlink ? targets_ : files_;
    if (done.contains(blob_id)) return {};
    const std::string bytes = QUORL_TRY(load_blob(repo_, blob_id));
    if (symlink) QUORL_CHECK(validate_integration_symlink_target(bytes));
    done.insert(blob_id);
    return {};
  }

  // Walks the Trees below a directory entry whose own Tree lies at `depth`.
  Result<void> directory(const id::ObjectId& top, std::uint64_t depth) {
    std::vector<std::pair<id::ObjectId, std::uint64_t>> stack{{top, depth}};
    while (!stack.empty()) {
      const auto [tree_id, at] = stack.back();
      stack.pop_back();
      if (at > kMaxIntegrationTreeDepth) return too_deep();
      // A Tree popped before has had its whole subtree examined by now (what
      // was pushed above it is popped first), so an occurrence no deeper
      // than one already walked would pass the same way.
      auto walked = walked_at_.find(tree_id);
      if (walked != walked_at_.end() && at <= walked->second) continue;
      walked_at_.insert_or_assign(tree_id, at);
      const object::Tree tree = QUORL_TRY(read_tree(repo_.objects, tree_id));
      // Last to first: the subdirectories pushed last are popped in
      // ascending name order, after the files and symlinks of their parent.
      for (auto child = tree.entries().rbegin(); child != tree.entries().rend(); ++child) {
        if (child->kind() == object::EntryKind::Directory)
          stack.emplace_back(child->object(), at + 1);
        else
          QUORL_CHECK(leaf(child->kind(), child->object()));
      }
    }
    return {};
  }

  Result<void> entry(const ExactEntry& entry, std::string_view path) {
    if (entry.kind() != object::EntryKind::Directory) return leaf(entry.kind(), entry.object_id());
    return directory(entry.object_id(), components_of(path));
  }

 private:
  const repository::Repository& repo_;
  std::set<id::ObjectId> files_;
  std::set<id::ObjectId> targets_;
  // The deepest depth at which each Tree was walked.
  std::map<id::ObjectId, std::uint64_t> walked_at_;
};

Result<void> validate_with(ContentChecks& checks, const Node& root) {
  struct Item {
    const Node* node;
    bool is_root;
    std::uint64_t depth;
  };
  std::vector<Item> stack{{&root, true, 0}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Node& node = *item.node;
    if (!node.is_directory()) {
      QUORL_CHECK(checks.leaf(node.entry.kind(), node.entry.object_id()));
      continue;
    }
    if (item.depth > kMaxIntegrationTreeDepth) return too_deep();
    if (item.is_root && node.children.contains(std::string_view(".quorl")))
      return std::unexpected(error::Error::invalid_checkpoint("root Tree contains reserved `.quorl` entry"));
    for (const auto& [name, child] : node.children) stack.push_back({&child, false, item.depth + 1});
  }
  return {};
}

}  // namespace

Result<void> check_resolution_method(const store::ObjectStore& store, const ConflictRecord& conflict,
                                     const ConflictResolution& resolution) {
  const std::optional<ExactEntry>& resolved = resolution.resolved_entry();
  switch (resolution.method()) {
    case ResolutionMethod::Current:
      if (resolved != conflict.destination_entry())
        return invalid("current resolution does not equal the exact destination entry");
      return {};
    case ResolutionMethod::Source: {
      const history::RunId& selected = *resolution.selected_source_run_id();
      auto source = std::ranges::find_if(
          conflict.sources(), [&](const ConflictSource& s) { return s.candidate_run_id() == selected; });
      if (source == conflict.sources().end())
        return invalid(format("selected Run {} is not an exact Conflict source", selected));
      if (resolved != source->result_entry())
        return invalid("source resolution does not equal the selected source Run's exact result entry");
      return {};
    }
    case ResolutionMethod::Reuse: {
      const id::ObjectId& reused_id = resolution.reused_resolution_id()->id();
      object::Object read = QUORL_TRY(store.read(reused_id));
      const ConflictResolution* reused = read.get<ConflictResolution>();
      if (reused == nullptr)
        return std::unexpected(
            error::Error::object_type_mismatch(reused_id, id::ObjectKind::ConflictResolution, read.kind()));
      if (reused->fingerprint() != resolution.fingerprint() || reused->resolved_entry() != resolved)
        return invalid("reused Resolution does not match the exact fingerprint and result");
      return {};
    }
    case ResolutionMethod::Custom:
      return {};
  }
  return {};
}

Result<void> check_resolved_content(const repository::Repository& repo, const ExactEntry& entry,
                                    std::string_view path) {
  ContentChecks checks(repo);
  return checks.entry(entry, path);
}

Result<void> validate_resolved_node(const Node& root, const repository::Repository& repo) {
  ContentChecks checks(repo);
  return validate_with(checks, root);
}

Result<id::ObjectId> resolve_conflict_set_with_publication(const repository::Repository& repo,
                                                           const ConflictSet& conflict_set,
                                                           const std::vector<ConflictResolution>& resolutions,
                                                           PublicationMode mode) {
  const bool budgeted = conflict_set.algorithm_version() == 2;
  if (budgeted && repo.format < formats::kIntegrationV2)
    return std::unexpected(error::Error::repository_upgrade_required(repo.format, formats::kIntegrationV2));
  const std::vector<ConflictRecord>& conflicts = conflict_set.conflicts();
  if (resolutions.size() != conflicts.size())
    return invalid(format("Conflict Set requires exactly {} resolutions, received {}", conflicts.size(),
                          resolutions.size()));
  std::map<ConflictFingerprint, const ConflictResolution*> by_fingerprint;
  for (const ConflictResolution& resolution : resolutions)
    if (!by_fingerprint.emplace(resolution.fingerprint(), &resolution).second)
      return invalid("duplicate Conflict Resolution fingerprint");

  std::optional<ResolutionAdmission> admission;
  if (budgeted) {
    admission.emplace();
    const ExactEntry root =
        QUORL_TRY(ExactEntry::make(object::EntryKind::Directory, false, conflict_set.provisional_root_tree_id()));
    QUORL_CHECK(admission->admit(repo.objects, root, 0, true));
  }
  // One memo for every load of the call: the provisional tree and the
  // resolved directories share most of their objects.
  TreeLoadMemo loaded;
  Node tree = QUORL_TRY(load_tree_node(repo, conflict_set.provisional_root_tree_id(), 0, &loaded));

  ContentChecks checks(repo);
  std::vector<const ConflictResolution*> applied;
  applied.reserve(conflicts.size());
  for (const ConflictRecord& conflict : conflicts) {
    auto found = by_fingerprint.find(conflict.fingerprint());
    if (found == by_fingerprint.end())
      return invalid(format("missing resolution for Conflict {}", conflict.fingerprint().to_string()));
    const ConflictResolution& resolution = *found->second;
    QUORL_CHECK(check_resolution_method(repo.objects, conflict, resolution));
    std::optional<Node> replacement;
    if (const std::optional<ExactEntry>& entry = resolution.resolved_entry()) {
      if (admission) QUORL_CHECK(admission->admit(repo.objects, *entry, conflict.path().size(), false));
      QUORL_CHECK(checks.entry(*entry, conflict.path()));
      if (entry->kind() == object::EntryKind::Directory)
        replacement = QUORL_TRY(load_tree_node(repo, entry->object_id(), components_of(conflict.path()), &loaded));
      else
        // The content check has just read this Blob.
        replacement.emplace(*entry);
    }
    QUORL_CHECK(replace_node_at_path(tree, conflict.path(), std::move(replacement)));
    applied.push_back(&resolution);
  }

  QUORL_CHECK(validate_with(checks, tree));

  if (mode == PublicationMode::Publishing)
    for (const ConflictResolution* resolution : applied) QUORL_CHECK(repo.objects.put(object::Object(*resolution)));
  const Node stored = QUORL_TRY(persist_node(repo, std::move(tree), mode));
  object::Checkpoint checkpoint =
      QUORL_TRY(object::Checkpoint::make(stored.entry.object_id(), conflict_set.parent_checkpoint_ids()));
  return retain_computed_object(repo, object::Object(std::move(checkpoint)), mode);
}

}  // namespace quorl::integration
