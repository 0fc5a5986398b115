/*
 * Turns an object's canonical payload into a stored frame and back: a 32-byte header, the payload
 * raw or compressed with Zstandard, and the digest as trailer. Reading goes from cheap checks to
 * costly ones: size, header, trailer, decompression, digest, then the decoding of the object and
 * the repository format it needs. A header can be admitted first, which gives the canonical length
 * without decoding the payload; a later read that is handed the admitted header demands the same
 * 32 bytes. The Zstandard contexts live on between calls, so each use starts with a reset.
 */
#include "store/object_frame.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "base/canonical.hpp"
#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "store/store.hpp"

namespace quorl::store {

namespace {

using id::ObjectKind;
using Reason = std::unexpected<std::string>;

// ---- Header fields ----

constexpr std::string_view kReservedBytes{"\0\0\0", 3};

// The header's reads fail only on fewer than 32 bytes.
constexpr canonical::Dialect kHeaderDialect{
    .variant = canonical::Dialect::Variant::UnsupportedObjectFormat,
    .wrap = "{}",
    .wording = {.truncated = "object frame is truncated", .length_overflows = "object frame is truncated"},
};

// The fields of a header as stored, nothing judged yet.
struct HeaderFields {
  // A view, like `reserved`: it owns nothing, so the bytes given to read_header must outlive this
  // struct.
  std::string_view magic;
  std::uint8_t container;
  std::uint8_t kind;
  std::uint16_t schema;
  std::uint8_t codec;
  std::string_view reserved;
  std::uint64_t canonical_length;
  std::uint64_t stored_length;
};

// The first 32 bytes of `bytes`, split into their fields.
ReasonResult<HeaderFields> read_header(std::string_view bytes) {
  canonical::ReasonReader in(bytes, kHeaderDialect);
  HeaderFields h;
  // The reader moves forward with each read, so the order of these lines is the layout: 8 + 1 + 1
  // + 2 + 1 + 3 + 8 + 8 = 32 bytes. encode_frame writes the same sequence, and the two must change
  // together.
  h.magic = QUORL_TRY(in.read_exact(kFrameMagic.size(), "magic"));
  h.container = QUORL_TRY(in.read_u8("container version"));
  h.kind = QUORL_TRY(in.read_u8("kind code"));
  h.schema = QUORL_TRY(in.read_u16("schema version"));
  h.codec = QUORL_TRY(in.read_u8("storage codec"));
  h.reserved = QUORL_TRY(in.read_exact(kReservedBytes.size(), "reserved bytes"));
  h.canonical_length = QUORL_TRY(in.read_u64("canonical length"));
  h.stored_length = QUORL_TRY(in.read_u64("stored length"));
  return h;
}

// ---- One Zstandard context of each direction per thread (one per process,
// since the system runs one thread). Reusing them spares an allocation of
// several hundred kilobytes per object. ----

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

ZSTD_CCtx* compression_context() {
  // Created on the thread's first call and freed when the thread ends. If that one creation fails,
  // the null pointer stays, and later calls on the thread return null too, so callers must test
  // for it.
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  return cctx.get();
}

// Null under the same condition as compression_context.
ZSTD_DCtx* decompression_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  return dctx.get();
}

// An I/O error carries a path, and compression in memory has none, so "<memory>" takes its place.
error::Error compression_failed(std::string text) {
  return error::Error::io("compress object payload at", "<memory>", error::OsError::other(std::move(text)));
}

// Compresses `payload` into `out` at `offset`, one frame at level 3 with the
// content size recorded; returns the compressed length.
Result<std::size_t> compress_into(std::string& out, std::size_t offset, std::string_view payload) {
  ZSTD_CCtx* cctx = compression_context();
  if (cctx == nullptr) return fail(compression_failed("cannot allocate a compression context"));
  // The context may still hold state and parameters from the previous object. From here a step
  // runs only if the one before it succeeded, so `r` ends as the first error or as the compressed
  // length.
  std::size_t r = ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel);
  // `out` must already have its full size: Zstandard writes between `offset` and out.size() and
  // fails if that is too little. encode_frame makes room for ZSTD_compressBound bytes, which is
  // enough for any payload of that length.
  if (!ZSTD_isError(r))
    r = ZSTD_compress2(cctx, out.data() + offset, out.size() - offset, payload.data(), payload.size());
  if (ZSTD_isError(r)) return fail(compression_failed(ZSTD_getErrorName(r)));
  return r;
}

