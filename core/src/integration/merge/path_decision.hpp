// Path decisions of the directory merge: for one path, what the destination
// holds (D) and, for every source, what its effective base (B) and effective
// source (S) hold, turned into one entry of the merged tree, a descent into a
// directory, or a recorded Conflict with the destination's entry kept there.
//
// Invariants of the inputs: the nodes they point to belong to merge trees the
// caller keeps alive and unchanged for the whole merge; a null pointer means
// the path holds nothing on that side. A source is changed at a path when B
// and S are not the same entry (same_node); only changed sources take part in
// a decision, and a descent passes on only the changed sources, so a subtree
// no source changed costs one comparison at its top.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorl::integration {

class Node;
struct SourceNode;

// One source as seen at one path.
struct SourceAtPath {
  const SourceNode* source = nullptr;  // the Plan source with its effective Checkpoints
  const Node* base = nullptr;          // B: the entry in the effective base, or none
  const Node* result = nullptr;        // S: the entry in the effective source, or none
};

// The input of one directory or path step.
struct DirectoryMergeInput {
  std::string path;                   // raw path, "" for the root
  std::vector<SourceAtPath> sources;  // in the Plan's source order
  const Node* destination = nullptr;  // D, or none
  std::size_t depth = 0;              // 0 for the root, 1 for its children, ...
};

}  // namespace quorl::integration
