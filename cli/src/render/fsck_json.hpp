// The machine document of a repository check's report: the data of a
// healthy `fsck` and the details of its integrity failure, one shape.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "command/frame.hpp"
#include "fsck/report.hpp"

namespace quorl::cli {

// {"actors", "blobs", ..., "issues", ..., "ok", ..., "valid_objects"}: every
// counter, and the issues in the report's order, each {"kind", "message",
// "object_id" (text or null), "path" ({"bytes_base64", "display"} or null)}.
nlohmann::json fsck_report_json(const fsck::FsckReport& report);

// One line per issue for the human report of a failed check.
std::vector<IntegrityIssueLine> fsck_issue_lines(const fsck::FsckReport& report);

}  // namespace quorl::cli
