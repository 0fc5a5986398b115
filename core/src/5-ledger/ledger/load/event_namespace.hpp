// The Event namespace: the part of the object store that holds history.
// Nothing else records which Events exist: history is the set of files
// found here.
//
// Layout, below the store's `objects` directory:
//   event/                 may be absent (no history)
//     v1/                  the only entry of `event`
//       b3/                the only entry of `v1`
//         <XX>/            at most 256 shard directories, two lowercase hex
//                          digits: the first two of an Event's digest
//           <62 hex>       one regular file per Event: the other 62 digits
// Anything else below `event` fails the whole enumeration; nothing is
// skipped or repaired. An empty `event` or `v1` is an empty history.
//
// An EventObjectNamespace keeps open every directory of the chain it walked
// (`event`, `v1`, `b3`, with the directory each was found in) and the device
// and inode each shard had when it was listed. verify_attached and
// verify_shard prove later that the same directories are still attached at
// the same names, so that a reader who loads the Events through them reads
// the history it enumerated, and notices any directory swapped, renamed or
// mounted over meanwhile by something that does not take the history lock.
// Every failure here is InvalidHistory without an Event ID, but one: a step
// that failed because the process or the system ran out of descriptors or
// memory (unix_fs::is_resource_exhaustion) is an I/O failure naming the
// action and the path, since it says nothing about the history and a retry
// may well succeed.
//
// The shards are listed and checked on the thread pool, with or without a
// limit, each shard's IDs decoded by the thread that walked it, and each
// Event file's identity taken by one statx right after its shard is listed
// (or, for a walk that defers them, its inode number kept from the listing,
// below); the results are examined in shard order, and a shard walked under another
// bound than the walk of one shard at a time would give it is walked again
// so: the answer and the first failure are the sequential walk's. An open
// directory's status is read once; the retained directories are re-proved
// in place.
//
// A walk may be handed a prover (the record of shards, shard_record.hpp):
// a shard it proves unchanged is neither opened nor listed, only its status
// read by one statx through `b3`, and its Events are filled in afterwards
// from the record and the replay checkpoint (shard_record::complete).
//
// Deferred identities. A load that starts from the replay checkpoint lists
// the shards a write changed since the record of shards was written (the
// last write's own shard, at least): a statx per Event file of such a shard
// is thousands at a million Events, most of them bringing a cold inode in
// from the disk, and all but the few Events the write added are covered by
// the checkpoint, which holds their full identities. So such a walk keeps,
// per listed file, the inode number its listing reported (free with the
// name: entry_inodes.hpp), and its caller takes the identities once it
// knows the checkpoint (take_deferred_identities): a covered Event listed
// under the device and inode number the checkpoint holds for it is given
// the identity the checkpoint holds; every other file (one the checkpoint
// does not cover, one listed under another number, any file where no
// checkpoint was decoded) has its identity read by one statx, through its
// shard reopened and proved to be the directory listed, before any of its
// bytes is read. What the checkpoint's proof and the record of shards then
// compare is exactly what they compared before, for the files whose number
// moved: a file replaced by a rename, or made anew under another number,
// is found as it was. What the number cannot see, the changes made through
// the same inode (bytes rewritten in place, a mode or a time changed) and a
// file made anew that got the number of the one removed, is what an
// ordinary command already cannot see of a shard the record stands for
// (shard_record.hpp's damage contract): `fsck`, `index rebuild` and every
// full replay read every Event file and find it. While
// QUORL_TEST_IGNORE_LISTED_INODES=1 is set, a deferring walk reads every
// listed file's identity at its listing, as a walk that does not defer.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/event_id_list.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

namespace replay_checkpoint {
class CoveredGroups;
}

struct EventNamespaceBinding {
  unix_fs::DirFd parent;  // where the component was found
  std::string name;       // "event", "v1" or "b3"
  unix_fs::DirFd directory;
  // The status of `directory` when it was retained, when it could be read.
  // An open descriptor keeps its device and inode for its whole life, so
  // the checks compare the entry against this rather than ask again.
  std::optional<struct stat> status;
  std::string path;  // of `directory`, for messages
};

