/*
 * Turns runs of Rust tokens into a tagged, length-prefixed byte string and hashes that string
 * under a domain. append_token_encoding writes the bytes; the other public functions call it on a
 * fresh local string and give the result to a hasher only once the whole encoding has succeeded.
 * Nesting is followed with a list of group ends instead of recursion, because a stream stores the
 * contents of a group right after the group token. Changing a byte written here changes the
 * digests built on it.
 */
#include "semantic/definitions/encoding.hpp"

#include <vector>

#include "base/encoding.hpp"

namespace quorl::semantic {
namespace {

using rust::TokenKind;

void put_u64(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length goes before the text so that neighbouring texts cannot run together: "ab" then "c"
// gives other bytes than "a" then "bc".
void put_text(std::string& out, char tag, std::string_view text) {
  out.push_back(tag);
  put_u64(out, text.size());
  out.append(text);
}

std::string digest_text(const digest::Hasher& hasher) {
  const digest::Digest bytes = hasher.finish();
  return encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool append_token_encoding(std::string& out, const rust::TokenStream& stream, std::span<const rust::TreeRange> runs,
                           std::uint64_t depth) {
  const std::size_t mark = out.size();
  if (depth > kMaximumSyntaxNesting) return false;
  out.push_back('S');
  std::vector<std::uint32_t> open;  // ends of the groups being encoded
  auto close_until = [&](std::uint32_t index) {
    // For `f(a)` the tokens are f at 0, the group at 1 with end 3, and a at 2; reaching index 3
    // writes the group's "sg". Groups ending at the same index close innermost first.
    while (!open.empty() && open.back() <= index) {
      out.append("sg");
      open.pop_back();
    }
  };
  for (const rust::TreeRange& run : runs) {
    for (std::uint32_t i = run.begin; i < run.end; ++i) {
      close_until(i);
      const rust::Token& token = stream[i];
      switch (token.kind) {
        case TokenKind::identifier: put_text(out, 'I', stream.text(token)); break;
        case TokenKind::literal: put_text(out, 'L', stream.text(token)); break;
        case TokenKind::punct:
          out.push_back('P');
          // Goes through unsigned char so that a negative char does not fill the upper three bytes
          // with its sign bit.
          put_u32(out, static_cast<unsigned char>(token.mark));
          out.push_back(token.spacing == rust::Spacing::joint ? '\x01' : '\x00');
          break;
        case TokenKind::group:
          // close_until(i) has already run, so open holds only the groups around this one; the 1
          // stands for the group itself.
          if (depth + open.size() + 1 > kMaximumSyntaxNesting) {
            out.resize(mark);
            return false;
          }
          out.push_back('G');
          out.push_back(static_cast<char>(token.delimiter));
          out.push_back('S');
          open.push_back(token.end);
          break;
      }
    }
    // The runs hold whole sibling trees, so every group opened in a run also closes here and none
    // reaches into the next run.
    close_until(run.end);
  }
  out.push_back('s');
  return true;
}

SideResult<void> encode_token_stream(digest::Hasher& hasher, const rust::TokenStream& stream,
                                     std::span<const rust::TreeRange> runs, std::uint64_t depth,
                                     SemanticSourceSide side) {
  std::string encoded;
  if (!append_token_encoding(encoded, stream, runs, depth)) return std::unexpected(ParseFailure{side, NestingLimit{}});
  hasher.update(encoded);
  return {};
}

SideResult<std::string> canonical_token_digest(std::string_view domain, const rust::TokenStream& stream,
                                               std::span<const rust::TreeRange> runs,
                                               std::optional<std::string_view> context, SemanticSourceSide side) {
  std::string encoded;
  // A present but empty context writes "CD" and eight zero bytes, so it still differs from no
  // context at all.
  if (context) {
    encoded.append("CD");
    put_u64(encoded, context->size());
    encoded.append(*context);
  } else {
    encoded.push_back('c');
  }
  if (!append_token_encoding(encoded, stream, runs, 0)) return std::unexpected(ParseFailure{side, NestingLimit{}});
  digest::Hasher hasher = digest::Hasher::with_domain(domain);
  hasher.update(encoded);
  return digest_text(hasher);
}

SideResult<std::string> impl_qualifier_digest(const rust::TokenStream& stream, const ImplQualifier& qualifier,
                                              SemanticSourceSide side) {
  std::string encoded;
  if (qualifier.trait_path) {
    encoded.append("trait", 5);
    encoded.push_back('\0');
    encoded.push_back(qualifier.negative ? '\x01' : '\x00');
    if (!append_token_encoding(encoded, stream, std::span(&*qualifier.trait_path, 1), 0))
      return std::unexpected(ParseFailure{side, NestingLimit{}});
  } else {
    encoded.append("inherent", 8);
    encoded.push_back('\0');
  }
  // Trait path and self type are separate sequences, each with its own "S" and "s", which fixes
  // where one stops and the other begins.
  if (!append_token_encoding(encoded, stream, std::span(&qualifier.self_type, 1), 0))
    return std::unexpected(ParseFailure{side, NestingLimit{}});
  digest::Hasher hasher = digest::Hasher::with_domain(kImplQualifierDigestDomain);
  hasher.update(encoded);
  return digest_text(hasher);
}

}  // namespace quorl::semantic
