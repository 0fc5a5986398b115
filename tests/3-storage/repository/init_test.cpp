// Initialisation: the exact layout and modes, retries and replays, refusals,
// the orientation guide, concurrent initialisations and interrupted ones.
#include "repository/init.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "guide/guide.hpp"
#include "local_operation/record.hpp"
#include "repository/repo_fixture.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::repository {
namespace {
namespace init_test {

using namespace test_support;
using test::outcome;
namespace fault = unix_fs::fault;

// Drives repository initialisation against temporary directories and checks the outcome it returns
// together with the bytes, modes and names it leaves on disk. The helpers turn a guide outcome or
// a directory tree into plain strings, so a test can compare a whole state at once and an error
// shows up as a mismatch. Interruptions come from a child process stopped at a numbered step,
// after which the parent retries with the same key and inspects the result. Races come from forked
// children released together, or from a read hook that runs a competitor at a chosen moment. Tests
// that reuse one root remove it between rounds, because a leftover control directory would turn a
// new init into a replay or a refusal.
std::string guide_text() { return std::string(guide::repository_guide_text()); }

digest::Digest blake3(std::string_view bytes) { return digest::Hasher().update(bytes).finish(); }

// Flattens an outcome to "<status> <hex digest>", or "<status> no digest" when the guide's bytes
// were not hashed. An absent outcome gets its own text, so it cannot be mistaken for a status.
std::string describe(const std::optional<RepositoryGuideOutcome>& g) {
  if (!g) return "no guide outcome";
  std::string out(to_string(g->status));
  out += g->digest ? " " + id::encode_hex(*g->digest) : " no digest";
  return out;
}

// Returns the error message on failure, so comparing with an expected outcome string also asserts
// that init succeeded and prints the reason if it did not.
std::string guide_outcome(const Result<RepositoryInitialization>& r) {
  return r ? describe(r->guide) : r.error().message();
}

// Must keep the same spacing as `describe`, since the two strings are compared directly.
std::string with_digest(std::string_view status, std::string_view bytes) {
  return std::string(status) + " " + id::encode_hex(blake3(bytes));
}

// Every entry below `dir` with its mode and, for a file, its bytes; the
// private staging area `tmp` may keep leftover temporary files of an
// interrupted write, which are not part of the layout.
std::map<std::string, std::string> layout(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    // Skipped by name prefix, so anything else left in `tmp`, such as a pending guide, still makes
    // a comparison fail.
    if (rel.starts_with(".quorl/tmp/.repository-operation-")) continue;
    std::string value = std::to_string(mode_of(entry.path().string()));
    if (entry.is_regular_file()) value += " " + encoding::hex_lower(read_file(entry.path().string()));
    out[rel] = value;
  }
  return out;
}

// `root()` is a path that does not exist yet at the start of a test; tests that need an existing
// blank root create it themselves.
class RepositoryInit : public ::testing::Test {
 protected:
  std::string root() const { return tmp_.path() + "/repo"; }
  std::string control() const { return root() + "/.quorl"; }

