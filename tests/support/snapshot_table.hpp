// What the snapshot body's table lists beside each chunk's length, for the
// tests and fuzz target that take a body apart and put it together again:
// a record map read on first use (the Changes, Runs, Evidence and
// Selections) has each chunk's count of entries and, when it has any, its
// first key; every other section its lengths alone.
#pragma once

#include <cstddef>

namespace quorl::test {

// The bytes of the first key of each chunk of `section`; 0 for a section
// whose chunks the table lists by their lengths alone.
constexpr std::size_t snapshot_table_key_bytes(std::size_t section) {
  switch (section) {
    case 3:
    case 4:
    case 7:
      return 32;
    case 10:
      return 33;
    default:
      return 0;
  }
}

}  // namespace quorl::test