// The bytes of the one Zstandard frame that fills `stored`, decompressed
// into at most canonical + 1 bytes, or the reason it was refused.
ReasonResult<std::string> decompress(std::string_view stored, std::uint64_t canonical) {
  static constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
  // Skippable frames start with a different magic. ZSTD_findFrameCompressedSize would measure one
  // without complaint, so it has to be refused before that call. The size test comes first because
  // memcmp reads 4 bytes.
  if (stored.size() < 4 || std::memcmp(stored.data(), kZstdMagic, 4) != 0)
    return Reason("Zstandard payload must contain one standard non-skippable data frame");
  // Finds where the first frame ends without decompressing it; a frame that is cut short is an
  // error. If 100 bytes are stored and the frame takes 90, the message below reports 10 trailing
  // bytes.
  const std::size_t frame = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
  if (ZSTD_isError(frame))
    return Reason(
        format("invalid Zstandard frame: error code {}", static_cast<unsigned>(ZSTD_getErrorCode(frame))));
  if (frame < stored.size())
    return Reason(
        format("Zstandard payload contains {} trailing or additional frame byte(s)", stored.size() - frame));

  ZSTD_DCtx* dctx = decompression_context();
  if (dctx == nullptr) return Reason("invalid Zstandard payload: cannot allocate a decompression context");
  // An earlier payload may have been abandoned halfway, for example after an error, and its state
  // must not leak into this one.
  std::size_t r = ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(r)) return Reason(format("invalid Zstandard payload: {}", ZSTD_getErrorName(r)));
  // Set after the reset, which restores the default. A frame that asks for a larger window then
  // fails in the loop below, so the stored bytes cannot dictate how much window memory is used.
  r = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  if (ZSTD_isError(r)) return Reason(format("cannot bound Zstandard window: {}", ZSTD_getErrorName(r)));

  // Output grows as it arrives, never past canonical + 1: one byte more than
  // declared is enough to know the payload is too long.
  const std::uint64_t limit = canonical + 1;
  std::string out;
  // The canonical length is so far just a claim of the header, so at most 1 MiB is reserved for
  // it. A longer payload gets its memory as its bytes arrive.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(canonical, 1 << 20)));
  std::size_t produced = 0;
  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  while (produced < limit) {
    if (produced == out.size()) {
      // Doubles the buffer, by at least 64 KiB, up to the limit. For a canonical length of 200000
      // the sizes are 65536, 131072 and 200001. Since produced < limit here, the new size always
      // leaves room for at least one byte.
      const std::uint64_t grown = out.size() + std::max<std::size_t>(out.size(), 64 * 1024);
      out.resize(static_cast<std::size_t>(std::min(limit, grown)));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    const std::size_t in_before = in.pos;
    r = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(r)) return Reason(format("cannot decompress Zstandard payload: {}", ZSTD_getErrorName(r)));
    // A call that neither took input nor gave output would do the same again, so the loop must end
    // there or run forever.
    const bool progressed = o.pos != produced || in.pos != in_before;
    produced = o.pos;
    if (r == 0 || !progressed) break;  // frame complete and flushed, or nothing more to give
  }
  // Cuts off the part of the buffer that was not filled. The result may be shorter than the
  // canonical length or one byte longer; decode_frame compares the two.
  out.resize(produced);
  return out;
}

// ---- Header ----

struct Header {
  // The magic, container version, schema version and reserved bytes have no place here:
  // check_header accepts a single value for each, so nothing is left to pass on.
  ObjectKind kind;
  std::uint8_t codec;
  std::uint64_t canonical_length;
  std::uint64_t stored_length;
};

