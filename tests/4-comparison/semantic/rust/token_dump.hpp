// Test helpers over token streams: a one-line written form of the trees,
// the list of spans, and the independent checks every stream of source text
// must pass (exact texts at their spans, trivia only between tokens, the
// input rebuilt from the tokens and the gaps between them).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust::test {

// The Rust sources of the crates installed in the Debian registry, in path
// order; packaging patches under debian/ may carry a .rs name and are no
// Rust. Empty when no crate sources are installed.
inline std::vector<std::filesystem::path> installed_crate_sources() {
  namespace fs = std::filesystem;
  const fs::path registry = "/usr/share/cargo/registry";
  std::vector<fs::path> sources;
  std::error_code error;
  if (!fs::is_directory(registry, error)) return sources;
  for (const auto& entry : fs::recursive_directory_iterator(registry, error))
    if (entry.is_regular_file() && entry.path().extension() == ".rs" &&
        entry.path().string().find("/debian/") == std::string::npos)
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  return sources;
}

// Installed crate sources that do not read as items of stable Rust, each
// with the reason; a test that walks items expects exactly these to stop
// (and fails on one that no longer does, so the list stays true).
struct CorpusException {
  std::string_view crate;  // the registry folder's name before "-<version>"
  std::string_view file;   // the path inside the crate
  std::string_view why;
};
inline constexpr CorpusException kCorpusExceptions[] = {
    {"serde_json", "src/features_check/error.rs",
     "a lone string literal that a `compile_error!` pastes in with `include!`, no module"},
    {"erased-serde", "src/features_check/error.rs",
     "a lone string literal that a `compile_error!` pastes in with `include!`, no module"},
    {"smallvec", "src/specialization.rs", "`default fn` of the unstable specialization feature"},
    {"ahash", "src/specialize.rs", "`default fn` of the unstable specialization feature"},
    {"ahash", "src/lib.rs", "`default fn` of the unstable specialization feature"},
    {"print_bytes", "src/lib.rs", "`default fn` of the unstable specialization feature"},
    {"rkyv", "src/copy.rs", "an `auto trait` of the unstable auto traits feature"},
    {"wasm-bindgen-macro", "ui-tests/invalid-methods.rs", "a test that must not compile, with a `default fn`"},
};