class EventObjectNamespace {
 public:
  // Every Event file found, as Event IDs, ascending. A walk completed from
  // the replay checkpoint (shard_record::complete) holds it in runs: the
  // shards it took name the checkpoint's covered list, with the record's
  // added Events and the listed shards' IDs its own (event_id_list.hpp).
  EventIdList event_ids;
  // The identity of each Event file of the shards the walk listed, as it
  // read it with one statx right after listing the shard; none where it could
  // not be read. Each listed shard's begin at its ShardState::identities_at,
  // in the order of its Events in `event_ids`; a shard taken from a record
  // has none here (below). So for a walk that took no shard from a record
  // this runs parallel to `event_ids`. Only a replay checkpoint's proof uses
  // it: a file without an identity is simply not proved unchanged.
  std::vector<std::optional<unix_fs::FileIdentity>> event_identities;
  // For a walk that deferred the identities and until they are taken: the
  // inode number each listed Event file's listing reported (0 for none), in
  // the places `event_identities` will hold them, with `event_identities`
  // empty.
  std::vector<std::uint64_t> event_inodes;
  bool identities_deferred = false;
  // The Events of the shards taken from a record that its checkpoint does
  // not cover (the record's added ones), ascending, each with the identity
  // the record holds for it; the shards' other Events are the checkpoint's.
  // So a completed walk holds per-Event identities only for what it listed
  // and what the record adds, never for the covered Events it took.
  struct AddedEvent {
    id::ObjectId id;
    unix_fs::FileIdentity identity;
  };
  std::vector<AddedEvent> added;
  // The retained directories of the chain, in the order they were opened.
  std::vector<EventNamespaceBinding> bindings;
  // The identity of each shard directory when it was enumerated.
  std::map<std::string, unix_fs::EntryId> shard_identities;
  // What the walk knew of each shard directory: its status when it was
  // listed or proved, the time taken before that (for a proved shard, the
  // time of the listing the record keeps), its number of Event files,
  // whether a prover stood for its listing, where its Events begin in
  // `event_ids` and, for a listed shard, where their identities begin in
  // `event_identities`. A proved shard's Events are not in `event_ids` until
  // the walk is completed (`proved_pending`).
  struct ShardState {
    unix_fs::FileIdentity identity;
    struct timespec gathered_at {};
    std::uint64_t count = 0;
    bool proved = false;
    std::size_t at = 0;
    std::size_t identities_at = 0;
  };
  std::map<std::string, ShardState> shard_states;
  // The timestamp granularity of the namespace's file system
  // (checkpoint/stat_cache/stat_cache.hpp), in nanoseconds.
  std::int64_t granularity = 0;
  // Whether some shard's Events wait to be filled in from a record.
  bool proved_pending = false;
  // The covered Events of the replay checkpoint that filled in the proved
  // shards (shard_record::complete), once it did: an Event of such a shard
  // that the checkpoint covers has no identity in `event_identities`, the
  // checkpoint's group holds it.
  std::shared_ptr<const replay_checkpoint::CoveredGroups> completed_from;

  // Whether the walk read the identities of the Event files it listed
  // (EventFileIdentities::Read): one entry, perhaps none, for each Event of
  // every listed shard.
  bool identified() const;
  // The identity the walk holds for the Event at `i` of `event_ids`, which
  // lies in the shard of `state`: the listing's, or the record's for an
  // added Event; null when it has none (not read, or a covered Event of a
  // shard taken from a record, whose identity the checkpoint's group holds).
  const unix_fs::FileIdentity* identity_at(const ShardState& state, std::size_t i) const;
  // The same for a caller walking `event_ids` that has its ID at `i`.
  const unix_fs::FileIdentity* identity_at(const ShardState& state, std::size_t i, const id::ObjectId& event_id) const;

  // Keeps `directory`, opened at `name` in `parent`, whose path messages
  // name as `path`. Cannot fail.
  void retain(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& directory,
              std::string path);
  // The path of the shard `name` of the retained `b3`, for messages.
  std::string shard_path(std::string_view name) const;
  // Each retained directory is still the directory at its name:
  // "cannot verify retained Event namespace: {}" when a status cannot be
  // read, "Event namespace directory identity changed after enumeration".
  Result<void> verify_attached() const;
  // verify_attached, then the shard `name` in `b3` is still the open
  // `shard` ("cannot verify retained Event shard: {}", "Event shard directory
  // identity changed after enumeration") and the one enumerated ("cannot
  // inspect retained Event shard: {}", "Event shard directory identity
  // differs from enumeration").
  // `shard_status`, when given, is the status of the open `shard` read
  // since it was opened; it stands for the status the check would read
  // (an open descriptor's identity never changes).
  Result<void> verify_shard(const unix_fs::DirFd& b3, std::string_view name, const unix_fs::DirFd& shard,
                            const struct stat* shard_status = nullptr) const;
  // The retained `b3` directory, for reopening shards; only when the walk got there.
  const unix_fs::DirFd* b3() const;

