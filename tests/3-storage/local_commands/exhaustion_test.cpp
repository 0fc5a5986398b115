// A process out of file descriptors while it opens an object, a receipt or
// an object-get journal is told of an I/O failure it may retry, never that
// its repository or its output is damaged or changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/text_format.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_commands/output_stage.hpp"
#include "support/fault.hpp"
#include "support/race.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::local_commands {
namespace {
namespace exhaustion_test {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using fault::ReadStep;
using quorl::test::HoldAt;
using quorl::test::named;
using test::RepoFixture;

// Flattens a result to one string and drops the value, so reads, puts and gets fit the same case
// table. The error code comes first because the code is what tells a retryable I/O failure from a
// report of damage.
template <class T>
std::string code_and_message(const Result<T>& r) {
  return r ? std::string("ok") : std::string(r.error().code()) + " " + r.error().message();
}

TEST(ResourceExhaustion, OpeningAnObjectAReceiptOrAJournalIsAnIoFailure) {
  DisarmOnExit disarm;
  RepoFixture fx;
  auto put = put_blob_idempotent(fx.repo(), "put", "the bytes");
  ASSERT_TRUE(put);
  const id::ObjectId blob = put->id;
  // The cases split this hex the way the store does: for a digest starting "ab12", the shard
  // directory is "ab" and the file name starts "12".
  const std::string hex = id::encode_hex(blob.digest);
  const auto put_operation = local_operation::LocalOperationId::for_key("put").value();
  // An object get left pending with its stage published: the payload's move
  // to the output name failed.
  const std::string target = fx.out("file");
  // The count must pass the rename that gives the stage its final name and hit the payload's move.
  // If the get renames anything more before that, `nth` has to grow; the journal check below shows
  // that the stage was published.
  fault::arm({.op = fault::Op::Rename, .nth = 2, .action = fault::Action::Fail, .error = EIO});
  ASSERT_FALSE(get_object_to_path_idempotent(fx.repo(), "get", blob, target));
  fault::disarm();
  const std::string stage = output_stage_name(local_operation::LocalOperationId::for_key("get").value());
  ASSERT_TRUE(test::exists(fx.out(stage + "/journal")));

  // The returned closure outlives the `body` parameter, so it holds a copy; `fx` outlives both and
  // is held by reference. A failed open comes back as text too, and then fails the comparison.
  const auto in_fresh_repository = [&](const std::function<std::string(const repository::Repository&)>& body) {
    return [&fx, body] {
      auto repo = repository::Repository::open(fx.root());
      return repo ? body(*repo) : code_and_message(repo);
    };
  };
  struct Case {
    const char* name;
    HoldAt at;
    std::function<std::string()> call;
    std::string action_and_path;
  };
  // The text for EMFILE, which is 24 on Linux. The whole message is compared, so it also pins
  // which path was being opened.
  const std::string too_many = ": Too many open files (os error 24)";
  const std::vector<Case> cases = {
      {"object file",
       {ReadStep::OpenRegular, named(hex.substr(2))},
       in_fresh_repository([&](const repository::Repository& repo) { return code_and_message(repo.objects.read(blob)); }),
       "open object " + fx.object_file(blob)},
      {"object shard",
       {ReadStep::OpenDir, named(hex.substr(0, 2))},
       in_fresh_repository([&](const repository::Repository& repo) { return code_and_message(repo.objects.read(blob)); }),
       "open object namespace " + fx.object_file(blob).substr(0, fx.object_file(blob).rfind('/'))},
      {"receipt",
       {ReadStep::OpenRegular, named("completed-" + put_operation.hex())},
       in_fresh_repository([&](const repository::Repository& repo) {
         // Key, bytes and repository match the first put, so this call meets the completed
         // receipt.
         return code_and_message(put_blob_idempotent(repo, "put", "the bytes"));
       }),
       "open local-operation record " + fx.control() + "/local-operations/v2/" + put_operation.hex().substr(0, 2) +
           "/completed-" + put_operation.hex()},
      {"journal",
       {ReadStep::OpenRegular, named("journal")},
       in_fresh_repository([&](const repository::Repository& repo) {
         return code_and_message(get_object_to_path_idempotent(repo, "get", blob, target));
       }),
       "open local-command file at " + fx.out(stage + "/journal")},
      {"stage",
       {ReadStep::OpenDir, named(stage)},
       in_fresh_repository([&](const repository::Repository& repo) {
         // The same retry as in the journal case, stopped earlier, at the directory that holds the
         // journal. Both need the get still pending, so a failed case must not finish or discard
         // it.
         return code_and_message(get_object_to_path_idempotent(repo, "get", blob, target));
       }),
       "open object-output staging directory " + fx.out(stage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quorl::test::with_descriptors_exhausted_at(c.at, c.call),
              "IO_ERROR I/O failure while attempting to " + c.action_and_path + too_many);
  }
  // Nothing was taken for damage: with descriptors to spare, the same calls
  // succeed.
  EXPECT_TRUE(fx.repo().objects.read(blob));
  // Has to come after the loop: this retry completes the pending get, and the stage and journal
  // that two cases open would no longer be there.
  auto got = get_object_to_path_idempotent(fx.repo(), "get", blob, target);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(test::read_file(target), "the bytes");
}

}  // namespace exhaustion_test
}  // namespace
}  // namespace quorl::local_commands
