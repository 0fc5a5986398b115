// What the merge tests share: exact entries made from plain values, a merge
// tree read back as a path map, the number of objects a store holds (to
// prove that computing mode writes nothing), and a runner that calls a
// function on a thread with a small stack, where a walk that recursed per
// directory level would overflow. Header-only, since the test build compiles
// only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "integration/entry.hpp"
#include "integration/merge/node.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"

namespace quorl::integration::test_support {

inline ExactEntry exact(object::EntryKind kind, const id::ObjectId& object, bool executable = false) {
  return ExactEntry::make(kind, executable, object).value();
}

// Every descendant of `node` by path, uncharged.
inline FlatEntries flat(const Node& node) {
  FlatEntries out;
  IntegrationPathBudget budget(1);
  EXPECT_TRUE(flatten_node(node, "", out, budget));
  return out;
}

// Objects of every kind in the store.
inline std::size_t stored_objects(const repository::Repository& repo) {
  std::size_t count = 0;
  for (std::uint8_t code = 1; code <= 17; ++code) {
    auto ids = repo.objects.list_ids(static_cast<id::ObjectKind>(code));
    EXPECT_TRUE(ids) << ids.error().message();
    if (ids) count += ids->size();
  }
  return count;
}

// Runs `work` to its end on a thread whose stack is `stack_bytes`.
inline void run_on_small_stack(const std::function<void()>& work, std::size_t stack_bytes = 128 * 1024) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  auto call = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&work)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

}  // namespace quorl::integration::test_support
