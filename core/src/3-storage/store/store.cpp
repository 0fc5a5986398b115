#include "store/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/encoding.hpp"
#include "base/formats.hpp"
#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/xattr.hpp"

namespace quorl::store {

using error::Error;

namespace {

// A failed open of one object file: missing is ObjectNotFound; the process
// or system out of descriptors or memory is an I/O failure, which a retry
// may not meet; anything else (a symbolic link, a directory, a special file,
// a permission error) is damage.
Error object_open_error(const id::ObjectId& id, std::string_view path, const error::OsError& e) {
  if (e.is(ENOENT)) return Error::object_not_found(id);
  if (unix_fs::is_resource_exhaustion(e)) return Error::io("open object", std::string(path), e);
  return Error::object_corrupt(id, format("cannot open object as a regular no-follow file: {}", e.to_string()));
}

// An object file with the status its open read.
Result<unix_fs::OpenedFile> open_object_file(const id::ObjectId& id, const unix_fs::DirFd& shard,
                                             std::string_view name, std::string_view path) {
  auto opened = shard.open_regular_with_status(name);
  if (!opened) return fail(object_open_error(id, path, opened.error()));
  return std::move(*opened);
}

std::uint64_t size_of(const struct stat& status) { return static_cast<std::uint64_t>(status.st_size); }

// Below this many shards to measure headers in, the caller measures alone.
constexpr std::size_t kShardsPerThread = 8;

// Objects being written are private files of the store in tmp.
constexpr std::string_view kTemporaryPrefix = ".object-";

// The key of the shard directory of `id` among the remembered ones.
std::uint32_t shard_key(const id::ObjectId& id) {
  return (static_cast<std::uint32_t>(id::code(id.kind)) << 8) | id.digest[0];
}

// The hex digits of a digest, without a heap allocation: the first two name
// the shard directory, the rest the file in it.
struct HexName {
  std::array<char, 64> digits;

  explicit HexName(const decltype(id::ObjectId::digest)& digest) {
    static_assert(sizeof digest * 2 == sizeof digits);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
      digits[2 * i] = kDigits[digest[i] >> 4];
      digits[2 * i + 1] = kDigits[digest[i] & 15];
    }
  }
  std::string_view shard() const { return {digits.data(), 2}; }
  std::string_view file() const { return {digits.data() + 2, digits.size() - 2}; }
};

std::atomic<bool> status_proof_off{false};
std::atomic<bool> durable_marks_off{false};

// The kinds a capture writes, whose presence a status may prove.
bool provable_by_status(id::ObjectKind kind) {
  return kind == id::ObjectKind::Blob || kind == id::ObjectKind::Tree || kind == id::ObjectKind::Checkpoint;
}

std::uint64_t next_instance_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Directories are remembered by device and inode, so a directory replaced
// under the same name is flushed again.
struct ObjectStore::SyncedDirectories {
  std::set<unix_fs::EntryId> done;
  // Shards (shard_key) whose four namespace directories are all durable:
  // an object found in one needs only its own entry flushed. Named by
  // kind and digest byte, not by identity, so that a capture that finds
  // thousands of objects walks each shard's path once; nothing here moves
  // or replaces a namespace directory.
  std::set<std::uint32_t> proven_shards;
  // Whether tmp was swept of abandoned temporary files.
  bool tmp_swept = false;
};

// Bounded, so that a process reading every kind of object never holds more
// than this many directory descriptors for them: room for every shard of two
// kinds, the Blobs and Trees a walk over source trees reads. Guarded, so that
// threads reading through one store share it.
// Past the bound, a shard is opened from its kind's `b3` directory, which is
// remembered for every kind (one descriptor each), rather than from
// `objects` through three more directories.
// A short command need not wait, as it ends, for the hundreds of closes of
// the handles a long read left here: they are handed to a thread of their
// own (process_memory::release_in_background), as its exit would close them.
// A shard is named by its kind and the first byte of the digests it holds
// (shard_key), so that finding it costs no text.
struct ObjectStore::OpenShards {
  static constexpr std::size_t kMaxOpen = 512;
  static constexpr std::size_t kClosedInBackground = 64;
  using Dirs = std::unordered_map<std::uint32_t, unix_fs::DirFd>;
  // Shared by readers that only look a handle up.
  std::shared_mutex mutex;
  Dirs dirs;
  std::map<id::ObjectKind, unix_fs::DirFd> hash_dirs;

  OpenShards() = default;
  OpenShards(const OpenShards&) = delete;
  OpenShards& operator=(const OpenShards&) = delete;
  ~OpenShards() {
    if (dirs.size() >= kClosedInBackground) process_memory::release_moved_in_background(dirs);
  }
};

// Guarded, so that threads preparing writes through one store share it.
// What a capture of a large tree found is tens of thousands of nodes: a
// short command need not free them as it ends, its exit would.
struct ObjectStore::VerifiedObjects {
  static constexpr std::size_t kFreedInBackground = 512;
  using Found = std::unordered_map<id::ObjectId, StoredObject>;
  std::mutex mutex;
  Found found;

