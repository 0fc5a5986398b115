// Held bytes read on demand, and the one way a command leaves a start from
// the replay checkpoint once it has begun to answer from it.
//
// A snapshot decoded from the replay checkpoint keeps its Events and the
// chunks of its record maps as places in the checkpoint file (HeldBytes)
// and reads each one's bytes when it is first reached, proving every page
// it reads against the table of page digests the load proved with the
// header. A page that then fails (its digest, a short read, a read error)
// cannot be answered from, and nothing built on it may be used: the reader
// throws CheckpointPageUnproved. So does a record chunk whose proved bytes
// are not the chunk the body's table lists (held_map.hpp): only a broken
// writer makes one, and the written load answers in its stead.
//
// The rerun. The single place that runs a command (cli/src/main.cpp) catches
// it, makes the process ignore the replay checkpoint and runs the same
// command again from the start, once; the second run never reads the
// checkpoint, so it cannot meet the exception again. Its answer is the
// written load's answer, because nothing the first run did stands in its
// way:
//   - nothing reaches standard output before the command has returned, so
//     no half answer was printed; the first run's result is dropped whole;
//   - the exception unwinds the command's stack like any early return:
//     locks, descriptors and SQLite transactions are held by RAII and let go
//     (an open transaction rolls back), as when a command fails;
//   - a read changes nothing stored, so the rerun reads what the first read;
//   - a keyed write that failed before publishing its Event left nothing
//     authoritative (derived files are replaced whole or proved before use),
//     and the rerun is the same write;
//   - a keyed write that failed after publishing its Event is rerun as a
//     retry with the same key, which the crash sweeps prove reaches the
//     uninterrupted answer (a process stopped at any step, then retried),
//     its document marked as a replay of the stored request. The one step
//     after publication that reads every held Event and record chunk, the
//     refresh of the checkpoint, never throws: a refresh that meets a
//     failing page is skipped (checkpoint_load.cpp), as any refresh that
//     cannot be made;
//   - no command publishes an Event without a key: `init` takes a default
//     one and starts no history from a checkpoint, and `object store`
//     stores content-addressed objects, which a second store leaves as
//     they were.
// Where the exception can be met: a held Event or record chunk is read on
// first access, on the command's thread or on a thread of the pool; the
// pool carries an item's exception back to the thread that called it
// (thread_pool.hpp), and nothing that reads one runs in a destructor or a
// noexcept function. Helper threads (thread_pool::Helper) do not carry it,
// and must not read held Events or records.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace quorl::ledger {

// A page of the replay checkpoint that failed after the load began to
// answer from it.
class CheckpointPageUnproved final : public std::exception {
 public:
  const char* what() const noexcept override { return "a page of the replay checkpoint failed its proof"; }
};

// Bytes a held map reads on first use.
class HeldBytes {
 public:
  virtual ~HeldBytes() = default;
  // The `length` bytes at `offset`, each page they lie in proved; throws
  // CheckpointPageUnproved when they cannot be read or proved. Any thread.
  virtual std::string read(std::uint64_t offset, std::uint32_t length) const = 0;
  // The same for `length` bytes into `into`, which has room for them: a
  // span of many pages (a writer copying a run of held Events to a new body)
  // taken without a buffer of its own in between.
  virtual void read_into(std::uint64_t offset, std::size_t length, char* into) const {
    for (std::size_t at = 0; at < length;) {
      const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(length - at, std::uint32_t{1} << 30));
      const std::string bytes = read(offset + at, part);
      std::memcpy(into + at, bytes.data(), part);
      at += part;
    }
  }
  // The `length` bytes at `offset` into `into` as the file holds them now,
  // proving none: for a reader that proves them itself (by a digest it
  // already trusts); false when they cannot be read. By default read_into,
  // proved.
  virtual bool read_unproved(std::uint64_t offset, std::size_t length, char* into) const {
    try {
      read_into(offset, length, into);
      return true;
    } catch (const CheckpointPageUnproved&) {
      return false;
    }
  }
};

// The lock under which a held form makes a part of itself the first time
// it is reached (a chunk's bytes read and checked, its listed keys, its
// decoded map): one of a few shared by every held table and map, chosen by
// the part's address, since a load hands over some 16,000 parts at a
// million Events and reaches few. No work under one takes another.
inline std::mutex& first_use_lock(const void* part) {
  static std::array<std::mutex, 64> locks;
  // The address's bits mixed, so that parts side by side take different
  // locks whatever their size.
  const std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(part) >> 3) * 0x9E3779B97F4A7C15ull;
  return locks[mixed >> 58];
}

}  // namespace quorl::ledger
