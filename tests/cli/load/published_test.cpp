// The handoff `load` serves is the one its builders make now: the document
// built afresh over the program's root grammar and written by the
// envelope's writer, compared byte for byte with the text published while
// the program was built, so a published source left over from older
// builders or an older grammar fails.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "dispatch/command_line.hpp"
#include "load/document.hpp"
#include "load/published.hpp"
#include "output/bounded_writer.hpp"

namespace quorl::load {
namespace {
namespace published_test {

TEST(PublishedHandoff, IsTheCompactTextOfTheDocumentBuiltOverTheProgramsGrammar) {
  const auto built = output::serialize_json_bounded(document_json(cli::program_grammar().command));
  ASSERT_TRUE(built.has_value());
  const std::string* text = std::get_if<std::string>(&*built);
  ASSERT_NE(text, nullptr) << "the document no longer fits on one machine line";
  EXPECT_EQ(published_document(), *text);
}

}  // namespace published_test
}  // namespace
}  // namespace quorl::load
