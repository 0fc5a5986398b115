// Stored Checkpoints built from a list of paths, for the provenance tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"

namespace quorl::origin::test {

// One path of a Checkpoint to build: kind 'f' file, 'x' executable file,
// 'l' symlink, 'd' empty directory; directories above it are made.
struct Spec {
  std::string path;
  char kind = 'f';
  std::string content;
};

inline id::ObjectId build_tree(const checkpoint::test_support::ObjectGraph& g, const std::vector<Spec>& specs) {
  using namespace checkpoint::test_support;
  std::map<std::string, std::vector<Spec>> below;
  std::vector<Entry> entries;
  for (const Spec& spec : specs) {
    const auto slash = spec.path.find('/');
    if (slash != std::string::npos) {
      below[spec.path.substr(0, slash)].push_back({spec.path.substr(slash + 1), spec.kind, spec.content});
      continue;
    }
    switch (spec.kind) {
      case 'f':
      case 'x':
        entries.push_back(file(spec.path, g.blob(spec.content), spec.kind == 'x'));
        break;
      case 'l':
        entries.push_back(link(spec.path, g.blob(spec.content)));
        break;
      default:
        entries.push_back(dir(spec.path, g.tree({})));
    }
  }
  for (const auto& [name, inner] : below) entries.push_back(dir(name, build_tree(g, inner)));
  return g.tree(entries);
}

}  // namespace quorl::origin::test
