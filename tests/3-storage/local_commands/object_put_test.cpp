// object put: first runs and replays, the refusals before any receipt, key
// conflicts, retries whose Blob was removed or damaged, and the first
// attempt's view of deduplication surviving an interruption.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "local_commands/blob_put.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_operation/local_operation.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::local_commands {
namespace {
namespace object_put_test {

using quorl::test::outcome;
using test::exists;
using test::names_in;
using test::RepoFixture;
namespace fault = unix_fs::fault;
using fault::DisarmOnExit;

// Throws if the file is missing, so a wrong object path ends the test with an error instead of
// comparing against a made-up size.
std::uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

// `size` zero bytes that cost nothing until they are read: the pages of an
// anonymous mapping are made only when touched, so a refusal by size alone
// never pays for them.
class UntouchedBytes {
 public:
  // The mapping is private, anonymous and read-only, so it reads as zeros and cannot be changed
  // through this object.
  explicit UntouchedBytes(std::size_t size)
      : size_(size), data_(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    // A fatal assertion cannot be used in a constructor, because it expands to a return with a
    // value. This check records the failure and goes on.
    EXPECT_NE(data_, MAP_FAILED);
  }
  ~UntouchedBytes() { ::munmap(data_, size_); }
  // The destructor unmaps the region, so a copy would unmap the same address a second time.
  UntouchedBytes(const UntouchedBytes&) = delete;
  UntouchedBytes& operator=(const UntouchedBytes&) = delete;

  // The view points into the mapping and must not outlive this object.
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  std::size_t size_;
  void* data_;
};

TEST(ObjectPut, FirstRunStoresAndARetryReplaysTheSameAnswer) {
  RepoFixture fx;
  auto first = put_blob_idempotent(fx.repo(), "k1", "hello");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->id, id::ObjectId::for_payload(id::ObjectKind::Blob, "hello"));
  EXPECT_EQ(first->canonical_bytes, 5u);
  // The stored size is that of the whole object file, frame included, and not the 5 bytes of
  // payload.
  EXPECT_EQ(first->stored_bytes, file_size(fx.object_file(first->id)));
  EXPECT_FALSE(first->deduplicated);
  EXPECT_FALSE(first->replayed);
  EXPECT_EQ(first->operation_id, *local_operation::LocalOperationId::for_key("k1"));

  const auto receipt = fx.receipt("k1");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->command_family, "object.put");
  // The receipt keeps the object's ID and length and not the bytes, so a retry is matched by
  // recomputing the ID from its input.
  EXPECT_EQ(receipt->canonical_request, encode_blob_put_request(first->id, 5));
  EXPECT_EQ(
      receipt->exact_result,
      encode_blob_put_result(
          {.canonical_length = 5, .frame_length = first->stored_bytes, .id = first->id, .already_present = false}));

  fx.reopen();
  auto again = put_blob_idempotent(fx.repo(), "k1", "hello");
  ASSERT_TRUE(again) << again.error().message();
  BlobPutOutcome expected = *first;
  // Every field but this one must match the first answer, including the stored size and the
  // deduplication flag.
  expected.replayed = true;
  EXPECT_EQ(*again, expected);
  // An empty temporary directory shows that neither staging files nor the put's own note are left
  // behind.
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{});
}

// The two flags are independent. The first run under k2 finds the bytes present, so it is
// deduplicated but not replayed; its retry is both, as the recorded flag is repeated.
TEST(ObjectPut, BytesAnotherKeyStoredAreDeduplicatedOnTheFirstRun) {
  RepoFixture fx;
  ASSERT_TRUE(put_blob_idempotent(fx.repo(), "k1", "shared"));
  auto second = put_blob_idempotent(fx.repo(), "k2", "shared");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->deduplicated);
  EXPECT_FALSE(second->replayed);
  auto replay = put_blob_idempotent(fx.repo(), "k2", "shared");
  ASSERT_TRUE(replay);
  EXPECT_TRUE(replay->deduplicated);
  EXPECT_TRUE(replay->replayed);
}