  VerifiedObjects() = default;
  VerifiedObjects(const VerifiedObjects&) = delete;
  VerifiedObjects& operator=(const VerifiedObjects&) = delete;
  ~VerifiedObjects() {
    if (found.size() >= kFreedInBackground) process_memory::release_moved_in_background(found);
  }
};

ObjectStore::ObjectStore(std::string objects_path, std::string tmp_path, unix_fs::DirFd objects, unix_fs::DirFd tmp,
                         std::uint32_t format, const CanonicalLimits& limits)
    : objects_path_(std::move(objects_path)),
      tmp_path_(std::move(tmp_path)),
      objects_(std::move(objects)),
      tmp_(std::move(tmp)),
      format_(format),
      instance_id_(next_instance_id()),
      limits_(limits),
      synced_(std::make_shared<SyncedDirectories>()),
      shards_(std::make_shared<OpenShards>()),
      verified_(std::make_shared<VerifiedObjects>()) {}

Result<ObjectStore> ObjectStore::from_control_dir(std::string_view control_path, const unix_fs::DirFd& control,
                                                  std::uint32_t format, const CanonicalLimits& limits) {
  std::string objects_path = unix_fs::join_path(control_path, "objects");
  std::string tmp_path = unix_fs::join_path(control_path, "tmp");
  auto objects = control.open_dir("objects");
  if (!objects) return fail(Error::io("open object store", objects_path, std::move(objects).error()));
  auto tmp = control.open_dir("tmp");
  if (!tmp) return fail(Error::io("open temporary object directory", tmp_path, std::move(tmp).error()));
  return ObjectStore(std::move(objects_path), std::move(tmp_path), std::move(*objects), std::move(*tmp), format,
                     limits);
}

std::string ObjectStore::object_path(const id::ObjectId& id) const {
  // Made for every read, so put together without a format's parsing.
  const HexName hex(id.digest);
  const std::string_view kind = id::as_str(id.kind);
  std::string path;
  path.reserve(objects_path_.size() + kind.size() + hex.digits.size() + 10);
  path.append(objects_path_).append("/").append(kind).append("/v1/b3/");
  path.append(hex.shard()).append("/").append(hex.file());
  return path;
}

Result<void> ObjectStore::require_kind_supported(id::ObjectKind kind) const {
  const std::uint32_t minimum = id::minimum_format(kind);
  if (format_ < minimum) return fail(Error::repository_upgrade_required(format_, minimum));
  return ok();
}

namespace {

// `components` opened one after another from `dir`, at `path`.
Result<unix_fs::DirFd> open_namespace_components(const id::ObjectId& id, unix_fs::DirFd dir, std::string path,
                                                 std::initializer_list<std::string_view> components) {
  for (std::string_view component : components) {
    path = unix_fs::join_path(path, component);
    auto next = dir.open_dir(component);
    if (!next) {
      if (next.error().is(ENOENT)) return fail(Error::object_not_found(id));
      if (unix_fs::is_resource_exhaustion(next.error()))
        return fail(Error::io("open object namespace", path, std::move(next).error()));
      return fail(Error::object_corrupt(
          id, format("cannot open object namespace {}: {}", error::display_path(path), next.error().to_string())));
    }
    dir = std::move(*next);
  }
  return dir;
}

}  // namespace

Result<unix_fs::DirFd> ObjectStore::open_object_namespace(const id::ObjectId& id, std::string_view shard) const {
  return open_namespace_components(id, objects_, objects_path_, {id::as_str(id.kind), "v1", "b3", shard});
}

// ---- Reading ----

Result<DecodedFile> ObjectStore::read_from_shard(std::uint32_t format, const id::ObjectId& id,
                                                 const unix_fs::DirFd& shard, std::string_view name,
                                                 std::string_view path) {
  unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name, path));
  return decode_file(format, id, opened.file, size_of(opened.status), path, nullptr);
}

Result<unix_fs::DirFd> ObjectStore::shard_for_reading(const id::ObjectId& id, std::string_view shard,
                                                      bool& remembered) const {
  const std::uint32_t key = shard_key(id);
  {
    std::shared_lock guard(shards_->mutex);
    if (auto found = shards_->dirs.find(key); found != shards_->dirs.end()) {
      remembered = true;
      return found->second;
    }
  }
  remembered = false;
  std::optional<unix_fs::DirFd> hash_dir;
  {
    std::shared_lock guard(shards_->mutex);
    if (auto found = shards_->hash_dirs.find(id.kind); found != shards_->hash_dirs.end()) hash_dir = found->second;
  }
  const std::string hash_path = unix_fs::join_path(objects_path_, std::string(id::as_str(id.kind)) + "/v1/b3");
  std::optional<Result<unix_fs::DirFd>> opened;
  if (hash_dir) {
    // A remembered `b3` that lacks the shard may have been replaced: the
    // whole path is walked afresh, as it would be without it.
    opened = open_namespace_components(id, *hash_dir, hash_path, {shard});
    remembered = true;  // a stale `b3` may also hold a stale shard
    if (!*opened && opened->error().variant() == error::Variant::ObjectNotFound) {
      remembered = false;
      opened.reset();
      std::lock_guard guard(shards_->mutex);
      shards_->hash_dirs.erase(id.kind);
    }
  }
  if (!opened) {
    hash_dir = QUORL_TRY(open_namespace_components(id, objects_, objects_path_, {id::as_str(id.kind), "v1", "b3"}));
    {
      std::lock_guard guard(shards_->mutex);
      shards_->hash_dirs.insert_or_assign(id.kind, *hash_dir);
    }
    opened = open_namespace_components(id, *hash_dir, hash_path, {shard});
  }
  unix_fs::DirFd dir = QUORL_TRY(std::move(*opened));
  std::lock_guard guard(shards_->mutex);
  if (shards_->dirs.size() < OpenShards::kMaxOpen) shards_->dirs.emplace(key, dir);
  return dir;
}

void ObjectStore::forget_handles(const id::ObjectId& id) const {
  std::lock_guard guard(shards_->mutex);
  shards_->dirs.erase(shard_key(id));
  shards_->hash_dirs.erase(id.kind);
}

template <class ReadFile>
auto ObjectStore::read_in_shard(const id::ObjectId& id, ReadFile read_file) const
    -> std::invoke_result_t<ReadFile&, const unix_fs::DirFd&, std::string_view> {
  const HexName hex(id.digest);
  bool remembered = false;
  unix_fs::DirFd shard = QUORL_TRY(shard_for_reading(id, hex.shard(), remembered));
  auto result = read_file(shard, hex.file());
  if (result || !remembered || result.error().variant() != error::Variant::ObjectNotFound) return result;
  forget_handles(id);
  shard = QUORL_TRY(shard_for_reading(id, hex.shard(), remembered));
  return read_file(shard, hex.file());
}

Result<object::Object> ObjectStore::read(const id::ObjectId& id) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  const std::string path = object_path(id);
  DecodedFile decoded = QUORL_TRY(read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) {
    return read_from_shard(format_, id, shard, name, path);
  }));
  return std::move(decoded.object);
}

