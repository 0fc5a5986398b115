// Each guidance section of the `load` handoff, printed exactly: the builder's
// JSON against a golden file written out by hand from the section's
// statement (tests/cli/load/golden), compared as compact text so that key
// order, array order, integer-versus-other number types and every byte of
// every string count. A second call must print the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "guide/guide.hpp"
#include "load/ai_operating_model.hpp"
#include "load/authority_model.hpp"
#include "load/capabilities_section.hpp"
#include "load/pagination_model.hpp"
#include "load/parallel_work_model.hpp"
#include "load/repository_guide.hpp"
#include "load/semantic_source_guide.hpp"
#include "load/task_command_guide.hpp"
#include "load/version14_facts.hpp"
#include "support/files.hpp"
#include "test_paths.hpp"

namespace quorl::load {
namespace {
namespace sections_golden_test {

// A digest no build produces, so the golden shows the argument is copied.
constexpr std::string_view kSampleDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Json sample_repository_guide() { return repository_guide_model(4, kSampleDigest); }

struct GoldenCase {
  std::string_view file;
  Json (*build)();
};

constexpr GoldenCase kCases[] = {
    {"query_contract.json", query_contract_json},
    {"source_projection_contract.json", source_projection_contract_json},
    {"local_retry_receipt_contract.json", local_retry_receipt_contract_json},
    {"workspace_status_contract.json", workspace_status_contract_json},
    {"integration_algorithm_contract.json", integration_algorithm_contract_json},
    {"repository_guide.json", sample_repository_guide},
    {"capabilities.json", capabilities_section_json},
    {"repository_context.json", repository_context_json},
    {"authority_model.json", authority_model_json},
    {"ai_operating_model.json", ai_operating_model},
    {"task_command_guide.json", task_command_guide},
    {"semantic_source_comparison.json", semantic_source_guide},
    {"list_and_log_pagination.json", list_and_log_pagination_model},
    {"parallel_work_model.json", parallel_work_model},
};

TEST(LoadSections, EachSectionPrintsItsGoldenText) {
  for (const GoldenCase& c : kCases) {
    SCOPED_TRACE(std::string(c.file));
    const std::string text =
        quorl::test::read_file(std::string(QUORL_SOURCE_DIR) + "/tests/cli/load/golden/" + std::string(c.file));
    ASSERT_FALSE(text.empty());
    const Json golden = Json::parse(text);
    const Json built = c.build();
    // Compact text: equal JSON values with a float where an integer belongs
    // would still differ here.
    EXPECT_EQ(built.dump(), golden.dump()) << "built:\n" << built.dump(2) << "\ngolden:\n" << golden.dump(2);
    EXPECT_EQ(c.build().dump(), built.dump()) << "a second call printed other bytes";
  }
}

TEST(LoadSections, RepositoryGuideCarriesTheInstalledVersionAndDigest) {
  const Json guide = repository_guide_model(guide::kRepositoryGuideDocumentVersion, guide::digest_hex());
  EXPECT_EQ(guide.size(), 9u);
  EXPECT_EQ(guide["document_version"], 4);
  const std::string digest = guide["expected_blake3_hex"].get<std::string>();
  EXPECT_EQ(digest, guide::digest_hex());
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Every other member is the same whatever the arguments.
  Json constant_part = guide;
  Json sample_part = sample_repository_guide();
  for (Json* j : {&constant_part, &sample_part}) {
    j->erase("document_version");
    j->erase("expected_blake3_hex");
  }
  EXPECT_EQ(constant_part, sample_part);
}

}  // namespace sections_golden_test
}  // namespace
}  // namespace quorl::load
