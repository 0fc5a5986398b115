// The shapes of the documents the commands print: one function per document
// form or embedded view, so that a document embedding a view (an acceptance
// embeds the Change, Candidate, canonical ref and selection views) checks it
// with the same shape as the command that shows the view alone.
//
// How shapes are written and checked: tests/support/document_shape.hpp.
// Put the shape of every new document form here, next to the ones it embeds.
#pragma once

#include "support/document_shape.hpp"

namespace quorl::test::shapes {

using namespace quorl::test::shape;

}  // namespace quorl::test::shapes