Result<ObjectStore::IdentifiedObject> ObjectStore::read_identified(const id::ObjectId& id) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  const std::string path = object_path(id);
  return read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) -> Result<IdentifiedObject> {
    unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name, path));
    const unix_fs::FileIdentity identity = unix_fs::FileIdentity::of(opened.status);
    DecodedFile decoded = QUORL_TRY(decode_file(format_, id, opened.file, size_of(opened.status), path, nullptr));
    return IdentifiedObject{std::move(decoded.object), identity};
  });
}

Result<object::Object> ObjectStore::read_of_kind(const id::ObjectId& id, id::ObjectKind expected) const {
  if (id.kind != expected) return fail(Error::object_type_mismatch(id, expected, id.kind));
  object::Object object = QUORL_TRY(read(id));
  if (object.kind() != expected) return fail(Error::object_type_mismatch(id, expected, object.kind()));
  return object;
}

Result<object::Object> ObjectStore::read_pinned(const id::ObjectId& id, const unix_fs::DirFd& shard,
                                                std::string_view name, std::string_view path,
                                                const AdmitCanonicalLength& admit) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  if (!admit) {
    DecodedFile decoded = QUORL_TRY(read_from_shard(format_, id, shard, name, path));
    return std::move(decoded.object);
  }
  unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name, path));
  unix_fs::File& file = opened.file;
  const AdmittedHeader admitted = QUORL_TRY(inspect_open_header(id, file, size_of(opened.status)));
  QUORL_CHECK(admit(admitted.canonical_length));
  if (auto r = file.rewind(); !r) return fail(Error::io("rewind admitted object", std::string(path), std::move(r).error()));
  // Admission may take a while: the file is measured again for the read.
  auto status = file.stat();
  if (!status) return fail(Error::io("inspect open object", std::string(path), std::move(status).error()));
  DecodedFile decoded = QUORL_TRY(decode_file(format_, id, file, size_of(*status), path, &admitted));
  // The name must still be the file that was read: a replacement while
  // reading would otherwise pass off another file's object under this name.
  auto same = shard.entry_matches_file(name, file);
  if (!same && unix_fs::is_resource_exhaustion(same.error()))
    return fail(Error::io("verify admitted object identity", std::string(path), std::move(same).error()));
  if (!same)
    return fail(
        Error::object_corrupt(id, format("cannot verify admitted object identity: {}", same.error().to_string())));
  if (!*same) return fail(Error::object_corrupt(id, "admitted object pathname changed while it was being read"));
  return std::move(decoded.object);
}

Result<std::string> ObjectStore::canonical_payload(const id::ObjectId& id) const {
  object::Object object = QUORL_TRY(read(id));
  return std::move(object).into_canonical_payload();
}

Result<std::uint64_t> ObjectStore::canonical_payload_length(const id::ObjectId& id) const {
  const MeasuredLength measured = QUORL_TRY(measure_canonical_length(id));
  return measured.canonical_length;
}

Result<ObjectStore::MeasuredLength> ObjectStore::measure_canonical_length(const id::ObjectId& id) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  const std::string path = object_path(id);
  return read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) -> Result<MeasuredLength> {
    unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name, path));
    const AdmittedHeader admitted = QUORL_TRY(inspect_open_header(id, opened.file, size_of(opened.status)));
    return MeasuredLength{admitted.canonical_length, unix_fs::FileIdentity::of(opened.status)};
  });
}

std::vector<Result<std::uint64_t>> ObjectStore::canonical_payload_lengths(const std::vector<id::ObjectId>& ids) const {
  std::vector<Result<MeasuredLength>> measured = measure_canonical_lengths(ids);
  std::vector<Result<std::uint64_t>> out;
  out.reserve(measured.size());
  for (Result<MeasuredLength>& one : measured) {
    if (one)
      out.emplace_back(one->canonical_length);
    else
      out.push_back(fail(std::move(one).error()));
  }
  return out;
}

void ObjectStore::for_each_in_shards(
    const std::vector<id::ObjectId>& ids,
    const std::function<void(const unix_fs::DirFd* shard, std::size_t position, std::string_view name)>& each) const {
  // Positions of `ids` ordered by kind and shard (the first digest byte
  // names it), each shard's in the order given, cut into one run per shard.
  // The names are spelled on the pool, file by file, not all up front.
  const auto shard_of = [&](std::size_t position) { return std::pair(ids[position].kind, ids[position].digest[0]); };
  std::vector<std::size_t> named(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) named[i] = i;
  std::stable_sort(named.begin(), named.end(),
                   [&](std::size_t a, std::size_t b) { return shard_of(a) < shard_of(b); });
  std::vector<std::pair<std::size_t, std::size_t>> shards;
  for (std::size_t at = 0; at < named.size();) {
    std::size_t end = at + 1;
    while (end < named.size() && shard_of(named[end]) == shard_of(named[at])) ++end;
    shards.emplace_back(at, end);
    at = end;
  }
  thread_pool::run(shards.size(), [&](std::size_t s) {
    const auto [begin, end] = shards[s];
    const id::ObjectId& first = ids[named[begin]];
    bool remembered = false;
    std::optional<unix_fs::DirFd> shard;
    if (require_kind_supported(first.kind)) {
      auto opened = shard_for_reading(first, id::encode_hex(first.digest).substr(0, 2), remembered);
      if (opened) shard = std::move(*opened);
    }
    // Each file's name is spelled on the stack: it is needed only for the
    // call, and a tree's worth of heap strings cost more than the lookups.
    std::array<char, 2 * std::tuple_size_v<id::Digest>> hex;
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t position = named[k];
      const id::Digest& digest = ids[position].digest;
      encoding::hex_lower_into(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                               hex.data());
      each(shard ? &*shard : nullptr, position, std::string_view(hex.data(), hex.size()).substr(2));
    }
  }, kShardsPerThread);
}

