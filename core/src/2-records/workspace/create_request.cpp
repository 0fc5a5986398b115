/*
 * Writes and reads the fixed-size record shared by the request and the result of a Workspace
 * creation. The payload argument changes only the wording of decoding errors; the bytes do not say
 * which of the two they are, so the caller must know. Encoding and decoding depend on the same
 * field order.
 */
#include "workspace/create_request.hpp"

#include "base/canonical.hpp"
#include "base/text_format.hpp"

namespace quorl::workspace {

namespace {

// The terms are version, Run, Workspace ID, base and last Checkpoint, 113 bytes in total. Changing
// a field's width without the constant stops the build.
static_assert(1 + 32 + 16 + 32 + 32 == kWorkspaceCreateRequestBytes);

}  // namespace

std::string_view as_str(WorkspaceCreatePayload payload) {
  switch (payload) {
    case WorkspaceCreatePayload::Request: return "request";
    case WorkspaceCreatePayload::Result: return "result";
  }
  // Reached only if the value is neither enumerator, and keeps the function returning on every
  // path.
  return "request";
}

WorkspaceRecord WorkspaceCreateRequest::record() const {
  return WorkspaceRecord{
      .run = run, .base_checkpoint = base_checkpoint, .last_checkpoint = last_checkpoint, .workspace_id = workspace_id};
}

std::string encode_workspace_create_record(const WorkspaceCreateRequest& request) {
  canonical::Writer out;
  out.reserve(kWorkspaceCreateRequestBytes);
  out.u8(kWorkspaceCreateVersion)
      .raw(request.run.digest())
      .raw(request.workspace_id.bytes)
      .raw(request.base_checkpoint.digest)
      .raw(request.last_checkpoint.digest);
  return std::move(out).take();
}

ReasonResult<WorkspaceCreateRequest> decode_workspace_create_request(std::string_view bytes,
                                                                     WorkspaceCreatePayload payload) {
  const std::string_view word = as_str(payload);
  // Longer input is refused as well as shorter, so nothing can trail the last Checkpoint.
  if (bytes.size() != kWorkspaceCreateRequestBytes)
    return std::unexpected(format("Workspace create {} must contain exactly {} bytes", word,
                                  kWorkspaceCreateRequestBytes));
  // The length is fixed before any field is read, so no read runs short.
  canonical::ReasonReader in(bytes, canonical::kBareInvalidArgument);
  const std::uint8_t version = QUORL_TRY(in.read_u8("version"));
  if (version != kWorkspaceCreateVersion)
    return std::unexpected(format("unsupported Workspace create {} version {}", word, version));
  const auto run = history::RunId::from_digest(QUORL_TRY(in.read_digest("Run")));
  const WorkspaceId workspace{QUORL_TRY(in.read_array<16>("Workspace ID"))};
  // Only digests are stored, so the Checkpoint kind is set here for both base and last. These two
  // fields have the same shape, and swapping the reads would go unnoticed.
  const id::ObjectId base{id::ObjectKind::Checkpoint, QUORL_TRY(in.read_digest("base Checkpoint"))};
  const id::ObjectId last{id::ObjectKind::Checkpoint, QUORL_TRY(in.read_digest("last Checkpoint"))};
  return WorkspaceCreateRequest{.run = run, .workspace_id = workspace, .base_checkpoint = base, .last_checkpoint = last};
}

}  // namespace quorl::workspace