// The exception `path` (under /usr/share/cargo/registry) is, or nullptr.
inline const CorpusException* corpus_exception(const std::filesystem::path& path) {
  const std::string text = path.generic_string();
  const std::string_view registry = "/usr/share/cargo/registry/";
  const std::size_t at = text.find(registry);
  if (at == std::string::npos) return nullptr;
  const std::string_view rest = std::string_view(text).substr(at + registry.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return nullptr;
  const std::string_view folder = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  for (const CorpusException& exception : kCorpusExceptions) {
    const bool versioned = folder.size() > exception.crate.size() + 1 && folder.starts_with(exception.crate) &&
                           folder[exception.crate.size()] == '-' &&
                           folder[exception.crate.size() + 1] >= '0' && folder[exception.crate.size() + 1] <= '9';
    if (versioned && file == exception.file) return &exception;
  }
  return nullptr;
}

inline std::string_view literal_tag(LiteralKind kind) {
  switch (kind) {
    case LiteralKind::integer: return "int:";
    case LiteralKind::floating: return "flt:";
    case LiteralKind::character: return "chr:";
    case LiteralKind::byte: return "byt:";
    case LiteralKind::string: return "str:";
    case LiteralKind::raw_string: return "raw:";
    case LiteralKind::byte_string: return "bst:";
    case LiteralKind::raw_byte_string: return "rbs:";
    case LiteralKind::c_string: return "cst:";
    case LiteralKind::raw_c_string: return "rcs:";
  }
  return "?:";
}

// Identifiers as their text (a raw one keeps its "r#"), marks as their
// character with "~" after a joint one, literals as a kind tag and their
// text, groups as their delimiters around their contents; all separated by
// single spaces.
inline std::string dump(const TokenStream& stream) {
  std::string out;
  std::vector<std::uint32_t> open;
  auto word = [&](std::string_view text) {
    if (!out.empty()) out += ' ';
    out += text;
  };
  auto close_until = [&](std::uint32_t index) {
    while (!open.empty() && stream[open.back()].end <= index) {
      word(delimiter_text(stream[open.back()].delimiter, false));
      open.pop_back();
    }
  };
  for (std::uint32_t i = 0; i < stream.size(); ++i) {
    close_until(i);
    const Token& token = stream[i];
    switch (token.kind) {
      case TokenKind::identifier:
        EXPECT_EQ(token.raw, stream.text(token).starts_with("r#")) << stream.text(token);
        word(stream.text(token));
        break;
      case TokenKind::punct:
        word(std::string(1, token.mark) + (token.spacing == Spacing::joint ? "~" : ""));
        break;
      case TokenKind::literal:
        word(std::string(literal_tag(token.literal)) + std::string(stream.text(token)));
        break;
      case TokenKind::group:
        word(delimiter_text(token.delimiter, true));
        open.push_back(i);
        break;
    }
  }
  close_until(stream.size());
  return out;
}

inline std::string spans(const TokenStream& stream) {
  std::string out;
  for (const Token& token : stream.tokens()) {
    if (!out.empty()) out += ' ';
    out += std::to_string(token.span.start) + "-" + std::to_string(token.span.end);
  }
  return out;
}

// Whether `gap` holds only whitespace and comments (plain or doc, block
// comments nested).
inline bool only_trivia(std::string_view gap) {
  std::size_t i = 0;
  while (i < gap.size()) {
    const char c = gap[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
    } else if (gap.substr(i).starts_with("//")) {
      const std::size_t newline = gap.find('\n', i);
      i = newline == std::string_view::npos ? gap.size() : newline;
    } else if (gap.substr(i).starts_with("/*")) {
      int depth = 0;
      do {
        if (gap.substr(i).starts_with("/*")) {
          ++depth;
          i += 2;
        } else if (gap.substr(i).starts_with("*/")) {
          --depth;
          i += 2;
        } else if (i < gap.size()) {
          ++i;
        } else {
          return false;
        }
      } while (depth > 0);
    } else {
      // Non-ASCII whitespace: U+0085, U+200E, U+200F, U+2028, U+2029.
      bool matched = false;
      for (std::string_view space : {"\xC2\x85", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (gap.substr(i).starts_with(space)) {
          i += space.size();
          matched = true;
        }
      if (!matched) return false;
    }
  }
  return true;
}

// The properties every stream tokenised from `source` has: each token from
// source reads exactly its span's bytes, spans increase without overlap,
// only trivia lies between them, and the tokens' texts with those gaps
// rebuild `source` byte for byte. Doc comment tokens lie in the gaps.
inline void expect_round_trip(const TokenStream& stream, std::string_view source, std::string_view label) {
  ASSERT_EQ(stream.source(), source) << label;
  std::string rebuilt;
  std::uint32_t cursor = 0;
  std::vector<std::uint32_t> open;
  auto emit = [&](std::uint32_t start, std::string_view text) {
    ASSERT_LE(cursor, start) << label << ": a token at " << start << " overlaps the one before";
    const std::string_view gap = source.substr(cursor, start - cursor);
    EXPECT_TRUE(only_trivia(gap)) << label << ": not trivia between tokens at " << cursor << ": " << gap;
    rebuilt += gap;
    rebuilt += text;
    cursor = start + static_cast<std::uint32_t>(text.size());
  };
  auto close_until = [&](std::uint32_t index) {
    while (!open.empty() && stream[open.back()].end <= index) {
      const Token& group = stream[open.back()];
      emit(group.span.end - 1, delimiter_text(group.delimiter, false));
      open.pop_back();
    }
  };
  for (std::uint32_t i = 0; i < stream.size(); ++i) {
    close_until(i);
    const Token& token = stream[i];
    if (token.text != kSourceText) continue;
    switch (token.kind) {
      case TokenKind::group:
        emit(token.span.start, delimiter_text(token.delimiter, true));
        open.push_back(i);
        break;
      case TokenKind::punct:
        EXPECT_EQ(token.span.end, token.span.start + 1) << label;
        [[fallthrough]];
      default:
        EXPECT_EQ(stream.text(token), source.substr(token.span.start, token.span.end - token.span.start)) << label;
        emit(token.span.start, stream.text(token));
        break;
    }
    if (testing::Test::HasFatalFailure()) return;
  }
  close_until(stream.size());
  emit(static_cast<std::uint32_t>(source.size()), "");
  EXPECT_EQ(rebuilt, source) << label;
}

}  // namespace quorl::semantic::rust::test