std::vector<Result<ObjectStore::MeasuredLength>> ObjectStore::measure_canonical_lengths(
    const std::vector<id::ObjectId>& ids, std::span<const std::optional<MeasuredLength>> recorded) const {
  std::vector<std::optional<Result<MeasuredLength>>> lengths(ids.size());
  for_each_in_shards(ids, [&](const unix_fs::DirFd* shard, std::size_t position, std::string_view name) {
    if (shard != nullptr) {
      // Only a success is taken from the shared handle: whatever failed is
      // the single read's to answer, with its own retry and wording.
      if (position < recorded.size() && recorded[position]) {
        // The file measured before, if it is still that very file: the
        // object is immutable and its file unchanged.
        auto identified = unix_fs::identify(*shard, name);
        if (identified && S_ISREG(identified->mode) && identified->identity == recorded[position]->identity) {
          lengths[position].emplace(*recorded[position]);
          return;
        }
      }
      auto file = shard->open_regular_with_status(name);
      if (file) {
        auto header = inspect_open_header(ids[position], file->file, size_of(file->status));
        if (header) {
          lengths[position].emplace(MeasuredLength{header->canonical_length, unix_fs::FileIdentity::of(file->status)});
          return;
        }
      }
    }
    lengths[position].emplace(measure_canonical_length(ids[position]));
  });
  std::vector<Result<MeasuredLength>> out;
  out.reserve(ids.size());
  for (std::optional<Result<MeasuredLength>>& length : lengths) out.push_back(std::move(*length));
  return out;
}

std::vector<bool> ObjectStore::files_unchanged(const std::vector<id::ObjectId>& ids,
                                               std::span<const unix_fs::FileIdentity> identities) const {
  // One byte per position: threads write neighbouring entries.
  std::vector<char> unchanged(ids.size(), 0);
  if (identities.size() == ids.size())
    for_each_in_shards(ids, [&](const unix_fs::DirFd* shard, std::size_t position, std::string_view name) {
      if (shard == nullptr) return;
      auto identified = unix_fs::identify(*shard, name);
      unchanged[position] = identified && S_ISREG(identified->mode) && identified->identity == identities[position];
    });
  return std::vector<bool>(unchanged.begin(), unchanged.end());
}

Result<ObjectStore::LengthThenObject> ObjectStore::read_length_then_object(const id::ObjectId& id,
                                                                           const WantObject& wanted) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  const std::string path = object_path(id);
  return read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) -> Result<LengthThenObject> {
    unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name, path));
    return decode_length_then_object(format_, id, opened.file, size_of(opened.status), path, wanted);
  });
}

Result<std::optional<unix_fs::EntryId>> ObjectStore::object_file_identity(const id::ObjectId& id) const {
  QUORL_CHECK(require_kind_supported(id.kind));
  auto found = read_in_shard(id, [&](const unix_fs::DirFd& shard, std::string_view name) -> Result<unix_fs::EntryId> {
    auto status = shard.lstat(name);
    if (status) return unix_fs::EntryId::of(*status);
    if (status.error().is(ENOENT)) return fail(Error::object_not_found(id));
    return fail(Error::io("inspect object", object_path(id), std::move(status).error()));
  });
  if (found) return std::optional(*found);
  if (found.error().variant() == error::Variant::ObjectNotFound) return std::nullopt;
  return fail(std::move(found).error());
}

// ---- Writing ----

Result<void> ObjectStore::check_typed_write(const object::Object& object) const {
  if (const auto* event = object.get<history::Event>();
      event && format_ >= formats::kOperationCommitted && !event->payload().is_operation_committed())
    return fail(
        Error::invalid_history(event->id(), "format-11 writers must publish one OperationCommitted wrapper Event"));
  return require_object_supported(format_, object);
}

Result<void> ObjectStore::check_raw_write(id::ObjectKind kind) {
  if (kind != id::ObjectKind::Blob)
    return fail(Error::invalid_argument(
        format("raw canonical bytes are stored only as a Blob; a {} must be stored as its typed record",
               id::as_str(kind))));
  return ok();
}

Result<StoredObject> ObjectStore::put(const object::Object& object) const {
  QUORL_CHECK(check_typed_write(object));
  return store_canonical(object.kind(), object.canonical_payload(), {}, {});
}

Result<StoredObject> ObjectStore::put_expecting(const object::Object& object, const id::ObjectId& expected,
                                                error::Error mismatch) const {
  QUORL_CHECK(check_typed_write(object));
  const auto admit = [&](const id::ObjectId& id) -> Result<void> {
    if (id != expected) return fail(std::move(mismatch));
    return ok();
  };
  return store_canonical(object.kind(), object.canonical_payload(), admit, {});
}

Result<StoredObject> ObjectStore::put_canonical(id::ObjectKind kind, std::string payload,
                                                const BeforePublish& before_publish) const {
  QUORL_CHECK(check_raw_write(kind));
  return store_canonical(kind, std::move(payload), {}, before_publish);
}

void ObjectStore::reclaim_abandoned_temporaries() const {
  if (synced_->tmp_swept) return;
  synced_->tmp_swept = true;
  // Every private file in tmp, whoever's: the receipt store and
  // initialisation stage their files there too.
  (void)unix_fs::reclaim_abandoned(tmp_, {}, unix_fs::PrivateKind::File);
}

ObjectStore::WriteTarget ObjectStore::target_of(const id::ObjectId& id) const {
  const std::string hex = id::encode_hex(id.digest);
  return WriteTarget{id, object_path(id), hex.substr(0, 2), hex.substr(2)};
}

Result<ObjectStore::WriteTarget> ObjectStore::target_for_write(id::ObjectKind kind, std::string_view payload) const {
  QUORL_CHECK(require_kind_supported(kind));
  const std::uint64_t max_canonical = limits_.of(kind);
  if (payload.size() > max_canonical) return fail(Error::payload_too_large(payload.size(), max_canonical));
  return target_of(id::ObjectId::for_payload(kind, payload));
}