// Checks the magic through the stored maximum, in the decoder's order, on the
// first 32 bytes of `bytes`.
ReasonResult<Header> check_header(const id::ObjectId& expected, std::string_view bytes,
                                  const CanonicalLimits& limits = {}) {
  const HeaderFields h = QUORL_TRY(read_header(bytes));
  if (h.magic != kFrameMagic) return Reason("object frame magic does not match QUORLOBJ");
  if (h.container != kContainerVersion) return Reason(format("unsupported container version {}", h.container));
  const auto kind = id::kind_from_code(h.kind);
  if (!kind) return Reason(kind.error().message());
  // A valid frame of another kind is still refused, since the kind is part of the id the caller
  // asked for.
  if (*kind != expected.kind)
    return Reason(
        format("frame contains {}, but path/ID requires {}", id::as_str(*kind), id::as_str(expected.kind)));
  if (h.schema != kSchemaVersion) return Reason(format("unsupported {} schema version {}", id::as_str(*kind), h.schema));
  // decode_frame treats whatever is not kCodecRaw as Zstandard, so it relies on this check to keep
  // other codes out.
  if (h.codec > kCodecZstd) return Reason(format("unsupported storage codec {}", h.codec));
  if (h.reserved != kReservedBytes) return Reason("reserved frame header bytes are nonzero");
  // Has to come before decompression, which lets its output grow to this length and computes
  // canonical + 1, a sum that would wrap to 0 for the largest 64-bit value.
  if (h.canonical_length > limits.of(*kind))
    return Reason(format("canonical {} payload length {} exceeds maximum {}", id::as_str(*kind), h.canonical_length,
                         limits.of(*kind)));
  // Bounds the value before callers add kMinFrameLength to it and compare the sum with the real
  // size.
  if (h.stored_length > kMaxStoredLength)
    return Reason(format("stored payload length {} exceeds maximum {}", h.stored_length, kMaxStoredLength));
  return Header{*kind, h.codec, h.canonical_length, h.stored_length};
}

// ---- Format rules ----

bool about_conflict_set(const provenance::ProvenanceSubject& subject) {
  return subject.kind() == provenance::ProvenanceSubject::Kind::ConflictSet;
}

// The minimums that the object's content asks for, in the order they are
// checked: the first one above the repository's format is the one reported.
// The OperationCommitted wrapper comes before its effect's type. A condition
// that does not hold asks for nothing (0).
std::vector<std::uint32_t> content_minimums(const object::Object& object) {
  auto when = [](bool condition, std::uint32_t minimum) { return condition ? minimum : 0u; };
  // An object has one type, so at most one of these branches applies. The minimum of the kind
  // itself is not in the list; require_object_supported checks it beforehand.
  if (const auto* plan = object.get<integration::IntegrationPlan>())
    return {when(plan->algorithm_version() == 2, formats::kIntegrationV2)};
  if (const auto* set = object.get<integration::ConflictSet>())
    return {when(set->algorithm_version() == 2, formats::kIntegrationV2)};
  // If the format is below both minimums, the error names kOperationCommitted, even when the event
  // type asks for a higher one.
  if (const auto* event = object.get<history::Event>())
    return {when(event->payload().is_operation_committed(), formats::kOperationCommitted),
            history::minimum_format(event->event_type())};
  if (const auto* policy = object.get<capture_policy::CapturePolicy>())
    return {when(policy->uses_format_10_path_depth(), formats::kDeepPolicyPaths)};
  if (const auto* rationale = object.get<provenance::Rationale>())
    return {when(about_conflict_set(rationale->subject()), formats::kConflictSetSubjects)};
  if (const auto* manifest = object.get<provenance::ContextManifest>())
    return {when(about_conflict_set(manifest->subject()), formats::kConflictSetSubjects)};
  return {};
}

}  // namespace

// Parsed from the raw bytes on each call, so it cannot drift from them; canonical_length, in
// contrast, is a field that admit_header fills in.
std::uint64_t AdmittedHeader::stored_length() const {
  // All 32 header bytes are there: the split cannot fail.
  const auto fields = read_header(std::string_view(bytes.data(), bytes.size()));
  assert(fields);
  return fields->stored_length;
}

