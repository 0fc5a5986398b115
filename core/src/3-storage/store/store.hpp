// store::ObjectStore: every immutable object of a repository, one framed file
// each, filed under its identity below the control directory's `objects`.
//
// Layout:
//   objects/<kind>/v1/b3/<XX>/<62 hex>   one object frame (object_frame.hpp);
//                                        XX = the first two hex digits of the digest
//   tmp/.object-<pid>-<16 hex>           a frame being written
// The kind, "v1", "b3" and shard directories are made on demand with mode
// 0755; object files keep the 0600 of the temporary file they were.
//
// Writing is durable and idempotent: a frame is written to an exclusively
// created temporary file, flushed, and given its final name without replacing
// anything, so readers see no file or a complete, flushed frame. An object that
// is already stored is verified, never rewritten; a damaged one makes the
// write fail. Two processes writing the same object race only at the
// no-replace publication; the loser verifies the winner's file.
//
// Flushes per new object: the frame before it is published, and the shard
// directory after it (also when the object was found already there, since
// its writer may not have flushed the shard yet; below). The staging name's
// removal is not flushed: losing
// it in a crash leaves a stray file in tmp, which nothing reads, and which
// the first write of a later store removes once its writer no longer runs
// (temporary files are private files of unix_fs/publish.hpp).
// A write batch (batch.hpp) flushes the frames of many objects at once on a
// few threads before their publication, and each directory it published
// into once after.
//
// Namespace directories (kind, "v1", "b3", shard). An object's name is only
// as durable as every directory above it: a directory that exists may have
// been made by a writer that crashed before it flushed it, and a power cut
// would then take the directory, and every object later published in it,
// away. So the first write of a store through a directory flushes it and its
// parent, unless the directory carries the mark user.quorl.durable-v1 whose
// value is its own device and inode ("<dev> <ino>" in decimal). A writer
// sets the mark only after both flushes returned, so a mark proves them: it
// is never set on a directory whose flushes did not happen, and a power cut
// that takes the mark back (it is not flushed itself) only costs the next
// writer the two flushes again. The value names the directory's identity so
// that a copy of the tree (cp -a, a restore), which carries the attribute
// over without making anything durable, is not taken at its word; nothing
// here moves a namespace directory, and one moved by hand to another name
// keeps its mark while its new entry is not yet durable. Steps of
// a first write through a directory that has no mark: the directory made
// (when missing), the directory flushed, its parent flushed, the mark set.
// A power cut after the first of them leaves the directory or not, never
// marked; after the flushes, the directory durable with or without its mark.
// A directory flushed by a write batch's own flushes (deferred) is not
// marked; a later store flushes and marks it. A file system that keeps no
// such attributes, a directory the writer may not mark, or a mark that
// cannot be read, costs the flushes every store, as before; a mark that
// fails otherwise fails the write as any failed step does (the directory is
// then durable and unmarked, and the retry flushes and marks it). The mark
// is a derived fact: set_durable_marks_ignored
// (QUORL_TEST_IGNORE_DURABLE_MARKS=1) trusts none, and the answers and
// stored objects are the same either way.
//
// An object found stored. Its writer may have stopped before it flushed
// anything above the file: a write batch publishes first and flushes the
// directories it published into only at its end, so a batch stopped in
// between leaves a name that a power cut takes away with the directories
// nobody flushed, however often later writers flush the shard alone. A
// write that finds the object therefore makes its namespace durable as a
// first write through it would, before it answers: each of the four
// directories, from the kind's down to the shard, that neither its own mark
// nor this store's memory proves durable is flushed, its parent flushed,
// and then marked (none is created: the object was found in them); then the
// shard is flushed for the object's own entry, which no mark speaks for (a
// mark proves the directory's entry in its parent, not the names later put
// in it). Under a batch the unproved directories are left to the batch's
// own flushes, which all return before its commit does, and are not marked.
// A store walks each shard's path once: a capture can find thousands of
// objects in the same few hundred shards, and after the first each costs
// the shard's flush alone. It keeps the shard open for its later new
// objects too, while the handle is still a linked directory. A shard it
// proved that is gone (removed by hand under a running process) is walked
// and created again, and the store forgets every directory it remembered
// as flushed: one made again may reuse a removed one's inode number, so
// each is flushed again unless its mark proves it.
// What each step leaves, stopped or cut: before a directory's flushes,
// that directory as the stopped writer left it, unmarked, and nothing
// acknowledged; between its flushes and its mark, a
// durable directory that the next writer flushes again; a mark cut away
// after both flushes only costs the next writer the flushes; before the
// shard's flush, the object's name perhaps lost, and nothing referred to it,
// since the write had not answered. Once it has answered, the file, its
// entry and each directory's entry in its parent were all flushed, by this
// writer or by one whose mark proves it, and `objects` is made durable with
// the repository.
//
// So every object a write answered for, found or new, lies in durable
// directories; and so does every object of a stored Checkpoint's graph,
// since a Checkpoint is stored only once every write of its graph answered
// (or its batch committed), and nothing removes an object file. That is
// what lets a capture over a durable parent Checkpoint flush nothing for
// the objects of the parent's graph it finds (checkpoint/source/capture.hpp).
//
// Every read is verified whole against the identity (object_frame.hpp) and
// against the repository format's gates. Every file-system step goes through
// unix_fs, one component at a time, never following a symbolic link.
//
// Proof by status. Where a write only needs to know that a Blob, Tree or
// Checkpoint is already stored, its file may prove it by its status instead
// of being read and decompressed: a regular file of the object's name whose
// size is the frame's. A Tree or a Checkpoint is always written raw, so its
// frame is its canonical length + 64 and one status read proves it; a Blob
// is compressed, so its size is the one its frame header declares, with the
// canonical length the writer expects (the 32 header bytes are read, not
// the payload), or the frame length a record of an earlier write kept. Any
// doubt (no such file, another size, a header that does not admit it) takes
// the written path, which reads and verifies the copy whole. Damage contract:
// the content of a stored object damaged without a change of its size may
// go unseen by such a write; `fsck` and every read of the object find it.
// The switch set_status_proof_ignored turns the proof off for the process.
//
// Reads, and the preparation of Blob writes (prepare_blob), may be made from
// several threads at once; writes are one thread's. Shard directories are
// opened once per process and remembered while there is room, then opened
// from the kind's remembered `b3`; the headers of many objects are measured
// at once on the pool, one handle per shard. In a short command the
// remembered handles are closed on a thread of their own as the store goes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "object/typed/typed_object.hpp"
#include "store/object_frame.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::store {