Result<std::optional<unix_fs::DirFd>> ObjectStore::existing_shard(const id::ObjectId& id, std::string_view shard,
                                                                  bool* remembered) const {
  const std::uint32_t key = shard_key(id);
  std::optional<unix_fs::DirFd> hash_dir;
  {
    std::shared_lock guard(shards_->mutex);
    if (auto found = shards_->dirs.find(key); found != shards_->dirs.end()) {
      if (remembered != nullptr) *remembered = true;
      return std::optional(found->second);
    }
    if (auto found = shards_->hash_dirs.find(id.kind); found != shards_->hash_dirs.end()) hash_dir = found->second;
  }
  if (remembered != nullptr) *remembered = false;
  auto missing = [](Result<unix_fs::DirFd>& opened) {
    return !opened && opened.error().variant() == error::Variant::ObjectNotFound;
  };
  if (!hash_dir) {
    auto opened = open_namespace_components(id, objects_, objects_path_, {id::as_str(id.kind), "v1", "b3"});
    if (missing(opened)) return std::optional<unix_fs::DirFd>();
    hash_dir = QUORL_TRY(std::move(opened));
    std::lock_guard guard(shards_->mutex);
    shards_->hash_dirs.insert_or_assign(id.kind, *hash_dir);
  }
  const std::string hash_path = unix_fs::join_path(objects_path_, std::string(id::as_str(id.kind)) + "/v1/b3");
  auto opened = open_namespace_components(id, *hash_dir, hash_path, {shard});
  if (missing(opened)) return std::optional<unix_fs::DirFd>();
  unix_fs::DirFd dir = QUORL_TRY(std::move(opened));
  std::lock_guard guard(shards_->mutex);
  if (shards_->dirs.size() < OpenShards::kMaxOpen) shards_->dirs.emplace(key, dir);
  return std::optional(std::move(dir));
}

void set_status_proof_ignored(bool ignored) { status_proof_off.store(ignored, std::memory_order_relaxed); }
bool status_proof_ignored() { return status_proof_off.load(std::memory_order_relaxed); }

void set_durable_marks_ignored(bool ignored) { durable_marks_off.store(ignored, std::memory_order_relaxed); }
bool durable_marks_ignored() { return durable_marks_off.load(std::memory_order_relaxed); }

std::string durable_mark_value(const struct stat& status) {
  return format("{} {}", static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino));
}

std::optional<StoredObject> ObjectStore::proved_in_shard(const id::ObjectId& id, const unix_fs::DirFd& shard,
                                                         std::string_view name, std::uint64_t canonical_length,
                                                         std::uint64_t frame_length) const {
  if (status_proof_ignored() || !provable_by_status(id.kind)) return std::nullopt;
  std::optional<StoredObject> proven;
  if (frame_length != 0) {
    auto identified = unix_fs::identify(shard, name);
    if (!identified || !S_ISREG(identified->mode) || identified->identity.size != frame_length) return std::nullopt;
    proven = StoredObject{canonical_length, frame_length, id, true};
  } else {
    auto opened = shard.open_regular_with_status(name);
    if (!opened) return std::nullopt;
    auto header = inspect_open_header(id, opened->file, size_of(opened->status));
    if (!header || header->canonical_length != canonical_length) return std::nullopt;
    proven = StoredObject{canonical_length, size_of(opened->status), id, true};
  }
  std::lock_guard guard(verified_->mutex);
  verified_->found.insert_or_assign(id, *proven);
  return proven;
}

std::optional<StoredObject> ObjectStore::remembered_as_stored(const id::ObjectId& id,
                                                              std::uint64_t canonical_length) const {
  if (status_proof_ignored() || !provable_by_status(id.kind) || !require_kind_supported(id.kind)) return std::nullopt;
  std::lock_guard guard(verified_->mutex);
  if (auto found = verified_->found.find(id);
      found != verified_->found.end() && found->second.canonical_length == canonical_length)
    return found->second;
  return std::nullopt;
}

std::optional<StoredObject> ObjectStore::prove_stored_by_status(const id::ObjectId& id,
                                                                std::uint64_t canonical_length,
                                                                std::uint64_t frame_length) const {
  if (status_proof_ignored() || !provable_by_status(id.kind) || !require_kind_supported(id.kind)) return std::nullopt;
  if (std::optional<StoredObject> remembered = remembered_as_stored(id, canonical_length)) return remembered;
  const WriteTarget target = target_of(id);
  auto shard = existing_shard(id, target.shard);
  if (!shard || !*shard) return std::nullopt;
  return proved_in_shard(id, **shard, target.name, canonical_length, frame_length);
}

std::vector<std::optional<KnownBlobFrame>> ObjectStore::blob_frames_by_status(
    const std::vector<id::ObjectId>& ids, std::span<const std::optional<KnownBlobFrame>> known) const {
  std::vector<std::optional<KnownBlobFrame>> frames(ids.size());
  if (status_proof_ignored() || ids.empty()) return frames;
  const std::uint64_t maximum = limits_.of(id::ObjectKind::Blob);
  for_each_in_shards(ids, [&](const unix_fs::DirFd* shard, std::size_t position, std::string_view name) {
    if (shard == nullptr || ids[position].kind != id::ObjectKind::Blob) return;
    const std::optional<KnownBlobFrame>* kept = position < known.size() ? &known[position] : nullptr;
    if (kept != nullptr && *kept && (*kept)->frame_length != 0 && (*kept)->canonical_length <= maximum) {
      auto identified = unix_fs::identify(*shard, name);
      if (identified && S_ISREG(identified->mode) && identified->identity.size == (*kept)->frame_length) {
        frames[position] = **kept;
        return;
      }
    }
    auto opened = shard->open_regular_with_status(name);
    if (!opened) return;
    auto header = inspect_open_header(ids[position], opened->file, size_of(opened->status));
    // Over the maximum, a read refuses it: that refusal is the read's to word.
    if (!header || header->canonical_length > maximum) return;
    frames[position] = KnownBlobFrame{header->canonical_length, size_of(opened->status)};
  });
  // Remembered together once the pool is done, under one hold of the lock
  // the pool's threads would otherwise take once per Blob.
  std::lock_guard guard(verified_->mutex);
  verified_->found.reserve(verified_->found.size() + ids.size());
  for (std::size_t position = 0; position < ids.size(); ++position)
    if (frames[position])
      verified_->found.emplace(ids[position], StoredObject{frames[position]->canonical_length,
                                                           frames[position]->frame_length, ids[position], true});
  return frames;
}

