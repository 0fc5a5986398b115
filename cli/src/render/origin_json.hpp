// The machine document of a range origin projection: every field under its
// own name, paths as {"bytes_base64", "display"}, identities as their text,
// enumerations as their snake-case names, the resolved selector as an object
// led by its "kind"; wrapped with "document_kind": "quorl.source_origin" and
// "version": 1. And the one-line human summary. None of these fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "origin/range_origin.hpp"

namespace quorl::cli {

inline constexpr std::string_view kSourceOriginDocumentKind = "quorl.source_origin";

nlohmann::json source_origin_json(const origin::OriginProjection& projection);

// The projection's own object, as documents that embed one write it: the
// document above without "document_kind" and "version".
nlohmann::json origin_projection_json(const origin::OriginProjection& projection);

// The range as requested: {"kind": "bytes"|"lines", "start", "end"} or
// {"kind": "hunk", "index"}.
nlohmann::json origin_selector_json(const origin::OriginSelector& selector);

// The range as resolved: "kind" and the fields of its kind.
nlohmann::json resolved_origin_selector_json(const origin::ResolvedOriginSelector& selector);

// {"start", "end"}.
nlohmann::json origin_byte_range_json(const origin::OriginByteRange& range);

// "{segments} range segment(s), {Complete|BoundedIncomplete} ({algorithm})".
std::string display_source_origin(const origin::OriginProjection& projection);

}  // namespace quorl::cli
