/*
 * Turns the source text of one side into definitions grouped by key, each with a token digest and
 * absolute byte ranges. parse_definitions runs the stages in order, returns at the first failure
 * and hands the token stream to an Extraction. That object first fills lists_, a flat table whose
 * entries refer to nested lists by index, then walks the table with an explicit stack. Plain
 * items, modules and impl members all end in define, which applies the limits, places the ranges
 * and takes the digest. Spans stay relative to the analysed text until source_span_range adds the
 * content offset.
 */
#include "semantic/definitions/extract.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/result.hpp"
#include "base/text_format.hpp"
#include "semantic/definitions/encoding.hpp"
#include "semantic/definitions/preflight.hpp"
#include "semantic/rust/cursor.hpp"
#include "semantic/rust/item_prefix.hpp"
#include "semantic/rust/items.hpp"
#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic {
namespace {

using rust::Item;
using rust::ItemKind;
using rust::TreeRange;

// Marks an item without a list of its own: it has no body, or its body, such as that of a
// function, is not read as items.
constexpr std::uint32_t kNoList = UINT32_MAX;

ParseFailure failure(const SideContext& context, ParseFailureDetail detail) {
  return ParseFailure{context.side, std::move(detail)};
}

// What a list of items is read for.
enum class ListRole : std::uint8_t {
  module,        // a file or a module's body: its items are definitions
  impl_members,  // an impl block's body: its members are definitions
  trait,         // a trait's body, only read for faults
  extern_block,  // an extern block's body, only read for faults
};

rust::ItemList item_list(ListRole role) {
  switch (role) {
    case ListRole::module: return rust::ItemList::module;
    case ListRole::impl_members: return rust::ItemList::implementation;
    case ListRole::trait: return rust::ItemList::trait;
    case ListRole::extern_block: return rust::ItemList::extern_block;
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return rust::ItemList::module;
}

// One item list, parsed. `bodies[i]` is the list of the body of `items[i]`.
struct ParsedList {
  // Set when the list is queued, before its items are read, because it decides which item grammar
  // parse_items applies.
  ListRole role = ListRole::module;
  // The `#![...]` attributes at the start of the body. They describe the item around the list, so
  // module and impl_context add them to that item's tokens.
  std::vector<rust::Attribute> inner;
  std::vector<Item> items;
  std::vector<std::uint32_t> bodies;
};

// Keeps references to the stream and the context, so both must outlive it. run moves set_ out and
// leaves count_ and lists_ filled, so an object serves for one run.
class Extraction {
 public:
  Extraction(const rust::TokenStream& stream, const SideContext& context) : stream_(stream), context_(context) {}

  // collect looks up nested lists in lists_ by index and relies on each having parsed, so it may
  // only follow a successful parse_lists.
  SideResult<DefinitionSet> run() {
    QUORL_CHECK(parse_lists());
    QUORL_CHECK(collect());
    return std::move(set_);
  }

 private:
  // Reads every item list the extraction needs (the file, module and impl
  // bodies, and trait and extern block bodies for their faults) before any
  // definition is made, so that a syntax fault anywhere in the file is what
  // the side reports. Of several faults the first in the text is reported.
  SideResult<void> parse_lists() {
    std::optional<rust::SyntaxError> first;
    auto note = [&](rust::SyntaxError error) {
      // Lists are not visited strictly in text order, so the starts are compared. The strict
      // comparison keeps the fault noted first when two start at the same place.
      if (!first || error.span.start < first->span.start) first = std::move(error);
    };
    struct Pending {
      std::uint32_t list;
      std::uint32_t group;  // rust::kNoTree for the whole file
    };
    // Entry 0 is the file itself; collect starts from that index.
    lists_.push_back(ParsedList{});
    std::vector<Pending> pending{{0, rust::kNoTree}};
    while (!pending.empty()) {
      const Pending next = pending.back();
      pending.pop_back();
      rust::Cursor cursor =
          next.group == rust::kNoTree ? rust::Cursor::whole(stream_) : rust::Cursor::inside(stream_, next.group);
      // Built apart from lists_ because the push_back below may reallocate the table and would
      // invalidate a reference into it.
      ParsedList parsed;
      parsed.role = lists_[next.list].role;
      auto inner = rust::parse_attributes(cursor, true);
      // A list that fails keeps its empty entry and the loop goes on, since a list still pending
      // may hold a fault that stands earlier in the text.
      if (!inner) {
        note(std::move(inner.error()));
        continue;
      }
      parsed.inner = std::move(*inner);
      auto items = rust::parse_items(cursor, item_list(parsed.role));
      if (!items) {
        note(std::move(items.error()));
        continue;
      }
      parsed.items = std::move(*items);
      parsed.bodies.assign(parsed.items.size(), kNoList);
      // Runs backwards because pending is a stack: the body pushed last, that of the first item,
      // is read next.
      for (std::size_t i = parsed.items.size(); i-- > 0;) {
        const Item& item = parsed.items[i];
        // Tokens between a module's name and its body or semicolon are a fault, placed at the
        // first of them. The body is still read afterwards, so its own faults are noted too.
        if (item.kind == ItemKind::module && !item.header.empty())
          note({rust::SyntaxError::Kind::syntax, "expected `;` or `{` after the module's name",
                stream_[item.header.begin].span});
        // Only items of a module list lead to further lists. Bodies inside an impl, trait or
        // extern block stay part of the item that holds them.
        if (parsed.role != ListRole::module || item.body == rust::kNoTree) continue;
        ListRole role;
        if (item.kind == ItemKind::module)
          role = ListRole::module;
        else if (item.kind == ItemKind::implementation)
          role = ListRole::impl_members;
        else if (item.kind == ItemKind::trait)
          role = ListRole::trait;
        else if (item.kind == ItemKind::extern_block)
          role = ListRole::extern_block;
        else
          continue;
        // The index is taken before the push_back, so it names the entry added on the next line,
        // which holds only its role until it is popped from pending.
        parsed.bodies[i] = static_cast<std::uint32_t>(lists_.size());
        lists_.push_back(ParsedList{role, {}, {}, {}});
        pending.push_back({parsed.bodies[i], item.body});
      }
      lists_[next.list] = std::move(parsed);
    }
    if (!first) return {};
    // A nesting fault becomes a limit failure without a position; a syntax fault keeps its message
    // and span.
    if (first->kind == rust::SyntaxError::Kind::nesting_limit) return std::unexpected(failure(context_, NestingLimit{}));
    // The span stays relative to the analysed text here, which is why the content offset travels
    // with it. The text is copied so that the failure does not depend on the caller's view.
    return std::unexpected(failure(context_, ParseFailed{first->message, first->span.start, first->span.end,
                                                         std::string(context_.text), context_.content_offset}));
  }

  // Depth-first, in source order: a module's definition comes before the
  // definitions inside it.
  SideResult<void> collect() {
    struct Frame {
      std::uint32_t list;
      std::size_t next = 0;
      std::size_t path_size = 0;  // the module path's length to restore on leaving
      // Counts the enclosing modules; impl blocks do not raise it.
      std::uint64_t depth = 0;
      // Filled for the frame of an impl body and empty for module frames; the call to member
      // dereferences it.
      std::optional<ImplSemanticContext> impl;
    };
    std::string path;  // enclosing module names joined by "::"
    std::vector<Frame> stack;
    stack.push_back({0, 0, 0, 0, std::nullopt});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const ParsedList& list = lists_[frame.list];
      // Leaving a list cuts the path back: with "a::b" current and a stored size of 1, it becomes
      // "a". For an impl frame the stored size is the current one, so nothing is cut.
      if (frame.next == list.items.size()) {
        path.resize(frame.path_size);
        stack.pop_back();
        continue;
      }
      // Advanced before the item is handled, because pushing a child frame may reallocate the
      // stack and leave `frame` dangling. When the child is popped, the walk resumes at the item
      // after it.
      const std::size_t at = frame.next++;
      const Item& item = list.items[at];
      const std::uint32_t body = list.bodies[at];
      if (list.role == ListRole::impl_members) {
        QUORL_CHECK(member(item, path, *frame.impl));
        continue;
      }
      const std::uint64_t depth = frame.depth;
      switch (item.kind) {
        // These make no definition of their own, and nothing inside an extern block or a macro
        // call is walked.
        case ItemKind::use:
        case ItemKind::extern_block:
        case ItemKind::macro_call: break;
        case ItemKind::verbatim:
          return std::unexpected(
              failure(context_, UnsupportedConstruct{UnsupportedConstruct::Construct::top_level_verbatim}));
        case ItemKind::module: {
          // The module is defined under the outer path, before its own name is appended. This also
          // means that a limit hit in define is reported ahead of the nesting check below.
          QUORL_CHECK(module(item, body, path));
          if (body == kNoList) break;
          if (depth + 1 > kMaximumSyntaxNesting) return std::unexpected(failure(context_, NestingLimit{}));
          // Taken before "::" and the name are added, so that leaving the module removes both.
          const std::size_t size = path.size();
          if (!path.empty()) path.append("::");
          path.append(stream_.text(stream_[item.name]));
          stack.push_back({body, 0, size, depth + 1, std::nullopt});
          break;
        }
        case ItemKind::implementation: {
          // The impl counts as one level in this check, but its frame keeps the same depth because
          // members open no frames.
          if (depth > kMaximumSyntaxNesting - 1) return std::unexpected(failure(context_, NestingLimit{}));
          ImplSemanticContext impl = QUORL_TRY(impl_context(item, lists_[body]));
          stack.push_back({body, 0, path.size(), depth, std::move(impl)});
          break;
        }
        case ItemKind::constant: QUORL_CHECK(plain(item, SemanticDefinitionKind::constant, path)); break;
        case ItemKind::enumeration: QUORL_CHECK(plain(item, SemanticDefinitionKind::enumeration, path)); break;
        case ItemKind::extern_crate: QUORL_CHECK(plain(item, SemanticDefinitionKind::extern_crate, path)); break;
        case ItemKind::function: QUORL_CHECK(plain(item, SemanticDefinitionKind::function, path)); break;
        case ItemKind::macro_rules: QUORL_CHECK(plain(item, SemanticDefinitionKind::macro, path)); break;
        case ItemKind::static_item: QUORL_CHECK(plain(item, SemanticDefinitionKind::static_item, path)); break;
        case ItemKind::structure: QUORL_CHECK(plain(item, SemanticDefinitionKind::structure, path)); break;
        // A trait is one definition, body included, so editing one of its methods changes the
        // trait's digest.
        case ItemKind::trait: QUORL_CHECK(plain(item, SemanticDefinitionKind::trait, path)); break;
        case ItemKind::type_alias: QUORL_CHECK(plain(item, SemanticDefinitionKind::type_alias, path)); break;
        case ItemKind::union_type: QUORL_CHECK(plain(item, SemanticDefinitionKind::union_type, path)); break;
      }
    }
    return {};
  }

  // The one run is the whole item with its attributes and body, so a change to any token inside it
  // changes the digest.
  SideResult<void> plain(const Item& item, SemanticDefinitionKind kind, const std::string& path) {
    // `extern crate a as b;` is named b.
    const std::uint32_t name = item.rename != rust::kNoTree ? item.rename : item.name;
    const std::array<TreeRange, 1> runs{item.trees};
    return define(kind, module_key(path, kind, name), runs, name, std::nullopt, std::nullopt);
  }

  // A module's tokens are its header only: its attributes (the inner ones
  // from the start of its body too), visibility, `unsafe`, `mod`, its name
  // and, without a body, the ";". The body's items are definitions of their
  // own.
  SideResult<void> module(const Item& item, std::uint32_t body, const std::string& path) {
    // For `#[a] pub mod m { #![b] }` the runs are `#[a]`, `#![b]` and `pub mod m`. The inner
    // attributes come second although they stand last in the text, so the runs are not in source
    // order.
    std::vector<TreeRange> runs;
    std::uint32_t after_outer = item.trees.begin;
    // after_outer stays at the start of the item when there are no outer attributes, so the header
    // run below then begins there.
    if (!item.attributes.empty()) {
      after_outer = item.attributes.back().trees.end;
      runs.push_back({item.trees.begin, after_outer});
    }
    if (body != kNoList && !lists_[body].inner.empty())
      runs.push_back({lists_[body].inner.front().trees.begin, lists_[body].inner.back().trees.end});
    runs.push_back({after_outer, item.name + 1});
    // Without a body the last tree of the item is the semicolon, so `mod m;` and `mod m {}` get
    // different digests.
    if (body == kNoList) runs.push_back({item.trees.end - 1, item.trees.end});
    return define(SemanticDefinitionKind::module, module_key(path, SemanticDefinitionKind::module, item.name), runs,
                  item.name, std::nullopt, std::nullopt);
  }

  // Gives an impl two digests with different uses. The qualifier digest goes into the keys of the
  // members, the header digest into their syntax digests. Editing a where clause therefore keeps
  // the keys and changes the digest of each member.
  SideResult<ImplSemanticContext> impl_context(const Item& item, const ParsedList& body) {
    const rust::ImplHeader& header = item.impl_header;
    // Attributes (outer, then the inner ones of the body), then everything
    // from `unsafe` or `impl` through the where clause.
    const std::uint32_t keywords = header.unsafe_keyword != rust::kNoTree ? header.unsafe_keyword : header.impl_keyword;
    std::vector<TreeRange> runs;
    // Trees before the first keyword are the outer attributes; without any, the run would be empty
    // and is left out.
    if (keywords > header.header_trees.begin) runs.push_back({header.header_trees.begin, keywords});
    if (!body.inner.empty()) runs.push_back({body.inner.front().trees.begin, body.inner.back().trees.end});
    runs.push_back({keywords, header.header_trees.end});
    ImplQualifier split;
    split.negative = header.negation != rust::kNoTree;
    // Left unset for an inherent impl, which is how impl_qualifier_digest tells the two forms
    // apart.
    if (!header.inherent()) split.trait_path = header.trait_path;
    split.self_type = header.self_type;
    ImplSemanticContext impl;
    impl.qualifier_digest = QUORL_TRY(impl_qualifier_digest(stream_, split, context_.side));
    impl.header_digest =
        QUORL_TRY(canonical_token_digest(kImplHeaderDigestDomain, stream_, runs, std::nullopt, context_.side));
    impl.header_byte_range = QUORL_TRY(token_stream_range(stream_, runs, context_));
    return impl;
  }

  // Builds keys of the form path::impl:digest::kind:name. Two blocks `impl X` in one module have
  // the same qualifier digest, so their members share one key prefix even when the blocks are far
  // apart.
  SideResult<void> member(const Item& item, const std::string& path, const ImplSemanticContext& impl) {
    SemanticDefinitionKind kind = SemanticDefinitionKind::associated_function;
    switch (item.kind) {
      case ItemKind::constant: kind = SemanticDefinitionKind::associated_const; break;
      case ItemKind::function: kind = SemanticDefinitionKind::associated_function; break;
      case ItemKind::type_alias: kind = SemanticDefinitionKind::associated_type; break;
      // A macro call among the members makes no definition, as in a module list.
      case ItemKind::macro_call: return {};
      case ItemKind::verbatim:
        return std::unexpected(
            failure(context_, UnsupportedConstruct{UnsupportedConstruct::Construct::impl_item_verbatim}));
      // Refused as members when the body was parsed.
      case ItemKind::use:
      case ItemKind::extern_crate:
      case ItemKind::module:
      case ItemKind::structure:
      case ItemKind::enumeration:
      case ItemKind::union_type:
      case ItemKind::trait:
      case ItemKind::implementation:
      case ItemKind::static_item:
      case ItemKind::extern_block:
      case ItemKind::macro_rules:
        return std::unexpected(failure(context_, AnalyzerFailed{"an impl block holds an item that is no member"}));
    }
    std::string key = path;
    if (!key.empty()) key.append("::");
    key.append("impl:");
    key.append(impl.qualifier_digest);
    key.append("::");
    append_kind_and_name(key, kind, item.name);
    const std::array<TreeRange, 1> runs{item.trees};
    // The header digest enters the member's digest as context, and the header's range is stored
    // next to it. The member's own range covers only its own tokens.
    return define(kind, std::move(key), runs, item.name, impl.header_digest, impl.header_byte_range);
  }

  // The kind stands before the name so that a function and a macro of the same name are told
  // apart.
  void append_kind_and_name(std::string& key, SemanticDefinitionKind kind, std::uint32_t name) const {
    key.append(as_str(kind));
    key.push_back(':');
    key.append(stream_.text(stream_[name]));
  }

  // With path "a::b" and name f the key is "a::b::", the kind, ":" and "f"; at the top of the file
  // it starts directly with the kind.
  std::string module_key(const std::string& path, SemanticDefinitionKind kind, std::uint32_t name) const {
    std::string key = path;
    if (!key.empty()) key.append("::");
    append_kind_and_name(key, kind, name);
    return key;
  }

  // The shared end of every definition. The count and key limits come first, so a definition over
  // them costs no range or digest work.
  SideResult<void> define(SemanticDefinitionKind kind, std::string key, std::span<const TreeRange> runs,
                          std::uint32_t name, std::optional<std::string_view> digest_context,
                          std::optional<ByteRange> context_range) {
    // Counted before comparing, so exactly kMaximumDefinitionsPerSide definitions are accepted.
    // Modules and impl members count like other items.
    if (++count_ > kMaximumDefinitionsPerSide) return std::unexpected(failure(context_, DefinitionLimit{}));
    if (key.size() > kMaximumDefinitionKeyBytes) return std::unexpected(failure(context_, KeyLimit{}));
    const ByteRange definition_range = QUORL_TRY(token_stream_range(stream_, runs, context_));
    const ByteRange name_range =
        QUORL_TRY(source_span_range(stream_[name].span.start, stream_[name].span.end, context_));
    // The name must lie inside the definition's range. For a renamed extern crate it is the new
    // name that is checked, since plain passes that token.
    if (!(definition_range.start < definition_range.end && name_range.start < name_range.end &&
          name_range.start >= definition_range.start && name_range.end <= definition_range.end))
      return std::unexpected(failure(context_, AnalyzerFailed{"definition/name spans are empty or not nested"}));
    std::string digest =
        QUORL_TRY(canonical_token_digest(kDefinitionDigestDomain, stream_, runs, digest_context, context_.side));
    // Definitions with equal keys, such as two variants of a function under different `cfg`
    // attributes, collect here in the order of the walk. The lookup must come before the key is
    // moved into the entry.
    auto& definitions = set_[key];
    definitions.push_back(InternalDefinition{
        .key = std::move(key),
        .kind = kind,
        .syntax_digest = std::move(digest),
        .checkpoint_id = context_.checkpoint_id,
        .blob_id = context_.blob_id,
        .executable = context_.executable,
        .definition_byte_range = definition_range,
        .name_byte_range = name_range,
        .context_byte_range = context_range,
    });
    return {};
  }

  const rust::TokenStream& stream_;
  const SideContext& context_;
  std::vector<ParsedList> lists_;
  std::uint64_t count_ = 0;
  DefinitionSet set_;
};

}  // namespace

