// The documents the program prints today, driven through the real program,
// validate against their published schemas: every envelope against the
// machine envelope, every data object against its own schema.
#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"

namespace quorl::cli::command_test {
namespace {
namespace printed_documents_test {

// One printed envelope and the schema its data must satisfy (none where the
// catalogue has no schema for it, or for a failure).
struct Printed {
  // The words of the command joined with a space after each, kept so that a failing case can be
  // traced to the command that printed it.
  std::string command_line;
  json envelope;
  // Set for the commands whose data is checked. An empty value leaves the envelope as the one
  // thing judged for this command.
  std::optional<std::string_view> data_schema;
};

// Collects every envelope as the commands run, so that the test can validate them together in one
// batch at its end.
class PrintedDocuments : public RepositoryCommandTest {
 protected:
  // Runs one command, records its envelope and returns its data member, or a null value when there
  // is none. The checks in here are non-fatal, so a wrong exit status is reported and the envelope
  // is recorded all the same.
  json printed(const std::vector<std::string>& args, std::optional<std::string_view> schema, int exit_status = 0) {
    const auto r = run(args);
    std::string line;
    for (const auto& word : args) line += word + " ";
    EXPECT_EQ(r.exit_status, exit_status) << line << r.out << r.err;
    // With exceptions turned off, output that is not JSON becomes a discarded value that the next
    // check reports, instead of an exception that ends the test.
    json envelope = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(envelope.is_discarded()) << line << r.out;
    out_.push_back({line, envelope, schema});
    return envelope.is_object() && envelope.contains("data") ? envelope["data"] : json();
  }

  // In the order the commands ran. The checks at the end of the test find the failure cases by
  // their distance from the back.
  std::vector<Printed> out_;
};

// Builds one history step by step, each command using IDs that earlier ones returned, so the order
// of the calls matters. An ID missing from the data makes the conversion to a string throw and
// ends the test there.
TEST_F(PrintedDocuments, EveryEnvelopeAndDataValidateAgainstTheirSchemas) {
  const std::string actor = printed({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key",
                                     "a"},
                                    std::nullopt)["actor_id"];
  // Made through the fixture's helper and not through printed(), so this command adds no envelope
  // to out_.
  const std::string base = create_checkpoint(root_, "base");
  const std::string change = printed({"change", "create", "--actor", actor, "--intent", "x", "--idempotency-key",
                                      "c"},
                                     std::nullopt)["change_id"];
  const std::string run_id = printed({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
                                      "--idempotency-key", "r"},
                                     std::nullopt)["run_id"];
  write_file(root_ + "/main.c", "int main() { return 1; }\n");
  const std::string result = printed({"checkpoint", "create", "--parent", base, "--idempotency-key", "result"},
                                     std::nullopt)["checkpoint_id"];
  printed({"run", "complete", run_id, "--checkpoint", result, "--candidate", "--idempotency-key", "done"},
          std::nullopt);
  // The operation ID of the acceptance is what the tag commands below pass as the main event they
  // expect.
  const std::string main_event =
      printed({"change", "accept", change, "--candidate", run_id, "--actor", actor, "--evaluated-not-recorded",
               "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded",
               "--idempotency-key", "accept"},
              std::nullopt)["operation_id"];

  printed({"tag", "create", "release-1.0", "--actor", actor, "--expected-main-event", main_event,
           "--idempotency-key", "t"},
          "tag-result");
  // Repeats the previous command with the same idempotency key: a retry must also exit with 0 and
  // print data that fits the schema.
  printed({"tag", "create", "release-1.0", "--actor", actor, "--expected-main-event", main_event,
           "--idempotency-key", "t"},
          "tag-result");
  printed({"tag", "show", "release-1.0"}, "tag-result");
  printed({"tag", "list"}, "tag-result");
  printed({"tag", "list", "--limit", "1", "--count"}, "tag-result");

  const std::string later = printed({"change", "create", "--actor", actor, "--intent", "y", "--idempotency-key",
                                     "c2"},
                                    std::nullopt)["change_id"];
  printed({"relation", "declare", "--actor", actor, "--kind", "depends-on", "--subject-change", later,
           "--antecedent-change", change, "--idempotency-key", "d"},
          "relation-result");
  printed({"relation", "list"}, "relation-result");

  // This Run is left open, so the workspace created next belongs to a Run that has not ended.
  const std::string active = printed({"run", "start", "--change", later, "--actor", actor, "--base-checkpoint",
                                      result, "--idempotency-key", "r2"},
                                     std::nullopt)["run_id"];
  const std::string workspace =
      printed({"workspace", "create", "--run", active, "--idempotency-key", "ws"}, std::nullopt)["workspace_id"];
  // Adds a file inside the workspace so that the status documents have a change to describe.
  write_file(root_ + "/.quorl/workspaces/" + workspace + "/root/new.txt", "new\n");
  printed({"workspace", "status", workspace}, "urn:quorl:schema:workspace-status:v2");
  printed({"workspace", "status", workspace, "--entries", "all"}, "urn:quorl:schema:workspace-status:v2");
  // The same workspace asked for in the older form. The full name of the schema picks the version,
  // so each form is judged by its own contract.
  printed({"workspace", "status", workspace, "--document-version", "1"}, "urn:quorl:schema:workspace-status:v1");
  printed({"workspace", "retention"}, "workspace-retention");
  printed({"workspace", "retention", "--inspect-source", "--measure-size"}, "workspace-retention");

  printed({"capabilities"}, "urn:quorl:schema:capabilities:v7");
  printed({"load"}, std::nullopt);
  printed({"schema", "list"}, std::nullopt);
  printed({"schema", "list", "--limit", "3", "--count"}, std::nullopt);
  printed({"schema", "show", "tag-result"}, std::nullopt);

  // Failures: one the command line builds, one the core reports, and a usage
  // error.
  printed({"schema", "show", "urn:quorl:schema:tag-result:v2"}, std::nullopt, 1);
  // A failure passes no data schema, and the last argument is the exit status expected: 1 here, 2
  // for the usage error that follows.
  printed({"tag", "show", "absent"}, std::nullopt, 1);
  printed({"tag", "list", "--limit", "0"}, std::nullopt, 2);

  std::vector<test::ValidatorCase> cases;
  // Runs parallel to cases: both lists must grow together, or a failure would be reported under
  // another command's name.
  std::vector<std::string> names;
  const json envelope_schema = *schemas::schema_document("machine-envelope");
  for (const Printed& p : out_) {
    cases.push_back({envelope_schema, p.envelope});
    names.push_back(p.command_line + "(envelope)");
    if (p.data_schema) {
      // A missing data member is judged as null rather than skipped, so a command that drops its
      // data cannot pass unnoticed.
      cases.push_back({*schemas::schema_document(*p.data_schema), p.envelope.value("data", json())});
      names.push_back(p.command_line + "(" + std::string(*p.data_schema) + ")");
    }
  }
  // The three failing commands must stay the last three calls of printed(). A command added after
  // them would shift these positions.
  ASSERT_EQ(out_[out_.size() - 3].envelope["error"]["code"], "SCHEMA_NOT_FOUND");
  ASSERT_EQ(out_[out_.size() - 2].envelope["ok"], false);
  ASSERT_EQ(out_.back().envelope["error"]["code"], "CLI_USAGE");
  test::expect_every_case_valid(cases, names);
}

}  // namespace printed_documents_test
}  // namespace
}  // namespace quorl::cli::command_test
