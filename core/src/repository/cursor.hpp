// RepositoryOperationCursor: the bounded big-endian reader of the
// repository's own operation records (the init and migration receipts).
//
// Each read advances the position; a read past the end fails and leaves the
// position where it was. Failures are reason texts: the caller decides the
// error they are reported under.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/digest.hpp"

namespace quorl::repository {

inline constexpr std::string_view kRecordTruncated = "repository-operation record is truncated";
inline constexpr std::string_view kRecordLengthOverflow = "repository-operation record length overflow";
inline constexpr std::string_view kRecordTrailingBytes = "repository-operation record has trailing bytes";

template <class T>
using ReasonResult = std::expected<T, std::string>;

class RepositoryOperationCursor {
 public:
  explicit RepositoryOperationCursor(std::string_view bytes) : bytes_(bytes) {}

  ReasonResult<std::uint8_t> read_u8();
  ReasonResult<std::uint32_t> read_u32();
  ReasonResult<std::uint64_t> read_u64();
  ReasonResult<digest::Digest> read_digest();
  // A u32 length, then that many bytes, borrowed from the cursor's slice.
  ReasonResult<std::string_view> read_length_prefixed_bytes();
  // Succeeds only when every byte was read.
  ReasonResult<void> finish() const;

  std::uint64_t position() const { return position_; }

 private:
  // The next `count` bytes, advancing past them.
  ReasonResult<std::string_view> take(std::uint64_t count);

  std::string_view bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace quorl::repository
