// The scan of Workspace restore residue in `tmp`: reserved names grouped by
// token, every other name ignored, malformed reserved names and residue
// without its journal refused; and opening `tmp` without following links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text_format.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {
namespace {

namespace fs = std::filesystem;

// Both tokens are 24 lowercase hex digits, and `kToken` sorts before `kOther`, which the order
// test relies on. The suffix of a source name has 32.
const std::string kToken = "0123456789abcdef01234567";
const std::string kOther = "fedcba9876543210fedcba98";
const std::string kSuffix = "00112233445566778899aabbccddeeff";

class RestoreResidue : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so every test starts with an empty `tmp` in its
  // own directory.
  RestoreResidue() { fs::create_directory(tmp_path()); }

  std::string control_path() const { return dir_.path(); }
  std::string tmp_path() const { return dir_.path() + "/tmp"; }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a scan runs.
  void touch(const std::string& name) const { std::ofstream(tmp_path() + "/" + name).put('x'); }
  unix_fs::DirFd control() const { return unix_fs::DirFd::open_ambient(control_path()).value(); }
  // Goes through `open_temporary` as a caller would. Its result is unwrapped at once, so this
  // helper suits only tests where `tmp` is a real directory.
  Result<std::vector<RestoreResidueNames>> scan() const {
    return scan_restore_residue(open_temporary(control_path(), control()).value(), control_path() + "/tmp");
  }

  test::TempDir dir_;
};

TEST_F(RestoreResidue, OtherWritersNamesAreIgnored) {
  // Near misses: `restore-` lacks the kind of entry, `restorex` lacks the dash, and the last name
  // contains a reserved prefix, but not at its start.
  for (const char* name : {".object-12-0011223344556677", ".index-9-aabbccddeeff0011.db", "restore", "restorex",
                           "restore-", "record-restore-journal-x"})
    touch(name);
  EXPECT_EQ(scan().value(), std::vector<RestoreResidueNames>{});
}

TEST_F(RestoreResidue, NamesAreGroupedByTokenInTokenOrder) {
  // The journal of `kOther` is created before that of `kToken`, yet the expected list puts
  // `kToken` first. A journal alone makes a complete group, with no stage, tombstone or sources.
  for (const std::string& name : {"restore-stage-" + kToken, "restore-journal-" + kOther, "restore-journal-" + kToken,
                                  "restore-tombstone-" + kToken, "restore-source-" + kToken + "-" + kSuffix})
    touch(name);
  const std::vector<RestoreResidueNames> expected = {
      {kToken, "restore-journal-" + kToken, "restore-stage-" + kToken, "restore-tombstone-" + kToken,
       {"restore-source-" + kToken + "-" + kSuffix}},
      {kOther, "restore-journal-" + kOther, std::nullopt, std::nullopt, {}},
  };
  EXPECT_EQ(scan().value(), expected);
}

TEST_F(RestoreResidue, MalformedReservedNamesAndOrphansAreRefused) {
  const std::string malformed = "invalid Workspace state: malformed reserved Workspace restore entry `{}`";
  struct Case {
    std::string name;
    std::string outcome;
  };
  // The malformed rows cover a short token, uppercase digits at the right length, 25 digits, a
  // source without its suffix, a suffix of 31 digits and a wrong separator. The last name is well
  // formed and is refused only because no journal shares its token.
  const Case cases[] = {
      {"restore-journal-abc", format(malformed, "restore-journal-abc")},
      {"restore-journal-" + std::string(24, 'A'), format(malformed, "restore-journal-" + std::string(24, 'A'))},
      {"restore-stage-" + kToken + "0", format(malformed, "restore-stage-" + kToken + "0")},
      {"restore-source-" + kToken, format(malformed, "restore-source-" + kToken)},
      {"restore-source-" + kToken + "-" + kSuffix.substr(1), format(malformed, "restore-source-" + kToken + "-" + kSuffix.substr(1))},
      {"restore-source-" + kToken + "_" + kSuffix, format(malformed, "restore-source-" + kToken + "_" + kSuffix)},
      {"restore-tombstone-" + kToken,
       format("invalid Workspace state: Workspace restore residue for token {} exists without its journal", kToken)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    touch(c.name);
    EXPECT_EQ(test::outcome(scan(), "INVALID_WORKSPACE"), c.outcome);
    // Each name must be alone in `tmp`; one left behind could be refused in place of the next
    // case's.
    fs::remove(tmp_path() + "/" + c.name);
  }
}

TEST_F(RestoreResidue, TmpIsOpenedWithoutFollowingALink) {
  // The fixture made a real directory, which has to go before a link can take its name. The link
  // leads to an existing directory, so the refusal is about the link and not a missing target.
  fs::remove(tmp_path());
  fs::create_directory(dir_.path() + "/elsewhere");
  fs::create_directory_symlink(dir_.path() + "/elsewhere", tmp_path());
  auto opened = open_temporary(control_path(), control());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "INVALID_WORKSPACE");
  // Only the start is compared, as the text after the colon is the underlying cause.
  EXPECT_TRUE(opened.error().message().starts_with("invalid Workspace state: cannot open repository temporary directory " +
                                                   tmp_path() + " without following links or crossing mounts: "))
      << opened.error().message();
}

}  // namespace
}  // namespace quorl::workspace
