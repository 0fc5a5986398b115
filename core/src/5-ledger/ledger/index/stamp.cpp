/*
 * Builds, stores and checks the stamp that ties an index image to the repository state it was made
 * from. make fills a stamp with this program's own schema version and projection tag, and write
 * stores its encoded form in an extended attribute of the image file. Later, read decodes it,
 * identifies compares it with a file's status alone, describes compares it with a repository's
 * format and Events, and proven hashes the whole image against it. The digest functions share one
 * reader and one end-of-file check, so they agree on which bytes count as the image.
 */
#include "ledger/index/stamp.hpp"

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/canonical.hpp"
#include "base/digest_streamed.hpp"
#include "base/encoding.hpp"
#include "ledger/index/schema.hpp"
#include "unix_fs/xattr.hpp"

namespace quorl::ledger::index_stamp {

namespace {

constexpr std::string_view kProgramVersion = QUORL_PROGRAM_VERSION;

// The stamp is read with no error of its own: any fault is "no stamp".
constexpr canonical::Dialect kStampDialect{canonical::Dialect::Variant::InvalidArgument, "{}"};

// Needs at least out.size() bytes, as nothing is checked here; the one caller passes the result of
// an exact-length decode.
digest::Digest digest_at(std::string_view bytes) {
  digest::Digest out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
  return out;
}

std::optional<digest::Digest> fingerprint_digest(std::string_view hex) {
  auto decoded = encoding::hex_decode_exact(hex, 32);
  if (!decoded) return std::nullopt;
  return digest_at(*decoded);
}

}  // namespace

// The order of these calls is the stored format, and decode must read the fields in the same
// order. Seconds before 1970 survive the cast to unsigned: -1 is stored as eight 0xff bytes and
// decode casts it back to -1.
std::string encode(const Stamp& stamp) {
  canonical::Writer out;
  out.raw(kMagic)
      .u32(stamp.schema_version)
      .u32(stamp.repository_format)
      .raw(stamp.projection_tag)
      .u64(stamp.event_count)
      .raw(stamp.event_set_fingerprint)
      .raw(stamp.image_digest)
      .u64(stamp.image_length)
      .u64(stamp.identity.device)
      .u64(stamp.identity.inode)
      .u64(static_cast<std::uint64_t>(stamp.identity.mtime_seconds))
      .u32(stamp.identity.mtime_nanoseconds)
      .u32(0);
  return std::move(out).take();
}

std::optional<Stamp> decode(std::string_view bytes) {
  // The exact length is checked before parsing, so a shortened or extended attribute counts as no
  // stamp, and the substr below cannot start beyond the end.
  if (bytes.size() != kStampLength || !bytes.starts_with(kMagic)) return std::nullopt;
  canonical::ReasonReader in(bytes.substr(kMagic.size()), kStampDialect);
  auto schema_version = in.read_u32("schema version");
  auto repository_format = in.read_u32("repository format");
  auto projection = in.read_digest("projection tag");
  auto event_count = in.read_u64("Event count");
  auto fingerprint = in.read_digest("Event-set fingerprint");
  auto image_digest = in.read_digest("image digest");
  auto image_length = in.read_u64("image length");
  auto device = in.read_u64("device");
  auto inode = in.read_u64("inode");
  auto mtime_seconds = in.read_u64("mtime seconds");
  auto mtime_nanoseconds = in.read_u32("mtime nanoseconds");
  auto zero = in.read_u32("reserved");
  // Besides missing fields, this refuses a non-zero reserved word, a nanosecond count of a full
  // second or more, and leftover bytes, so the accepted form stays as strict as what encode
  // writes.
  if (!schema_version || !repository_format || !projection || !event_count || !fingerprint || !image_digest ||
      !image_length || !device || !inode || !mtime_seconds || !mtime_nanoseconds || !zero || *zero != 0 ||
      *mtime_nanoseconds >= 1'000'000'000 || !in.finish("index stamp"))
    return std::nullopt;
  const FileIdentity identity{*device, *inode, static_cast<std::int64_t>(*mtime_seconds), *mtime_nanoseconds};
  return Stamp{*schema_version, *repository_format, *projection,   *event_count,
               *fingerprint,    *image_digest,      *image_length, identity};
}

FileIdentity FileIdentity::of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
}

// Compares status only and reads no content, so it is cheap but says nothing about the bytes
// themselves; proven does that. The sign test comes first because a negative size would turn into
// a huge unsigned one.
bool identifies(const Stamp& stamp, const struct stat& status) {
  return status.st_size >= 0 && static_cast<std::uint64_t>(status.st_size) == stamp.image_length &&
         FileIdentity::of(status) == stamp.identity;
}

// Computed on the first call and kept for the life of the process. A change of schema text,
// program version or projection revision gives another tag, and describes then refuses stamps made
// with the old one.
const digest::Digest& projection_tag() {
  static const digest::Digest tag = [] {
    digest::Hasher hasher = digest::Hasher::with_domain(kProjectionDomain);
    const std::string_view schema = kIndexSchema;
    // Each input is preceded by its length so that bytes cannot move between neighbours unnoticed:
    // "ab" then "c" hashes as 2, ab, 1, c, while "a" then "bc" hashes as 1, a, 2, bc.
    hasher.u32(static_cast<std::uint32_t>(schema.size())).update(schema);
    hasher.u32(static_cast<std::uint32_t>(kProgramVersion.size())).update(kProgramVersion);
    // The 4 is the length prefix of the revision, which is itself hashed as a four-byte integer.
    hasher.u32(4).u32(kProjectionRevision);
    return hasher.finish();
  }();
  return tag;
}

digest::Hasher image_hasher() { return digest::Hasher::with_domain(kImageDomain); }

std::optional<Stamp> make(std::uint32_t repository_format, std::uint64_t event_count, std::string_view fingerprint_hex,
                          const digest::Digest& image_digest, std::uint64_t image_length,
                          const FileIdentity& identity) {
  // A fingerprint that does not decode to exactly 32 bytes yields no stamp rather than one with a
  // made-up digest.
  const std::optional<digest::Digest> fingerprint = fingerprint_digest(fingerprint_hex);
  if (!fingerprint) return std::nullopt;
  return Stamp{kIndexSchemaVersion, repository_format, projection_tag(), event_count,
               *fingerprint,        image_digest,      image_length,     identity};
}

// Leaves out the image digest, length and file identity: a true answer means the stamp fits this
// repository state and this program, not that the file still holds the stamped image.
bool describes(const Stamp& stamp, std::uint32_t repository_format, std::uint64_t event_count,
               std::string_view fingerprint_hex) {
  const std::optional<digest::Digest> fingerprint = fingerprint_digest(fingerprint_hex);
  return fingerprint && stamp.schema_version == kIndexSchemaVersion && stamp.repository_format == repository_format &&
         stamp.projection_tag == projection_tag() && stamp.event_count == event_count &&
         stamp.event_set_fingerprint == *fingerprint;
}

std::optional<Stamp> read(const unix_fs::File& file) {
  auto value = unix_fs::get_xattr(file, kAttributeName, kStampLength);
  // Two cases end here: the attribute could not be read, or the read succeeded and there was no
  // attribute.
  if (!value || !*value) return std::nullopt;
  return decode(**value);
}

namespace {

// The image digest of `size` bytes of `file`, read in spans into `image`
// (of `size` bytes) or into spans of their own, so that a reader proving a
// large index never holds it; the spans of a large image are read and
// hashed side by side on the thread pool. None once `stop` is set, on a
// short read, or when the file holds more.
//
// With `subtrees`, the subtree values of the digest are kept there; with
// `changed` as well, they are the values of the bytes before those ranges
// changed, and only the subtrees the changes fall in are read and hashed.
digest::PayloadSpans file_spans(const unix_fs::File& file, char* image, const std::atomic<bool>* stop) {
  // The callable holds `file` by reference and `image` and `stop` as pointers, so all three must
  // outlive it. Positional reads share no file offset, and each span has its own place in `image`,
  // so spans can be read at the same time without disturbing each other.
  return [&file, image, stop](std::uint64_t offset, std::size_t length, char* buffer) -> const char* {
    // Relaxed order is enough because the flag only asks for an early end and no other data is
    // read on the strength of it.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return nullptr;
    char* into = image != nullptr ? image + offset : buffer;
    auto got = file.pread(std::span<char>(into, length), offset);
    if (!got || *got != length) return nullptr;
    return into;
  };
}

std::optional<digest::Digest> digest_streamed(const unix_fs::File& file, std::uint64_t size, char* image,
                                            const std::atomic<bool>* stop,
                                            digest::SubtreeValues* subtrees = nullptr,
                                            const std::span<const digest::ChangedRange>* changed = nullptr) {
  const digest::PayloadSpans spans = file_spans(file, image, stop);
  // `changed` has an effect only together with `subtrees`. It is a pointer to a span so that no
  // list (null, hash everything) differs from an empty list, which still takes the rehashing path.
  const std::optional<digest::Digest> digest =
      subtrees == nullptr  ? digest::domain_hash_streamed(kImageDomain, size, spans)
      : changed == nullptr ? digest::domain_hash_streamed(kImageDomain, size, spans, *subtrees)
                           : digest::domain_hash_rehashed(kImageDomain, *subtrees, size, *changed, spans);
  if (!digest) return std::nullopt;
  // Nothing beyond the stated length.
  char extra = 0;
  // One byte is requested at offset `size`, and only a read of zero bytes, the end of the file, is
  // accepted. For a stated size of 4096, a file of 4097 bytes returns one byte here and gets no
  // digest, even though its first 4096 bytes hashed without trouble.
  auto beyond = file.pread(std::span<char>(&extra, 1), size);
  if (!beyond || *beyond != 0) return std::nullopt;
  return digest;
}

}  // namespace

std::optional<digest::Digest> image_digest_of(const unix_fs::File& file, std::uint64_t size,
                                              digest::SubtreeValues* kept) {
  return digest_streamed(file, size, nullptr, nullptr, kept);
}

bool values_make_up(const digest::SubtreeValues& values, const digest::Digest& image_digest) {
  return digest::values_make_up(kImageDomain, values, image_digest);
}

ImageRunGuard::ImageRunGuard(digest::SubtreeValues& kept) : guard_(kImageDomain, kept) {}

// The guard is given a reader of the file as it now stands, so the call has to come before the
// bytes of `range` are overwritten.
bool ImageRunGuard::before_change(const unix_fs::File& file, digest::ChangedRange range) {
  return guard_.before_change(range, file_spans(file, nullptr, nullptr));
}

// `before` must hold the subtree values from before the changes, and `changed` must cover every
// altered range: a subtree outside those ranges is not read again, so an unlisted change would not
// show in the digest.
std::optional<digest::Digest> image_digest_after(const unix_fs::File& file, std::uint64_t size,
                                                 digest::SubtreeValues& before,
                                                 std::span<const digest::ChangedRange> changed) {
  return digest_streamed(file, size, nullptr, nullptr, &before, &changed);
}

// The stamp and its length are checked first, so a file without a fitting stamp costs no hashing.
// When `image` is given it must have room for `size` bytes, and it may already be partly or wholly
// filled when the answer is none, so its contents count only once a stamp is returned.
std::optional<Stamp> proven(const unix_fs::File& file, std::uint64_t size, char* image,
                            const std::atomic<bool>* stop, digest::SubtreeValues* subtrees) {
  std::optional<Stamp> stamp = read(file);
  if (!stamp || stamp->image_length != size) return std::nullopt;
  const std::optional<digest::Digest> digest = digest_streamed(file, size, image, stop, subtrees);
  if (!digest || *digest != stamp->image_digest) return std::nullopt;
  return stamp;
}

unix_fs::IoResult<void> write(unix_fs::File& file, const Stamp& stamp) {
  auto written = unix_fs::set_xattr(file, kAttributeName, encode(stamp));
  // A file system without extended attributes is not an error: the image simply stays without a
  // stamp, and success here does not prove that one was stored. Every other failure goes to the
  // caller.
  if (!written && written.error().is(ENOTSUP)) return {};
  return written;
}

}  // namespace quorl::ledger::index_stamp
