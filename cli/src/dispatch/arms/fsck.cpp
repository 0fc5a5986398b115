/*
 * Runs the repository check and turns its report into either a success or a failure.
 */
#include "dispatch/arms/fsck.hpp"

#include <utility>

#include "args/repository.hpp"
#include "fsck/fsck.hpp"
#include "render/fsck_json.hpp"
#include "render/fsck_text.hpp"

namespace quorl::cli {

ArmResult run_fsck(const FsckArguments&, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const fsck::FsckReport report = QUORL_TRY(fsck::fsck(repo));
  // Findings travel as an error, yet keep the document shape of a healthy report.
  if (!report.ok) return std::unexpected(Failure::integrity(fsck_report_json(report), fsck_issue_lines(report)));
  return Rendered{fsck_report_json(report), HumanOutput::text(fsck_healthy_text(report))};
}

}  // namespace quorl::cli
