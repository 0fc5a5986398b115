// SQLite's allocator made to refuse blocks on demand, for tests of what a
// program does when SQLite cannot allocate. Installed while SQLite is shut
// down, and SQLite's own put back the same way when the guard ends; one
// guard at a time. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>

namespace quorl::test {

struct SqliteAllocatorLimit {
  // Every block larger than this many bytes is refused (0 refuses all).
  static inline std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  static inline sqlite3_mem_methods own{};

  static bool allowed(int n) { return n >= 0 && static_cast<std::uint64_t>(n) <= largest; }
  static void* allocate(int n) { return allowed(n) ? own.xMalloc(n) : nullptr; }
  static void* reallocate(void* p, int n) { return allowed(n) ? own.xRealloc(p, n) : nullptr; }

  SqliteAllocatorLimit() {
    EXPECT_EQ(sqlite3_shutdown(), SQLITE_OK);
    EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &own), SQLITE_OK);
    sqlite3_mem_methods methods = own;
    methods.xMalloc = allocate;
    methods.xRealloc = reallocate;
    EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &methods), SQLITE_OK);
    EXPECT_EQ(sqlite3_initialize(), SQLITE_OK);
  }
  ~SqliteAllocatorLimit() {
    largest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(sqlite3_shutdown(), SQLITE_OK);
    EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &own), SQLITE_OK);
    EXPECT_EQ(sqlite3_initialize(), SQLITE_OK);
  }
  SqliteAllocatorLimit(const SqliteAllocatorLimit&) = delete;
  SqliteAllocatorLimit& operator=(const SqliteAllocatorLimit&) = delete;
};

}  // namespace quorl::test
