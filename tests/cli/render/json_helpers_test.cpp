// The shared document shapes: path display, path objects and lists, lease scopes,
// mutation metadata, and the three mutation result shapes with their
// contract checks.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "history/envelope.hpp"
#include "lease/scope.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {
namespace json_helpers_test {

using nlohmann::json;

TEST(DisplayRepositoryPath, PrintablePathsStayAndOthersAreWrittenByteByByte) {
  const struct {
    std::string path;
    std::string display;
  } cases[] = {
      {"", ""},
      {"src/main.cpp", "src/main.cpp"},
      {"a\\b", "a\\b"},  // valid and printable: the backslash stays single
      {"caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9", "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9"},
      // Not UTF-8: every non-ASCII byte escaped, the backslash doubled.
      {"\xC3\xA9\\\xFF", "\\xc3\\xa9\\\\\\xff"},
      // Valid UTF-8 holding a control character switches to the byte form.
      {"a\tb", "a\\x09b"},
      {"a\x7F", "a\\x7f"},
      {"a\xC2\x85", "a\\xc2\\x85"},             // C1 control U+0085
      {"a\xE2\x80\xAE" "b", "a\\xe2\\x80\\xaeb"},  // right-to-left override
      {"a\xE2\x81\xA9", "a\\xe2\\x81\\xa9"},     // pop directional isolate
      {"a\xE2\x80\x8F", "a\\xe2\\x80\\x8f"},     // right-to-left mark
      {"a\xD8\x9C", "a\\xd8\\x9c"},              // Arabic letter mark
      {"a\xE2\x80\xA9", "a\xE2\x80\xA9"},        // paragraph separator is not in the set
  };
  for (const auto& c : cases) EXPECT_EQ(display_repository_path(c.path), c.display) << c.path;
}

TEST(PathJson, KeepsExactBytesAndEscapesOnlyTheDisplay) {
  EXPECT_EQ(path_json("").dump(), R"({"bytes_base64":"","display":""})");
  EXPECT_EQ(path_json("a/b.txt").dump(), R"({"bytes_base64":"YS9iLnR4dA==","display":"a/b.txt"})");
  EXPECT_EQ(path_json("bad\xFF").dump(), R"({"bytes_base64":"YmFk/w==","display":"bad\\xff"})");
}

TEST(PathListJson, KeepsOrderAndDuplicates) {
  EXPECT_EQ(path_list_json({}).dump(), "[]");
  const std::vector<std::string> paths = {"b", "", "b", "\xfe"};
  EXPECT_EQ(path_list_json(paths).dump(),
            R"([{"bytes_base64":"Yg==","display":"b"},{"bytes_base64":"","display":""},)"
            R"({"bytes_base64":"Yg==","display":"b"},{"bytes_base64":"/g==","display":"\\xfe"}])");
}

TEST(LeaseScopeJson, NamesTheKindAndCarriesThePathObject) {
  EXPECT_EQ(lease_scope_json(lease::LeaseScope::exact("src").value()).dump(),
            R"({"kind":"exact","path":{"bytes_base64":"c3Jj","display":"src"}})");
  // The root prefix has the empty path.
  EXPECT_EQ(lease_scope_json(lease::LeaseScope::prefix("").value()).dump(),
            R"({"kind":"prefix","path":{"bytes_base64":"","display":""}})");
}

TEST(MutationJson, HasFourKeysWithIntegerVersionAndLowercaseDigest) {
  digest::Digest request;
  request.fill(0xAB);
  auto actor = history::ActorId::from_digest([] {
    digest::Digest d;
    d.fill(0x01);
    return d;
  }());
  auto envelope = history::MutationEnvelopeV1::make(actor, "retry-1", request).value();
  EXPECT_EQ(mutation_json(envelope).dump(),
            std::string(R"({"actor_id":"actor:v1:b3:)") +
                "0101010101010101010101010101010101010101010101010101010101010101" +
                R"(","idempotency_key":"retry-1","request_digest_hex":")" +
                "abababababababababababababababababababababababababababababababab" + R"(","version":1})");
}

id::ObjectId event(int byte) {
  digest::Digest d;
  d.fill(static_cast<std::uint8_t>(byte));
  return id::ObjectId{id::ObjectKind::Event, d};
}

TEST(MutationResults, AddTheirMetadataBesideTheDomainKeys) {
  const std::string ev = "event:v1:b3:" + std::string(64, '1');
  EXPECT_EQ(operation_mutation_json({{"tag", "v1"}}, event(0x11), true).dump(),
            R"({"operation_id":")" + ev + R"(","replayed":true,"tag":"v1"})");
  EXPECT_EQ(authoritative_event_operation_json({{"event_id", "e"}}, event(0x11), false).dump(),
            R"({"event_id":"e","operation_id":")" + ev + R"(","replayed":false})");
  // A Capture Policy update outcome carries its own "replayed": the flag
  // passed to the shape wins and there is one key.
  EXPECT_EQ(authoritative_event_operation_json({{"replayed", false}}, event(0x11), true).dump(),
            R"({"operation_id":")" + ev + R"(","replayed":true})");

  digest::Digest request;
  request.fill(0x0F);
  const std::string receipt = "local-operation:v1:b3:" + std::string(64, 'c');
  EXPECT_EQ(local_operation_result_json({{"path", 1}}, receipt, request, false).dump(),
            R"({"operation_id":")" + receipt + R"(","path":1,"replayed":false,"request_digest_hex":")" +
                "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f" + R"("})");
}

using MutationResultsDeathTest = ::testing::Test;

TEST_F(MutationResultsDeathTest, RefuseADomainResultThatBreaksTheContract) {
  digest::Digest d{};
  const std::string receipt = "local-operation:v1:b3:" + std::string(64, 'c');
  using ::testing::HasSubstr;

  // Not an object: refused before any key is looked at.
  EXPECT_DEATH(operation_mutation_json(json::array(), event(1), false),
               HasSubstr("authoritative Operation domain result must be a JSON object"));
  EXPECT_DEATH(authoritative_event_operation_json("text", event(1), false),
               HasSubstr("authoritative Operation domain result must be a JSON object"));
  EXPECT_DEATH(local_operation_result_json(nullptr, receipt, d, false),
               HasSubstr("local Operation domain result must be a JSON object"));

  // "replayed" alone is refused by the ledger shape, accepted by the
  // workspace-action shape.
  EXPECT_DEATH(operation_mutation_json({{"replayed", true}}, event(1), false),
               HasSubstr("authoritative Operation domain result must not shadow Operation metadata"));
  EXPECT_DEATH(authoritative_event_operation_json({{"operation_id", 1}}, event(1), false),
               HasSubstr("assertion failed: !result.contains_key(\"operation_id\")"));

  const std::string local_message =
      "assertion failed: !result.contains_key(\"operation_id\") &&\n"
      "        !result.contains_key(\"request_digest_hex\") &&\n"
      "    !result.contains_key(\"replayed\")";
  ASSERT_EQ(local_message.size(), 148u);
  for (const char* key : {"operation_id", "request_digest_hex", "replayed"})
    EXPECT_DEATH(local_operation_result_json({{key, 0}}, receipt, d, false), HasSubstr(local_message)) << key;
}

}  // namespace json_helpers_test
}  // namespace
}  // namespace quorl::cli
