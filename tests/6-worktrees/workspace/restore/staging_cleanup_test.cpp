// The removal of restore staging residue: a journal staging file and a
// source tree whose token has nothing else go (a link inside removed as a
// link, what it points to untouched); a published journal, the source its
// journal binds, and names of other writers stay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/recovery/recovery_lab.hpp"
#include "workspace/restore/staging_cleanup.hpp"

namespace quorl::workspace {
namespace {
namespace staging_cleanup_test {

using quorl::test::coded;
using test::BaselineLab;

TEST(WorkspaceRestoreStagingCleanup, RemovesOnlyWhatNoJournalBinds) {
  BaselineLab l;
  const test::HandRestore r =
      test::hand_restore(l, test::workspace_of(0x91), l.road.run, l.checkpoint("source", l.road.base), "source", "k");
  test::publish(l, r);
  const std::string tmp = l.tmp_path();
  quorl::test::make_dir(tmp + "/" + *r.journal.source_name, 0700);  // bound by its journal

  const std::string lone = "restore-source-0123456789abcdef01234567-0123456789abcdef0123456789abcdef";
  quorl::test::make_dir(tmp + "/" + lone, 0755);
  quorl::test::make_dir(tmp + "/" + lone + "/d", 0755);
  quorl::test::write_file(tmp + "/" + lone + "/d/g", "material", 0644);
  const std::string outside = l.control_path() + "/outside";
  quorl::test::write_file(outside, "keep", 0600);
  ASSERT_EQ(::symlink(outside.c_str(), (tmp + "/" + lone + "/link").c_str()), 0);
  quorl::test::write_file(tmp + "/restore-journal-source-0123456789abcdef0123456789abcdef", "torn", 0600);
  quorl::test::write_file(tmp + "/.object-other-writer", "x", 0600);

  std::vector<std::string> kept{".object-other-writer", r.names.journal, *r.journal.source_name};
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(coded(purge_restore_staging_residue(l.control_path(), test::open_tmp(l))), "ok");
  EXPECT_EQ(quorl::test::names_in(tmp), kept);
  EXPECT_EQ(quorl::test::read_file(outside), "keep");
  ASSERT_EQ(coded(purge_restore_staging_residue(l.control_path(), test::open_tmp(l))), "ok");
  EXPECT_EQ(quorl::test::names_in(tmp), kept);
}

}  // namespace staging_cleanup_test
}  // namespace
}  // namespace quorl::workspace
