// The record of Event shards: what each shard directory of the Event
// namespace held when a load last listed it, so that a later load may take
// the Event files of an unchanged shard from it instead of listing the shard
// and reading the status of every file in it. At 100,000 Events that walk is
// about half of a `change list`; with the record it is one status per shard.
//
// Trust. A shard directory's entries change only through its own directory:
// adding, removing or renaming an Event file, or replacing it by a rename,
// moves the directory's modification and status-change times, and a
// directory put in its place has another inode. So a shard whose directory
// has, by one statx through the retained `b3`, the device, inode, size,
// modification and status-change times a record holds for it, holds the
// names it held when it was listed. That holds only for a listing made at
// least one timestamp tick after the directory's last change: a change
// within the tick of a listing may leave both times as they were. So an
// entry stands only when both its times are earlier than the time taken
// before the shard's status was read and it was listed, minus the file
// system's timestamp granularity (the stat cache's racy rule, one home:
// checkpoint/stat_cache/stat_cache.hpp); a racy or changed shard is listed
// and its files' status read as if there were no record, and a load that
// listed one that is now settled writes the record again.
//
// The names are not repeated here: a shard's Events are the Events of the
// replay checkpoint that fall in it, whose file identities the checkpoint
// holds, and the Events this record adds for that shard, each with its file
// identity as the listing read it. The record names its checkpoint by the
// checkpoint's header digest, and a walk that took a shard from it is
// completed only from the very checkpoint a load then decoded and proved;
// a record of another checkpoint, or a shard whose Events do not come to
// the count recorded, sends the load back to the written walk. A record is
// thus O(shards + Events the checkpoint does not cover): a load adds the
// Events it found beyond the checkpoint, and the refresh of the checkpoint
// (replay_checkpoint::refresh_due) writes a record with none added.
//
// What a load builds from it. A shard taken from the record costs the load
// its added Events and nothing per covered Event: the namespace's list of
// Event IDs names the covered ones in runs of the checkpoint's own list
// (event_id_list.hpp), between the added ones, never copied out of it (at
// a million Events a copy is 33 MB of fresh memory per command); the covered
// Events get no identity of their own (the checkpoint's group holds them,
// read and proved only by whoever needs every identity: the refresh of the
// checkpoint, a load charging Events by their bytes), and the checkpoint's
// proof does not compare them, since their shard's directory, unchanged
// and settled, proves them listed as they were when they were recorded
// against that very checkpoint. The Events such a load replays beyond the
// checkpoint are the record's added ones of those shards, each read from
// its file and verified against its ID like any other. A record of another
// checkpoint, a shard whose Events do not come to its count, or a changed
// or racy shard gives that shard (or the whole walk) back to the listing,
// so damage beside the record is found where it was before; `fsck` lists
// every shard and hashes every file whatever the record says.
//
// Who writes it: every load that decoded and proved the checkpoint (but a
// reader of at most replay_checkpoint::kRefreshAfter Events, which writes
// nothing), when
// the record it found is not that checkpoint's, or when it listed a shard
// it can now record settled (a writer's load among them: it records the
// shard the previous write changed, so a write leaves at most its own shard
// to be listed by the next command); and the refresh of the checkpoint,
// right after the checkpoint's rename. The append itself records nothing:
// its own shard is racy for as long as the writer could wait, and the next
// load records it once it is settled, at the same cost. A shard is
// recorded only when every covered Event the checkpoint places in it was
// listed with the identity the checkpoint holds: a change the checkpoint's
// proof sees is never hidden by the record.
//
// What a crash leaves: the record is replaced whole by a rename, written
// without a flush. A stop or a power cut leaves the old record, the new
// one, or a file that fails its digest (no record); a record left beside a
// checkpoint other than its own is ignored. Any of them costs at most the
// walk as written, once.
//
// Damage contract: an Event file rewritten in place (its name kept, no entry
// of its directory changed) may go unseen by an ordinary command: neither
// its directory nor, when the record stands for the shard, its own status
// is read; nor, when the shard is listed, is the status of a covered Event
// listed under the inode number the checkpoint holds for it
// (event_namespace.hpp), which a file made anew that got the number of the
// one removed shares. `fsck`, `index rebuild` and every full replay list
// every shard and read every Event, and find it.
//
// Files, under the control directory:
//   event-shards                         mode 0600, replaced whole by one
//                                        rename
//   tmp/.event-shards-<pid>-<16 hex>     a record being written
// Layout, integers big-endian:
//   offset   length  field
//        0        8  magic "QZEVSHRD"
//        8        4  layout version (1)
//       12       32  the header digest of the replay checkpoint whose
//                    covered Events the record extends
//       44        4  S, the number of shards
//       48   69 × S  per shard, strictly ascending by name: the byte its two
//                    hex digits name (1), its directory's identity (48,
//                    laid out as a covered Event's), the time taken before
//                    it was listed, seconds (8, signed) and nanoseconds (4),
//                    and the number of Event files it held (8)
//   48+69S        4  A, the number of added Events
//        …   80 × A  per added Event, strictly ascending by ID, each in a
//                    recorded shard: the 32 digest bytes of its ID and its
//                    file's identity (48)
//   end-32       32  digest: BLAKE3 over "quorl:event-shards:v1", one zero
//                    byte, then every byte before this field
// Anything else (another magic or layout version, a count the bytes do not
// hold, names or IDs out of order, a nanosecond field past 999,999,999, an
// added Event in no recorded shard, a digest that does not match) is no
// record, and the next load that can writes one of this layout.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "id/id.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::shard_record {