// Mode of the namespace directories the store creates.
inline constexpr std::uint32_t kNamespaceDirMode = 0755;
// Mode of temporary files, and so of object files.
inline constexpr std::uint32_t kObjectFileMode = 0600;

// The result of a write.
struct StoredObject {
  std::uint64_t canonical_length = 0;
  std::uint64_t frame_length = 0;  // size of the object file: stored length + 64
  id::ObjectId id;
  // True when the object existed before this write (found first, or published
  // meanwhile by another writer); false when this call published it.
  bool already_present = false;

  friend bool operator==(const StoredObject&, const StoredObject&) = default;
};

// For tests that compare both paths: while set, no object is proved stored
// by its status (above) and every write reads a copy it finds. The program
// sets it when started with QUORL_TEST_IGNORE_STATUS_PROOF=1 in its
// environment.
void set_status_proof_ignored(bool ignored);
bool status_proof_ignored();

// For tests that compare both ways: while set, no namespace directory is
// taken as durable by its mark (above); each is flushed with its parent by
// the first write of a store through it, and marked as before. The program
// sets it when started with QUORL_TEST_IGNORE_DURABLE_MARKS=1.
void set_durable_marks_ignored(bool ignored);
bool durable_marks_ignored();

// The extended attribute that marks a namespace directory durable, and the
// value it holds for a directory of this status.
inline constexpr std::string_view kDurableMarkName = "user.quorl.durable-v1";
std::string durable_mark_value(const struct stat& status);