// The payload is not checked against the id. The caller must pass the bytes the digest was
// computed from, or decode_frame will refuse the frame with a digest mismatch.
Result<std::string> encode_frame(const id::ObjectId& id, std::string_view payload) {
  const bool blob = id.kind == ObjectKind::Blob;
  // Allocated once: a Blob is compressed straight into its place in the frame.
  const std::size_t room = blob ? ZSTD_compressBound(payload.size()) : payload.size();
  std::string frame;
  // This is the largest size the frame can need. For a Blob the true size is known after
  // compression, and the resize at the end cuts off the rest.
  frame.resize(kFrameHeaderLength + room + kFrameTrailerLength);
  std::size_t stored = payload.size();
  if (blob) {
    stored = QUORL_TRY(compress_into(frame, kFrameHeaderLength, payload));
    // Refused at writing time because check_header would not accept such a length when the frame
    // is read back.
    if (stored > kMaxStoredLength) return fail(error::Error::payload_too_large(stored, kMaxStoredLength));
  } else {
    std::memcpy(frame.data() + kFrameHeaderLength, payload.data(), payload.size());
  }
  // Written after the payload because `stored` is unknown until compression is done.
  canonical::Writer header;
  header.raw(kFrameMagic)
      .u8(kContainerVersion)
      .u8(id::code(id.kind))
      .u16(kSchemaVersion)
      .u8(blob ? kCodecZstd : kCodecRaw)
      .raw(kReservedBytes)
      .u64(payload.size())
      .u64(stored);
  std::memcpy(frame.data(), header.data().data(), kFrameHeaderLength);
  // The trailer follows the stored bytes directly, not the reserved room: a Blob of 1000 bytes
  // compressed to 300 has its trailer at 32 + 300 = 332.
  std::memcpy(frame.data() + kFrameHeaderLength + stored, id.digest.data(), kFrameTrailerLength);
  frame.resize(kFrameHeaderLength + stored + kFrameTrailerLength);
  return frame;
}

ReasonResult<object::Object> decode_frame(const id::ObjectId& expected, std::string_view bytes,
                                          const CanonicalLimits& limits, std::optional<std::string_view> source) {
  // From here on the header and the trailer are known to fit, which keeps the substr calls below
  // in range.
  if (bytes.size() < kMinFrameLength) return Reason("object frame is truncated");
  const Header header = QUORL_TRY(check_header(expected, bytes, limits));
  // The match must be exact, so missing bytes and extra bytes at the end are both refused.
  if (header.stored_length + kMinFrameLength != bytes.size())
    return Reason(
        format("frame length is {}, header requires {}", bytes.size(), header.stored_length + kMinFrameLength));
  const std::string_view trailer = bytes.substr(bytes.size() - kFrameTrailerLength);
  // The trailer is a stored copy of the digest. Comparing it costs little and catches a misplaced
  // frame before decompression, but it proves nothing about the payload; the hash below does that.
  if (std::memcmp(trailer.data(), expected.digest.data(), kFrameTrailerLength) != 0)
    return Reason("frame digest trailer does not match object path/ID");

  const std::string_view stored = bytes.substr(kFrameHeaderLength, header.stored_length);
  std::string payload;
  if (header.codec == kCodecRaw) {
    // Raw bytes are their own canonical form, so the two lengths can be compared before copying.
    // For Zstandard the comparison has to wait for the output.
    if (header.stored_length != header.canonical_length)
      return Reason("raw payload stored and canonical lengths differ");
    payload.assign(stored);
  } else {
    // An overlong payload comes back as canonical + 1 bytes, not as an error, so the size test
    // that follows is what refuses it.
    payload = QUORL_TRY(decompress(stored, header.canonical_length));
    if (payload.size() != header.canonical_length)
      return Reason(
          format("decompressed payload is {} bytes; header requires {}", payload.size(), header.canonical_length));
  }
  // `source` spares the hash when the payload equals it byte for byte. This relies on the caller
  // having matched `source` to `expected` already. A payload that differs is not refused for that:
  // it is hashed like any other.
  if (!source || payload != *source) {
    const id::ObjectId computed = id::ObjectId::for_payload(header.kind, payload);
    if (computed != expected)
      return Reason(format("logical digest mismatch: computed {}, expected {}", computed, expected));
  }
  // A matching digest shows that these are the right bytes, not that they form a valid object, so
  // decoding can still fail.
  return object::Object::decode_canonical(header.kind, std::move(payload));
}

