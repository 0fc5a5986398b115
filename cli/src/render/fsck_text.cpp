#include "render/fsck_text.hpp"

#include "base/text_format.hpp"

namespace quorl::cli {

std::string fsck_healthy_text(const fsck::FsckReport& report) {
  using id::ObjectKind;
  return format(
      "Repository is healthy: {} objects ({} blobs, {} trees, {} checkpoints, {} Capture Policies, {} actors, {} "
      "changes, {} runs, {} leases, {} Intent Reservations, {} Evidence records, {} Rationales, {} Context "
      "Manifests, {} Selection Decisions, {} Integration Plans, {} Conflict Sets, {} Conflict Resolutions, {} "
      "events). Inspect local Workspace cleanup separately with `qz workspace retention --inspect-source "
      "--measure-size`.",
      report.valid_objects, report.count(ObjectKind::Blob), report.count(ObjectKind::Tree),
      report.count(ObjectKind::Checkpoint), report.count(ObjectKind::CapturePolicy), report.count(ObjectKind::Actor),
      report.count(ObjectKind::Change), report.count(ObjectKind::Run), report.count(ObjectKind::Lease),
      report.count(ObjectKind::IntentReservation), report.count(ObjectKind::Evidence),
      report.count(ObjectKind::Rationale), report.count(ObjectKind::ContextManifest),
      report.count(ObjectKind::SelectionDecision), report.count(ObjectKind::IntegrationPlan),
      report.count(ObjectKind::ConflictSet), report.count(ObjectKind::ConflictResolution),
      report.count(ObjectKind::Event));
}

}  // namespace quorl::cli
