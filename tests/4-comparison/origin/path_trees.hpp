// Stored Checkpoints built from a list of paths, for the provenance tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"

namespace quorl::origin::test {

// One path of a Checkpoint to build: kind 'f' file, 'x' executable file,
// 'l' symlink, 'd' empty directory; directories above it are made.
struct TreePath {
  std::string path;
  char kind = 'f';
  std::string content;
};

inline id::ObjectId build_tree(const checkpoint::test_support::ObjectGraph& g, const std::vector<TreePath>& paths) {
  using namespace checkpoint::test_support;
  std::map<std::string, std::vector<TreePath>> below;
  std::vector<Entry> entries;
  for (const TreePath& p : paths) {
    const auto slash = p.path.find('/');
    if (slash != std::string::npos) {
      below[p.path.substr(0, slash)].push_back({p.path.substr(slash + 1), p.kind, p.content});
      continue;
    }
    switch (p.kind) {
      case 'f':
      case 'x':
        entries.push_back(file(p.path, g.blob(p.content), p.kind == 'x'));
        break;
      case 'l':
        entries.push_back(link(p.path, g.blob(p.content)));
        break;
      default:
        entries.push_back(dir(p.path, g.tree({})));
    }
  }
  for (const auto& [name, inner] : below) entries.push_back(dir(name, build_tree(g, inner)));
  return g.tree(entries);
}

}  // namespace quorl::origin::test
