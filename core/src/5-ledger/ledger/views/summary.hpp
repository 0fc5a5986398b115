// The two bounded forms every summary row uses in place of unbounded content.
//
//   SummaryText        a free text as a preview of at most 256 bytes ending on
//                      a UTF-8 character boundary, its full length in bytes,
//                      whether the preview is shorter than the text, and the
//                      whole text only when the caller expanded the field;
//   SummaryCollection  a list as its element count, and its elements only when
//                      expanded. It is in one of two states: expanded (every
//                      element, returned = total, not truncated) or not (no
//                      element, returned 0, truncated exactly when total > 0).
//
// Expansion is all or nothing per field: there is no longer preview and no
// partial page of elements. Both compare field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::ledger {

inline constexpr std::size_t kSummaryPreviewBytes = 256;

struct SummaryText {
  std::string preview;
  bool preview_truncated = false;
  std::uint64_t byte_length = 0;
  // Present exactly when built expanded, even for an empty text.
  std::optional<std::string> full_text;

  // The preview is the longest prefix of at most 256 bytes whose next byte
  // does not continue a UTF-8 character; a valid text loses at most three
  // bytes to the boundary.
  static SummaryText from_str(std::string_view text, bool expanded);

  friend bool operator==(const SummaryText&, const SummaryText&) = default;
};

// Absent for an absent text; from_str otherwise.
std::optional<SummaryText> optional_summary_text(const std::optional<std::string>& text, bool expanded);

// The whole list, as the views built over a list of either form name it:
// a template of one parameter, as a template template parameter of one
// parameter must be matched by every compiler (std::vector has two).
template <class T>
using WholeList = std::vector<T>;

template <class T>
struct SummaryCollection {
  std::uint64_t total = 0;
  std::uint64_t returned = 0;
  bool truncated = false;
  std::vector<T> items;

  // Counts `list`; copies it only when `expanded`.
  static SummaryCollection of(const std::vector<T>& list, bool expanded) {
    SummaryCollection out;
    out.total = list.size();
    if (expanded) {
      out.items = list;
      out.returned = out.total;
    } else {
      out.truncated = out.total > 0;
    }
    return out;
  }

  friend bool operator==(const SummaryCollection&, const SummaryCollection&) = default;
};

}  // namespace quorl::ledger
