#include "render/fsck_json.hpp"

#include <string>

namespace quorl::cli {

nlohmann::json fsck_report_json(const fsck::FsckReport& report) {
  using id::ObjectKind;
  nlohmann::json issues = nlohmann::json::array();
  for (const fsck::FsckIssue& issue : report.issues) {
    issues.push_back({
        {"kind", std::string(fsck::json_name(issue.kind))},
        {"message", issue.message},
        {"object_id", issue.object_id ? nlohmann::json(issue.object_id->to_string()) : nlohmann::json(nullptr)},
        {"path", issue.path ? nlohmann::json{{"bytes_base64", issue.path->bytes_base64}, {"display", issue.path->display}}
                            : nlohmann::json(nullptr)},
    });
  }
  return nlohmann::json{
      {"ok", report.ok},
      {"objects_checked", report.objects_checked},
      {"valid_objects", report.valid_objects},
      {"blobs", report.count(ObjectKind::Blob)},
      {"trees", report.count(ObjectKind::Tree)},
      {"checkpoints", report.count(ObjectKind::Checkpoint)},
      {"actors", report.count(ObjectKind::Actor)},
      {"changes", report.count(ObjectKind::Change)},
      {"runs", report.count(ObjectKind::Run)},
      {"events", report.count(ObjectKind::Event)},
      {"leases", report.count(ObjectKind::Lease)},
      {"intent_reservations", report.count(ObjectKind::IntentReservation)},
      {"evidence", report.count(ObjectKind::Evidence)},
      {"capture_policies", report.count(ObjectKind::CapturePolicy)},
      {"rationales", report.count(ObjectKind::Rationale)},
      {"context_manifests", report.count(ObjectKind::ContextManifest)},
      {"selection_decisions", report.count(ObjectKind::SelectionDecision)},
      {"integration_plans", report.count(ObjectKind::IntegrationPlan)},
      {"conflict_sets", report.count(ObjectKind::ConflictSet)},
      {"conflict_resolutions", report.count(ObjectKind::ConflictResolution)},
      {"issues", std::move(issues)},
  };
}

std::vector<IntegrityIssueLine> fsck_issue_lines(const fsck::FsckReport& report) {
  std::vector<IntegrityIssueLine> lines;
  lines.reserve(report.issues.size());
  for (const fsck::FsckIssue& issue : report.issues)
    lines.push_back(IntegrityIssueLine{std::string(fsck::display_name(issue.kind)), issue.message});
  return lines;
}

}  // namespace quorl::cli
