// A freshly initialised repository for the local-command tests, with helpers
// that look at and damage its files behind the commands' back. Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "id/id.hpp"
#include "local_operation/local_operation.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::local_commands::test {

namespace fs = std::filesystem;
using quorl::test::mode_of;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::write_file;

class RepoFixture {
 public:
  explicit RepoFixture(std::string_view prefix = "quorl-local-cmd") : temp_(prefix) {
    root_ = repository::test_support::make_repository(temp_.path() + "/repo");
    reopen();
    out_ = temp_.path() + "/out";
    fs::create_directory(out_);
  }

  // A fresh open, as the next process would see the repository.
  void reopen() { repo_ = repository::Repository::open(root_).value(); }

  // The temporary directory holding the repository and out().
  const std::string& temp() const { return temp_.path(); }
  const repository::Repository& repo() const { return *repo_; }
  repository::Repository& repo() { return *repo_; }
  const std::string& root() const { return root_; }
  std::string control() const { return root_ + "/.quorl"; }
  std::string tmp() const { return control() + "/tmp"; }
  // A directory outside the repository for outputs.
  const std::string& out() const { return out_; }
  std::string out(std::string_view name) const { return out_ + "/" + std::string(name); }

  std::string object_file(const id::ObjectId& id) const { return repo_->objects.object_path(id); }

  local_operation::ControlDirectory control_directory() const {
    return {repo_->control_dir, repo_->control_path, repo_->format, {}};
  }

  // The receipt of `key` as the store shows it, or none.
  std::optional<local_operation::LocalOperationView> receipt(std::string_view key) const {
    auto id = local_operation::LocalOperationId::for_key(key).value();
    return local_operation::show_local_operation(control_directory(), id).value();
  }

 private:
  quorl::test::TempDir temp_;
  std::string root_;
  std::string out_;
  std::optional<repository::Repository> repo_;
};

inline struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace quorl::local_commands::test
