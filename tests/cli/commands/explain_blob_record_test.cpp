// The program with and without its record of Blobs read whole
// (QUORL_TEST_IGNORE_BLOB_RECORD=1: every Blob an explanation inspects is
// read whole): `explain PATH`, `--history`, `--at` and `--run` must print the
// same bytes and exit the same way on a road over a tree large enough that
// an explanation writes the record, and after each damage of a Blob's file
// the record names (rewritten with its size, truncated, removed, replaced by
// a directory) and of the record itself (a byte flipped, cut short,
// removed). A forged entry that names the very file is believed by the
// explanations alone, never by `fsck`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "checkpoint/tree/blob_record.hpp"
#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/explain/explain_lab.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace explain_blob_record_test {

namespace br = checkpoint::blob_record;
using ledger::test::ExplainLab;
using ledger::test::Files;

std::string two_digits(int i) { return std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10); }

class ExplainBlobRecord : public CheckpointDifferentialTest {
 protected:
  // A road of four acceptances over 90 files and a symbolic link, each
  // rewriting `d/f00` and one other file.
  void build(int files = 90) {
    switch_ = "QUORL_TEST_IGNORE_BLOB_RECORD";
    for (int i = 0; i < files; ++i)
      files_[(i % 2 == 0 ? "d/f" : "e/g") + two_digits(i)] = ledger::test::file("content " + std::to_string(i) + "\n");
    files_["ln"] = ledger::test::link("d/f00");
    const id::ObjectId base = lab_.checkpoint(files_);
    for (int step = 1; step <= 4; ++step) {
      files_["d/f00"] = ledger::test::file("edit " + std::to_string(step) + "\n");
      files_["e/g" + two_digits(2 * step + 1)] = ledger::test::file("other " + std::to_string(step) + "\n");
      accepted_.push_back(lab_.accept(files_, step == 1 ? std::optional<id::ObjectId>(base) : std::nullopt));
    }
    root_ = lab_.repo().root;
  }

  std::string blob_path(const std::string& content) { return lab_.repo().objects.object_path(lab_.lab.lab.blob(content)); }

 public:
  std::string record_path() const { return root_ + "/.quorl/" + std::string(br::kFileName); }
  // The file of a Blob every Checkpoint of the road holds.
  std::string shared_blob() { return blob_path("content 10\n"); }
  // `path` replaced by a new file of `bytes`.
  static void rewrite(const std::string& path, const std::string& bytes) {
    ::chmod(path.c_str(), 0644);
    std::filesystem::remove(path);
    quorl::test::write_file(path, bytes, 0444);
  }

 protected:

  // Every shape of every path the road holds, a directory and an absent
  // path, alike both ways; the answers given.
  std::vector<test::ProcessResult> explain_everything() {
    std::vector<test::ProcessResult> answers;
    for (const std::string path : {"d/f00", "d/f10", "e/g03", "ln", "d", "never/held"}) {
      answers.push_back(expect_same_both_ways({"explain", path}, true));
      answers.push_back(expect_same_both_ways({"explain", path, "--history"}, true));
      answers.push_back(expect_same_both_ways({"explain", path, "--at", accepted_[1].result.to_string()}, true));
      answers.push_back(expect_same_both_ways({"explain", path, "--run", accepted_.back().run.to_string()}, true));
    }
    return answers;
  }

  ExplainLab lab_;
  Files files_;
  std::vector<ledger::test::Accepted> accepted_;
};

TEST_F(ExplainBlobRecord, EveryExplanationAnswersAlikeWithTheRecordWrittenAndTaken) {
  build();
  ASSERT_FALSE(std::filesystem::exists(record_path()));
  ASSERT_EQ(run({"explain", "d/f00"}).exit_status, 0);
  // The first explanation read every Blob whole and recorded them.
  ASSERT_TRUE(std::filesystem::exists(record_path()));
  const std::optional<std::vector<br::Entry>> recorded = br::parse(quorl::test::read_file(record_path()));
  ASSERT_TRUE(recorded);
  EXPECT_GE(recorded->size(), 91u);
  int succeeded = 0;
  for (const test::ProcessResult& answer : explain_everything()) succeeded += answer.exit_status == 0;
  EXPECT_GT(succeeded, 15);
}