  test::TempDir tmp_{"quorl-init"};
};

TEST_F(RepositoryInit, LaysOutTheControlDirectoryWithExactModesWhateverTheUmask) {
  // A mask of 077 would cut a requested 0755 down to 0700, while 000 removes nothing, so modes
  // that depend on the umask would differ between the two rounds.
  for (mode_t mask : {mode_t(077), mode_t(000)}) {
    // Without this the second round would find the repository of the first, and the same key would
    // replay instead of creating.
    fs::remove_all(root());
    // The lambda ends the umask's scope with the init call, so the checks below run under the
    // normal mask.
    auto made = [&] {
      ScopedUmask umask(mask);
      // The trailing slash is deliberate: the outcome must report the root without it.
      return Repository::init_idempotent_with_guide(root() + "/", "first", guide_text());
    }();
    ASSERT_TRUE(made) << made.error().message();
    const RepositoryInitOperationOutcome& o = made->outcome;
    EXPECT_FALSE(o.replayed);
    EXPECT_EQ(o.repository.root, root());
    EXPECT_EQ(o.repository.format, 14u);
    EXPECT_EQ(o.result, expected_init_result());
    EXPECT_EQ(describe(made->guide), "created " + guide::digest_hex());

    const auto id = local_operation::LocalOperationId::for_key("first").value();
    EXPECT_EQ(o.operation_id, id);
    const std::string receipt = "completed-" + id.hex();
    // The vectors compare in order, so these lists also rely on `names_in` returning this order;
    // '.' sorts before 'Q'.
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{".quorl", "QUORL.md"}));
    EXPECT_EQ(names_in(control()), (std::vector<std::string>{"format", "local-operations", "objects", "tmp"}));
    EXPECT_EQ(names_in(control() + "/local-operations"), std::vector<std::string>{receipt});
    EXPECT_TRUE(names_in(control() + "/objects").empty());
    EXPECT_TRUE(names_in(control() + "/tmp").empty());
    const std::map<std::string, int> modes = {
        {control(), 0755},
        {control() + "/objects", 0755},
        {control() + "/tmp", 0755},
        {control() + "/format", 0644},
        {control() + "/local-operations", 0700},
        {control() + "/local-operations/" + receipt, 0600},
        {root() + "/QUORL.md", 0644},
    };
    // The message names the path and the mask, since a failure may belong to just one of the two
    // rounds.
    for (const auto& [path, mode] : modes) EXPECT_EQ(mode_of(path), mode) << path << " under umask " << mask;
    EXPECT_EQ(read_file(control() + "/format"), encode_current_format(legacy_event_cutoff({})));
    EXPECT_EQ(read_file(root() + "/QUORL.md"), guide_text());

    // The receipt is the completed record of exactly this request.
    auto record = local_operation::LocalOperationRecord::decode(read_file(control() + "/local-operations/" + receipt));
    ASSERT_TRUE(record) << record.error();
    // One encoding serves as both request and result. It contains the root path, which is why a
    // repository that was moved no longer matches its own key.
    const std::string init_record = encode_repository_init_record(root(), expected_init_result()).value();
    EXPECT_EQ(record->command_family(), "repository.init");
    EXPECT_EQ(record->idempotency_key(), "first");
    EXPECT_EQ(record->canonical_request(), init_record);
    EXPECT_EQ(record->exact_result(), init_record);
    EXPECT_EQ(record->request_digest(), o.request_digest);
  }
}

TEST_F(RepositoryInit, SameKeyReplaysAndAnotherKeyIsRefused) {
  auto first = Repository::init_idempotent_with_guide(root(), "k", guide_text());
  ASSERT_TRUE(first) << first.error().message();
  // Compared again after the replays and refusals below, to show that none of them touched a byte
  // or a mode.
  const auto before = layout(root());

  auto again = Repository::init_idempotent_with_guide(root(), "k", guide_text());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->outcome.replayed);
  EXPECT_EQ(again->outcome.operation_id, first->outcome.operation_id);
  EXPECT_EQ(again->outcome.request_digest, first->outcome.request_digest);
  EXPECT_EQ(again->outcome.result, first->outcome.result);
  // The status compares the file on disk with the text passed in: equal bytes give
  // `existing_exact`, while "other\n" below gives `preserved_existing`. In both cases the digest
  // is that of the file on disk.
  EXPECT_EQ(describe(again->guide), "existing_exact " + guide::digest_hex());
  // A retry after the built-in text changed leaves the file alone.
  EXPECT_EQ(guide_outcome(Repository::init_idempotent_with_guide(root(), "k", "other\n")),
            "preserved_existing " + guide::digest_hex());

  EXPECT_EQ(outcome(Repository::init_idempotent_with_guide(root(), "other", guide_text()), "REPOSITORY_ALREADY_EXISTS"),
            "a repository control path already exists at " + control());
  // The variant without a guide must refuse another key in the same way.
  EXPECT_EQ(outcome(Repository::init_idempotent_internal(root(), "other", std::nullopt), "REPOSITORY_ALREADY_EXISTS"),
            "a repository control path already exists at " + control());
  EXPECT_EQ(layout(root()), before);

  // A user who removes the guide does not get it back.
  fs::remove(root() + "/QUORL.md");
  // Here no pending guide is left in `.quorl/tmp`. A replay that does find one there publishes it,
  // as the concurrent test below shows.
  EXPECT_EQ(guide_outcome(Repository::init_idempotent_with_guide(root(), "k", guide_text())), "skipped_nonblank no digest");
  EXPECT_EQ(mode_of(root() + "/QUORL.md"), -1);
}

