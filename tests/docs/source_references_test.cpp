// The documentation files the handoff document sends an arriving Actor to
// are in the repository: every path of "help"."source_references" that the
// built program's `load` prints names a non-empty file of this checkout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "test_paths.hpp"

namespace {
namespace source_references_test {

using nlohmann::json;

TEST(SourceReferencesTest, EveryDocumentationFileTheHandoffNamesExists) {
  const quorl::test::ProcessResult r = quorl::test::run_program(QUORL_QZ_PATH, {"load"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out.substr(0, 200);
  const json& references = doc["data"]["help"]["source_references"];
  ASSERT_TRUE(references.is_array());
  EXPECT_EQ(references.size(), 12u);
  for (const json& reference : references) {
    ASSERT_TRUE(reference.is_string()) << reference.dump();
    const std::string path = std::string(QUORL_SOURCE_DIR) + "/" + reference.get<std::string>();
    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    EXPECT_TRUE(present && S_ISREG(st.st_mode) && st.st_size > 0)
        << reference.get<std::string>() << " is not a file of this checkout";
  }
}

}  // namespace source_references_test
}  // namespace
