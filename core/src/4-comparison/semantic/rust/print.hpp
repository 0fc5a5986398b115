// Printing token trees back: each token as its text at its span, a group as
// its opening delimiter, its contents and its closing delimiter, each
// delimiter at its own byte. An item, attribute or path prints as the trees
// it was read from, so what it prints lines up with the source byte for
// byte (a doc comment's attribute tokens all carry the comment's span).
//
// Groups are closed from an explicit stack of open groups; nothing recurses.
#pragma once

#include <string_view>
#include <vector>

#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

struct PrintedToken {
  std::string_view text;  // into the stream or a static delimiter
  Span span;
  bool from_doc_comment = false;  // made up from a doc comment, not its source bytes
  friend bool operator==(const PrintedToken&, const PrintedToken&) = default;
};

std::vector<PrintedToken> print(const TokenStream& stream, TreeRange trees);

}  // namespace quorl::semantic::rust
