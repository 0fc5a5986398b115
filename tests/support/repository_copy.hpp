// A fresh copy of a directory that holds repositories, for the crash sweeps
// that start every crash point from the same state. Directories are made
// anew with their modes, symbolic links and regular files copied, except
// the object files below a control directory's `objects`, which are hard
// links to the original's: the sweeps copy their template once per step.
// Header-only, since the test build compiles only *_test.cpp files.
//
// Sharing an object file's inode with the original is safe because nothing
// changes an object file in place. The store writes a new object to a fresh
// staging file and gives it its name by a link or a rename that replaces
// nothing; no step opens an existing object for writing, truncates it, sets
// its mode or an extended attribute on it (those steps act only on files
// the same operation created: staging files, the index, the operation
// records). A power cut undoes data, modes and attributes only of files a
// recorded step wrote to, and names only under the roots it was given; so a
// cut in a copy, like a removal or a rename there, changes the copy's names
// alone. Everything else, the index, the local operation records, locks,
// staging files and the format marker among them, is copied, and like any
// copy drops the extended attributes of its original; but a copy may keep
// the stamp of each repository's index, so that a command on the copy
// builds its next index by delta, as it would on the original.
//
// A copy may also keep the durable marks of the object namespace
// directories (store/store.hpp): each directory whose mark proves the
// original durable is marked again with the copy's own identity, so that a
// write in the copy takes the steps it would take in the original, without
// the flushes and marks of a first write through those directories. Nothing
// the copy makes is a recorded step, and a power cut keeps all of it: the
// copy's directories are as durable as the marks say.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "repository/paths.hpp"
#include "store/store.hpp"
#include "support/files.hpp"

namespace quorl::test {

// Whether `relative` (a path below the copied directory) names an entry
// below a repository's object namespace: ".../<control>/objects/...".
inline bool is_below_objects(const std::filesystem::path& relative) {
  bool after_control = false;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (after_control && *part == repository::kObjectsDirName && std::next(part) != relative.end()) return true;
    after_control = *part == repository::kControlDirName;
  }
  return false;
}

// The object files below `dir`, each as its relative path, mode and bytes,
// in path order: a sweep compares them before and after to show that its
// copies left the original's objects as they were.
inline std::string object_files_state(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(dir);
    if (!it->is_symlink(ec) && it->is_regular_file(ec) && is_below_objects(relative)) {
      files.push_back(relative.string() + " " + std::to_string(mode_of(it->path().string())) + " " +
                      read_file(it->path().string()));
    }
  }
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
  EXPECT_FALSE(files.empty()) << dir << " holds no object files";
  std::sort(files.begin(), files.end());
  std::string state;
  for (const std::string& file : files) state += file + "\n";
  return state;
}

// Whether `relative` names a repository's index: ".../<control>/index.db".
inline bool is_index(const std::filesystem::path& relative) {
  return relative.filename() == "index.db" && relative.parent_path().filename() == repository::kControlDirName;
}

// Sets the index stamp of `from` on `to`; an index without one fails the
// test.
inline void copy_index_stamp(const std::string& from, const std::string& to) {
  constexpr const char* kStampAttribute = "user.quorl.index-v1";
  std::string stamp(256, '\0');
  const ssize_t n = ::getxattr(from.c_str(), kStampAttribute, stamp.data(), stamp.size());
  EXPECT_GT(n, 0) << from << " carries no stamp";
  if (n > 0) {
    EXPECT_EQ(::setxattr(to.c_str(), kStampAttribute, stamp.data(), static_cast<std::size_t>(n), 0), 0);
  }
}

// Marks the directory `to` durable with its own identity when the directory
// `from` carries the mark of its own; returns whether it did.
inline bool copy_durable_mark(const std::string& from, const std::string& to) {
  const std::string name(store::kDurableMarkName);
  struct stat from_status{};
  struct stat to_status{};
  if (::stat(from.c_str(), &from_status) != 0 || ::stat(to.c_str(), &to_status) != 0) {
    ADD_FAILURE() << from << " or " << to << " has no status";
    return false;
  }
  const std::string proven = store::durable_mark_value(from_status);
  std::string mark(proven.size() + 1, '\0');
  const ssize_t n = ::getxattr(from.c_str(), name.c_str(), mark.data(), mark.size());
  if (n < 0 || mark.substr(0, static_cast<std::size_t>(n)) != proven) return false;
  const std::string value = store::durable_mark_value(to_status);
  EXPECT_EQ(::setxattr(to.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << to;
  return true;
}

// Copies `from` to `to`, which must not exist; with `keep_index_stamps`,
// each index keeps its stamp, with `keep_durable_marks` each namespace
// directory its durable mark. A step that fails fails the test.
inline void copy_repository_tree(const std::string& from, const std::string& to, bool keep_index_stamps = false,
                                 bool keep_durable_marks = false) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directory(to, from, ec);
  ASSERT_FALSE(ec) << to << ": " << ec.message();
  int indexes = 0;
  int marks = 0;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(from);
    const fs::path target = fs::path(to) / relative;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      fs::create_directory(target, it->path(), ec);
      if (!ec && keep_durable_marks && copy_durable_mark(it->path().string(), target.string())) marks += 1;
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, ec);
    } else if (fs::is_regular_file(status) && is_below_objects(relative)) {
      fs::create_hard_link(it->path(), target, ec);
    } else {
      fs::copy_file(it->path(), target, ec);
      if (!ec && keep_index_stamps && is_index(relative)) {
        copy_index_stamp(it->path().string(), target.string());
        indexes += 1;
      }
    }
    ASSERT_FALSE(ec) << it->path() << ": " << ec.message();
  }
  ASSERT_FALSE(ec) << from << ": " << ec.message();
  if (keep_index_stamps) {
    EXPECT_GT(indexes, 0) << from << " holds no index whose stamp to keep";
  }
  if (keep_durable_marks) {
    EXPECT_GT(marks, 0) << from << " holds no durable mark to keep";
  }
}

}  // namespace quorl::test