TEST(ObjectPut, EmptyInputIsTheEmptyBlob) {
  RepoFixture fx;
  auto put = put_blob_idempotent(fx.repo(), "k", "");
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->id, id::ObjectId::for_payload(id::ObjectKind::Blob, ""));
  EXPECT_EQ(put->canonical_bytes, 0u);
  // One version byte, a two-byte length, 75 bytes of ID text and an eight-byte payload length make
  // 86. The size is the same for any Blob, since the payload itself is not recorded.
  EXPECT_EQ(fx.receipt("k")->canonical_request.size(), 86u);
}

// The command stores up to 64 MiB; a bound of 16 bytes shows the same gate.
static_assert(kMaxBlobInputBytes == 67'108'864);

TEST(ObjectPut, SizeLimitAndFormatGateRefuseBeforeAnyReceipt) {
  RepoFixture fx;
  const std::string at_limit(16, 'x');
  // The last argument lowers the bound to 16. The bound is inclusive, so 16 bytes pass and 17 are
  // refused.
  auto accepted = put_blob_idempotent(fx.repo(), "big", at_limit, 16);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->canonical_bytes, 16u);

  const std::string over(17, 'x');
  EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), "over", over, 16), "PAYLOAD_TOO_LARGE"),
            "payload is too large: 17 bytes (maximum 16)");
  // With no receipt made, the key stays free, and it is used again below for the larger input.
  EXPECT_FALSE(fx.receipt("over"));
  // The command's own bound, checked before the bytes are even read.
  const UntouchedBytes over_the_bound(kMaxBlobInputBytes + 1);
  EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), "over", over_the_bound.view())),
            "payload is too large: 67108865 bytes (maximum 67108864)");
  EXPECT_FALSE(fx.receipt("over"));

  repository::Repository old = fx.repo();
  // Only this copy of the handle is changed; the repository on disk keeps its format. The gate
  // therefore acts on the handle's field.
  old.format = 10;
  EXPECT_EQ(outcome(put_blob_idempotent(old, "old", "x"), "REPOSITORY_UPGRADE_REQUIRED"),
            "repository format 10 must be upgraded to format 11 before history operations can be used");
  EXPECT_FALSE(fx.receipt("old"));
}

TEST(ObjectPut, AUsedKeyRefusesOtherBytesAndOtherCommands) {
  RepoFixture fx;
  ASSERT_TRUE(put_blob_idempotent(fx.repo(), "k", "one"));
  const std::string conflict = "repository-scoped idempotency key `k` was already used for a different request";
  EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), "k", "two"), "IDEMPOTENCY_KEY_CONFLICT"), conflict);

  // The same Blob that key "k" stored, so the get below finds it in the store.
  const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "one");
  ASSERT_TRUE(get_object_to_path_idempotent(fx.repo(), "g", blob, fx.out("file")));
  // The get under "g" named this very Blob, but its request belongs to another command, so the put
  // is still a conflict.
  EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), "g", "one"), "IDEMPOTENCY_KEY_CONFLICT"),
            "repository-scoped idempotency key `g` was already used for a different request");
}

TEST(ObjectPut, AReplayNeverVouchesForARemovedBlob) {
  RepoFixture fx;
  auto put = put_blob_idempotent(fx.repo(), "k", "gone");
  ASSERT_TRUE(put);
  // Only the object file goes; the completed receipt stays. A replay that trusted the receipt
  // alone would report a Blob that nobody can read back.
  std::filesystem::remove(fx.object_file(put->id));
  EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), "k", "gone"), "OBJECT_NOT_FOUND"),
            "object " + put->id.to_string() + " does not exist");
}