// Tells a frame in an unsupported format from a damaged one: decode_read_frame asks here first and
// reports a reason as unsupported, while reasons from decode_frame count as corruption. An empty
// result means that no unsupported field was found, not that the frame is valid.
std::optional<std::string> unsupported_frame_reason(std::string_view bytes) {
  // Each field is judged once it is there; bytes that end before a field
  // leave it to the decoder.
  canonical::ReasonReader in(bytes, kHeaderDialect);
  const auto magic = in.read_exact(kFrameMagic.size(), "magic");
  // Without the magic the later bytes cannot be taken for header fields, so the decoder reports
  // the mismatch.
  if (!magic || *magic != kFrameMagic) return std::nullopt;
  const auto container = in.read_u8("container version");
  if (!container) return std::nullopt;
  if (*container != kContainerVersion) return format("unsupported container version {}", *container);
  const auto kind = in.read_u8("kind code");
  if (!kind) return std::nullopt;
  // Valid kind codes run from 1 to kObjectKindCount. A known kind that differs from the id's kind
  // passes here and is left to decode_frame.
  if (*kind == 0 || *kind > id::kObjectKindCount) return format("unknown object kind code {}", *kind);
  const auto schema = in.read_u16("schema version");
  if (!schema) return std::nullopt;
  if (*schema != kSchemaVersion) return format("unsupported object schema version {}", *schema);
  const auto codec = in.read_u8("storage codec");
  if (!codec) return std::nullopt;
  if (*codec > kCodecZstd) return format("unsupported storage codec {}", *codec);
  // The reserved bytes and the lengths are not judged here, so a bad value there ends up as
  // corruption.
  return std::nullopt;
}

// ---- Readers of open object files ----

namespace {

error::Error header_changed(const id::ObjectId& id) {
  return error::Error::object_corrupt(id, "object header changed after canonical-byte admission");
}

bool same_header(std::string_view buffer, const AdmittedHeader& admitted) {
  // The size test guards the memcmp, which reads a full header from the buffer.
  return buffer.size() >= kFrameHeaderLength &&
         std::memcmp(buffer.data(), admitted.bytes.data(), kFrameHeaderLength) == 0;
}

// Reads the whole frame into memory, bounded by the frame maximum (or, after
// admission, by the admitted stored length) plus one byte.
Result<std::string> read_frame(const id::ObjectId& expected, unix_fs::File& file, std::string_view path,
                               std::uint64_t size, const AdmittedHeader* admitted) {
  if (admitted == nullptr) {
    // Asking for one byte beyond the maximum lets decode_read_frame notice a file that has grown
    // past it.
    auto all = file.read_up_to(static_cast<std::size_t>(kMaxFrameLength + 1), static_cast<std::size_t>(size));
    if (!all) return fail(error::Error::io("read object", std::string(path), std::move(all).error()));
    return std::move(*all);
  }
  // Checked before any read: a file whose size no longer fits the admitted header cannot be the
  // frame that was admitted.
  if (size != admitted->stored_length() + kMinFrameLength)
    return fail(error::Error::object_corrupt(expected, "object size changed after canonical-byte admission"));
  std::array<char, kFrameHeaderLength> header;
  // Expects the file to stand at its start, so a caller that has already read the header must
  // rewind first.
  if (auto r = file.read_exact(header); !r)
    return fail(error::Error::io("reread admitted object header", std::string(path), std::move(r).error()));
  // Compared before the payload is read, so a replaced file is refused after 32 bytes.
  if (header != admitted->bytes) return fail(header_changed(expected));
  const auto rest_length = static_cast<std::size_t>(admitted->stored_length() + kFrameTrailerLength);
  // If the file has grown since its size was taken, the extra byte makes the buffer size + 1 bytes
  // long, and decode_read_frame refuses it.
  auto rest = file.read_up_to(rest_length + 1, rest_length);
  if (!rest) return fail(error::Error::io("read object", std::string(path), std::move(rest).error()));
  std::string buffer;
  buffer.reserve(kFrameHeaderLength + rest->size());
  buffer.append(header.data(), header.size());
  buffer.append(*rest);
  return buffer;
}

}  // namespace