TEST_F(ExplainBlobRecord, ASmallTreeWritesNoRecord) {
  build(10);
  ASSERT_EQ(run({"explain", "d/f00", "--history"}).exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(record_path()));
}

// One damage, and whether the explanations then fail.
struct Damage {
  std::string name;
  std::function<void(ExplainBlobRecord&)> apply;
  bool fails;
  friend void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }
};

class ExplainBlobRecordDamage : public ExplainBlobRecord, public testing::WithParamInterface<Damage> {};

TEST_P(ExplainBlobRecordDamage, TheSameAnswerBothWays) {
  build();
  ASSERT_EQ(run({"explain", "d/f00"}).exit_status, 0);
  ASSERT_TRUE(std::filesystem::exists(record_path()));
  GetParam().apply(*this);
  // Past the refusals of the directory `d`, the damage is met or not.
  bool failed = false;
  for (const test::ProcessResult& answer : explain_everything())
    failed |= answer.exit_status != 0 && answer.out.find("EXPLAIN_UNSUPPORTED_PATH_KIND") == std::string::npos &&
              answer.err.find("EXPLAIN_UNSUPPORTED_PATH_KIND") == std::string::npos;
  EXPECT_EQ(failed, GetParam().fails);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ExplainBlobRecordDamage,
    testing::Values(
        Damage{"blob_rewritten_with_its_size",
               [](ExplainBlobRecord& t) {
                 const std::string path = t.shared_blob();
                 std::string bytes = quorl::test::read_file(path);
                 bytes[bytes.size() / 2] ^= 0x20;
                 t.rewrite(path, bytes);
               },
               true},
        Damage{"blob_truncated",
               [](ExplainBlobRecord& t) {
                 const std::string path = t.shared_blob();
                 const std::string bytes = quorl::test::read_file(path);
                 t.rewrite(path, bytes.substr(0, bytes.size() - 3));
               },
               true},
        Damage{"blob_removed", [](ExplainBlobRecord& t) { std::filesystem::remove(t.shared_blob()); }, true},
        Damage{"blob_replaced_by_a_directory",
               [](ExplainBlobRecord& t) {
                 const std::string path = t.shared_blob();
                 std::filesystem::remove(path);
                 std::filesystem::create_directory(path);
               },
               true},
        Damage{"record_flipped",
               [](ExplainBlobRecord& t) {
                 std::string bytes = quorl::test::read_file(t.record_path());
                 bytes[br::kFixedLength + 40] ^= 0x01;
                 t.rewrite(t.record_path(), bytes);
               },
               false},
        Damage{"record_cut_short",
               [](ExplainBlobRecord& t) {
                 const std::string bytes = quorl::test::read_file(t.record_path());
                 t.rewrite(t.record_path(), bytes.substr(0, bytes.size() - 1));
               },
               false},
        Damage{"record_removed", [](ExplainBlobRecord& t) { std::filesystem::remove(t.record_path()); },
               false}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The damage contract seen from the other side: an entry forged for the
// very file of a symbolic link's Blob (its identity kept) that calls its
// target invalid is believed by an explanation that takes the record, and by
// no one else: with the record ignored, and for `fsck`, the link is sound.
TEST_F(ExplainBlobRecord, AForgedEntryForTheVeryFileIsBelievedByExplanationsAloneNeverByFsck) {
  build();
  ASSERT_EQ(run({"explain", "d/f00"}).exit_status, 0);
  std::vector<br::Entry> entries = br::parse(quorl::test::read_file(record_path())).value();
  const id::ObjectId link_blob = lab_.lab.lab.blob("d/f00");
  bool forged = false;
  for (br::Entry& entry : entries)
    if (entry.digest == link_blob.digest) {
      ASSERT_TRUE(entry.valid_symlink_target);
      entry.valid_symlink_target = false;
      forged = true;
    }
  ASSERT_TRUE(forged);
  std::filesystem::remove(record_path());
  quorl::test::write_file(record_path(), br::encode(entries), 0600);
  EXPECT_NE(run({"explain", "d/f10"}).exit_status, 0);
  {
    IgnoredCheckpoint ignore(switch_);
    EXPECT_EQ(run({"explain", "d/f10"}).exit_status, 0);
  }
  EXPECT_EQ(run({"fsck"}).exit_status, 0);
}

}  // namespace explain_blob_record_test
}  // namespace
}  // namespace quorl::cli::command_test
