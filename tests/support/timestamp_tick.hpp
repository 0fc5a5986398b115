// Waiting out the racy rule's tick: whatever was changed before the wait
// is older, by more than the timestamp granularity of its file system, than
// a record (a stat cache, a record of shards, a proof of the index) taken
// after it, so the record may stand for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "checkpoint/stat_cache/stat_cache.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::test {

// Sleeps one timestamp tick of the file system holding `dir`, and a margin.
inline void wait_out_granularity(const std::string& dir) {
  const std::int64_t granularity =
      checkpoint::stat_cache::timestamp_granularity(unix_fs::DirFd::open_ambient(dir).value());
  std::this_thread::sleep_for(std::chrono::nanoseconds(granularity) + std::chrono::milliseconds(20));
}

}  // namespace quorl::test
