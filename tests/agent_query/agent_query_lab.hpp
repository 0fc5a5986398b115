// Helpers shared by the agent query tests: failures as "CODE: message",
// the store's own error for an object, and damage done to a stored object
// file. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "ledger/history_lab.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::agent_query::test {

template <class T>
std::string failure_of(const Result<T>& r) {
  if (r) return "ok";
  return std::string(r.error().code()) + ": " + r.error().message();
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    std::abort();
  }
  return std::move(*r);
}

// What the store answers for reading `object_id`, as failure_of writes it.
inline std::string store_failure(const repository::Repository& repo, const id::ObjectId& object_id) {
  return failure_of(repo.objects.read(object_id));
}

// Damage done to one stored object file.
enum class Damage { Truncated, OtherKind };

// Cuts the file of `victim` to half its length, or replaces it with the
// file of `donor`, an object of another kind.
inline void damage_object(const repository::Repository& repo, const id::ObjectId& victim, Damage damage,
                          const id::ObjectId& donor) {
  namespace fs = std::filesystem;
  const fs::path path = repo.objects.object_path(victim);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  switch (damage) {
    case Damage::Truncated:
      fs::resize_file(path, fs::file_size(path) / 2);
      return;
    case Damage::OtherKind:
      fs::copy_file(repo.objects.object_path(donor), path, fs::copy_options::overwrite_existing);
      return;
  }
}

}  // namespace quorl::agent_query::test