// What a record of an earlier proof keeps of a stored Blob: the canonical
// length its header declared and the size of its file, the frame's.
struct KnownBlobFrame {
  std::uint64_t canonical_length = 0;
  std::uint64_t frame_length = 0;

  friend bool operator==(const KnownBlobFrame&, const KnownBlobFrame&) = default;
};

// A verified object with the size of its file.
struct DecodedFile {
  object::Object object;
  std::uint64_t frame_length = 0;
};

// Admits or refuses an object by its canonical length before its payload is read.
using AdmitCanonicalLength = std::function<Result<void>(std::uint64_t canonical_length)>;
// Whether a reader wants the object whose header declares this canonical length.
using WantObject = std::function<bool(std::uint64_t canonical_length)>;

// A frame of at most this many bytes is read whole by one read, also when
// only its header turns out to be wanted.
inline constexpr std::uint64_t kWholeReadFrameBytes = 64 * 1024;

// Called with a new object's file, written and flushed under its temporary
// name, right before the file is given the object's name; never called for
// an object found stored. A failure abandons the write.
using BeforePublish = std::function<Result<void>(const unix_fs::File& staged)>;

class ObjectStore {
 public:
  // Opens `objects` and `tmp` relative to the control directory handle; the
  // store keeps neither that handle nor anything but the two directories, their
  // paths and the repository format. Io "open object store" /
  // "open temporary object directory" on failure. Writes are held to
  // `limits` (at most the frame's own maxima, which every read applies).
  static Result<ObjectStore> from_control_dir(std::string_view control_path, const unix_fs::DirFd& control,
                                              std::uint32_t format, const CanonicalLimits& limits = {});

  std::uint32_t repository_format() const { return format_; }
  const std::string& objects_path() const { return objects_path_; }
  // A number that no other store opened by this process has; copies share
  // it. Memos of facts proven about this store's objects are keyed by it, so
  // that nothing proven about one opened repository is served for another.
  std::uint64_t instance_id() const { return instance_id_; }
  // The `objects` directory itself, for walks of one kind's namespace that
  // keep their own directory handles (history loading).
  const unix_fs::DirFd& objects_dir() const { return objects_; }
  const std::string& tmp_path() const { return tmp_path_; }

  // objects/<kind>/v1/b3/<XX>/<62 hex>, for messages only.
  std::string object_path(const id::ObjectId& id) const;
  // The shard directory of `id`; `shard` is its first two hex digits.
  // ObjectNotFound when a component is missing, ObjectCorrupt otherwise.
  Result<unix_fs::DirFd> open_object_namespace(const id::ObjectId& id, std::string_view shard) const;

  // Validates a typed object against the format's rules and stores it.
  Result<StoredObject> put(const object::Object& object) const;
  // put(), for a writer that has already named the object by `expected`:
  // the identity of the exact canonical bytes about to be framed is
  // compared with it before anything is written, and `mismatch` is returned
  // instead of storing an object the writer did not mean.
  Result<StoredObject> put_expecting(const object::Object& object, const id::ObjectId& expected,
                                     error::Error mismatch) const;
  // A Blob write split in two, so that reading, hashing, verifying and
  // compressing may run on other threads while every write stays on the
  // writer's thread, in the order it chooses. prepare_blob only reads: it
  // checks and identifies the payload, verifies a copy already stored, and
  // otherwise encodes the frame; it may run on several threads at once.
  // put_prepared then writes and answers exactly as put_canonical(Blob)
  // would, failures included, in the order put_canonical meets them. (A
  // write batch may also write a prepared Blob's staging file ahead, on the
  // preparing thread: WriteBatch::write_ahead.)
  class PreparedBlob {
   public:
    // The identity of the payload; none when it could not be identified
    // (the payload was over the canonical maximum).
    const std::optional<id::ObjectId>& id() const { return id_; }

