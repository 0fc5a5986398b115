/*
 * Copies two constant tables, the storage layers and the fact boundaries, into one JSON object.
 * The function walks the layers in order, so the order of that table is the order a reader of the
 * handoff sees.
 */
#include "load/authority_model.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quorl::load {

namespace {

// Filled by position below. `name`, `contains` and `boundary` have the same type, so swapped texts
// would still compile.
struct Layer {
  std::string_view name;
  bool authoritative;
  std::string_view contains;
  std::string_view boundary;
};

// The size must follow the number of rows: with a row removed and the 4 kept, the last layer would
// be value-initialized, with empty texts and `authoritative` false. Format 14 and schema 11 are
// spelled inside the texts and have to change together with the same numbers in
// capabilities_section.cpp.
constexpr std::array<Layer, 4> kLayers = {{
    {"immutable_content_addressed_objects", true, "exact source and immutable domain definitions",
     "an orphan object is valid content but not a published lifecycle fact"},
    {"append_only_events", true,
     "lifecycle, coordination, attachment, decision, integration, resolution, typed Relation, explicit Tag, and "
     "Operation facts",
     "format-14 mutations publish one operation_committed wrapper Event; its Event ID is the Operation ID"},
    {"sqlite_index", false, "schema-11 rebuildable projections, including bounded derived history navigation",
     "disposable and exactly rebuildable from immutable authority"},
    {"local_operational_state", false,
     "Workspaces, registered root projection, journals, staging, locks, and local receipts",
     "recoverable local state never becomes an Event parent or source/history authority"},
}};

// Plain sentences without identifiers, so a reader can cite one only by its text or position.
constexpr std::array<std::string_view, 8> kFactBoundaries = {
    "Actor intent and Rationale are declared; Checkpoint comparison is observed.",
    "Evidence is an Actor attestation; it neither executes a command nor selects a Candidate.",
    "Selection is a decision; derived index and Explain projections remain non-authoritative.",
    "Declared Relations are Actor claims or mechanically entailed facts with explicit epistemic class; correlation and "
    "semantic comparison are derived observations.",
    "Tags exist only after an explicit tag.create request, never as a side effect of acceptance, synchronization, "
    "packaging, or another ordinary workflow.",
    "Acceptance advances event-sourced main only; explicit working-copy sync updates root files.",
    "Canonical main is neither HEAD nor an implicit Checkpoint parent.",
    "Restore verifies a recorded after-state; compensation appends a new legal forward effect.",
};

}  // namespace

// Takes no input; each call builds a new object from the constant tables.
Json authority_model_json() {
  Json layers = Json::array();
  for (const Layer& layer : kLayers) {
    layers.push_back(Json{{"authoritative", layer.authoritative},
                          {"boundary", layer.boundary},
                          {"contains", layer.contains},
                          {"name", layer.name}});
  }
  return Json{{"fact_boundaries", texts_json(kFactBoundaries)}, {"layers", std::move(layers)}};
}

}  // namespace quorl::load
