// The human text of a healthy repository check.
#pragma once

#include <string>

#include "fsck/report.hpp"

namespace quorl::cli {

// "Repository is healthy: {} objects ({} blobs, ...). Inspect local
// Workspace cleanup separately with `qz workspace retention
// --inspect-source --measure-size`.": the verified objects, then each kind's
// count, the Events last.
std::string fsck_healthy_text(const fsck::FsckReport& report);

}  // namespace quorl::cli
