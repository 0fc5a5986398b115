// What `object get` to a file stands on: the output path resolved into a
// pinned parent directory, the canonical request that keys its receipt, the
// result recorded at completion, and the check of a published output.
//
// Canonical request of family "object.get":
//   version 1 | u16 n | object identifier text (n) | u64 payload length
//   | u32 p | parent path (p) | u32 f | file name (f)
//   | u64 parent device | u64 parent inode | u32 mode (always 0600)
// Recorded result ("object-get output result"):
//   version 1 | u16 n | object identifier text (n) | u64 canonical_bytes
//   | u32 t | target path (t) | u64 file device | u64 file inode
//   | u64 stage device | u64 stage inode | u32 mode (always 0600)
// The published file is the staged payload file itself, moved to the output
// name, so its identity is also the payload identity of the stage journal.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "local_commands/output_fs.hpp"
#include "repository/repository.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::local_commands {

// Names beginning with this belong to the staging of `object get`.
inline constexpr std::string_view kReservedOutputPrefix = ".quorl-object-get-";
inline constexpr std::size_t kMaxOutputNameBytes = 255;
// The most bytes of canonical parent path plus file name.
inline constexpr std::uint64_t kMaxOutputPathBytes = 1'048'576;

// The output as resolved once at the start of the command.
struct ResolvedOutput {
  std::string parent;     // absolute canonical path of the directory to hold the output
  std::string target;     // parent joined with the file name: shown in messages, recorded
  std::string file_name;  // one raw component, 1 to 255 bytes
  struct stat parent_status;
  // Opened from "/" without following links and held for the whole command.
  unix_fs::DirFd parent_dir;
};

// Resolves the output path exactly as the caller gave it. The parent must
// lie outside the repository's control directory, however it is reached
// (UnsafeDestination).
Result<ResolvedOutput> resolve_output(const repository::Repository& repository, std::string_view output);

// The retained parent handle and the parent path opened afresh must both be
// the directory of the request (SourceChanged at the parent path).
Result<void> require_output_parent_identity(const ResolvedOutput& output, std::uint64_t device, std::uint64_t inode);

struct ObjectGetRequest {
  std::string parent;
  std::string file_name;
  std::uint64_t payload_bytes = 0;
  std::uint64_t parent_device = 0;
  std::uint64_t parent_inode = 0;
  id::ObjectId object_id;

  friend bool operator==(const ObjectGetRequest&, const ObjectGetRequest&) = default;
};

struct ObjectGetResult {
  id::ObjectId id;
  std::uint64_t canonical_bytes = 0;
  std::string output;
  std::uint64_t file_device = 0;
  std::uint64_t file_inode = 0;
  std::uint64_t stage_device = 0;
  std::uint64_t stage_inode = 0;
  std::uint32_t mode = 0600;

  friend bool operator==(const ObjectGetResult&, const ObjectGetResult&) = default;
};

// PayloadTooLarge for a path or name of 2^32 bytes or more.
Result<std::string> encode_object_get_request(const ObjectGetRequest& request);
Result<std::string> encode_object_get_result(const ObjectGetResult& result);
// InvalidArgument "invalid object-get output result: <reason>", or for a
// mode other than 0600 "object-get output result carries a non-canonical
// file mode". Callers wrap it as the damaged receipt it is.
Result<ObjectGetResult> decode_object_get_result(std::string_view bytes);

// The output name is the file of that identity and holds exactly `payload`.
Result<OpenFile> verify_published_target(const ResolvedOutput& output, std::uint64_t device, std::uint64_t inode,
                                         std::string_view payload);

}  // namespace quorl::local_commands
