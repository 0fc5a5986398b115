// A snapshot body handed out from memory by a source that says its digest
// proves every byte, as the replay checkpoint's body source does: what
// decodes from it is what a load that proved the digest takes (held Events
// and records, Events not hashed against their IDs). The window size sets
// how the decoder's reads are cut; the bytes must outlive the source. With
// `placed`, the body can also be read later (held_bytes()), as the
// checkpoint's can: the decoder then leaves the held Events and record
// chunks where they lie, read from a copy of the body when first reached,
// each read counted.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/replay/snapshot_codec.hpp"
#include "support/counted_bytes.hpp"

namespace quorl::test {

class ProvedBody final : public ledger::BodySource {
 public:
  ProvedBody(std::string_view body, std::uint64_t window, bool placed = false) : body_(body), window_(window) {
    if (placed) {
      later_ = std::make_shared<CountedBytes>();
      later_->bytes = std::string(body);
    }
  }
  std::uint64_t size() const override { return body_.size(); }
  std::uint64_t window() const override { return window_; }
  std::optional<std::string_view> next(std::size_t length) override {
    const std::string_view bytes = body_.substr(at_, length);
    at_ += bytes.size();
    last_ = bytes.size();
    return bytes;
  }
  bool digest_proves_event_ids() const override { return true; }
  bool skip(std::size_t length) override {
    if (length > body_.size() - at_) return false;
    at_ += length;
    last_ = 0;
    return true;
  }
  bool give_back(std::size_t length) override {
    if (length > last_) return false;
    at_ -= length;
    last_ -= length;
    return true;
  }
  std::shared_ptr<const ledger::HeldBytes> held_bytes() const override { return later_; }
  // The bytes read later, with their count of reads; null unless placed.
  CountedBytes* later() const { return later_.get(); }

 private:
  std::string_view body_;
  std::uint64_t window_;
  std::size_t at_ = 0;
  std::size_t last_ = 0;
  std::shared_ptr<CountedBytes> later_;
};

}  // namespace quorl::test