// With a content offset of 3, the relative span 0..5 becomes 3..8 and is then checked against the
// whole text.
SideResult<ByteRange> source_span_range(std::uint64_t start, std::uint64_t end, const SideContext& context) {
  const std::uint64_t offset = context.content_offset;
  // Compares against the room left below UINT64_MAX, because the sum itself could wrap round to a
  // small, plausible value.
  if (start > UINT64_MAX - offset || end > UINT64_MAX - offset)
    return std::unexpected(failure(context, AnalyzerFailed{"parser source span overflows byte offsets"}));
  const ByteRange range{start + offset, end + offset};
  const std::uint64_t size = context.text.size();
  // The end is exclusive and may equal the text's size. The bounds are tested first, so the
  // character boundary checks get only offsets within the text.
  if (!(range.start < range.end && range.end <= size && encoding::on_character_boundary(context.text, range.start) &&
        encoding::on_character_boundary(context.text, range.end)))
    return std::unexpected(failure(
        context, AnalyzerFailed{format("parser source span {}..{} is invalid for {} bytes", range.start, range.end, size)}));
  return range;
}

SideResult<ByteRange> token_stream_range(const rust::TokenStream& stream, std::span<const TreeRange> runs,
                                         const SideContext& context) {
  // A flag is needed because 0 is a valid start and cannot also mean that nothing was found.
  bool any = false;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  for (const TreeRange& run : runs)
    for (std::uint32_t i = run.begin; i < run.end; ++i) {
      const rust::Span span = stream[i].span;
      if (span.start >= span.end) continue;
      // Minimum and maximum are taken because runs may be out of source order: spans 20..30 and
      // then 0..10 give 0..30. Text lying between the runs falls inside the result.
      if (!any || span.start < start) start = span.start;
      if (!any || span.end > end) end = span.end;
      any = true;
    }
  if (!any)
    return std::unexpected(failure(context, AnalyzerFailed{"definition token stream has no nonempty source span"}));
  return source_span_range(start, end, context);
}