   private:
    friend class ObjectStore;
    friend class WriteBatch;
    std::optional<id::ObjectId> id_;
    std::optional<error::Error> refused;  // before identification
    std::string payload;                  // kept for the check after publication
    std::string frame;                    // the encoded frame of a new object
    std::optional<error::Error> lookup_failed;
    std::optional<error::Error> encode_failed;
    std::optional<StoredObject> found;
    // Set by WriteBatch::write_ahead: the staging file that holds the frame
    // (frame and payload are then released), or the error writing it gave.
    struct Written {
      std::string temp_name;
      unix_fs::EntryId entry;
      std::uint64_t canonical_length = 0;
      std::uint64_t frame_length = 0;
    };
    std::optional<Written> written;
    std::optional<error::Error> write_failed;
  };
  Result<PreparedBlob> prepare_blob(std::string payload) const;
  // A Blob known by its identity and canonical length alone (a record of an
  // earlier capture names it; its bytes are not in hand), ready for
  // put_prepared as found stored when its file proves it by status, with
  // `frame_length` (0: not known) standing for its header; none otherwise,
  // and the caller reads the bytes and prepares them as usual.
  std::optional<PreparedBlob> prepare_proven_blob(const id::ObjectId& id, std::uint64_t canonical_length,
                                                  std::uint64_t frame_length) const;
  // The Blob, Tree or Checkpoint `id` of `canonical_length` bytes as its
  // file proves it stored by status (`frame_length` as above); none when it
  // does not, for whatever reason, or while the proof is switched off.
  std::optional<StoredObject> prove_stored_by_status(const id::ObjectId& id, std::uint64_t canonical_length,
                                                     std::uint64_t frame_length) const;
  // prove_stored_by_status as this process's memo of objects found stored
  // answers it, with no system call: none where the proof would have to
  // take a status. For a caller that would otherwise hand the proof to
  // another thread only because it may make one.
  std::optional<StoredObject> remembered_as_stored(const id::ObjectId& id, std::uint64_t canonical_length) const;
  Result<StoredObject> put_prepared(PreparedBlob prepared) const;
  // The canonical length and frame size of each Blob of `ids` whose file
  // proves it by status (its header read, the payload not), in their order;
  // none for any other, for whatever reason, and for all while the proof is
  // switched off. For a reader that needs only to know a Blob is stored and
  // how long it is, and for a record that keeps what it proved; whoever
  // needs its bytes reads them whole. Run on the thread pool like
  // measure_canonical_lengths. `known`, empty or one entry per identity of
  // `ids`, holds what a record of an earlier proof kept of a Blob: where one
  // statx finds a regular file of the kept frame size, the kept frame is
  // taken without an open; where it finds anything else, the header is read
  // as without it. Each Blob proved is remembered as prove_stored_by_status
  // remembers one, so that a later proof or write of it in this process
  // makes no status of its own.
  std::vector<std::optional<KnownBlobFrame>> blob_frames_by_status(
      const std::vector<id::ObjectId>& ids, std::span<const std::optional<KnownBlobFrame>> known = {}) const;
  // Whether the Blob `id`, which the caller computed over `payload`, is
  // stored: a stored copy is verified whole against `payload` exactly as a
  // write that finds it verifies it, once per store and process (a later
  // prepare_blob or put of the same Blob reads it no more), and the size of
  // its file, its frame, is answered. None when nothing is stored under its
  // name; a copy that is not that Blob is the failure the write would meet.
  // Only reads; safe on several threads.
  Result<std::optional<std::uint64_t>> verify_stored_blob(const id::ObjectId& id, std::string_view payload) const;

  // Stores canonical bytes already held by the caller. Blobs only
  // (InvalidArgument otherwise): a record's bytes must come from its typed
  // value through put(), so nothing undecodable or outside the format's
  // rules is ever published.
  Result<StoredObject> put_canonical(id::ObjectKind kind, std::string payload,
                                     const BeforePublish& before_publish = {}) const;