TEST(ObjectPut, DamagedRecordedResultsAreADamagedRepository) {
  RepoFixture fx;
  const store::StoredObject expected = expected_blob("data");
  // Stored directly, without a receipt. The object is then present and sound, so only the recorded
  // result can be the cause of a refusal.
  ASSERT_TRUE(fx.repo().objects.put_canonical(id::ObjectKind::Blob, "data"));
  const std::string good =
      encode_blob_put_result({.canonical_length = 4, .frame_length = 70, .id = expected.id, .already_present = false});
  // The same four letters in reverse give the same length and a different ID, so the ID is the
  // only mismatch with the request.
  const std::string other = encode_blob_put_result(
      {.canonical_length = 4, .frame_length = 70, .id = expected_blob("atad").id, .already_present = false});
  struct Case {
    std::string key;
    std::string result;
    std::string reason;
  };
  const Case cases[] = {
      {"flag", good.substr(0, good.size() - 1) + "\x02",
       "invalid Blob-put completion: invalid argument: invalid Blob-put result: deduplication flag is not zero or "
       "one"},
      {"other", other, "Blob-put result differs from its canonical request"},
  };
  for (const Case& c : cases) {
    const auto control = fx.control_directory();
    // The receipt is prepared and completed by hand with a crafted result. The record around it is
    // well formed and only the result bytes are wrong. Each case has its own key, so the prepare
    // starts a new operation and the std::get below finds Started.
    auto prepared =
        local_operation::prepare_local_operation(control, "object.put", c.key, encode_blob_put_request(expected.id, 4));
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(local_operation::complete_local_operation(
        control, std::get<local_operation::Started>(*prepared).pending, c.result));
    const std::string path = "local-operation/" + local_operation::LocalOperationId::for_key(c.key)->to_string();
    EXPECT_EQ(outcome(put_blob_idempotent(fx.repo(), c.key, "data"), "INVALID_REPOSITORY"),
              "invalid QUORL repository at " + path + ": " + c.reason);
  }
}

// A crash after the Blob was stored and before the receipt was completed
// leaves the Blob behind; the retry must still answer that the first attempt
// wrote it.
TEST(ObjectPut, ARetryReportsWhatTheInterruptedFirstAttemptSaw) {
  // An assertion that fails while the fault is armed returns early, and this guard then disarms
  // it.
  DisarmOnExit disarm;
  RepoFixture fx;
  // The first step of completion is the receipt's staging file; fail there.
  fault::reset_counts();
  // The probe stores different bytes, so "fresh bytes" is still new to the store when the
  // interrupted run begins and that run takes the same steps.
  ASSERT_TRUE(put_blob_idempotent(fx.repo(), "probe", "probe bytes"));
  const std::uint64_t creates = fault::calls(fault::Op::CreateFile);

  fault::arm({.op = fault::Op::CreateFile, .nth = creates, .action = fault::Action::Fail});
  auto interrupted = put_blob_idempotent(fx.repo(), "k", "fresh bytes");
  fault::disarm();
  ASSERT_FALSE(interrupted);
  const id::ObjectId blob = id::ObjectId::for_payload(id::ObjectKind::Blob, "fresh bytes");
  // The Blob reached the store although the call failed, and this is what makes the retry's answer
  // hard to get right.
  ASSERT_TRUE(exists(fx.object_file(blob)));
  ASSERT_EQ(fx.receipt("k")->recovery_state, local_operation::LocalOperationRecoveryState::Required);
  // One note, named after the operation, outlives the interruption next to the pending receipt.
  EXPECT_EQ(names_in(fx.tmp()),
            std::vector<std::string>{blob_put_note_name(*local_operation::LocalOperationId::for_key("k"))});

  fx.reopen();
  auto resumed = put_blob_idempotent(fx.repo(), "k", "fresh bytes");
  ASSERT_TRUE(resumed) << resumed.error().message();
  // The Blob is in the store by now, so looking again would give true. The answer has to be what
  // the first attempt saw, which was false.
  EXPECT_FALSE(resumed->deduplicated);
  EXPECT_TRUE(resumed->replayed);
  // The note has served its purpose once the receipt is completed, and it must not pile up.
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{});
}

}  // namespace object_put_test
}  // namespace
}  // namespace quorl::local_commands