  // For a walk that deferred them: the identity of each listed Event file,
  // given by `stand_in` (its ID, the device of its shard's directory and its
  // listed inode number) where it knows one for that device and number,
  // else read by one statx through its shard reopened and proved the one
  // listed; none where that fails (nothing is then proved of the file). Then
  // identified(). Does nothing for a walk that did not defer them.
  using IdentityStandIn = std::function<std::optional<unix_fs::FileIdentity>(
      const id::ObjectId& event_id, std::uint64_t device, std::uint64_t inode)>;
  void take_deferred_identities(const IdentityStandIn& stand_in);
};

// A bound on the number of Events, enforced under a query budget's name.
struct EventLimit {
  std::uint64_t maximum = 0;
  std::string budget;
};

// For the shard `name` whose directory one statx found with `status`, on a
// file system of that granularity: the number of its Event files and the
// time of the listing that counted them, when a record proves them
// unchanged since; none to list it. Called from the walk's threads at once.
//
// Or, with `names`, the names a listing of the shard would give now
// (ascending), where the prover's caller knows them: a writer under the
// exclusive lock knows the shards its own load read and the one its own
// Event went into. The walk then takes them for its listing (the shard
// counts as listed, not proved, and `count` is theirs), without reading the
// directory; only a walk that skips the Event files' identities does, any
// other lists the shard. What such a walk answers is the proof record's to
// claim: a shard it claims names for is listed by whoever relies on them
// later (proof_record.hpp), so names that are not the directory's are met
// there, never used.
struct ProvedShard {
  std::uint64_t count = 0;
  struct timespec gathered_at {};
  std::shared_ptr<const std::vector<id::Digest>> names;
};
using ShardProver = std::function<std::optional<ProvedShard>(std::string_view name, const unix_fs::FileIdentity& status,
                                                             std::int64_t granularity)>;

// Whether a walk takes each Event file's identity (event_identities). Only
// a proof by the replay checkpoint or the record of shards reads them, so a
// walk whose namespace never reaches one (the written load of the
// repository check) skips the statx of every Event file. Its
// event_identities is then empty, which every proof takes as nothing
// proved; the walk's answer is the same either way. Deferred keeps each
// listed file's inode number instead, for take_deferred_identities (above).
enum class EventFileIdentities : std::uint8_t { Read, Skipped, Deferred };

// For tests that compare both ways: while set, a walk asked to defer the
// identities reads them at the listing (Read). The program sets it when
// started with QUORL_TEST_IGNORE_LISTED_INODES=1 in its environment.
void set_listed_inodes_ignored(bool ignored);
bool listed_inodes_ignored();

// For tests that compare both ways: while set, a walk lists every shard a
// prover gives names for (ProvedShard::names). The program sets it when
// started with QUORL_TEST_IGNORE_KNOWN_SHARD_NAMES=1 in its environment.
void set_known_shard_names_ignored(bool ignored);

// Walks the namespace and returns it with the Event IDs sorted. Over the
// limit is QueryLimitExceeded (the budget, the maximum plus one, the
// maximum), found before any name of the overflowing shard is examined.
// With `prover`, a shard it proves is taken from its count and left to be
// completed (above); the answer is otherwise the walk's without it.
Result<EventObjectNamespace> event_namespace_with_limit(
    const repository::Repository& repo, const std::optional<EventLimit>& limit, const ShardProver* prover = nullptr,
    EventFileIdentities identities = EventFileIdentities::Read);

// Lists at most two names of `dir` (at `path`): false when it is empty,
// true when it holds exactly `expected`; "{label} must contain only
// `{expected}`" otherwise, and "cannot enumerate {label}: {}" when it cannot
// be listed (an I/O failure "enumerate {label}" when resources ran out).
Result<bool> has_only_expected_component(const unix_fs::DirFd& dir, std::string path, std::string_view expected,
                                         std::string_view label);

}  // namespace quorl::ledger
