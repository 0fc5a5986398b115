// Literal trees written into a fresh repository's store for the diff tests,
// a way to damage a stored object behind the diff's back, and the texts of
// the errors the diff passes on. Header-only, since the test build compiles
// only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "support/messages.hpp"

namespace quorl::diff::test {

using quorl::test::not_found;

// A literal tree: a file (its content and flag), a symbolic link (its
// target), a directory (its named children), or a Tree already stored.
struct Node {
  object::EntryKind kind = object::EntryKind::File;
  bool executable = false;
  std::string bytes;
  std::vector<std::pair<std::string, Node>> children;
  std::optional<id::ObjectId> stored;
};

inline Node file(std::string content, bool executable = false) {
  return Node{object::EntryKind::File, executable, std::move(content), {}, std::nullopt};
}
inline Node link(std::string target) { return Node{object::EntryKind::Symlink, false, std::move(target), {}, std::nullopt}; }
inline Node dir(std::vector<std::pair<std::string, Node>> children = {}) {
  return Node{object::EntryKind::Directory, false, {}, std::move(children), std::nullopt};
}
// Entries naming an object that need not be stored: a directory's Tree, a
// file's or a link's Blob.
inline Node tree_ref(const id::ObjectId& tree) { return Node{object::EntryKind::Directory, false, {}, {}, tree}; }
inline Node blob_ref(const id::ObjectId& blob, bool executable = false) {
  return Node{object::EntryKind::File, executable, {}, {}, blob};
}
inline Node link_ref(const id::ObjectId& blob) { return Node{object::EntryKind::Symlink, false, {}, {}, blob}; }

// The state a path holds: kind text, flag and object.
inline EntryState state(std::string_view kind, const id::ObjectId& object, bool executable = false) {
  return EntryState{std::string(kind), executable, object};
}

// The object graph of a fresh repository, written from literal trees.
class DiffRepo : public checkpoint::test_support::ObjectGraph {
 public:
  using ObjectGraph::checkpoint;

  // Stores every object of `node` (children first) and returns its identity.
  id::ObjectId write(const Node& node) const {
    if (node.stored) return *node.stored;
    if (node.kind != object::EntryKind::Directory) return blob(node.bytes);
    std::vector<checkpoint::test_support::Entry> entries;
    for (const auto& [name, child] : node.children) entries.push_back({name, child.kind, write(child), child.executable});
    return tree(entries);
  }
  id::ObjectId checkpoint(const Node& root) const { return checkpoint(write(root)); }

  // Overwrites a stored object's file with bytes that are no frame.
  void corrupt(const id::ObjectId& id) const {
    std::ofstream out(repo().objects.object_path(id), std::ios::binary | std::ios::trunc);
    out << "not an object frame";
  }
};

// "object <id> does not exist".
// "object <id> has type <actual>, expected <expected>".
inline std::string mismatch(const id::ObjectId& id, std::string_view actual, std::string_view expected) {
  return "object " + id.to_string() + " has type " + std::string(actual) + ", expected " + std::string(expected);
}
// "query bound `<name>` is <actual>, maximum <maximum>".
inline std::string limit(std::string_view name, std::uint64_t actual, std::uint64_t maximum) {
  return "query bound `" + std::string(name) + "` is " + std::to_string(actual) + ", maximum " +
         std::to_string(maximum);
}
inline constexpr std::string_view kDepthExceeded = "invalid Tree object: directory depth exceeds supported maximum 1024";

// One entry as "<change> <path>", for comparing orders at a glance.
inline std::string line(const DiffEntry& entry) { return std::string(as_str(entry.change)) + " " + entry.path; }
inline std::vector<std::string> lines(const std::vector<DiffEntry>& entries) {
  std::vector<std::string> out;
  for (const DiffEntry& entry : entries) out.push_back(line(entry));
  return out;
}

}  // namespace quorl::diff::test
