// What the snapshot body's table lists beside each chunk's length, for the
// tests and fuzz target that take a body apart and put it together again:
// a map read on first use (the Changes, Runs, Leases, Evidence, Selections,
// the recorded mutations, the Leases by Run, the Evidence by Run and the
// acceptances) has each chunk's count of
// entries and, when it has any, its first key; every other section its
// lengths alone. A first key is written as the chunk's first entry begins
// with it: a typed identity's 32 bytes, an object ID's 33, a recorded
// mutation's Actor digest, then its key's u32 length and bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorl::test {

// The section of the recorded mutations, whose first keys are of many
// lengths.
inline constexpr std::size_t kMutationsSection = 17;

// Whether the table lists each chunk of `section` with its count of
// entries and first key.
constexpr bool snapshot_table_lists_keys(std::size_t section) {
  switch (section) {
    case 3:
    case 4:
    case 5:
    case 7:
    case 10:
    case kMutationsSection:
    case 21:
    case 26:
    case 27:
      return true;
    default:
      return false;
  }
}

// The length of a first key of `section` that `key` begins with; none when
// `key` is too short to tell.
inline std::optional<std::size_t> snapshot_table_key_length(std::size_t section, std::string_view key) {
  if (section == 10 || section == 27) return 33;
  if (section != kMutationsSection) return 32;
  if (key.size() < 36) return std::nullopt;
  std::uint32_t length = 0;
  for (std::size_t i = 32; i < 36; ++i) length = (length << 8) | static_cast<unsigned char>(key[i]);
  return 36 + std::size_t{length};
}

}  // namespace quorl::test