TEST_F(RepositoryInit, RefusesBadArgumentsBeforeCreatingAnything) {
  const std::string refused = "invalid argument: repository guide must contain between 1 and 65536 bytes";
  EXPECT_EQ(outcome(Repository::init_idempotent_with_guide(root(), "k", ""), "INVALID_ARGUMENT"), refused);
  // One byte over the limit; the call with 65,536 bytes below shows that the limit itself is
  // accepted.
  EXPECT_EQ(outcome(Repository::init_idempotent_with_guide(root(), "k", std::string(65'537, 'g')), "INVALID_ARGUMENT"),
            refused);
  // A mode of -1 means the path does not exist, so the guide's size is checked before the root is
  // created.
  EXPECT_EQ(mode_of(root()), -1);
  EXPECT_EQ(outcome(Repository::init_idempotent_internal(root(), "", std::nullopt), "INVALID_ARGUMENT"),
            "invalid argument: local-operation idempotency key must not be empty");
  // This asserts only that nothing was left inside the root, not that the root itself is absent.
  EXPECT_TRUE(names_in(root()).empty());
  EXPECT_TRUE(Repository::init_idempotent_with_guide(root() + "/x", "k", std::string(65'536, 'g')));

  fs::create_directory(tmp_.path() + "/real");
  fs::create_directory_symlink(tmp_.path() + "/real", tmp_.path() + "/link");
  write_file(tmp_.path() + "/file", "x");
  // The link points to a real directory, so this also shows that the root is not resolved through
  // a symbolic link.
  for (const std::string& target : {tmp_.path() + "/link", tmp_.path() + "/file"}) {
    EXPECT_EQ(outcome(Repository::init_idempotent_with_guide(target, "k", guide_text()), "INVALID_PATH"),
              "invalid repository path at " + target + ": repository root must be a real directory");
  }
  // Refusing the link must not have written through it into its target.
  EXPECT_TRUE(names_in(tmp_.path() + "/real").empty());
}

TEST_F(RepositoryInit, CreatesAMissingRootWithItsParents) {
  const std::string deep = tmp_.path() + "/a/b/c";
  auto made = Repository::init_idempotent_internal(deep, "k", std::nullopt);
  ASSERT_TRUE(made) << made.error().message();
  // With `std::nullopt` as the guide there is no outcome to report and no `QUORL.md` is written,
  // unlike an empty string, which is refused.
  EXPECT_FALSE(made->guide);
  EXPECT_EQ(names_in(deep), std::vector<std::string>{".quorl"});
}

TEST_F(RepositoryInit, RefusesAnExistingRepositoryOfAnotherFormatAndAMovedRoot) {
  make_repository(root(), "k");
  // The binary part is built with counted strings because a NUL inside a plain literal would end
  // it early. It holds 1 + 8 + 32 = 41 bytes after the two header lines.
  write_file(control() + "/format", "QUORL-REPOSITORY\n13\n" + std::string(1, '\x01') + std::string(8, '\0') +
                                        std::string(32, '\x07'));
  // The key is the one that made this repository, yet the different format number rules out a
  // replay.
  EXPECT_EQ(outcome(Repository::init_idempotent_internal(root(), "k", std::nullopt), "REPOSITORY_ALREADY_EXISTS"),
            "a repository control path already exists at " + control());

  const std::string moved_from = tmp_.path() + "/before";
  const std::string moved_to = tmp_.path() + "/after";
  make_repository(moved_from, "moving");
  // The receipt travels with the directory but still names the old root, so the same key now
  // describes a different request: a conflict, not a replay.
  fs::rename(moved_from, moved_to);
  EXPECT_EQ(outcome(Repository::init_idempotent_internal(moved_to, "moving", std::nullopt), "IDEMPOTENCY_KEY_CONFLICT"),
            "repository-scoped idempotency key `moving` was already used for a different request");
}

TEST_F(RepositoryInit, ReportsWhatBecameOfTheGuideInANonBlankRoot) {
  const std::string text = guide_text();
  // Above the 65,536-byte limit, so the existing file is kept but reported without a digest.
  const std::string big(70'000, 'b');
  struct Case {
    std::string name;
    std::function<void(const std::string&)> prepare;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"other file", [](const std::string& r) { write_file(r + "/README", "hello\n"); }, "skipped_nonblank no digest"},
      {"other guide", [](const std::string& r) { write_file(r + "/QUORL.md", "mine\n"); },
       with_digest("preserved_existing", "mine\n")},
      {"same guide", [&](const std::string& r) { write_file(r + "/QUORL.md", text); }, "existing_exact " + guide::digest_hex()},
      {"guide is a directory", [](const std::string& r) { fs::create_directory(r + "/QUORL.md"); },
       "preserved_existing no digest"},
      {"guide is a link", [](const std::string& r) { fs::create_symlink("nowhere", r + "/QUORL.md"); },
       "preserved_existing no digest"},
      {"oversized guide", [&](const std::string& r) { write_file(r + "/QUORL.md", big); }, "preserved_existing no digest"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty root, so the prepared entry is the only thing that makes it
    // non-blank.
    fs::remove_all(root());
    fs::create_directory(root());
    c.prepare(root());
    const auto before = layout(root());
    EXPECT_EQ(guide_outcome(Repository::init_idempotent_with_guide(root(), "k", text)), c.expected) << c.name;
    auto after = layout(root());
    // Drops the control directory and everything under it. `QUORL.md` does not match the prefix,
    // so a guide that was replaced or added is still noticed.
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".quorl"); });
    EXPECT_EQ(after, before) << c.name;
    // An init that does not publish its guide must not leave a pending copy behind either.
    EXPECT_TRUE(names_in(control() + "/tmp").empty()) << c.name;
  }
}

// Runs init in a child that is stopped before the nth step of `op`, leaving
// what a crash there would leave.
void crash_init_at(fault::Op op, std::uint64_t nth, const std::string& root, std::string_view key,
                   std::string_view guide) {
  // The init result is discarded because the child is meant to stop before returning; a child that
  // ran to its end means `nth` was never reached, and the assertion fails.
  const auto end = fault::run_stopped_at(op, nth, [&] { (void)Repository::init_idempotent_with_guide(root, key, guide); });
  ASSERT_EQ(end, fault::ChildEnd::Stopped);
}

// The name depends on the key alone, not on the guide text, which is how a retry with the same key
// finds the directory an interrupted attempt left.
std::string staging_of(const std::string& root, std::string_view key) {
  return root + "/" + init_staging_name(local_operation::LocalOperationId::for_key(key).value());
}

TEST_F(RepositoryInit, ResumesAStagingDirectoryOnlyIfEverythingInItIsExact) {
  const std::string staging = staging_of(root(), "k");
  // The guide waits inside the staged `tmp`, so it moves along when the staging directory becomes
  // `.quorl`, and is renamed to `QUORL.md` in a second step.
  const std::string pending = staging + "/tmp/quorl-guide-v1";
  const std::string refused = "invalid QUORL repository at ";
  // Each `damage` alters one property of an otherwise complete staging directory, so the expected
  // message identifies the check that caught it.
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"edited marker", [&] { write_file(staging + "/format", "QUORL-REPOSITORY\n14\n"); },
       refused + staging + "/format: repository initialization file differs from its exact retained request"},
      {"marker mode", [&] { fs::permissions(staging + "/format", fs::perms(0600)); },
       refused + staging + "/format: repository initialization file has an invalid mode"},
      {"object present", [&] { write_file(staging + "/objects/stray", "x"); },
       refused + staging + "/objects: repository initialization staging object directory is not empty"},
      {"extra top-level entry", [&] { write_file(staging + "/stray", "x"); },
       refused + staging + ": repository initialization staging contains an unexpected top-level entry"},
      {"extra receipt", [&] { write_file(staging + "/local-operations/stray", "x"); },
       refused + staging + "/local-operations: repository initialization staging must contain exactly its completed local receipt"},
      {"directory mode", [&] { fs::permissions(staging + "/objects", fs::perms(0700)); },
       refused + staging + "/objects: repository initialization directory has an invalid type or mode"},
      {"staging mode", [&] { fs::permissions(staging, fs::perms(0750)); },
       refused + staging + ": repository initialization directory has an invalid type or mode"},
      {"pending guide mode", [&] { fs::permissions(pending, fs::perms(0600)); },
       refused + pending + ": repository guide pending file has an invalid mode"},
      {"empty pending guide", [&] { write_file(pending, ""); },
       refused + pending + ": repository guide pending file must contain between 1 and 65536 bytes"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root());
    fs::create_directory(root());
    crash_init_at(fault::Op::Rename, 1, root(), "k", "guide\n");  // just before publication
    // Confirms that the stop came before publication: the staging directory is there and `.quorl`
    // is not.
    ASSERT_EQ(names_in(root()), std::vector<std::string>{fs::path(staging).filename().string()});
    c.damage();
    EXPECT_EQ(outcome(Repository::init_idempotent_with_guide(root(), "k", "guide\n")), c.expected) << c.name;
    // A refused staging directory must not be published, not even partly.
    EXPECT_EQ(mode_of(control()), -1) << c.name;
  }
}

TEST_F(RepositoryInit, TheFirstStagedGuideWinsAndANonBlankRootTakesItBack) {
  fs::create_directory(root());
  crash_init_at(fault::Op::Rename, 1, root(), "k", "first text\n");
  auto resumed = Repository::init_idempotent_with_guide(root(), "k", "second text\n");
  ASSERT_TRUE(resumed) << resumed.error().message();
  // Finishing a staged init counts as the original operation; `replayed` becomes true only once
  // `.quorl` had already been published.
  EXPECT_FALSE(resumed->outcome.replayed);
  // The digest is that of the staged text, not of the text passed by the retry.
  EXPECT_EQ(describe(resumed->guide), with_digest("created", "first text\n"));
  EXPECT_EQ(read_file(root() + "/QUORL.md"), "first text\n");

  // Staged while blank, but the root gained a file before the retry.
  fs::remove_all(root());
  fs::create_directory(root());
  crash_init_at(fault::Op::Rename, 1, root(), "k", "first text\n");
  // Blankness is judged again on the retry: this file makes init drop the staged guide while still
  // publishing the repository.
  write_file(root() + "/README", "x");
  EXPECT_EQ(guide_outcome(Repository::init_idempotent_with_guide(root(), "k", "first text\n")), "skipped_nonblank no digest");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{".quorl", "README"}));
  EXPECT_TRUE(names_in(control() + "/tmp").empty());
}

