// The Rust item parser over arbitrary bytes, walking every nested item
// list (module, trait, impl and extern block bodies) with its own stack.
//
// Input: the text itself.
//
// Properties: a refusal (or a raw item's construct) has a message and a
// span inside the text; an impl's header parts lie in order; the
// items of a list follow each other without gaps or overlap and cover the
// list after its inner attributes; an item's name, header and body lie
// inside its trees and its span inside the text; the text parses the same
// way twice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/target.hpp"
#include "semantic/rust/items.hpp"
#include "semantic/rust/tokenize.hpp"

namespace {
namespace rust_items_target {

using namespace quorl::semantic::rust;

constexpr std::string_view kTarget = "rust_items";

// Every list parsed, as a fingerprint of item kinds and trees, or the
// first refusal.
SyntaxResult<std::string> walk(const TokenStream& stream) {
  std::string fingerprint;
  struct List {
    Cursor cursor;
    ItemList kind;
  };
  std::vector<List> lists{{Cursor::whole(stream), ItemList::module}};
  while (!lists.empty()) {
    List list = lists.back();
    lists.pop_back();
    Cursor& cursor = list.cursor;
    // An impl's members come after the inner attributes its header read.
    if (list.kind != ItemList::implementation) {
      auto inner = parse_attributes(cursor, true);
      if (!inner) return std::unexpected(inner.error());
    }
    const std::uint32_t first = cursor.position();
    const std::uint32_t end = cursor.end();
    auto items = parse_items(cursor, list.kind);
    if (!items) return std::unexpected(items.error());
    std::uint32_t at = first;
    for (const Item& item : *items) {
      QUORL_FUZZ_REQUIRE(kTarget, item.trees.begin == at && item.trees.end > at && item.trees.end <= end,
                         "items leave a gap, overlap or leave their list");
      QUORL_FUZZ_REQUIRE(kTarget, item.span.start <= item.span.end && item.span.end <= stream.source().size(),
                         "an item's span lies outside the text");
      for (std::uint32_t index : {item.name, item.body, item.rename})
        QUORL_FUZZ_REQUIRE(kTarget, index == kNoTree || (index >= item.trees.begin && index < item.trees.end),
                           "a name, rename or body outside its item");
      QUORL_FUZZ_REQUIRE(kTarget, item.header.begin >= item.trees.begin && item.header.end <= item.trees.end,
                         "a header outside its item");
      for (const TreeRange range : {item.generics, item.where_clause})
        QUORL_FUZZ_REQUIRE(kTarget, range.begin <= range.end && range.begin >= item.trees.begin && range.end <= item.trees.end,
                           "generics or a where clause outside their item");
      if (item.kind == ItemKind::implementation) {
        const ImplHeader& header = item.impl_header;
        QUORL_FUZZ_REQUIRE(kTarget, header.header_trees == (TreeRange{item.trees.begin, item.body}),
                           "an impl's header does not run from its first tree to its body");
        // The parts follow each other in order inside the header.
        std::uint32_t part = header.impl_keyword;
        for (const TreeRange range : {header.generics, header.trait_path, header.self_type, header.where_clause}) {
          QUORL_FUZZ_REQUIRE(kTarget, range.begin > part && range.begin <= range.end && range.end <= item.body,
                             "an impl's header parts out of order");
          part = range.empty() ? part : range.end - 1;
        }
        QUORL_FUZZ_REQUIRE(kTarget, !header.self_type.empty() && header.inherent() == (header.for_keyword == kNoTree),
                           "an impl without a self type, or a trait without `for`");
        QUORL_FUZZ_REQUIRE(kTarget, header.where_clause.end == item.body && header.members.end == stream[item.body].end,
                           "an impl's where clause or members do not reach its body's end");
      }
      at = item.trees.end;
      fingerprint += std::to_string(static_cast<int>(item.kind)) + ":" + std::to_string(item.trees.begin) + "-" +
                     std::to_string(item.trees.end) + " ";
      if (item.kind == ItemKind::verbatim) {
        // A raw item ends the walk as the extraction would, with its reason.
        const SyntaxError& why = item.unstable;
        QUORL_FUZZ_REQUIRE(kTarget, why.kind == SyntaxError::Kind::unsupported && !why.message.empty(),
                           "a raw item without an unsupported construct");
        QUORL_FUZZ_REQUIRE(kTarget, why.span.start >= item.span.start && why.span.end <= item.span.end,
                           "a raw item's construct outside the item");
        return std::unexpected(why);
      }
      if (item.kind == ItemKind::implementation) {
        lists.push_back({Cursor(stream, item.impl_header.members, item.impl_header.members_stop),
                         ItemList::implementation});
      } else if (item.body != kNoTree && item.kind == ItemKind::module) {
        lists.push_back({Cursor::inside(stream, item.body), ItemList::module});
      } else if (item.body != kNoTree && item.kind == ItemKind::trait) {
        lists.push_back({Cursor::inside(stream, item.body), ItemList::trait});
      } else if (item.kind == ItemKind::extern_block) {
        lists.push_back({Cursor::inside(stream, item.body), ItemList::extern_block});
      }
    }
    QUORL_FUZZ_REQUIRE(kTarget, at == end, "the items do not cover their list");
  }
  return fingerprint;
}

}  // namespace rust_items_target
}  // namespace

QUORL_FUZZ_TARGET(rust_items) {
  using namespace rust_items_target;
  const std::string_view text = quorl::fuzz::as_text(data, size);
  auto stream = tokenize(text);
  if (!stream) return 0;
  auto parsed = walk(*stream);
  auto again = walk(*stream);
  QUORL_FUZZ_REQUIRE(kTarget, parsed.has_value() == again.has_value(), "the same text parsed two ways");
  if (!parsed) {
    const SyntaxError& error = parsed.error();
    QUORL_FUZZ_REQUIRE(kTarget, error == again.error(), "the same text refused two ways");
    QUORL_FUZZ_REQUIRE(kTarget, !error.message.empty(), "a refusal without a message");
    QUORL_FUZZ_REQUIRE(kTarget, error.span.start <= error.span.end && error.span.end <= text.size(),
                       "a refusal's span lies outside the text");
    return 0;
  }
  quorl::fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, *parsed == *again, "the same text gave two item lists");
  return 0;
}
