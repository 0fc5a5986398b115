// The text merge over contents a repository holds, which any author can fill
// with any bytes.
//
// Input: a version byte (selectors.hpp), then texts each ended by a zero
// byte (the last one by the end of the input): the base, then the
// destination and the source (version 1; missing texts are empty) or the
// sides (version 2; at least one).
//
// Properties: a merge never fails (its errors mark edits that overlap or
// regions that are reversed, which texts cannot cause) and gives the same
// outcome when run again; regions come sorted without repeats and lie within
// the texts' lines, and only two sides report them; a side merged alone, or
// against a destination that left the base as it was, comes out unchanged.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/target.hpp"
#include "integration/text_merge/text_merge.hpp"

namespace {
namespace text_merge_target {

constexpr std::string_view kTarget = "text_merge";

std::vector<std::string_view> texts_of(std::string_view bytes) {
  std::vector<std::string_view> texts;
  for (;;) {
    const std::size_t end = bytes.find('\0');
    texts.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) return texts;
    bytes.remove_prefix(end + 1);
  }
}

void check_regions(const quorl::integration::TextConflict& conflict, std::string_view base,
                   const std::vector<std::string_view>& sides) {
  using quorl::integration::count_exact_lines;
  QUORL_FUZZ_REQUIRE(kTarget, sides.size() == 2 || conflict.regions.empty(), "more than two sides report regions");
  for (std::size_t i = 0; i < conflict.regions.size(); ++i) {
    const auto& r = conflict.regions[i];
    QUORL_FUZZ_REQUIRE(kTarget, i == 0 || conflict.regions[i - 1] < r, "regions are not strictly ascending");
    QUORL_FUZZ_REQUIRE(kTarget,
                       r.base_end() <= count_exact_lines(base) && r.destination_end() <= count_exact_lines(sides[0]) &&
                           r.source_end() <= count_exact_lines(sides[1]),
                       "a region reaches past its text");
  }
}

}  // namespace text_merge_target
}  // namespace

QUORL_FUZZ_TARGET(text_merge) {
  using namespace text_merge_target;
  using namespace quorl;
  using namespace quorl::integration;
  if (size == 0 || data[0] > static_cast<std::uint8_t>(fuzz::TextMergeVersion::v2)) return 0;
  const auto version = static_cast<fuzz::TextMergeVersion>(data[0]);
  std::vector<std::string_view> texts = texts_of(fuzz::as_text(data + 1, size - 1));
  const std::string_view base = texts.front();
  std::vector<std::string_view> sides(texts.begin() + 1, texts.end());

  auto run = [&]() -> Result<TextMerge> {
    switch (version) {
      case fuzz::TextMergeVersion::v1:
        sides.resize(2);
        return merge_text(base, sides[0], sides[1]);
      case fuzz::TextMergeVersion::v2:
        if (sides.empty()) sides.emplace_back();
        return merge_text_v2(base, sides);
    }
    return TextOverLimit{};
  };
  const Result<TextMerge> first = run();
  QUORL_FUZZ_REQUIRE(kTarget, first.has_value(), "the merge failed: " + first.error().message());
  const Result<TextMerge> second = run();
  QUORL_FUZZ_REQUIRE(kTarget, second.has_value() && *second == *first, "the merge changed when run again");

  if (const auto* conflict = std::get_if<TextConflict>(&*first)) check_regions(*conflict, base, sides);
  if (const auto* merged = std::get_if<TextMerged>(&*first)) {
    fuzz::accepted();
    if (sides.size() == 1) {
      QUORL_FUZZ_REQUIRE(kTarget, merged->bytes == sides[0], "a side merged alone changed");
    }
    if (sides.size() == 2 && sides[0] == base) {
      QUORL_FUZZ_REQUIRE(kTarget, merged->bytes == sides[1], "an unchanged destination changed the source");
    }
  } else if (sides.size() == 2 && sides[0] == base) {
    QUORL_FUZZ_REQUIRE(kTarget, std::holds_alternative<TextOverLimit>(*first),
                       "an unchanged destination conflicts with the source");
  }
  return 0;
}
