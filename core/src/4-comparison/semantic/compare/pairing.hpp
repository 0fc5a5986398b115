// The pairing of two sides' named definitions by key, and one page of the
// changes it finds.
//
// Invariants:
//  * keys are visited once, in byte order over the union of both sides
//    (a proper prefix first), so the change list is sorted by key and holds
//    at most one item per key, none for an unchanged one;
//  * a key with more than one definition on either side is ambiguous and
//    lists at most 32 anchors per side, in source order; every other key is
//    added, removed, modified or unchanged by comparing syntax digests as
//    texts (position, executable flag, Checkpoint and Blob do not matter);
//  * the counters of unchanged, added, removed and modified keys count keys
//    with exactly one definition on each present side, so definitions hidden
//    in ambiguous keys are counted only in definitions_before/_after.
#pragma once

#include <cstdint>
#include <vector>

#include "semantic/compare/comparison.hpp"
#include "semantic/definitions/definition.hpp"

namespace quorl::semantic {

struct DefinitionComparison {
  SemanticDefinitionSummary summary;
  SemanticAnalysisStatus status = SemanticAnalysisStatus::Complete;  // complete or ambiguous
  std::vector<SemanticDefinitionChange> changes;
};

DefinitionComparison compare_definitions(DefinitionSet before, DefinitionSet after);

// The changes after the first `offset`, at most `limit` (1..=1,000, checked
// by the caller) of them; next_offset is offset + returned when changes
// remain after the page.
SemanticDefinitionPage paginate(std::vector<SemanticDefinitionChange> changes, std::uint32_t offset,
                                std::uint16_t limit);

}  // namespace quorl::semantic