  // The verified object.
  Result<object::Object> read(const id::ObjectId& id) const;
  // read(), with the identity of the very file that was read (its status
  // taken through the descriptor the object was read from).
  struct IdentifiedObject {
    object::Object object;
    unix_fs::FileIdentity identity;
  };
  Result<IdentifiedObject> read_identified(const id::ObjectId& id) const;
  // Whether the file of each of `ids` is still, by one statx, a regular file
  // of the identity at the same position of `identities` (one per ID); false
  // for anything else, a failure included. Run on the thread pool like
  // measure_canonical_lengths. Nothing is read or proved.
  std::vector<bool> files_unchanged(const std::vector<id::ObjectId>& ids,
                                    std::span<const unix_fs::FileIdentity> identities) const;
  // read() of an identity that must be of `expected` kind: ObjectTypeMismatch
  // for an identity of another kind before anything is read, and for a stored
  // object of another kind after; the read's own errors unchanged.
  Result<object::Object> read_of_kind(const id::ObjectId& id, id::ObjectKind expected) const;
  // Opens and verifies one object file of an already opened shard directory.
  static Result<DecodedFile> read_from_shard(std::uint32_t format, const id::ObjectId& id,
                                             const unix_fs::DirFd& shard, std::string_view name,
                                             std::string_view path);
  // Reads through a shard directory the caller keeps. With `admit`, the
  // object is first admitted by the canonical length in its header, and the
  // name is checked afterwards to still be the file that was read.
  Result<object::Object> read_pinned(const id::ObjectId& id, const unix_fs::DirFd& shard, std::string_view name,
                                     std::string_view path, const AdmitCanonicalLength& admit = {}) const;
  // read(), then the object's canonical bytes.
  Result<std::string> canonical_payload(const id::ObjectId& id) const;
  // The canonical length from the verified header only; the payload is not
  // read and its digest not checked.
  Result<std::uint64_t> canonical_payload_length(const id::ObjectId& id) const;
  // canonical_payload_length() of each of `ids`, in their order. The
  // headers are read on the thread pool, the identities of one shard
  // directory one after another through one handle of it, so that a shard
  // is opened once for all the identities it holds rather than once for
  // each past the remembered ones. An identity whose read that way fails,
  // for whatever reason, is measured again alone by
  // canonical_payload_length(), whose answer is the one returned.
  std::vector<Result<std::uint64_t>> canonical_payload_lengths(const std::vector<id::ObjectId>& ids) const;
  // A measure of an object file: the canonical length its verified header
  // declares, and the identity of the file that header was read from.
  struct MeasuredLength {
    std::uint64_t canonical_length = 0;
    unix_fs::FileIdentity identity;
  };
  // canonical_payload_length() with the identity of the file it read.
  Result<MeasuredLength> measure_canonical_length(const id::ObjectId& id) const;
  // canonical_payload_lengths() with those identities. `recorded`, empty or
  // one entry per identity of `ids`, holds measures taken before, perhaps
  // by another process: where one statx finds the very file recorded (its
  // identity unchanged), the recorded length is taken without a read. An
  // object is immutable, so only a change made without changing its file's
  // identity (the damage the full check finds) could make it differ.
  std::vector<Result<MeasuredLength>> measure_canonical_lengths(
      const std::vector<id::ObjectId>& ids, std::span<const std::optional<MeasuredLength>> recorded = {}) const;
  // canonical_payload_length() and, when `wanted` accepts that length,
  // read(), from one open of the object's file: `canonical_length` and the
  // failure are the former's answers, `object` (present only when wanted)
  // the latter's. Reading the header and then the whole object through one
  // descriptor saves a second open, status and close of the same immutable
  // file; a small frame is read whole at once (kWholeReadFrameBytes).
  // The object's answer is held behind a pointer, not in std::optional:
  // clang cannot decide whether an optional of Result<Object> is copyable
  // (Object converts from almost anything), and refuses to compile it.
  struct LengthThenObject {
    std::uint64_t canonical_length = 0;
    std::unique_ptr<Result<object::Object>> object;
  };
  Result<LengthThenObject> read_length_then_object(const id::ObjectId& id, const WantObject& wanted) const;
  // The identity of the file that holds `id`, none when nothing is stored
  // under its name; the file is not read.
  Result<std::optional<unix_fs::EntryId>> object_file_identity(const id::ObjectId& id) const;

  // Every stored identity of `kind`, ascending, by a strict walk of its
  // namespace that refuses anything the store does not write
  // (store_enumeration.cpp).
  Result<std::vector<id::ObjectId>> list_ids(id::ObjectKind kind) const;

