// The "START:END" ranges of `query origin` and `query current-origin`
// (--bytes, --lines), as the command line reads them from any caller.
//
// Input: the argument text itself.
//
// Properties: the parser accepts exactly what a reading written apart from
// it accepts (one optional "+" and decimal digits on each side of the first
// colon, each fitting in 64 bits, START below END), with the same two
// numbers; an accepted range written back as "START:END" reads as itself;
// every refusal's message renders; the grammar's value parser agrees.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "fuzz/target.hpp"
#include "grammar/arg_values.hpp"
#include "grammar/value.hpp"

namespace {
namespace half_open_range_target {

using quorl::cli::HalfOpenRangeArgument;

constexpr std::string_view kTarget = "half_open_range";

std::optional<std::uint64_t> bound(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<HalfOpenRangeArgument> reference(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto start = bound(text.substr(0, colon));
  const auto end = bound(text.substr(colon + 1));
  if (!start || !end || *start >= *end) return std::nullopt;
  return HalfOpenRangeArgument{*start, *end};
}

}  // namespace half_open_range_target
}  // namespace

QUORL_FUZZ_TARGET(half_open_range) {
  using namespace half_open_range_target;
  const std::string_view text = quorl::fuzz::as_text(data, size);
  const auto parsed = HalfOpenRangeArgument::parse(text);
  const auto expected = reference(text);
  const auto through_grammar =
      quorl::cli::grammar::parse_value(quorl::cli::grammar::typed<HalfOpenRangeArgument>(), text);
  QUORL_FUZZ_REQUIRE(kTarget, through_grammar.has_value() == parsed.has_value(),
                     "the grammar's value parser and the range parser disagree");
  if (!parsed) {
    (void)parsed.error().message();
    QUORL_FUZZ_REQUIRE(kTarget, !expected, "a range the reference reading accepts was refused");
    return 0;
  }
  quorl::fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, expected && *expected == *parsed, "accepted a range the reference reads otherwise");
  QUORL_FUZZ_REQUIRE(kTarget, parsed->start < parsed->end, "an accepted range is empty or reversed");
  QUORL_FUZZ_REQUIRE(kTarget, through_grammar->as<HalfOpenRangeArgument>() == *parsed,
                     "the grammar's value parser read other numbers");
  const std::string written = std::to_string(parsed->start) + ":" + std::to_string(parsed->end);
  const auto again = HalfOpenRangeArgument::parse(written);
  QUORL_FUZZ_REQUIRE(kTarget, again && *again == *parsed, "a written range does not read as itself");
  return 0;
}
