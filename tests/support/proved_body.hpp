// A snapshot body handed out from memory by a source that says its digest
// proves every byte, as the replay checkpoint's body source does: what
// decodes from it is what a load that proved the digest takes (held Events
// and records, Events not hashed against their IDs). The window size sets
// how the decoder's reads are cut; the bytes must outlive the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ledger/replay/snapshot_codec.hpp"

namespace quorl::test {

class ProvedBody final : public ledger::BodySource {
 public:
  ProvedBody(std::string_view body, std::uint64_t window) : body_(body), window_(window) {}
  std::uint64_t size() const override { return body_.size(); }
  std::uint64_t window() const override { return window_; }
  std::optional<std::string_view> next(std::size_t length) override {
    const std::string_view bytes = body_.substr(at_, length);
    at_ += bytes.size();
    return bytes;
  }
  bool digest_proves_event_ids() const override { return true; }

 private:
  std::string_view body_;
  std::uint64_t window_;
  std::size_t at_ = 0;
};

}  // namespace quorl::test
