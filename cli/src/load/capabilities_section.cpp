/*
 * Builds two constant JSON objects: what the installed program can do, and the statement that
 * nothing about a live repository is included. The texts and version numbers sit in constant
 * tables, which capabilities_section_json turns into arrays and nested objects;
 * machine_interfaces_json does the same for the document versions. Several facts are written both
 * as a number and inside a text, so a version change touches more than one place here.
 */
#include "load/capabilities_section.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <cstdint>
#include <string_view>

namespace quorl::load {

namespace {

// Shared by each inventory entry and by "installed_surface_status", so one edit changes the claim
// for the whole section; a capability with another status would need a field of its own in
// Capability.
constexpr std::string_view kImplementedAndVerified = "implemented_and_focused_verified";

struct Capability {
  std::string_view id;
  std::string_view provides;
};

// The `id` is the short token a program can match on, `provides` the prose for it. The declared
// size has to grow with the rows; a size left too large would print entries with empty texts.
constexpr std::array<Capability, 9> kCapabilityInventory = {{
    {"exact_source_and_history",
     "content-addressed Blobs, Trees, Checkpoints, Actors, Changes, Runs, append-only Events, and exact "
     "reconstruction"},
    {"isolated_work_and_coordination",
     "Run-bound Workspaces, Capture Policies, path Leases, anchored Intent Reservations, drift, and overlap "
     "inspection"},
    {"validation_reasoning_and_selection",
     "exact-Checkpoint Evidence, concise Rationale, inert Context Manifests, retained Candidates, comparison, explicit "
     "selection, and canonical main"},
    {"explicit_immutable_tags",
     "request-only immutable names bound to one exact canonical main Event and Checkpoint, with authoritative create, "
     "show, list, log, and Operation history"},
    {"native_composition_and_recovery",
     "Integration, transplant, revert, Conflict Sets, exact Resolutions, retry-safe Operations, and Workspace and "
     "registered-root recovery"},
    {"agent_native_queries",
     "bounded selectors, Run context, drift, typed Relations, exact origin, current-range provenance, correlation, "
     "regression search, schema discovery, and capability discovery"},
    {"semantic_source_comparison",
     "bounded derived Rust named-definition comparison with exact byte anchors and fallback"},
    {"registered_root_projection",
     "explicit attach, status, synchronization, and exact-operation recovery separate from canonical acceptance"},
    {"local_visual_inspection",
     "a loopback-only, token-protected repository interface whose history collections use minimal newest-first "
     "derived SQLite pages without counting, Event replay, or index repair; exact detail commands retain ordinary "
     "read semantics; launched by quorl lens or qz lens from an embedded stdlib-only runtime; requires Python 3.11 or "
     "newer"},
}};

// The counterpart of the inventory: a capability that gets implemented has to leave this list when
// it enters the other, or the section contradicts itself.
constexpr std::array<std::string_view, 6> kUnimplementedCapabilities = {
    "remotes, clone, fetch, push, and cross-machine synchronization",
    "distributed consensus, signing, Actor authentication, trust policy, and release authority",
    "agent, task, build, test, scanner, CI, or tool orchestration",
    "compiler-semantic, behavioral, or LLM merge authority",
    "Windows repositories, WSL DrvFS/v9fs repositories, sparse Workspaces, and partial replicas",
    "packfiles, delta compression, garbage collection, retention policy, and storage tiering",
};

constexpr std::array<std::string_view, 2> kPlatforms = {"linux", "macos"};

// Repository formats: written, read (a closed range) and migrated from.
constexpr std::uint64_t kWrittenFormat = 14;
// Together with kWrittenFormat this gives the closed read range 1 to 14. The written format is
// also the newest one read.
constexpr std::uint64_t kOldestReadFormat = 1;
// Formats 1 to 13, that is, the readable ones below the written format. A new written format 15
// would add 14 here and raise the array size to 14.
constexpr std::array<std::uint64_t, 13> kMigratedFormats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The capabilities document: its current version and every version of its
// schema; each earlier one is a legacy schema.
constexpr std::uint64_t kCapabilitiesDocumentCurrent = 7;
// Has to end with kCapabilitiesDocumentCurrent. A version 8 would be appended here with size 8,
// the v7 name would join the legacy list with size 7, and the "current_schema" text in
// machine_interfaces_json would move to v8.
constexpr std::array<std::uint64_t, 7> kCapabilitiesSchemaVersions = {1, 2, 3, 4, 5, 6, 7};
constexpr std::array<std::string_view, 6> kCapabilitiesLegacySchemas = {
    "urn:quorl:schema:capabilities:v1", "urn:quorl:schema:capabilities:v2", "urn:quorl:schema:capabilities:v3",
    "urn:quorl:schema:capabilities:v4", "urn:quorl:schema:capabilities:v5", "urn:quorl:schema:capabilities:v6",
};

// Every other machine document family and its supported versions,
// ascending; a family with one version still prints an array.
struct InterfaceFamily {
  // Becomes the member name in the output object, so two rows with the same key would leave only
  // the later one's versions.
  std::string_view key;
  // Room for three versions per family; a fourth needs a larger array. Unused places hold 0.
  std::array<std::uint64_t, 3> versions;
  // How many leading places of `versions` are real. It must not exceed 3, the length of the array.
  std::size_t count;
};

constexpr std::array<InterfaceFamily, 12> kInterfaceFamilies = {{
    {"current_range_provenance", {1}, 1},
    {"drift_report", {1}, 1},
    {"modified_path_correlation", {1}, 1},
    {"query_language", {1, 2}, 2},
    {"regression_search", {1}, 1},
    {"relation_projection", {1}, 1},
    {"run_context", {1, 2, 3}, 3},
    {"semantic_source_comparison", {1}, 1},
    {"source_origin", {1}, 1},
    {"tags", {1}, 1},
    {"workspace_retention", {1}, 1},
    {"workspace_status", {1, 2}, 2},
}};

Json machine_interfaces_json() {
  Json out = Json::object();
  for (const InterfaceFamily& family : kInterfaceFamilies) {
    // Cuts off the unused places: "query_language" stores {1, 2, 0} with count 2 and prints [1,
    // 2]. Without the cut a version 0 would appear.
    out[family.key] = numbers_json(std::span(family.versions).first(family.count));
  }
  // Kept out of the family table because its value is an object with schema names, while a
  // family's value is a bare array of versions.
  out["capabilities"] = Json{
      {"current_schema", "urn:quorl:schema:capabilities:v7"},
      {"document_current", kCapabilitiesDocumentCurrent},
      {"legacy_schemas", texts_json(kCapabilitiesLegacySchemas)},
      {"schema_versions", numbers_json(kCapabilitiesSchemaVersions)},
  };
  return out;
}

}  // namespace

// The index schema 11 and the envelope version 1 are literals here, not named constants, and the
// 11 also appears in the texts of the authority model and of the "index.rebuild" guide row.
Json capabilities_section_json() {
  Json inventory = Json::array();
  for (const Capability& capability : kCapabilityInventory) {
    inventory.push_back(Json{{"id", capability.id}, {"provides", capability.provides}, {"status", kImplementedAndVerified}});
  }
  return Json{
      {"capability_inventory", std::move(inventory)},
      {"cli_version", "0.3.0"},
      {"filesystem_requirement",
       "native filesystem with faithful Unix modes, atomic no-replace publication, and atomic exchange rename"},
      {"index_schema", 11},
      {"installed_surface_status", kImplementedAndVerified},
      {"machine_interfaces", machine_interfaces_json()},
      {"machine_json_schema", 1},
      {"platforms", texts_json(kPlatforms)},
      {"repository_format",
       Json{
           {"migrate_from", numbers_json(kMigratedFormats)},
           {"read", Json{{"maximum", kWrittenFormat}, {"minimum", kOldestReadFormat}}},
           {"write", kWrittenFormat},
       }},
      {"unadvertised_capabilities_claimed", false},
      {"unimplemented_capabilities", texts_json(kUnimplementedCapabilities)},
      {"verification_scope",
       "focused implementation and machine-contract gates cover the advertised installed interfaces; aggregate "
       "suite, repository-health, acceptance, and registered-root convergence remain live repository facts and are "
       "not asserted by load"},
  };
}

// The four false values hold only as long as building the handoff looks at no repository; code
// that began to probe one would have to change them.
Json repository_context_json() {
  return Json{
      {"discovery_performed", false},
      {"included", false},
      {"live_ids_included", false},
      {"live_status_included", false},
      {"reason",
       "load is deterministic installed guidance; use the listed inspection commands for authoritative live context"},
  };
}

}  // namespace quorl::load