  // The frame readers (object_frame.cpp). `file` is positioned at its start
  // and `size` is its size as its latest status showed it; `path` names it
  // in messages. `source` is decode_frame's: the bytes `expected` was
  // computed from, when the caller has them.
  static Result<DecodedFile> decode_file(std::uint32_t format, const id::ObjectId& expected, unix_fs::File& file,
                                         std::uint64_t size, std::string_view path, const AdmittedHeader* admitted,
                                         std::optional<std::string_view> source = std::nullopt);
  // Reads the 32 header bytes only and checks them against the identity and
  // the file size. Leaves the position after the header.
  static Result<AdmittedHeader> inspect_open_header(const id::ObjectId& expected, unix_fs::File& file,
                                                    std::uint64_t size);
  // RepositoryUpgradeRequired when `format` may not hold `object`: below the
  // kind's minimum, or below what its content needs (integration algorithm
  // version 2, the OperationCommitted wrapper, an Event type, a deep
  // Capture Policy path, a Conflict Set subject).
  static Result<void> require_object_supported(std::uint32_t format, const object::Object& object);

 private:
  friend class WriteBatch;
  struct SyncedDirectories;
  // decode_file() of a frame already read whole into `buffer`.
  static Result<DecodedFile> decode_read_frame(std::uint32_t format, const id::ObjectId& expected,
                                               std::string buffer, std::uint64_t size,
                                               const AdmittedHeader* admitted,
                                               std::optional<std::string_view> source = std::nullopt);
  // inspect_open_header() of header bytes already read.
  static Result<AdmittedHeader> admit_header(const id::ObjectId& expected,
                                             const std::array<char, kFrameHeaderLength>& bytes, std::uint64_t size);
  // read_length_then_object() of a file open at its start.
  static Result<LengthThenObject> decode_length_then_object(std::uint32_t format, const id::ObjectId& expected,
                                                            unix_fs::File& file, std::uint64_t size,
                                                            std::string_view path, const WantObject& wanted);
  struct OpenShards;
  // Calls `each(shard, position, name)` for every position of `ids`, on the
  // thread pool, the positions of one shard directory one after another
  // through one handle of it; `shard` is null where that directory could not
  // be opened (the caller's own single read then answers for the position).
  void for_each_in_shards(const std::vector<id::ObjectId>& ids,
                          const std::function<void(const unix_fs::DirFd* shard, std::size_t position,
                                                   std::string_view name)>& each) const;
  // Where one object goes: its identity, the path of its file for
  // messages, and the shard and file names below `objects/<kind>/v1/b3`.
  struct WriteTarget {
    id::ObjectId id;
    std::string path;
    std::string shard;
    std::string name;
  };
  // An object found stored, with the shard it was found in.
  struct FoundObject {
    StoredObject stored;
    unix_fs::DirFd shard;
  };
  struct VerifiedObjects;
  // Namespace directories on `device` that a write batch flushes, each with
  // its parent, after its publication; remembered as flushed once those
  // flushes succeeded. Each is named by its path below `objects`
  // ("blob/v1/b3/ab"), so that the batch holds no descriptor for it.
  struct DeferredDirectory {
    unix_fs::EntryId key;
    std::string relative_path;
  };
  struct DeferredFlush {
    dev_t device = 0;
    std::vector<DeferredDirectory> directories;
    // Shards (shard_key) whose every namespace directory is durable once
    // these flushes returned.
    std::vector<std::uint32_t> shards;
  };

  ObjectStore(std::string objects_path, std::string tmp_path, unix_fs::DirFd objects, unix_fs::DirFd tmp,
              std::uint32_t format, const CanonicalLimits& limits);