// Exit codes of one concurrent child.
enum ChildResult { kPublished = 10, kReplayed = 11, kAlreadyExists = 12, kOtherFailure = 13 };

int run_child(const std::string& root, const std::string& key, int start_fd) {
  char go;
  // The read blocks until every write end of the pipe is closed and then returns 0 at end of file.
  // That is the start signal, so only a negative result is a failure.
  if (::read(start_fd, &go, 1) < 0) return kOtherFailure;
  auto made = Repository::init_idempotent_with_guide(root, key, guide_text());
  if (made) return made->outcome.replayed ? kReplayed : kPublished;
  // This error is an expected end for a loser with a different key; anything else is printed,
  // since the parent sees only the exit code.
  if (made.error().code() == "REPOSITORY_ALREADY_EXISTS") return kAlreadyExists;
  std::fprintf(stderr, "%s\n", made.error().message().c_str());
  return kOtherFailure;
}

// Starts eight initialisations of one root at once and counts their ends.
std::map<int, int> race_eight(const std::string& root, const std::function<std::string(int)>& key_of) {
  int start[2];
  if (::pipe(start) != 0) return {};
  std::vector<pid_t> children;
  // Flushes before forking, so that buffered output is not copied into the children and written
  // more than once.
  std::fflush(nullptr);
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    // The child closes its own write end first, or its read would never reach end of file. `_exit`
    // leaves without running the exit handlers of the test process it was copied from.
    if (pid == 0) {
      ::close(start[1]);
      ::_exit(run_child(root, key_of(i), start[0]));
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child's read returns: go
  std::map<int, int> ends;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is counted under -1 and so cannot pass for one of the named
    // results.
    ++ends[WIFEXITED(status) ? WEXITSTATUS(status) : -1];
  }
  return ends;
}

