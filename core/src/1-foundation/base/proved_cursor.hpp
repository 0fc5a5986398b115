// A cursor over bytes whose length its caller has already proved: the
// derived files' parsers check a file's whole length against the counts it
// declares first, then read its fixed-width big-endian fields with this,
// without a bounds check per field. Reading past the end of the span is
// the caller's fault, never the input's; bounded decoding of outside bytes
// field by field is canonical::Reader's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorl::base {

class ProvedCursor {
 public:
  explicit ProvedCursor(std::string_view bytes) : bytes_(bytes) {}

  // An unsigned integer of `width` bytes (at most 8).
  std::uint64_t be(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at_ + i]);
    at_ += width;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(be(4)); }
  std::uint64_t u64() { return be(8); }
  std::int64_t i64() { return static_cast<std::int64_t>(be(8)); }
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), bytes_.data() + at_, N);
    at_ += N;
    return out;
  }
  std::string_view raw(std::size_t length) {
    const std::string_view out = bytes_.substr(at_, length);
    at_ += length;
    return out;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace quorl::base
