#include "repository/format.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::repository {

namespace {

constexpr std::size_t kPrefixBytesTwoDigits = 20;
constexpr std::string_view kCutoffDomain = "quorl:legacy-event-cutoff:v1";

// "QUORL-REPOSITORY\n<format>\n": the whole marker of formats 1 to 10 and
// the text part of formats 11 to 14.
std::string marker_prefix(std::uint32_t format) {
  std::string out(kFormatMagic);
  out += '\n';
  out += std::to_string(format);
  out += '\n';
  return out;
}

// The cutoff record's reads; the marker's length is checked before them.

// The cutoff record after its version byte: count and digest, and nothing after.
ReasonResult<LegacyEventCutoff> read_cutoff(std::string_view record) {
  canonical::ReasonReader in(record, canonical::kBareInvalidArgument);
  LegacyEventCutoff cutoff;
  cutoff.event_count = QUORL_TRY(in.read_u64("legacy Event count"));
  cutoff.digest = QUORL_TRY(in.read_digest("legacy Event cutoff digest"));
  QUORL_CHECK(in.finish("legacy Event cutoff"));
  return cutoff;
}

error::Error invalid_marker(std::string_view marker_path, std::string reason) {
  return error::Error::invalid_repository(std::string(marker_path), std::move(reason));
}

std::string wrong_cutoff_length(std::uint32_t format) {
  return quorl::format("format-{} marker has a non-canonical legacy Event cutoff length", format);
}

// The format (11 to 14) whose 20-byte text part begins `bytes`, if any.
std::optional<std::uint32_t> cutoff_format_prefix(std::string_view bytes) {
  for (std::uint32_t f = kFirstCutoffFormat; f <= kCurrentFormat; ++f) {
    if (bytes.starts_with(marker_prefix(f))) return f;
  }
  return std::nullopt;
}

// One line of the marker: up to and without its 0x0A, then without one 0x0D.
std::string_view trim_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Unsigned 32-bit decimal; one leading "+" is accepted, an empty text is not.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Bytes that matched no canonical marker are refused; this only chooses the
// message, from the most basic fault to the most specific.
error::Error refuse_noncanonical(std::string_view bytes, std::string_view marker_path) {
  if (!encoding::utf8_valid(bytes)) return invalid_marker(marker_path, "format file is not canonical ASCII");
  const std::size_t first_end = bytes.find('\n');
  const std::string_view first =
      trim_line(first_end == std::string_view::npos ? bytes : bytes.substr(0, first_end + 1));
  if (first != kFormatMagic) return invalid_marker(marker_path, "format magic is invalid");
  if (first_end == std::string_view::npos || first_end + 1 == bytes.size())
    return invalid_marker(marker_path, "format version is missing");
  std::string_view rest = bytes.substr(first_end + 1);
  const std::size_t second_end = rest.find('\n');
  const std::string_view second =
      trim_line(second_end == std::string_view::npos ? rest : rest.substr(0, second_end + 1));
  const std::optional<std::uint32_t> version = parse_u32(second);
  if (!version) return invalid_marker(marker_path, "format version is not an unsigned integer");
  if (*version >= kOldestReadableFormat && *version <= kCurrentFormat)
    return invalid_marker(marker_path, "format file is not canonically encoded");
  return error::Error::unsupported_repository_format(*version);
}

}  // namespace

Result<ParsedFormat> parse_format(std::string_view bytes, std::string_view marker_path) {
  // Formats before the cutoff are the text alone.
  for (std::uint32_t f = kOldestReadableFormat; f < kFirstCutoffFormat; ++f) {
    if (bytes == marker_prefix(f)) return ParsedFormat{f, std::nullopt};
  }
  if (bytes.size() == kPrefixBytesTwoDigits) {
    if (auto f = cutoff_format_prefix(bytes)) return fail(invalid_marker(marker_path, wrong_cutoff_length(*f)));
  }
  if (bytes.size() > kPrefixBytesTwoDigits) {
    if (auto f = cutoff_format_prefix(bytes)) {
      if (bytes.size() != kCutoffMarkerBytes) return fail(invalid_marker(marker_path, wrong_cutoff_length(*f)));
      if (static_cast<std::uint8_t>(bytes[kPrefixBytesTwoDigits]) != kCutoffVersion) {
        return fail(invalid_marker(
            marker_path, quorl::format("format-{} marker has an unsupported legacy Event cutoff version", *f)));
      }
      auto cutoff = read_cutoff(bytes.substr(kPrefixBytesTwoDigits + 1));
      if (!cutoff) return fail(invalid_marker(marker_path, wrong_cutoff_length(*f)));
      return ParsedFormat{*f, *cutoff};
    }
  }
  return fail(refuse_noncanonical(bytes, marker_path));
}

std::string encode_current_format(const LegacyEventCutoff& cutoff) {
  canonical::Writer out;
  out.raw(marker_prefix(kCurrentFormat)).u8(kCutoffVersion).u64(cutoff.event_count).raw(cutoff.digest);
  return std::move(out).take();
}

LegacyEventCutoff legacy_event_cutoff(std::span<const id::ObjectId> event_ids) {
  std::vector<id::ObjectId> ids(event_ids.begin(), event_ids.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  digest::Hasher h = digest::Hasher::with_domain(kCutoffDomain);
  h.u64(ids.size());
  for (const id::ObjectId& event_id : ids) h.update(event_id.digest);
  return LegacyEventCutoff{h.finish(), ids.size()};
}

}  // namespace quorl::repository