SideResult<DefinitionSet> parse_definitions(std::optional<std::string_view> text, const id::ObjectId& checkpoint_id,
                                            const std::optional<SemanticTreeEntry>& entry, SemanticSourceSide side) {
  // A side without text or without a tree entry has no definitions, which is an empty result and
  // not a failure.
  if (!text || !entry) return DefinitionSet{};
  // The context holds the whole text and the offset, while the steps below read only the part
  // after the offset.
  SideContext context{*text, text_content_offset(*text), checkpoint_id, entry->blob_id, entry->executable, side};
  const std::string_view analysed = text->substr(context.content_offset);
  // Runs on the raw characters before the tokeniser, so that text over the nesting or keyword
  // bounds is refused before any tree is built.
  if (auto scanned = scan_source_text(analysed, side); !scanned) return std::unexpected(std::move(scanned.error()));
  auto stream = rust::tokenize(analysed);
  if (!stream) {
    if (stream.error().kind == rust::SyntaxError::Kind::nesting_limit)
      return std::unexpected(failure(context, NestingLimit{}));
    return std::unexpected(failure(context, ParseFailed{stream.error().message, stream.error().span.start,
                                                        stream.error().span.end, std::string(*text),
                                                        context.content_offset}));
  }
  // Checks bounds that need finished trees, such as long token runs, before the item parser reads
  // them.
  if (auto walked = walk_source_tokens(*stream, side); !walked) return std::unexpected(std::move(walked.error()));
  return Extraction(*stream, context).run();
}

}  // namespace quorl::semantic