TEST_F(RepositoryInit, EightConcurrentInitsOfOneBlankRootLeaveExactlyOneRepository) {
  fs::create_directory(root());
  // All eight share one operation, so the losers do not fail: one publishes and the other seven
  // replay its result.
  EXPECT_EQ(race_eight(root(), [](int) { return "shared"; }), (std::map<int, int>{{kPublished, 1}, {kReplayed, 7}}));
  EXPECT_EQ(read_file(root() + "/QUORL.md"), guide_text());
  auto repo = Repository::open_root(root());
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(names_in(control() + "/local-operations"),
            std::vector<std::string>{"completed-" + local_operation::LocalOperationId::for_key("shared").value().hex()});
  EXPECT_TRUE(names_in(control() + "/tmp").empty());

  // Interrupted after `.quorl` was published but before the guide: eight
  // retries race to publish the one staged guide, and all of them replay.
  fs::remove_all(root());
  fs::create_directory(root());
  // The first rename publishes `.quorl` and the second publishes the guide, so stopping before the
  // second leaves the guide pending in `.quorl/tmp`.
  crash_init_at(fault::Op::Rename, 2, root(), "shared", guide_text());
  // Checks that the guide is still pending; otherwise the race below would have nothing to
  // publish.
  ASSERT_NE(mode_of(root() + "/.quorl/tmp/quorl-guide-v1"), -1);
  EXPECT_EQ(race_eight(root(), [](int) { return "shared"; }), (std::map<int, int>{{kReplayed, 8}}));
  EXPECT_EQ(read_file(root() + "/QUORL.md"), guide_text());
  EXPECT_TRUE(names_in(control() + "/tmp").empty());

  fs::remove_all(root());
  fs::create_directory(root());
  // Eight different keys mean eight different requests, so the seven that lose are refused rather
  // than replayed.
  EXPECT_EQ(race_eight(root(), [](int i) { return "key-" + std::to_string(i); }),
            (std::map<int, int>{{kPublished, 1}, {kAlreadyExists, 7}}));
  // One control directory, holding the receipt of the one key that won;
  // the losers' staging directories stay behind, unpublished.
  const auto receipts = names_in(control() + "/local-operations");
  // Asserted rather than expected, because `receipts[0]` is read below.
  ASSERT_EQ(receipts.size(), 1u);
  int won = 0;
  for (int i = 0; i < 8; ++i) {
    const auto id = local_operation::LocalOperationId::for_key("key-" + std::to_string(i)).value();
    if (receipts[0] == "completed-" + id.hex()) ++won;
  }
  // Recomputing the eight possible ids shows that the receipt belongs to one of the contestants,
  // not merely that some receipt exists.
  EXPECT_EQ(won, 1);
  for (const std::string& name : names_in(root())) {
    EXPECT_TRUE(name == ".quorl" || name == "QUORL.md" || name.starts_with(".quorl-init-")) << name;
  }
}