inline constexpr std::string_view kFileName = "event-shards";
inline constexpr std::string_view kStagingPrefix = ".event-shards-";
inline constexpr std::string_view kMagic = "QZEVSHRD";
inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::string_view kDigestDomain = "quorl:event-shards:v1";
inline constexpr std::size_t kFixedLength = 48;
inline constexpr std::size_t kShardLength = 69;
inline constexpr std::size_t kAddedLength = 80;

struct Shard {
  std::uint8_t name = 0;
  unix_fs::FileIdentity identity;
  struct timespec gathered_at {};
  std::uint64_t count = 0;

  friend bool operator==(const Shard& a, const Shard& b);
};

struct Added {
  id::Digest digest{};
  unix_fs::FileIdentity identity;

  friend bool operator==(const Added&, const Added&) = default;
};

struct Record {
  digest::Digest checkpoint_seal{};
  std::vector<Shard> shards;  // strictly ascending by name
  std::vector<Added> added;   // strictly ascending by digest

  friend bool operator==(const Record&, const Record&) = default;
};

std::string encode(const Record& record);
// The record `bytes` hold when they are one of the layout above; none
// otherwise.
std::optional<Record> parse(std::string_view bytes);

// The record of `control_dir`; none when there is none, it cannot be read
// or parsed, and while the record is ignored.
std::optional<Record> read(const unix_fs::DirFd& control_dir);
// Writes `record` by staging and rename; false when any step failed (the
// staging file then removed, the record left as it was) and while the
// record is ignored.
bool write(const unix_fs::DirFd& control_dir, const Record& record);

// For tests that compare both paths: while set, no record is read or
// written and every shard is listed. The program sets it when started with
// QUORL_TEST_IGNORE_SHARD_PROOF=1 in its environment.
void set_ignored(bool ignored);
bool ignored();

// Whether a directory of `identity`, listed at `gathered_at` on a file
// system of that granularity (nanoseconds), still holds the names listed
// then: both its times keep below the racy bound of that listing, which
// lies in the past (a listing time ahead of the clock proves nothing: a
// clock set back). Every record of shard listings judges them by this.
bool settled(const unix_fs::FileIdentity& identity, const struct timespec& gathered_at, std::int64_t granularity);

// The byte the two lowercase hex digits of a shard's name spell; none for
// anything else.
std::optional<std::uint8_t> shard_byte(std::string_view name);

// The prover a walk of the namespace takes from `record`: the number of
// Event files of a shard whose directory status is the recorded one and
// settled.
ShardProver prover(const Record& record);

// Fills in the Events of every shard of `ns` that the walk took from
// `record`: the Events `covered` (a proved checkpoint's) holds in that shard
// and those of the record, in ID order: `ns.event_ids` then holds runs of
// `covered`'s list, of the listed shards' IDs and of the added ones. Only the
// record's added ones get an identity (ns.added); a covered one has none of
// its own (the checkpoint's stands for it, each_identity), so nothing per
// covered Event is built. `ns` then names `covered` as what completed it. False when `record` is not the
// record of `covered`'s checkpoint, or a shard's Events do not come to its
// count: `ns` must then be walked as written.
bool complete(EventObjectNamespace& ns, const std::shared_ptr<const replay_checkpoint::CoveredGroups>& covered,
              const Record& record);

// Per shard byte: whether `ns` took that shard's Events from the checkpoint
// of `covered` (complete). Its covered Events are then the checkpoint's,
// with the identities its group holds, without a read of the group.
std::array<bool, replay_checkpoint::kGroupCount> taken_from(const EventObjectNamespace& ns,
                                                            const replay_checkpoint::CoveredGroups& covered);
// Hands `take` each of `ns`'s Events with its identity, in the order of its
// `event_ids`, those left to the checkpoint that completed it filled in
// from its groups (each read for this walk alone, CoveredGroups::
// group_unkept), and nothing kept per Event: the writer of a checkpoint
// lays each identity straight into its header, never into a list of its
// own beside it (at a million Events, about 65 MB). Taken once every Event
// was handed out; GroupUnproved when such a group cannot be read and
// proved (the Events before it were handed out); None, and nothing handed
// out, when the walk read no identities. O(Events).
enum class Identities { Taken, GroupUnproved, None };
Identities each_identity(
    const EventObjectNamespace& ns,
    const std::function<void(const id::ObjectId&, const std::optional<unix_fs::FileIdentity>&)>& take);

// Writes the record of `ns`, completed, against the checkpoint whose
// covered Events are `covered`, when it would spare the next load a listing
// that `before` (the record the walk took, if any) does not: the shards
// taken from `before` as they were, and each shard listed now whose status
// is settled and whose covered Events were all listed with the identities
// the checkpoint holds (the groups of those shards are read for it). A
// shard `ns` took from `covered` itself costs only its added Events. Best
// effort: the record is derived.
void record_walk(const unix_fs::DirFd& control_dir, const EventObjectNamespace& ns,
                 const replay_checkpoint::CoveredGroups& covered, const std::optional<Record>& before);

// Writes the record of `ns` against the checkpoint sealed `seal` that was
// just written from exactly `ns`'s Events, each with the identity the walk
// left for it (each_identity): every covered Event is listed with the
// identity the checkpoint holds because that is where the checkpoint took
// it from, so nothing per Event is compared and no group is read or built.
// Every shard taken from the old record or listed settled is recorded, and
// no Event is added. Best effort, as record_walk.
void record_written(const unix_fs::DirFd& control_dir, const EventObjectNamespace& ns, const digest::Digest& seal);

}  // namespace quorl::ledger::shard_record
