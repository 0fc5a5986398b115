// Fixed-size files that end in a checksum over a domain refuse almost every
// mutated input at the checksum, before any field is read. The targets of
// such files decode each input twice: as it came, and with its checksum
// repaired, so that the fields behind the checksum are fuzzed too.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "fuzz/target.hpp"

namespace quorl::fuzz {

// `bytes` with its last 32 bytes replaced by the digest of everything before
// them under `domain`, or nothing when there are not 32 bytes.
inline std::optional<std::string> with_checksum(std::string_view domain, std::string_view bytes) {
  constexpr std::size_t kDigestBytes = 32;
  if (bytes.size() < kDigestBytes) return std::nullopt;
  const digest::Digest sum = digest::domain_hash(domain, bytes.substr(0, bytes.size() - kDigestBytes));
  std::string out(bytes);
  std::copy(sum.begin(), sum.end(), out.end() - kDigestBytes);
  return out;
}

// Decodes `bytes` with `check`, then again with a repaired checksum; an
// accepted input must already carry its own checksum. `what` names the file
// in a finding ("record", "file").
inline void with_repaired_checksum(std::string_view target, std::string_view what, std::string_view domain,
                                   std::string_view bytes, const std::function<bool(std::string_view)>& check) {
  const bool accepted = check(bytes);
  auto repaired = with_checksum(domain, bytes);
  if (!repaired) return;
  QUORL_FUZZ_REQUIRE(target, !accepted || *repaired == bytes,
                     "accepted " + std::string(what) + " does not carry its own checksum");
  if (*repaired != bytes) check(*repaired);
}

}  // namespace quorl::fuzz