// A concurrent attempt of the same key may take up the staging directory
// this one made and publish it before this one opens it: this one then
// replays the repository published, as one that found the name gone does.
TEST_F(RepositoryInit, AStagingDirectoryPublishedBeforeItsMakerOpensItIsReplayed) {
  fs::create_directory(root());
  bool raced = false;
  // The hook runs inside this attempt's own call, just before it opens the staging directory,
  // which makes the order of the race certain instead of a matter of timing.
  fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
    // Ignores every other read and fires once only; later opens of a staging directory pass
    // straight through.
    if (raced || step != fault::ReadStep::OpenDir || !name.starts_with(".quorl-init-")) return;
    raced = true;
    // The competitor, whole, in a child, right before this attempt's open.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child inherits the hook with the process, so it clears it before running its own init.
      fault::observe_reads({});
      auto made = Repository::init_idempotent_with_guide(root(), "shared", guide_text());
      ::_exit(made && !made->outcome.replayed ? 0 : 1);
    }
    // Waiting here holds this attempt at its open until the competitor has finished publishing.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the competitor published";
  });
  auto made = Repository::init_idempotent_with_guide(root(), "shared", guide_text());
  // The hook refers to the local `raced`, so it is removed before any assertion can leave the
  // test.
  fault::observe_reads({});
  // Without this a hook that never fired would show up only as a puzzling failure of the replay
  // check.
  ASSERT_TRUE(raced);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->outcome.replayed);
  EXPECT_EQ(read_file(root() + "/QUORL.md"), guide_text());
  EXPECT_TRUE(names_in(control() + "/tmp").empty());
}