Result<DecodedFile> ObjectStore::decode_file(std::uint32_t format, const id::ObjectId& expected,
                                             unix_fs::File& file, std::uint64_t size, std::string_view path,
                                             const AdmittedHeader* admitted, std::optional<std::string_view> source) {
  // Comes before the read, so an oversized file costs no memory.
  if (size > kMaxFrameLength)
    return fail(error::Error::object_corrupt(
        expected, quorl::format("stored frame is {} bytes; maximum is {}", size, kMaxFrameLength)));
  std::string buffer = QUORL_TRY(read_frame(expected, file, path, size, admitted));
  return decode_read_frame(format, expected, std::move(buffer), size, admitted, source);
}

Result<DecodedFile> ObjectStore::decode_read_frame(std::uint32_t format, const id::ObjectId& expected,
                                                   std::string buffer, std::uint64_t size,
                                                   const AdmittedHeader* admitted,
                                                   std::optional<std::string_view> source) {
  if (buffer.size() > kMaxFrameLength)
    return fail(error::Error::object_corrupt(
        expected, quorl::format("stored frame grew beyond maximum {}", kMaxFrameLength)));
  // `size` was taken before the read, so a difference in either direction means that the file
  // changed in between.
  if (buffer.size() != size)
    return fail(error::Error::object_corrupt(expected, "object size changed while it was being read"));
  // Applies to buffers from any reader, so the promise that the admitted header still holds does
  // not rest on read_frame alone.
  if (admitted != nullptr && !same_header(buffer, *admitted)) return fail(header_changed(expected));
  // Must run before decode_frame, which refuses the same fields but whose reasons are all reported
  // as corruption.
  if (auto reason = unsupported_frame_reason(buffer))
    return fail(error::Error::unsupported_object_format(std::move(*reason)));
  auto object = decode_frame(expected, buffer, {}, source);
  if (!object) return fail(error::Error::object_corrupt(expected, std::move(object).error()));
  // Comes last because the content rules need the decoded object. An intact object can still be
  // refused here when it asks for a newer repository format.
  QUORL_CHECK(require_object_supported(format, *object));
  return DecodedFile{std::move(*object), size};
}

// Leaves the file positioned after the header, so the caller must rewind before reading the whole
// frame.
Result<AdmittedHeader> ObjectStore::inspect_open_header(const id::ObjectId& expected, unix_fs::File& file,
                                                        std::uint64_t size) {
  auto corrupt = [&](std::string reason) {
    return fail(error::Error::object_corrupt(expected, std::move(reason)));
  };
  if (size > kMaxFrameLength)
    return corrupt(quorl::format("stored frame is {} bytes; maximum is {}", size, kMaxFrameLength));
  AdmittedHeader admitted{};
  // A failed read is reported as corruption of the object here, whereas read_frame reports one as
  // an I/O error.
  if (auto r = file.read_exact(admitted.bytes); !r)
    return corrupt(quorl::format("cannot read complete object frame header: {}", r.error().to_string()));
  return admit_header(expected, admitted.bytes, size);
}

// Judges the header and the file size alone. Admission means that the fields are acceptable and
// the lengths agree; the payload and the trailer remain unchecked until decode_frame.
Result<AdmittedHeader> ObjectStore::admit_header(const id::ObjectId& expected,
                                                 const std::array<char, kFrameHeaderLength>& bytes,
                                                 std::uint64_t size) {
  auto corrupt = [&](std::string reason) {
    return fail(error::Error::object_corrupt(expected, std::move(reason)));
  };
  // canonical_length stays 0 until the header has passed the checks below.
  AdmittedHeader admitted{bytes, 0};
  if (size < kMinFrameLength) return corrupt("object frame is truncated");
  auto header = check_header(expected, std::string_view(admitted.bytes.data(), admitted.bytes.size()));
  if (!header) return corrupt(std::move(header).error());
  // The same rule as in decode_frame, with the file's size standing for the length of the buffer.
  if (header->stored_length + kMinFrameLength != size)
    return corrupt(
        quorl::format("frame length is {}, header requires {}", size, header->stored_length + kMinFrameLength));
  admitted.canonical_length = header->canonical_length;
  return admitted;
}

