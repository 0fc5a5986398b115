/*
 * Cuts a long text to a bounded preview ending on a UTF-8 character boundary.
 */
#include "ledger/views/summary.hpp"

#include "base/encoding.hpp"

namespace quorl::ledger {

SummaryText SummaryText::from_str(std::string_view text, bool expanded) {
  std::size_t keep = text.size();
  if (keep > kSummaryPreviewBytes) {
    // text[keep] is the first byte dropped: a three-byte character starting one byte before the
    // limit is left out whole.
    keep = kSummaryPreviewBytes;
    while (keep > 0 && encoding::utf8_continuation(text[keep])) --keep;
  }
  SummaryText out;
  out.preview = std::string(text.substr(0, keep));
  out.preview_truncated = keep < text.size();
  out.byte_length = text.size();
  if (expanded) out.full_text = std::string(text);
  return out;
}

std::optional<SummaryText> optional_summary_text(const std::optional<std::string>& text, bool expanded) {
  // Only an absent text gives none; an empty one gives a summary with byte_length 0.
  if (!text) return std::nullopt;
  return SummaryText::from_str(*text, expanded);
}

}  // namespace quorl::ledger