// Stopped at any step, or cut off with what no sync covered undone, an init
// is finished exactly by its retry; once it returned, a power cut loses
// neither the control directory nor the guide it reported.
class RepositoryInitCrash : public RepositoryInit, public testing::WithParamInterface<fault::Crash> {};

TEST_P(RepositoryInitCrash, AnInitStoppedAtAnyStepIsFinishedExactlyByItsRetry) {
  const fault::Crash crash = GetParam();
  // The uninterrupted result, and the number of steps it takes.
  const std::string reference = tmp_.path() + "/reference";
  // An existing root, as in every stopped run below: creating a missing one
  // takes steps of its own.
  fs::create_directory(reference);
  // Resets the counter so that `steps` covers this one init; the total then sets the range of the
  // sweep.
  fault::reset_counts();
  auto clean = Repository::init_idempotent_with_guide(reference, "k", guide_text());
  ASSERT_TRUE(clean) << clean.error().message();
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  // Guards against a counter that sees next to nothing, which would leave the loop with hardly any
  // points to test.
  ASSERT_GT(steps, 10u);
  auto expected = layout(reference);
  // The receipt binds the root, so compare everything but that file's bytes.
  const std::string receipt = ".quorl/local-operations/completed-" + clean->outcome.operation_id.hex();
  expected.erase(receipt);

  bool saw_published_before_guide = false;
  // The range may run past `steps`. For such an `n` init has already returned before the crash,
  // which is the case the durability check below needs.
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    fs::remove_all(root());
    fs::create_directory(root());
    const auto end = fault::run_crashed_at(crash, {tmp_.path()}, fault::Op::Any, n, [&] {
      (void)Repository::init_idempotent_with_guide(root(), "k", guide_text());
    });
    ASSERT_EQ(end, fault::end_at(n, steps));

    // Nothing half-written is visible: either no control directory, or a
    // complete one that opens and carries its receipt.
    const bool published = mode_of(control()) != -1;
    if (published) {
      EXPECT_TRUE(Repository::open_root(root())) << n;
      EXPECT_EQ(mode_of(root() + "/" + receipt), 0600);
    }
    const bool guide_published = mode_of(root() + "/QUORL.md") != -1;
    if (guide_published) {
      EXPECT_EQ(read_file(root() + "/QUORL.md"), guide_text());
    }
    // Remembers that the sweep hit the gap between the two renames.
    if (published && !guide_published) saw_published_before_guide = true;
    // Init had already reported success here, so losing either one would break what it promised.
    if (n > steps) {
      EXPECT_TRUE(published && guide_published) << "acknowledged, then lost";
    }

    auto retried = Repository::init_idempotent_with_guide(root(), "k", guide_text());
    ASSERT_TRUE(retried) << retried.error().message();
    // A visible control directory makes the retry a replay; without one, the retry is the call
    // that completes the operation.
    EXPECT_EQ(retried->outcome.replayed, published);
    EXPECT_EQ(retried->outcome.operation_id, clean->outcome.operation_id);
    // Independent of `replayed`: after a crash between the two renames the retry is a replay and
    // still reports the guide as "created".
    EXPECT_EQ(describe(retried->guide),
              std::string(guide_published ? "existing_exact " : "created ") + guide::digest_hex());
    // However the crash fell, the retry must converge on the reference tree, with no staging
    // directory or pending guide left over.
    auto got = layout(root());
    got.erase(receipt);
    EXPECT_EQ(got, expected);
  }
  // Fails if no crash point fell between the two publications, since the replay that still creates
  // the guide would then have gone untested.
  EXPECT_TRUE(saw_published_before_guide);
}

INSTANTIATE_TEST_SUITE_P(BothCrashes, RepositoryInitCrash,
                         testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace init_test
}  // namespace
}  // namespace quorl::repository
