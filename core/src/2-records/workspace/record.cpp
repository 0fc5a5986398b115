/*
 * Turns a WorkspaceRecord into its fixed binary image and back. Encoding appends the fields in
 * order and then hashes what has been written so far; decoding checks length, magic, version and
 * checksum before it builds any ID. Both sides depend on the same field order and the same
 * checksum offset, so a layout change must be made in both.
 */
#include "workspace/record.hpp"

#include <cstring>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/text_format.hpp"

namespace quorl::workspace {

namespace {

using namespace std::string_view_literals;

// The sv literal counts the trailing zero byte, giving 8 bytes; a conversion from a plain C string
// would stop at 7 and break the offset assertion below.
constexpr std::string_view kMagic = "QUORLWS\0"sv;
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kChecksumOffset = 122;
constexpr std::size_t kChecksumBytes = 32;
// 8 + 2 + 16 + 96 = 122, so the checksum offset is also the length of the hashed prefix.
static_assert(kMagic.size() + 2 + 16 + 3 * 32 == kChecksumOffset);
static_assert(kChecksumOffset + kChecksumBytes == kRecordBytes);

digest::Digest digest_at(std::string_view bytes, std::size_t offset) {
  digest::Digest out;
  std::memcpy(out.data(), bytes.data() + offset, out.size());
  return out;
}


std::unexpected<std::string> refuse(std::string reason) { return std::unexpected(std::move(reason)); }

}  // namespace

std::string WorkspaceRecord::encode() const {
  canonical::Writer out;
  out.reserve(kRecordBytes);
  out.raw(kMagic)
      .u16(kVersion)
      .raw(workspace_id.bytes)
      .raw(run.digest())
      .raw(base_checkpoint.digest)
      .raw(last_checkpoint.digest);
  // The hash is computed before raw appends it, so it covers the 122 bytes already written and not
  // itself.
  out.raw(digest::domain_hash(kRecordDomain, out.data()));
  return std::move(out).take();
}

ReasonResult<WorkspaceRecord> WorkspaceRecord::decode(std::string_view bytes) {
  if (bytes.size() != kRecordBytes)
    return refuse(format("expected exactly {} bytes, found {}", kRecordBytes, bytes.size()));
  // The length is fixed before any field is read, so no read runs short.
  canonical::ReasonReader in(bytes, canonical::kBareInvalidArgument);
  if (QUORL_TRY(in.read_exact(kMagic.size(), "magic")) != kMagic)
    return refuse("magic does not identify a QUORL Workspace record");
  const std::uint16_t version = QUORL_TRY(in.read_u16("version"));
  if (version != kVersion) return refuse(format("unsupported Workspace record version {}", version));
  if (digest::domain_hash(kRecordDomain, bytes.substr(0, kChecksumOffset)) != digest_at(bytes, kChecksumOffset))
    return refuse("checksum does not match record bytes");
  const WorkspaceId workspace{QUORL_TRY(in.read_array<16>("Workspace ID"))};
  const auto run = history::RunId::from_digest(QUORL_TRY(in.read_digest("Run")));
  const id::ObjectId base{id::ObjectKind::Checkpoint, QUORL_TRY(in.read_digest("base Checkpoint"))};
  const id::ObjectId last{id::ObjectKind::Checkpoint, QUORL_TRY(in.read_digest("last Checkpoint"))};
  return WorkspaceRecord{.run = run, .base_checkpoint = base, .last_checkpoint = last, .workspace_id = workspace};
}

}  // namespace quorl::workspace
