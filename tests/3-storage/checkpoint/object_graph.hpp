// Object graphs built straight into a fresh repository's store: Blobs, Trees
// and Checkpoints made from plain values, without capturing a directory, so
// a test can make exactly the shape (shared subtrees, deep chains, odd link
// targets, missing objects) that shows a fault. Header-only, since the test
// build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "object/object.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace quorl::checkpoint::test_support {

// One Tree entry as a plain value.
struct Entry {
  std::string name;
  object::EntryKind kind;
  id::ObjectId object;
  bool executable = false;
};

inline Entry file(std::string name, const id::ObjectId& blob, bool executable = false) {
  return {std::move(name), object::EntryKind::File, blob, executable};
}
inline Entry dir(std::string name, const id::ObjectId& tree) {
  return {std::move(name), object::EntryKind::Directory, tree};
}
inline Entry link(std::string name, const id::ObjectId& blob) {
  return {std::move(name), object::EntryKind::Symlink, blob};
}

// "<letter><7 digits>": names that sort in the order they are made.
inline std::string numbered(char letter, std::size_t i) {
  std::string digits = std::to_string(i);
  return letter + std::string(7 - digits.size(), '0') + digits;
}

// `count` file entries "f0000000", "f0000001", ... naming `blob`.
inline std::vector<Entry> files(std::size_t count, const id::ObjectId& blob) {
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) entries.push_back(file(numbered('f', i), blob));
  return entries;
}

// `count` directory entries "d0000000", ... all naming the Tree `shared`.
inline std::vector<Entry> dirs(std::size_t count, const id::ObjectId& shared) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(dir(numbered('d', i), shared));
  return entries;
}

// A repository in a temporary directory and writers for its objects. A
// value that cannot be made fails the test that asked for it.
class ObjectGraph {
 public:
  ObjectGraph()
      : repo_(repository::Repository::open_root(
                  repository::test_support::make_repository(tmp_.path() + "/repo"))
                  .value()) {}

  const repository::Repository& repo() const { return repo_; }
  // The temporary directory holding the repository.
  const std::string& repository_temp() const { return tmp_.path(); }

  id::ObjectId blob(std::string bytes) const { return put(object::Object(object::Blob{std::move(bytes)})); }

  object::Tree make_tree(const std::vector<Entry>& entries) const {
    std::vector<object::TreeEntry> made;
    made.reserve(entries.size());
    for (const Entry& e : entries)
      made.push_back(object::TreeEntry::make(e.name, e.kind, e.executable, e.object).value());
    return object::Tree::make(std::move(made)).value();
  }

  id::ObjectId tree(const std::vector<Entry>& entries) const { return put(object::Object(make_tree(entries))); }

  id::ObjectId checkpoint(const id::ObjectId& root, std::vector<id::ObjectId> parents = {}) const {
    return put(object::Object(object::Checkpoint::make(root, std::move(parents)).value()));
  }

  // A Checkpoint over a Tree of `entries`, with no parents.
  id::ObjectId checkpoint_of(const std::vector<Entry>& entries) const { return checkpoint(tree(entries)); }

  // A chain of `height` Trees each holding one directory "d" of the next;
  // the last one is empty. Returns the top, whose height is `height`.
  id::ObjectId chain(std::size_t height) const {
    id::ObjectId top = tree({});
    for (std::size_t i = 0; i < height; ++i) top = tree({dir("d", top)});
    return top;
  }

  // Root entries of `directories` directories all naming one Tree of
  // `files_each` empty files: directories x (files_each + 1) paths from
  // only two Tree objects.
  std::vector<Entry> fanout(std::size_t directories, std::size_t files_each) const {
    return dirs(directories, tree(files(files_each, blob(""))));
  }

  // Takes an object out of the store, so that reading it fails.
  void remove(const id::ObjectId& id) const {
    ASSERT_TRUE(std::filesystem::remove(repo_.objects.object_path(id))) << id.to_string();
  }

  // Flips the last byte of an object's stored file in place, so that reading
  // it fails its check.
  void damage(const id::ObjectId& id) const {
    const std::filesystem::path path = repo_.objects.object_path(id);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::fstream stored(path, std::ios::in | std::ios::out | std::ios::binary);
    stored.seekg(-1, std::ios::end);
    const char last = static_cast<char>(stored.get());
    stored.seekp(-1, std::ios::end);
    stored.put(static_cast<char>(last ^ 0x5a));
    ASSERT_TRUE(stored.good()) << path;
  }

 private:
  id::ObjectId put(const object::Object& object) const {
    auto stored = repo_.objects.put(object);
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return stored ? stored->id : object.id();
  }

  quorl::test::TempDir tmp_{"quorl-checkpoint"};
  repository::Repository repo_;
};

}  // namespace quorl::checkpoint::test_support