std::optional<ObjectStore::PreparedBlob> ObjectStore::prepare_proven_blob(const id::ObjectId& id,
                                                                          std::uint64_t canonical_length,
                                                                          std::uint64_t frame_length) const {
  if (id.kind != id::ObjectKind::Blob || canonical_length > limits_.of(id.kind)) return std::nullopt;
  std::optional<StoredObject> proven = prove_stored_by_status(id, canonical_length, frame_length);
  if (!proven) return std::nullopt;
  PreparedBlob prepared;
  prepared.id_ = id;
  prepared.found = *proven;
  return prepared;
}

Result<std::optional<ObjectStore::FoundObject>> ObjectStore::find_stored(const WriteTarget& target,
                                                                         std::string_view payload,
                                                                         LookedUpShard* looked_up) const {
  std::optional<StoredObject> verified;
  {
    std::lock_guard guard(verified_->mutex);
    if (auto found = verified_->found.find(target.id); found != verified_->found.end()) verified = found->second;
  }
  bool remembered = false;
  std::optional<unix_fs::DirFd> shard = QUORL_TRY(existing_shard(target.id, target.shard, &remembered));
  if (!shard) return std::nullopt;
  const auto not_found = [&]() -> std::optional<FoundObject> {
    if (looked_up != nullptr) *looked_up = LookedUpShard{std::move(shard), remembered};
    return std::nullopt;
  };
  // Verified before, with a payload of the same length under the same
  // digest: reading it again would prove nothing new.
  if (verified && verified->canonical_length == payload.size()) return FoundObject{*verified, std::move(*shard)};
  // A Tree or Checkpoint is framed raw: its frame is its payload and the
  // 64 bytes around it. A Blob's frame is the one its header declares.
  const std::uint64_t raw_frame = target.id.kind == id::ObjectKind::Blob ? 0 : payload.size() + kMinFrameLength;
  if (std::optional<StoredObject> proven = proved_in_shard(target.id, *shard, target.name, payload.size(), raw_frame))
    return FoundObject{*proven, std::move(*shard)};
  auto existing = verify_existing(target.id, payload.size(), payload, *shard, target.name, true);
  if (existing) {
    std::lock_guard guard(verified_->mutex);
    verified_->found.insert_or_assign(target.id, *existing);
    return FoundObject{*existing, std::move(*shard)};
  }
  if (existing.error().variant() == error::Variant::ObjectNotFound) return not_found();
  return fail(std::move(existing).error());
}

void ObjectStore::prepare_write(PreparedBlob& prepared, const WriteTarget& target) const {
  auto found = find_stored(target, prepared.payload);
  if (!found) {
    prepared.lookup_failed = std::move(found).error();
    return;
  }
  if (*found) {
    prepared.found = (*found)->stored;
    std::string().swap(prepared.payload);
    return;
  }
  auto frame = encode_frame(target.id, prepared.payload);
  if (frame)
    prepared.frame = std::move(*frame);
  else
    prepared.encode_failed = std::move(frame).error();
}

Result<ObjectStore::PreparedBlob> ObjectStore::prepare_blob(std::string payload) const {
  QUORL_CHECK(check_raw_write(id::ObjectKind::Blob));
  PreparedBlob prepared;
  auto target = target_for_write(id::ObjectKind::Blob, payload);
  if (!target) {
    prepared.refused = std::move(target).error();
    return prepared;
  }
  prepared.id_ = target->id;
  prepared.payload = std::move(payload);
  prepare_write(prepared, *target);
  return prepared;
}

Result<std::optional<std::uint64_t>> ObjectStore::verify_stored_blob(const id::ObjectId& id,
                                                                     std::string_view payload) const {
  QUORL_CHECK(check_raw_write(id.kind));
  QUORL_CHECK(require_kind_supported(id.kind));
  // Nothing over the maximum is ever stored under a write's name.
  if (payload.size() > limits_.of(id.kind)) return std::optional<std::uint64_t>();
  const std::optional<FoundObject> found = QUORL_TRY(find_stored(target_of(id), payload));
  if (!found) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(found->stored.frame_length);
}

Result<StoredObject> ObjectStore::put_prepared(PreparedBlob prepared) const {
  if (prepared.refused) return fail(std::move(*prepared.refused));
  const WriteTarget target = target_of(*prepared.id_);
  reclaim_abandoned_temporaries();
  if (prepared.lookup_failed) return fail(std::move(*prepared.lookup_failed));
  if (prepared.found) {
    // As store_canonical: the namespace of an object found is made durable
    // and its shard flushed all the same. The lookup found it, so its
    // shard is remembered.
    QUORL_CHECK(make_found_durable(target, nullptr));
    std::optional<unix_fs::DirFd> shard = QUORL_TRY(existing_shard(target.id, target.shard));
    if (!shard) return fail(Error::object_not_found(target.id));
    if (auto r = shard->sync(); !r) return fail(Error::io("sync object shard", target.path, std::move(r).error()));
    return *prepared.found;
  }
  Result<std::string> frame = prepared.encode_failed ? Result<std::string>(fail(std::move(*prepared.encode_failed)))
                                                     : Result<std::string>(std::move(prepared.frame));
  return write_new(target, prepared.payload, std::move(frame), {}, LookedUpShard());
}

Result<StoredObject> ObjectStore::store_canonical(id::ObjectKind kind, std::string payload,
                                                  const std::function<Result<void>(const id::ObjectId&)>& admit,
                                                  const BeforePublish& before_publish) const {
  const WriteTarget target = QUORL_TRY(target_for_write(kind, payload));
  if (admit) QUORL_CHECK(admit(target.id));
  reclaim_abandoned_temporaries();
  // An existing object is verified, never rewritten. Its namespace is made
  // durable and its shard flushed all the same: another writer may have
  // published it without flushing them yet, and the caller is about to
  // reference it.
  LookedUpShard looked_up;
  if (std::optional<FoundObject> found = QUORL_TRY(find_stored(target, payload, &looked_up))) {
    QUORL_CHECK(make_found_durable(target, nullptr));
    if (auto r = found->shard.sync(); !r) return fail(Error::io("sync object shard", target.path, std::move(r).error()));
    return found->stored;
  }
  return write_new(target, payload, encode_frame(target.id, payload), before_publish, std::move(looked_up));
}

