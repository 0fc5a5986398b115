/*
 * Assembles the handoff document in two passes over one JSON object. The base pass fills a member
 * from each section builder, handing the root grammar to the two sections drawn from it. The
 * second pass edits that result in place: it overwrites values, rewrites chosen entries found by
 * name, and appends to lists. Its edits therefore depend on the names and shapes the builders
 * produce. A catalogue or task guide that is not an array stops the program, while the later
 * appends are skipped when their target has another shape.
 */
#include "load/document.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command/frame.hpp"
#include "guide/guide.hpp"
#include "load/ai_operating_model.hpp"
#include "load/arguments.hpp"
#include "load/authority_model.hpp"
#include "load/capabilities_section.hpp"
#include "load/catalog.hpp"
#include "load/guidance_sections.hpp"
#include "load/mutation_profiles.hpp"
#include "load/pagination_model.hpp"
#include "load/parallel_work_model.hpp"
#include "load/repository_guide.hpp"
#include "load/response_routing.hpp"
#include "load/semantic_source_guide.hpp"
#include "load/task_command_guide.hpp"
#include "load/version14_facts.hpp"

namespace quorl::load {

namespace {

using Json = nlohmann::json;

// The version of the document and of its schema this program prints.
constexpr int kDocumentVersion = 14;

// The 13 and the key reason_for_v14 are literals, not computed from kDocumentVersion, so raising
// that constant means editing them by hand as well.
Json compatibility_json() {
  return Json{{"emits", "current_document_only"},
              {"previous_document_version", 13},
              {"machine_envelope_schema_version", 1},
              {"reason_for_v14",
               "Query2 adds Tag coverage and bounded exact routes; Context3 reports replay coverage; capability7 "
               "advertises them while prior contracts remain frozen"}};
}

Json purpose_json() {
  return Json{
      {"name", "QUORL installed AI operating handoff"},
      {"summary",
       "Teach a newly arriving autonomous Actor how to discover, reason about, and use the installed native QUORL "
       "interface for high-capability software work without repository-specific prompt state."},
      {"product_boundary",
       "QUORL stores exact source, causal provenance, coordination, validation, selection, integration, and "
       "recovery facts; external Actors choose and run all work."},
      {"principle",
       "Turn retries, alternatives, failures, reviews, and decisions into exact reusable development memory without "
       "becoming Git with AI metadata."},
      {"provider_agnostic", true}};
}

}  // namespace

Json current_document_base_json(const cli::grammar::CommandSpec& root) {
  // nlohmann::json keeps object members sorted by key, so the order of these assignments does not
  // show in the printed text. A misspelt key would add a member rather than fail.
  Json document = Json::object();
  document["document_kind"] = "quorl.agent_handoff";
  document["document_version"] = kDocumentVersion;
  document["document_schema_version"] = kDocumentVersion;
  document["compatibility"] = compatibility_json();
  document["purpose"] = purpose_json();
  document["repository_context"] = repository_context_json();
  document["capabilities"] = capabilities_section_json();
  document["authority_model"] = authority_model_json();
  document["ai_operating_model"] = ai_operating_model();
  document["parallel_work_model"] = parallel_work_model();
  document["why_and_evidence_model"] = why_and_evidence_model();
  document["history_interpretation_model"] = history_interpretation_model();
  document["repository_guide"] = repository_guide_model(guide::kRepositoryGuideDocumentVersion, guide::digest_hex());
  document["global_arguments"] = global_arguments_json(root);
  document["mutation_profiles"] = mutation_profiles_json();
  document["command_catalog"] = command_catalog_json(root);
  document["response_command_routing"] = response_command_routing_json();
  document["list_and_log_pagination"] = list_and_log_pagination_model();
  document["efficiency_model"] = efficiency_model_json();
  document["task_command_guide"] = task_command_guide();
  document["semantic_source_comparison"] = semantic_source_guide();
  document["lifecycles"] = lifecycles_json();
  document["workflows"] = workflows_json();
  document["best_practices"] = best_practices_json();
  document["error_recovery_hints"] = error_recovery_hints_json();
  document["limitations"] = limitations_json();
  document["help"] = help_json();
  return document;
}

// Works on a fresh base at each call. Assigning to an existing key replaces its value whole and a
// new key adds a member, so the five contracts raise the 27 base members to 32.
Json document_json(const cli::grammar::CommandSpec& root) {
  Json document = current_document_base_json(root);
  document["document_version"] = kDocumentVersion;
  document["document_schema_version"] = kDocumentVersion;
  // A reference into the document, so the edits land there without copying back. Adding other
  // members to the document later does not invalidate it, because the object is a node-based map.
  Json& capabilities = document["capabilities"];
  capabilities["cli_version"] = "0.3.0";
  Json migrate_from = Json::array();
  // Yields 1 to 13: the strict bound leaves out 14, the format being written, although the read
  // range includes it. The migrate purpose and the establish_exact_live_base guidance state the
  // same range in prose and must change with it.
  for (int format = 1; format < 14; ++format) migrate_from.push_back(format);
  capabilities["repository_format"] =
      Json{{"write", 14}, {"read", {{"minimum", 1}, {"maximum", 14}}}, {"migrate_from", std::move(migrate_from)}};

  Json& catalog = document["command_catalog"];
  // Iterating an object instead would visit its member values, match no command and quietly keep
  // the base purposes, so a wrong shape stops here.
  if (!catalog.is_array()) cli::fatal_internal_error("catalog is an array");
  for (Json& entry : catalog) {
    // The contains test comes first because indexing a mutable object inserts a null member for an
    // absent key. get_ptr gives null for a value that is not a string, so such entries are left
    // untouched.
    const auto* name = entry.contains("name") ? entry["name"].get_ptr<const std::string*>() : nullptr;
    if (name == nullptr) continue;
    // Names are compared exactly; if the grammar renamed this command, its entry would keep the
    // base purpose and nothing would report it.
    if (*name == "init") {
      entry["purpose"] =
          "Initialize a format-14 native repository and safely publish QUORL.md only for an observed blank root; an "
          "omitted key uses the target directory basename.";
    } else if (*name == "migrate") {
      entry["purpose"] =
          "Migrate formats 1 through 13 to format 14 after authoritative and operational integrity validation.";
    }
  }
  Json& tasks = document["task_command_guide"];
  if (!tasks.is_array()) cli::fatal_internal_error("task guide is an array");
  for (Json& task : tasks) {
    const auto* id = task.contains("id") ? task["id"].get_ptr<const std::string*>() : nullptr;
    // Replaces the guidance of this one task and leaves its other members alone. The null test
    // must stay first, since a task without a string id has nothing to dereference.
    if (id != nullptr && *id == "establish_exact_live_base") {
      task["guidance"] =
          "After clean authority and operational receipt verification, freeze the exact current-main update Event "
          "and Checkpoint returned by status. Migration is a keyed no-op at format 14 and upgrades only clean formats "
          "1 through 13.";
    }
  }
  document["compatibility"] = compatibility_json();
  document["query_contract"] = query_contract_json();
  document["repository_guide"] = repository_guide_model(guide::kRepositoryGuideDocumentVersion, guide::digest_hex());
  document["source_projection_contract"] = source_projection_contract_json();
  // Lands after the thirteen entries of best_practices_json and repeats their two members, id and
  // guidance, so the list keeps one shape.
  if (Json& practices = document["best_practices"]; practices.is_array()) {
    practices.push_back(Json{
        {"id", "exact_git_source_boundary"},
        {"guidance",
         "Treat exact top-level .git as preserved non-source; never attempt a Capture Policy edit for it. Track "
         ".agents, .codex, .github, nested .git, and other supported dot paths deliberately. Inspect historical "
         ".git-bearing objects generically, but never use them as live projection bases, targets, parents, or "
         "recovery sides."}});
  }
  if (Json& hints = document["error_recovery_hints"]; hints.is_array()) {
    hints.push_back(Json{
        {"codes", Json::array({"RESERVED_SOURCE_PATH", "UNSUPPORTED_SOURCE_CHECKPOINT"})},
        {"inspect",
         "the exact raw path and Checkpoint ID in error.details; checkpoint show/materialize remains valid for "
         "historical immutable inspection"},
        {"action",
         "do not force or rewrite historical authority; select or integrate a supported Checkpoint whose root has no "
         "top-level .git, and leave live .git preserved"}});
  }
  // The tests run left to right, so source_references is indexed only once it is known to exist
  // and is not created as null by the lookup.
  if (Json& help = document["help"]; help.is_object() && help.contains("source_references") &&
                                      help["source_references"].is_array()) {
    for (const char* reference : {"docs/QUORL_FORMAT_V13.md", "docs/QUORL_FORMAT_V14.md", "docs/QUORL_QUERY_V2.md"})
      help["source_references"].push_back(reference);
  }
  document["local_retry_receipt_contract"] = local_retry_receipt_contract_json();
  document["workspace_status_contract"] = workspace_status_contract_json();
  document["integration_algorithm_contract"] = integration_algorithm_contract_json();
  return document;
}

}  // namespace quorl::load
