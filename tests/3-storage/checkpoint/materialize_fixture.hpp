// Trees stored from plain descriptions, and directories described as plain
// lines, for the materialisation tests. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "repository/repo_fixture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::checkpoint::test {

using quorl::test::mode_of;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::ScopedUmask;

// One entry of a Tree to store: a file (bytes, executable), a symbolic link
// (target in `bytes`) or a directory (children).
struct Node {
  std::string name;
  object::EntryKind kind = object::EntryKind::File;
  std::string bytes;
  bool executable = false;
  std::vector<Node> children;
};

inline Node file(std::string name, std::string bytes, bool executable = false) {
  return {std::move(name), object::EntryKind::File, std::move(bytes), executable, {}};
}
inline Node sym(std::string name, std::string target) {
  return {std::move(name), object::EntryKind::Symlink, std::move(target), false, {}};
}
inline Node dir(std::string name, std::vector<Node> children) {
  return {std::move(name), object::EntryKind::Directory, {}, false, std::move(children)};
}

// Stores every Blob and Tree of `nodes` and returns the Tree's identity.
inline id::ObjectId store_tree(const test_support::ObjectGraph& graph, const std::vector<Node>& nodes) {
  std::vector<test_support::Entry> entries;
  for (const Node& node : nodes) {
    const id::ObjectId child =
        node.kind == object::EntryKind::Directory ? store_tree(graph, node.children) : graph.blob(node.bytes);
    entries.push_back({node.name, node.kind, child, node.executable});
  }
  return graph.tree(entries);
}

inline std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Every entry below `root` as one line, in sorted path order:
//   "d 755 sub"   "f 644 sub/a = bytes"   "l sub/l -> target"
inline void describe_into(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
  for (const std::string& name : names_in(prefix.empty() ? root : root + "/" + prefix)) {
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    const std::string full = root + "/" + rel;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      out.push_back("? " + rel);
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back("d " + octal(st.st_mode) + " " + rel);
      describe_into(root, rel, out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
      out.push_back("l " + rel + " -> " + std::string(target, n < 0 ? 0 : static_cast<std::size_t>(n)));
    } else if (S_ISREG(st.st_mode)) {
      out.push_back("f " + octal(st.st_mode) + " " + rel + " = " + read_file(full));
    } else {
      out.push_back("other " + rel);
    }
  }
}

inline std::vector<std::string> describe(const std::string& root) {
  std::vector<std::string> out;
  describe_into(root, "", out);
  return out;
}

// A repository with its object graph, and a scratch directory outside it.
class MaterializeFixture : public test_support::ObjectGraph {
 public:
  MaterializeFixture() : temp_("quorl-materialize-out"), out_(temp_.path() + "/out") {
    EXPECT_EQ(::mkdir(out_.c_str(), 0755), 0);
  }

  // The scratch directory; out() lies in it.
  const std::string& temp() const { return temp_.path(); }
  // Every directory a materialisation may change: the repository's and the
  // scratch directory.
  std::vector<std::string> roots() const { return {repository_temp(), temp()}; }
  const std::string& out() const { return out_; }
  std::string out(std::string_view name) const { return out_ + "/" + std::string(name); }

  // Stores the Trees and Blobs of `nodes`: the root Tree's identity.
  id::ObjectId tree_of(const std::vector<Node>& nodes) const { return store_tree(*this, nodes); }

  // A new empty directory under out() with its handle.
  unix_fs::DirFd make_dir(std::string_view name, mode_t mode = 0755) const {
    const std::string path = out(name);
    EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return unix_fs::DirFd::open_ambient(path).value();
  }

 private:
  quorl::test::TempDir temp_;
  std::string out_;
};

}  // namespace quorl::checkpoint::test