Result<StoredObject> ObjectStore::write_new(const WriteTarget& target, std::string_view payload,
                                            Result<std::string> frame,
                                            const BeforePublish& before_publish, LookedUpShard looked_up) const {
  const unix_fs::DirFd shard = QUORL_TRY(shard_for_writing(target, std::move(looked_up)));
  if (!frame) return fail(std::move(frame).error());
  auto [file, temp_name] = QUORL_TRY(write_temporary_file(std::move(*frame), true));
  if (before_publish) {
    if (auto r = before_publish(file); !r) {
      (void)remove_temporary_file_if_same(temp_name, file);
      return fail(std::move(r).error());
    }
  }
  return publish(file, temp_name, target, shard, true, [&](bool already_present) {
    return verify_existing(target.id, payload.size(), payload, shard, target.name, already_present);
  });
}

Result<StoredObject> ObjectStore::publish(const unix_fs::File& file, std::string_view temp_name,
                                          const WriteTarget& target, const unix_fs::DirFd& shard, bool flush_shard,
                                          const std::function<Result<StoredObject>(bool)>& verify) const {
  auto sync_shard = [&]() -> Result<void> {
    if (!flush_shard) return ok();
    if (auto r = shard.sync(); !r) return fail(Error::io("sync object shard", target.path, std::move(r).error()));
    return ok();
  };
  // A temporary file that will not be published is removed; its own removal
  // failing leaves a stray file in tmp that nothing reads.
  auto abandon = [&](Error e) -> Result<StoredObject> {
    (void)remove_temporary_file_if_same(temp_name, file);
    return fail(std::move(e));
  };

  auto published = unix_fs::DirFd::publish_open_file_noreplace(file, shard, target.name);
  if (!published && published.error().already_exists()) {
    // Another writer published the same object first: keep theirs.
    QUORL_CHECK(remove_temporary_file_if_same(temp_name, file));
    StoredObject stored = QUORL_TRY(verify(true));
    QUORL_CHECK(sync_shard());
    return stored;
  }
  if (!published) return abandon(Error::io("publish object at", target.path, published.error()));

  // The published name is the inode flushed before, whose bytes have not
  // changed since: reading it back proves the name, and only the shard entry
  // still needs flushing.
  auto stored = verify(false);
  if (!stored) return abandon(std::move(stored).error());
  if (auto r = sync_shard(); !r) return abandon(std::move(r).error());
  QUORL_CHECK(remove_temporary_file_if_same(temp_name, file));
  return stored;
}

Result<StoredObject> ObjectStore::verify_existing(const id::ObjectId& id, std::uint64_t canonical_length,
                                                  std::optional<std::string_view> payload,
                                                  const unix_fs::DirFd& shard, std::string_view name,
                                                  bool already_present) const {
  const std::string path = object_path(id);
  unix_fs::OpenedFile opened = QUORL_TRY(open_object_file(id, shard, name, path));
  DecodedFile decoded =
      QUORL_TRY(decode_file(format_, id, opened.file, size_of(opened.status), path, nullptr, payload));
  const std::string stored = std::move(decoded.object).into_canonical_payload();
  if (stored.size() != canonical_length || (payload && stored != *payload))
    return fail(Error::object_corrupt(id, "same digest resolved to different canonical bytes (hash collision)"));
  return StoredObject{canonical_length, decoded.frame_length, id, already_present};
}

Result<unix_fs::DirFd> ObjectStore::ensure_shard(const WriteTarget& target, DeferredFlush* deferred) const {
  return make_namespace_durable(target, deferred, true);
}

Result<unix_fs::DirFd> ObjectStore::shard_for_writing(const WriteTarget& target, LookedUpShard looked_up) const {
  // Its four directories were walked without following a link and proved
  // durable by this store, and nothing of this system moves or removes a
  // namespace directory: a handle the store holds, or the shard opened from
  // its kind's `b3` it holds, names the shard as well as a new walk would,
  // which costs four opens and as many statuses and closes an object. A
  // write batch holds its shards open for its whole run the same way.
  if (synced_->proven_shards.contains(shard_key(target.id))) {
    // One opened by its name just now is linked; a remembered handle is
    // asked. Any doubt, an open that fails included, is the walk's to
    // answer.
    if (!looked_up.dir) {
      auto open = existing_shard(target.id, target.shard, &looked_up.remembered);
      if (open) looked_up.dir = std::move(*open);
    }
    if (looked_up.dir && !looked_up.remembered) return std::move(*looked_up.dir);
    if (looked_up.dir) {
      if (auto st = looked_up.dir->stat(); st && st->st_nlink > 0) return std::move(*looked_up.dir);
      forget_handles(target.id);
    }
    // A shard this store proved is gone (or its open failed): removed by
    // hand under the process, perhaps with directories above it. The file
    // system may hand the inodes of those it removed to the ones the walk
    // makes again, so nothing the store remembers as flushed is trusted
    // from here on: the walk flushes every directory no mark proves.
    forget_flushed();
  }
  return ensure_shard(target, nullptr);
}

Result<void> ObjectStore::make_found_durable(const WriteTarget& target, DeferredFlush* deferred) const {
  if (synced_->proven_shards.contains(shard_key(target.id))) return ok();
  QUORL_CHECK(make_namespace_durable(target, deferred, false));
  return ok();
}

Result<unix_fs::DirFd> ObjectStore::make_namespace_durable(const WriteTarget& target, DeferredFlush* deferred,
                                                           bool create) const {
  std::string path = objects_path_;
  std::string relative;
  unix_fs::DirFd dir = objects_;
  // A batch starts only when `objects` lies on the file system it flushes.
  bool parent_deferred = deferred != nullptr;
  const std::size_t deferred_before = deferred != nullptr ? deferred->directories.size() : 0;
  for (std::string_view component : {id::as_str(target.id.kind), std::string_view("v1"), std::string_view("b3"),
                                     std::string_view(target.shard)}) {
    path = unix_fs::join_path(path, component);
    if (!relative.empty()) relative += '/';
    relative += component;
    unix_fs::DirFd next = QUORL_TRY(ensure_directory(dir, component, path, target.id, create));
    parent_deferred =
        QUORL_TRY(make_directory_durable(dir, next, path, relative, parent_deferred ? deferred : nullptr));
    dir = std::move(next);
  }
  // Every directory of the shard's path is durable now, or once the
  // batch's flushes of those it left to them have returned.
  if (deferred != nullptr && deferred->directories.size() != deferred_before)
    deferred->shards.push_back(shard_key(target.id));
  else
    synced_->proven_shards.insert(shard_key(target.id));
  return dir;
}

