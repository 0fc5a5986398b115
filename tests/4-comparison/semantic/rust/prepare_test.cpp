// The content offset of a Rust source file: byte-order marks, interpreter
// lines and inner attributes.
#include "semantic/rust/prepare.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic::rust {
namespace {
namespace prepare_test {

// Checks where content_offset says the Rust text of a file begins, first with a table of inputs
// and byte offsets, then by handing the rest of the text to tokenize. In the table, a text that
// starts with `#!` expects 0 only where a `[` follows, directly or after whitespace and plain
// comments, because the mark then belongs to an attribute. The second test also shows that token
// spans count from the offset and not from the start of the file.
struct Case {
  std::string_view name;
  std::string_view text;
  std::size_t offset;
};

// The offset stops at the line feed and not behind it: a byte-order mark and `#!/bin/sh` give 3 +
// 9 = 12. With CRLF the carriage return still counts as part of the line, hence 10 and not 9.
const Case kCases[] = {
    {"empty", "", 0},
    {"byte-order mark only", "\xEF\xBB\xBF", 3},
    {"plain source", "fn main() {}\n", 0},
    {"interpreter line", "#!/usr/bin/env run-script\nfn main() {}", 25},
    {"interpreter line after a byte-order mark", "\xEF\xBB\xBF#!/bin/sh\nx", 12},
    {"interpreter line without a line feed", "#!/bin/sh", 9},
    {"interpreter line with CRLF keeps its line end", "#!/bin/sh\r\nx", 10},
    {"bare mark", "#!", 2},
    {"inner attribute", "#![allow(dead_code)]\nfn f() {}", 0},
    {"inner attribute after a comment on the first line", "#! // note\n[allow(dead_code)]", 0},
    {"inner attribute after spaces and a block comment", "#! /* a /* b */ */ [x]", 0},
    {"inner attribute after the empty block comment", "#!/**/[x]", 0},
    {"inner attribute after a /*** comment", "#!/*** x */[x]", 0},
    {"inner attribute after a //// comment", "#!//// x\n[x]", 0},
    {"inner attribute after a no-break space", "#!\xC2\xA0[x]", 0},
    {"inner attribute after a direction mark", "#!\xE2\x80\x8E[x]", 0},
    {"doc comment makes an interpreter line", "#!///x\n[x]", 6},
    {"inner doc comment makes an interpreter line", "#!//!x\n[x]", 6},
    {"doc block comment makes an interpreter line", "#!/** d */[x]\nfn", 13},
    {"inner doc block comment makes an interpreter line", "#!/*! d */[x]", 13},
    {"unclosed comment makes an interpreter line", "#! /* open [x]", 14},
    {"ill-formed UTF-8 ends the skip", "#!\xFF[x]\ny", 6},
    {"mark not at the start", " #!/bin/sh\n", 0},
};

TEST(RustContentOffset, DropsByteOrderMarkAndInterpreterLineOnly) {
  for (const Case& c : kCases) EXPECT_EQ(content_offset(c.text), c.offset) << c.name;
}

// The text after the offset is what the tokeniser reads: an interpreter
// line is gone, an inner attribute is kept whole.
TEST(RustContentOffset, LeavesTheTokeniserSourceItCanRead) {
  const std::string script = "\xEF\xBB\xBF#!/usr/bin/env run-script\n//! Docs.\nfn main() {}\n";
  auto tokens = tokenize(std::string_view(script).substr(content_offset(script)));
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ((*tokens)[0].mark, '#');
  // The line feed left by the interpreter line is byte 0, so the 9 bytes of `//! Docs.` span 1 to
  // 10. The `#` opens the attribute that the doc comment turns into.
  EXPECT_EQ((*tokens)[0].span, (Span{1, 10}));
  const std::string attribute = "#![allow(x)]\nfn f() {}";
  auto kept = tokenize(std::string_view(attribute).substr(content_offset(attribute)));
  ASSERT_TRUE(kept);
  // A group counts once, without its closing delimiter: `#`, `!`, `[]`, `allow`, `()`, `x`, `fn`,
  // `f`, `()`, `{}`.
  EXPECT_EQ(kept->size(), 10u);
  EXPECT_EQ((*kept)[0].span, (Span{0, 1}));
}

}  // namespace prepare_test
}  // namespace
}  // namespace quorl::semantic::rust