// Failures come out at two levels. If the header is not admitted, the outer Result is the error.
// After that the length is known and is returned in any case: `object` is null when `wanted`
// declines, and otherwise holds a Result that may itself be an error.
Result<ObjectStore::LengthThenObject> ObjectStore::decode_length_then_object(
    std::uint32_t format, const id::ObjectId& expected, unix_fs::File& file, std::uint64_t size,
    std::string_view path, const WantObject& wanted) {
  // Frames below the minimum size skip this branch and are refused by the header reader.
  if (size >= kMinFrameLength && size <= kWholeReadFrameBytes) {
    // Small enough to read whole at once, even when the object is not
    // wanted: one read instead of a header read and a second open.
    auto all = file.read_up_to(static_cast<std::size_t>(kMaxFrameLength + 1), static_cast<std::size_t>(size));
    if (all && all->size() >= kFrameHeaderLength) {
      std::array<char, kFrameHeaderLength> header;
      std::memcpy(header.data(), all->data(), kFrameHeaderLength);
      // Uses the size the caller gave, not that of the bytes read; if the two differ,
      // decode_read_frame reports it.
      const AdmittedHeader admitted = QUORL_TRY(admit_header(expected, header, size));
      LengthThenObject out{admitted.canonical_length, nullptr};
      if (!wanted(admitted.canonical_length)) return out;
      // As a fresh whole read would judge these bytes: the header proves
      // nothing more to it than the bytes themselves do.
      auto decoded = decode_read_frame(format, expected, std::move(*all), size, nullptr, std::nullopt);
      // A decoding error goes inside `object`, so that the canonical length still reaches the
      // caller.
      if (decoded)
        out.object = std::make_unique<Result<object::Object>>(std::move(decoded->object));
      else
        out.object = std::make_unique<Result<object::Object>>(fail(std::move(decoded).error()));
      return out;
    }
    // A failed or short read: the header reader below words it, from the start.
    if (auto r = file.rewind(); !r)
      return fail(error::Error::io("rewind object", std::string(path), std::move(r).error()));
  }
  // Reached by frames too large or too small for the branch above, and by small ones whose read
  // failed or came up short.
  const AdmittedHeader admitted = QUORL_TRY(inspect_open_header(expected, file, size));
  LengthThenObject out{admitted.canonical_length, nullptr};
  if (!wanted(admitted.canonical_length)) return out;
  // The header read moved the file forward, and decode_file reads from the start. Unlike the
  // rewind above, a failure here goes into `object`, because the length is already admitted.
  if (auto r = file.rewind(); !r) {
    out.object = std::make_unique<Result<object::Object>>(
        fail(error::Error::io("rewind admitted object", std::string(path), std::move(r).error())));
    return out;
  }
  // No admitted header is passed, so the second read is judged by its own bytes, as in the branch
  // for small frames.
  auto decoded = decode_file(format, expected, file, size, path, nullptr);
  if (decoded)
    out.object = std::make_unique<Result<object::Object>>(std::move(decoded->object));
  else
    out.object = std::make_unique<Result<object::Object>>(fail(std::move(decoded).error()));
  return out;
}

// Checks the kind's own minimum first, then those of the content, and reports the first that
// exceeds `format`. With format 5 and content minimums {0, 7}, the 0 passes and the error names 7.
Result<void> ObjectStore::require_object_supported(std::uint32_t format, const object::Object& object) {
  const std::uint32_t kind_minimum = id::minimum_format(object.kind());
  if (format < kind_minimum) return fail(error::Error::repository_upgrade_required(format, kind_minimum));
  for (std::uint32_t minimum : content_minimums(object))
    if (minimum > format) return fail(error::Error::repository_upgrade_required(format, minimum));
  return ok();
}

}  // namespace quorl::store