void ObjectStore::forget_flushed() const {
  synced_->done.clear();
  synced_->proven_shards.clear();
}

void ObjectStore::remember_flushed(const DeferredFlush& deferred) const {
  for (const DeferredDirectory& directory : deferred.directories) synced_->done.insert(directory.key);
  synced_->proven_shards.insert(deferred.shards.begin(), deferred.shards.end());
}

Result<unix_fs::DirFd> ObjectStore::ensure_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                     const std::string& path, const id::ObjectId& id,
                                                     bool create) const {
  auto dir = parent.open_dir(name);
  if (!dir && dir.error().is(ENOENT) && !create) return fail(Error::object_not_found(id));
  if (!dir && dir.error().is(ENOENT)) {
    dir = parent.create_dir(name, kNamespaceDirMode);
    if (!dir && dir.error().already_exists()) {
      dir = parent.open_dir(name);
      if (!dir) return fail(Error::io("open concurrently created object directory", path, std::move(dir).error()));
    } else if (!dir) {
      return fail(Error::io("create object directory", path, std::move(dir).error()));
    }
  } else if (!dir) {
    return fail(Error::io("open object directory", path, std::move(dir).error()));
  }
  return std::move(*dir);
}

Result<bool> ObjectStore::make_directory_durable(const unix_fs::DirFd& parent, const unix_fs::DirFd& dir,
                                                 const std::string& path, std::string_view relative_path,
                                                 DeferredFlush* deferred) const {
  // Both flushes once per directory and store: after them the directory and
  // its entry in the parent are durable, and stay so. A directory whose
  // status cannot be read is flushed and not remembered.
  auto st = dir.stat();
  const unix_fs::EntryId key = st ? unix_fs::EntryId::of(*st) : unix_fs::EntryId{};
  const bool on_deferred_device = deferred != nullptr && st && st->st_dev == deferred->device;
  if (st && synced_->done.contains(key)) return on_deferred_device;
  // The mark of a writer whose two flushes returned (see the header); one
  // that cannot be read, or names another directory, proves nothing.
  const std::string mark = st ? durable_mark_value(*st) : std::string();
  if (st && !durable_marks_ignored()) {
    auto found = unix_fs::get_xattr(dir, kDurableMarkName, mark.size());
    if (found && *found == mark) {
      synced_->done.insert(key);
      return on_deferred_device;
    }
  }
  // Its entry lies in a parent on the flushed file system (the caller's
  // promise) and its own entries on that file system too.
  if (on_deferred_device) {
    deferred->directories.push_back(DeferredDirectory{key, std::string(relative_path)});
    return true;
  }
  if (auto r = dir.sync(); !r) return fail(Error::io("sync object directory", path, std::move(r).error()));
  if (auto r = parent.sync(); !r)
    return fail(Error::io("sync parent object directory", path, std::move(r).error()));
  if (st) {
    synced_->done.insert(key);
    // A file system that keeps no such attributes, or a directory this
    // writer may not mark, only costs the next store both flushes again;
    // any other failure is the file system's, reported as every step's is.
    if (auto r = unix_fs::set_xattr(dir, kDurableMarkName, mark);
        !r && !r.error().is(ENOTSUP) && !r.error().is(EPERM) && !r.error().is(EACCES))
      return fail(Error::io("mark object directory durable", path, std::move(r).error()));
  }
  return false;
}

Result<std::pair<unix_fs::File, std::string>> ObjectStore::write_temporary_file(std::string frame,
                                                                               bool flush) const {
  auto [file, name] = QUORL_TRY(create_temporary_file());
  auto abandon = [&](Error e) -> Result<std::pair<unix_fs::File, std::string>> {
    (void)remove_temporary_file_if_same(name, file);
    return fail(std::move(e));
  };
  if (auto r = file.write_all(frame); !r) return abandon(Error::io("write temporary object in", tmp_path_, r.error()));
  std::string().swap(frame);
  if (flush) {
    if (auto r = file.sync(); !r) return abandon(Error::io("sync temporary object in", tmp_path_, r.error()));
  }
  return std::pair(std::move(file), std::move(name));
}

Result<std::pair<unix_fs::File, std::string>> ObjectStore::create_temporary_file() const {
  auto created = unix_fs::create_private_file(tmp_, kTemporaryPrefix, kObjectFileMode);
  if (created) return std::pair(std::move(created->file), std::move(created->name));
  if (created.error().exhausted())
    return fail(Error::invalid_repository(tmp_path_, "could not allocate a unique temporary object name"));
  return fail(Error::io("create temporary object in", tmp_path_, std::move(created).error().error));
}

Result<void> ObjectStore::remove_temporary_file_if_same(std::string_view name, const unix_fs::File& file) const {
  auto target = file.stat();
  if (!target) {
    // A name that is gone needs nothing, whatever the open file says.
    auto entry = tmp_.lstat(name);
    if (!entry && entry.error().is(ENOENT)) return ok();
    return fail(Error::io("inspect temporary object before cleanup in", tmp_path_, std::move(target).error()));
  }
  return remove_temporary_name_if(name, unix_fs::EntryId::of(*target));
}

Result<void> ObjectStore::remove_temporary_name_if(std::string_view name, unix_fs::EntryId entry) const {
  // Another writer's file under a reused name is never removed. The removal
  // is not flushed: a crash that undoes it leaves a staging file in tmp that
  // nothing reads, exactly as a crash before the removal would.
  auto removed = unix_fs::remove_private_file(tmp_, name, entry);
  if (removed) return ok();
  if (removed.error().step == unix_fs::Step::Inspect)
    return fail(Error::io("inspect temporary object before cleanup in", tmp_path_, std::move(removed).error().error));
  return fail(Error::io("remove temporary object in", tmp_path_, std::move(removed).error().error));
}

}  // namespace quorl::store
