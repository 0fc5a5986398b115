// Bytes read on first use, as the replay checkpoint's body hands them out to
// the held Events and record chunks: each read counted, and every read
// refused (as a page failing its digest) while `failing` holds or where it
// reaches past the bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ledger/replay/held_bytes.hpp"

namespace quorl::test {

struct CountedBytes final : ledger::HeldBytes {
  std::string bytes;
  mutable std::atomic<int> reads{0};
  bool failing = false;
  std::string read(std::uint64_t offset, std::uint32_t length) const override {
    reads.fetch_add(1);
    if (failing || offset > bytes.size() || length > bytes.size() - offset) throw ledger::CheckpointPageUnproved();
    return bytes.substr(offset, length);
  }
};

}  // namespace quorl::test