  // RepositoryUpgradeRequired when the format predates `kind`.
  Result<void> require_kind_supported(id::ObjectKind kind) const;
  // The checks put() makes of a typed object before it is encoded.
  Result<void> check_typed_write(const object::Object& object) const;
  // InvalidArgument unless raw canonical bytes of `kind` may be stored.
  static Result<void> check_raw_write(id::ObjectKind kind);
  // The kind gate and the canonical maximum, then where the object goes.
  Result<WriteTarget> target_for_write(id::ObjectKind kind, std::string_view payload) const;
  WriteTarget target_of(const id::ObjectId& id) const;
  // The shard directory a write's lookup opened, when it exists, and
  // whether it came from a remembered handle (which may be stale) rather
  // than from its name just now.
  struct LookedUpShard {
    std::optional<unix_fs::DirFd> dir;
    bool remembered = false;
  };
  // The object already stored under the target, verified against `payload`
  // with the shard it was found in; none when nothing is stored there, and
  // then the shard looked in, when asked for. Each identity is verified
  // once per store and process; the shard is looked up through the
  // remembered handles. Safe on several threads.
  Result<std::optional<FoundObject>> find_stored(const WriteTarget& target, std::string_view payload,
                                                 LookedUpShard* looked_up = nullptr) const;
  // prove_stored_by_status through the shard directory the object's file
  // lies in.
  std::optional<StoredObject> proved_in_shard(const id::ObjectId& id, const unix_fs::DirFd& shard,
                                              std::string_view name, std::uint64_t canonical_length,
                                              std::uint64_t frame_length) const;
  // The shard directory of `id` when it exists, through the remembered
  // handles. A stale handle (a shard removed under the process) only hides
  // an object: the write then walks a fresh path and finds the object there.
  Result<std::optional<unix_fs::DirFd>> existing_shard(const id::ObjectId& id, std::string_view shard,
                                                      bool* remembered = nullptr) const;
  // The found-object half and the frame of prepare_blob, for a target
  // already computed.
  void prepare_write(PreparedBlob& prepared, const WriteTarget& target) const;
  // The writes of a new object through the store's own protocol: its shard
  // ensured, `frame` written to a flushed temporary file, published and
  // read back against `payload`. `looked_up`: the shard the caller's
  // lookup of the object opened.
  Result<StoredObject> write_new(const WriteTarget& target, std::string_view payload,
                                 Result<std::string> frame, const BeforePublish& before_publish,
                                 LookedUpShard looked_up) const;
  // The write protocol behind put(), put_expecting() and put_canonical();
  // `admit`, when given, sees the identity before anything is read or
  // written, and `before_publish` the new object's flushed file.
  Result<StoredObject> store_canonical(id::ObjectKind kind, std::string payload,
                                       const std::function<Result<void>(const id::ObjectId&)>& admit,
                                       const BeforePublish& before_publish) const;
  // Once per store, before its first write: removes the temporary files
  // that writers no longer running left in tmp.
  void reclaim_abandoned_temporaries() const;
  // Gives the temporary file `file` (named `temp_name` in tmp) the target's
  // name without replacing anything and proves what the name then holds
  // with `verify` (told whether the name was already taken). The temporary
  // name is removed on every path; the shard is flushed when asked.
  Result<StoredObject> publish(const unix_fs::File& file, std::string_view temp_name, const WriteTarget& target,
                               const unix_fs::DirFd& shard, bool flush_shard,
                               const std::function<Result<StoredObject>(bool already_present)>& verify) const;
  // Proves that the stored object decodes whole to `id` with a canonical
  // payload of `canonical_length` bytes that equals `payload`, the bytes `id`
  // was computed from (so a stored payload equal to them is not hashed
  // again). A writer that no longer holds the payload passes none: the
  // digest, checked by the decoding, then stands for the byte comparison.
  Result<StoredObject> verify_existing(const id::ObjectId& id, std::uint64_t canonical_length,
                                       std::optional<std::string_view> payload, const unix_fs::DirFd& shard,
                                       std::string_view name, bool already_present) const;
  // The shard of `id` for reading: a remembered handle, else a fresh
  // open_object_namespace that is remembered while there is room.
  Result<unix_fs::DirFd> shard_for_reading(const id::ObjectId& id, std::string_view shard, bool& remembered) const;
  // Drops the remembered handles of `id`'s shard and of its kind's `b3`.
  void forget_handles(const id::ObjectId& id) const;
  // Reads through shard_for_reading. A remembered shard that lacks the
  // object is looked up afresh once, in case the directory was replaced.
  template <class ReadFile>
  auto read_in_shard(const id::ObjectId& id, ReadFile read_file) const -> std::invoke_result_t<ReadFile&, const unix_fs::DirFd&, std::string_view>;
  // Opens or creates the four namespace directories of the target and makes
  // their existence durable: each now, with its parent, or, under a write
  // batch, by the batch's flush of the file system where that flush covers
  // it (see make_directory_durable). Returns the shard directory.
  Result<unix_fs::DirFd> ensure_shard(const WriteTarget& target, DeferredFlush* deferred) const;
  // The shard a single write publishes into: one this store already made
  // durable, as the lookup opened it or else through the remembered handles
  // (existing_shard), while it is still a linked directory (a shard removed
  // under the process is walked and created again); else ensure_shard's.
  Result<unix_fs::DirFd> shard_for_writing(const WriteTarget& target, LookedUpShard looked_up) const;
  // The same for the namespace of an object found stored, none of whose
  // directories is created: each that nothing proves durable is flushed
  // with its parent and marked, or left to the batch's flushes through
  // `deferred`. Once per shard and store; the found object's own entry in
  // the shard is the caller's to flush.
  Result<void> make_found_durable(const WriteTarget& target, DeferredFlush* deferred) const;
  // Remembers the directories a batch's flush made durable as flushed.
  void remember_flushed(const DeferredFlush& deferred) const;
  // Forgets every directory and shard remembered as flushed.
  void forget_flushed() const;
  // Opens one namespace directory, creating it when missing unless told
  // not to (ObjectNotFound of `id` then).
  Result<unix_fs::DirFd> ensure_directory(const unix_fs::DirFd& parent, std::string_view name,
                                          const std::string& path, const id::ObjectId& id, bool create) const;
  // The walk behind ensure_shard and make_found_durable.
  Result<unix_fs::DirFd> make_namespace_durable(const WriteTarget& target, DeferredFlush* deferred,
                                                bool create) const;
  // Flushes `dir` and its parent, once per store and directory, unless the
  // directory's mark proves it durable; marks it after the two flushes. With
  // `deferred` (the parent lies on the batch's file system), an unmarked
  // directory on that file system is left to the batch's flushes instead, by
  // its path below `objects`. Returns whether `dir` lies on the batch's file
  // system.
  Result<bool> make_directory_durable(const unix_fs::DirFd& parent, const unix_fs::DirFd& dir,
                                      const std::string& path, std::string_view relative_path,
                                      DeferredFlush* deferred) const;
  // Creates a fresh temporary file in tmp and writes `frame` to it, flushed
  // when asked; returns it with its name. A failure removes it again.
  Result<std::pair<unix_fs::File, std::string>> write_temporary_file(std::string frame, bool flush) const;
  // Creates a fresh temporary file in tmp; returns it with its name.
  Result<std::pair<unix_fs::File, std::string>> create_temporary_file() const;
  // Removes the temporary name only while it still names `file`.
  Result<void> remove_temporary_file_if_same(std::string_view name, const unix_fs::File& file) const;
  // Removes the temporary name only while it still names the regular file
  // of that device and inode.
  Result<void> remove_temporary_name_if(std::string_view name, unix_fs::EntryId entry) const;

  std::string objects_path_;
  std::string tmp_path_;
  unix_fs::DirFd objects_;
  unix_fs::DirFd tmp_;
  std::uint32_t format_;
  std::uint64_t instance_id_;
  CanonicalLimits limits_;
  // Namespace directories this store has already found or created and
  // flushed, with their parents: they need no second flush in this process.
  std::shared_ptr<SyncedDirectories> synced_;
  // Shard directories already opened, so that reading many objects opens
  // one file each rather than five, and writing many walks each shard's
  // path once.
  std::shared_ptr<OpenShards> shards_;
  // Identities found stored and verified, whole or by status: a later write
  // of one needs no second verification in this process. (A proof by status
  // is the one such a write would ask for again.)
  std::shared_ptr<VerifiedObjects> verified_;
};

}  // namespace quorl::store
