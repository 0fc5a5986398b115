// A command run over objects damaged one at a time, each cut one byte short
// or replaced by the stored file of an object of another kind: it must fail
// with exactly the error the store's own read of that object gives, and
// print no data. Header-only, since the test build compiles only *_test.cpp
// files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {

// What `victim`'s file holds while the command runs; `name` names the case.
struct DamagedObject {
  std::string name;
  id::ObjectId victim;
  std::string bytes;
};

// The bytes of the stored file of `object`.
inline std::string stored_bytes(const repository::Repository& repo, const id::ObjectId& object) {
  return test::read_file(repo.objects.object_path(object));
}

// `bytes` without their last byte.
inline std::string cut_short(std::string bytes) {
  bytes.pop_back();
  return bytes;
}

// Runs `command` (printing the envelope of `name`) with each case's object
// damaged in turn, and puts the object back after each.
inline void expect_each_damage_gives_the_stores_error(const repository::Repository& repo,
                                                      const std::vector<DamagedObject>& cases,
                                                      const std::function<test::ProcessResult()>& command,
                                                      std::string_view name) {
  namespace fs = std::filesystem;
  for (const DamagedObject& c : cases) {
    const std::string path = repo.objects.object_path(c.victim);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    const std::string whole = test::read_file(path);
    test::write_file(path, c.bytes);
    const auto read = repo.objects.read(c.victim);
    ASSERT_FALSE(read) << c.name;
    const test::ProcessResult r = command();
    const json error = failure_error(r, name);
    EXPECT_EQ(error["code"], read.error().code()) << c.name;
    EXPECT_EQ(error["message"], read.error().message()) << c.name;
    EXPECT_FALSE(envelope(r).contains("data")) << c.name;
    test::write_file(path, whole);
  }
}

}  // namespace quorl::cli::command_test
