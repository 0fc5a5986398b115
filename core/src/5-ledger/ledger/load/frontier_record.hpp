// The record of a checked frontier: that the replay checkpoint sealed under
// one header digest lists, as its snapshot's frontier, exactly the Events
// no Event of its body names as a parent.
//
// Why. A write takes its new Event's parents from the frontier, so a load
// started from the checkpoint does not take the frontier the writer sealed
// on its word: it finds the Events no Event names, a bit per Event and one
// pass over every parent link of the body (4 MB and about 3 ms at a million
// Events), and builds the causal index at once where the two differ, which
// the load then refuses (causal_order.hpp). The answer of that pass is a
// fact of the checkpoint's bytes alone, and the same for every load of the
// same file: a load that found the frontier standing records it here under
// the checkpoint's header digest, and a later load of that checkpoint finds
// the frontier's positions by a search of each of its few Events instead of
// the pass. The checkpoint is replaced whole on its refresh, under a new
// header digest, so a record lasts for the writes between two refreshes.
//
// Trust. The header digest seals the table of page digests, and so every
// byte of the body a load reads (each page proved as it is read): a record
// that names it speaks of those very bytes. It is written only after the
// pass found the frontier standing, so a checkpoint a broken writer sealed
// over another frontier is never recorded, and every load of it still makes
// the pass and refuses it. A record that does not parse, whose digest fails
// or that names another checkpoint is no record. What it cannot catch is a
// record written over another one's bytes by hand: no more than a checkpoint
// sealed by hand over a wrong frontier, which its digests would not catch
// either; `fsck` and `index rebuild` read neither.
//
// Layout (integers big-endian):
//   offset  length  field
//        0       8  magic "QZRPFRNT"
//        8       4  layout version (1)
//       12      32  the header digest of the checkpoint whose frontier was
//                   found standing
//       44      32  BLAKE3 over "quorl:replay-frontier:v1", one zero byte,
//                   then every byte before this field
// Anything else (another length, magic or version, a digest that fails) is
// no record.
//
// What a crash leaves: the record is replaced whole by one rename, not
// flushed (what a power cut leaves is the old record, the new one, or bytes
// its digest refuses); a missing or refused record costs the next load the
// pass, which writes it again.
//   tmp/.replay-frontier-<pid>-<16 hex>     a record being written
// QUORL_TEST_IGNORE_RECORDED_FRONTIER makes every load take the pass (the
// record is still written).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::frontier_record {

inline constexpr std::string_view kFileName = "replay-frontier";
inline constexpr std::string_view kStagingPrefix = ".replay-frontier-";
inline constexpr std::string_view kMagic = "QZRPFRNT";
inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::size_t kLength = 8 + 4 + 32 + 32;

// The record's bytes for the checkpoint sealed under `seal`.
std::string encode(const digest::Digest& seal);
// The seal `bytes` record; none when they are no record.
std::optional<digest::Digest> parse(std::string_view bytes);

// Whether the record in `control_dir` names the checkpoint sealed under
// `seal` (false while the switch is set).
bool names(const unix_fs::DirFd& control_dir, const digest::Digest& seal);
// Records that the frontier of the checkpoint sealed under `seal` stands:
// called by a load that made the pass, so only where names() was false;
// false when it could not be written (no failure of the command: the next
// load makes the pass again).
bool record(const unix_fs::DirFd& control_dir, const digest::Digest& seal);

void set_ignored(bool ignore);
bool ignored();

}  // namespace quorl::ledger::frontier_record
