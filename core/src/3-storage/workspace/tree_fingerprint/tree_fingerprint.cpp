/*
 * Computes from stored objects alone the digest that an entry would have on disk. Files and
 * symlinks are hashed in one step; a directory becomes a frame on an explicit stack, so deep Trees
 * do not use up the call stack. Each finished digest is fed into the parent's hasher until the
 * root's own digest is left.
 */
#include "workspace/tree_fingerprint/tree_fingerprint.hpp"

#include <vector>

#include "error/error.hpp"
#include "repository/repository.hpp"
#include "workspace/scan/fingerprint.hpp"

namespace quorl::workspace {
namespace {

namespace enc = fingerprint_encoding;

// One open directory: `hasher` has taken the header and the children so far, `cursor` is the index
// of the next child, and `depth` counts levels below the root entry, which is 0.
struct ExpectedFingerprintFrame {
  digest::Hasher hasher;
  checkpoint::StoredTree tree;
  std::size_t cursor = 0;
  std::uint64_t depth = 0;
};

// A file or symlink's digest, or a directory's frame still to walk.
struct StartedEntry {
  // start_entry sets exactly one of the two, so callers test `leaf` and otherwise take `frame`
  // unchecked.
  std::optional<digest::Digest> leaf;
  std::optional<ExpectedFingerprintFrame> frame;
};

Result<StartedEntry> start_entry(const repository::Repository& repo, const object::TreeEntry& entry,
                                 std::uint64_t depth, checkpoint::DepthLimit limit) {
  // Tested before any object is read. With a maximum of 1,024, an entry at depth 1,024 passes and
  // one at 1,025 is refused.
  if (depth > limit.maximum) return fail(error::Error::invalid_tree("restore fingerprint exceeds supported Tree depth"));
  switch (entry.kind()) {
    case object::EntryKind::File: {
      digest::Hasher hasher = enc::begin(kFingerprintFile);
      const std::string contents = QUORL_TRY(checkpoint::read_blob(repo.objects, entry.object()));
      enc::file_header(hasher, entry.executable() ? kExecutableFileBits : kPlainFileBits, contents.size());
      hasher.update(contents);
      return StartedEntry{hasher.finish(), std::nullopt};
    }
    case object::EntryKind::Symlink: {
      digest::Hasher hasher = enc::begin(kFingerprintSymlink);
      const std::string target = QUORL_TRY(checkpoint::read_blob(repo.objects, entry.object()));
      enc::symlink_target(hasher, target);
      return StartedEntry{hasher.finish(), std::nullopt};
    }
    case object::EntryKind::Directory: {
      digest::Hasher hasher = enc::begin(kFingerprintDirectory);
      checkpoint::StoredTree tree = QUORL_TRY(checkpoint::read_tree(repo, entry.object()));
      enc::directory_header(hasher, kDirectoryBits, tree.entries().size());
      return StartedEntry{std::nullopt, ExpectedFingerprintFrame{hasher, std::move(tree), 0, depth}};
    }
  }
  return fail(error::Error::invalid_tree("restore fingerprint met an unknown entry kind"));
}

}  // namespace

Result<digest::Digest> expected_entry_fingerprint(const repository::Repository& repo, const object::TreeEntry& entry,
                                                  checkpoint::DepthLimit limit) {
  StartedEntry root = QUORL_TRY(start_entry(repo, entry, 0, limit));
  if (root.leaf) return *root.leaf;
  std::vector<ExpectedFingerprintFrame> stack;
  stack.push_back(std::move(*root.frame));
  while (true) {
    ExpectedFingerprintFrame& frame = stack.back();
    const auto& entries = frame.tree.entries();
    if (frame.cursor < entries.size()) {
      // The cursor moves on before the child is started, so when a subdirectory is done this frame
      // resumes at the next child.
      const object::TreeEntry& child = entries[frame.cursor++];
      // The name goes in before the child is started, its digest after it
      // is finished: the bytes the on-disk walk feeds.
      enc::child_name(frame.hasher, child.name());
      StartedEntry started = QUORL_TRY(start_entry(repo, child, frame.depth + 1, limit));
      if (started.leaf)
        frame.hasher.update(*started.leaf);
      else
        stack.push_back(std::move(*started.frame));  // `frame` is not used past here
      // Pushing may relocate the frames, so the loop takes `stack.back()` afresh on each round.
      continue;
    }
    // For a directory holding file `a` and empty directory `b`, the hasher takes the header with
    // count 2, name `a`, its digest and name `b`. Then `b` is pushed, finishes at once, is popped,
    // and its digest completes the parent. The digest is taken before the pop, which destroys the
    // frame.
    const digest::Digest digest = frame.hasher.finish();
    stack.pop_back();
    if (stack.empty()) return digest;
    stack.back().hasher.update(digest);
  }
}

}  // namespace quorl::workspace
