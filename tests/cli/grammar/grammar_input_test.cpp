// Argument helpers: bounded input reading (files and standard input, at and
// over the 64 MiB limit, links, directories and named pipes), capture scopes,
// the default init key and the lease time-to-live.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "grammar/input.hpp"

namespace quorl::cli {
namespace {
namespace grammar_input_test {

// Owns a fresh directory for one test and deletes it with all its contents when the test scope
// ends, including on an early return from a failed ASSERT. Declare it before any object that uses
// files inside it, so that it is destroyed last.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/quorl-input-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A sparse file of `size` bytes: large inputs without writing them.
void make_file(const std::string& path, off_t size, std::string_view head = {}) {
  // ASSERT macros return from the enclosing function, which must therefore return void. A failure
  // here ends only this helper, and the calling test carries on with the failure recorded.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // ftruncate sets the final length whatever was written: a size above head's length leaves a hole
  // that reads as zero bytes, and a smaller one would cut head short. Callers pass a size no less
  // than the head.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Standard input redirected from a file for the life of the object.
class StdinFrom {
 public:
  // The duplicate keeps the original standard input open while descriptor 0 points at the file;
  // the destructor needs it to put things back. Each object opens the file anew, so reading starts
  // at offset 0 every time.
  explicit StdinFrom(const std::string& path) : saved_(::dup(STDIN_FILENO)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The limit is 64 * 1024 * 1024 = 67108864, and the reported size is exactly one byte more.
constexpr std::string_view kTooLarge = "payload is too large: 67108865 bytes (maximum 67108864)";

TEST(GrammarInput, FileAtAndOverTheLimit) {
  TempDir dir;
  // Four real bytes followed by a hole up to the limit, so the size check covers the full length
  // and the substr check shows that the content starts at the right place.
  make_file(dir.file("exact"), static_cast<off_t>(kInputLimit), "head");
  const auto exact = read_input(dir.file("exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  EXPECT_EQ(exact->size(), kInputLimit);
  EXPECT_EQ(exact->substr(0, 4), "head");

  make_file(dir.file("over"), static_cast<off_t>(kInputLimit + 1));
  const auto over = read_input(dir.file("over"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "PAYLOAD_TOO_LARGE");
  EXPECT_EQ(over.error().message(), kTooLarge);

  make_file(dir.file("empty"), 0);
  EXPECT_EQ(read_input(dir.file("empty")), std::string());
  // Only the operand "-" itself names standard input.
  make_file(dir.file("-"), 4, "dash");
  EXPECT_EQ(read_input(dir.file("-")), "dash");
}

TEST(GrammarInput, StandardInputIsBoundedToo) {
  TempDir dir;
  make_file(dir.file("small"), 5, "hello");
  // An absent operand and "-" must both select standard input.
  for (const std::optional<std::string>& operand :
       {std::optional<std::string>(), std::optional<std::string>("-")}) {
    // Constructed inside the loop because the first read leaves the offset at the end of the file;
    // sharing one redirection would make the second operand read nothing.
    StdinFrom in(dir.file("small"));
    EXPECT_EQ(read_input(operand), "hello");
  }
  make_file(dir.file("long"), static_cast<off_t>(kInputLimit + 4096));
  StdinFrom in(dir.file("long"));
  const auto over = read_input(std::nullopt);
  ASSERT_FALSE(over.has_value());
  // The input is 67108864 + 4096 = 67112960 bytes long, yet the message reports 67108865: for a
  // stream the count stops at one byte over the limit and is not the full length.
  EXPECT_EQ(over.error().message(), kTooLarge);
}

// While kept, standard input is read once and every later read answers the
// same bytes (a command run again reads what its first run read); without
// it, a second read reads on from where the first stopped.
TEST(GrammarInput, KeptStandardInputIsReadOnce) {
  TempDir dir;
  make_file(dir.file("small"), 5, "hello");
  {
    StdinFrom in(dir.file("small"));
    // Declared after the redirection, so it is destroyed first, while standard input still points
    // at the file.
    const StandardInputKept kept;
    EXPECT_EQ(read_input(std::nullopt), "hello");
    // The descriptor is already at end of file here, so "hello" can only come from the kept bytes.
    // It also shows that the absent operand and "-" share them.
    EXPECT_EQ(read_input(std::string("-")), "hello");
  }
  StdinFrom in(dir.file("small"));
  EXPECT_EQ(read_input(std::nullopt), "hello");
  // The empty result is a success, not an error, and proves that keeping ended with the inner
  // scope.
  EXPECT_EQ(read_input(std::nullopt), "");
}

TEST(GrammarInput, OnlyRegularFilesWithoutFollowingLinks) {
  TempDir dir;
  make_file(dir.file("target"), 3, "abc");
  // The link points at a readable regular file, so the refusal below can only be due to the link
  // itself.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  const auto link = read_input(dir.file("link"));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().code(), "IO_ERROR");
  EXPECT_EQ(link.error().message(),
            "I/O failure while attempting to open input file without following links at " + dir.file("link") +
                ": Too many levels of symbolic links (os error 40)");

  const auto missing = read_input(dir.file("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "IO_ERROR");

  // A named pipe with no writer is refused at once instead of blocking.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir.path(), dir.file("fifo")}) {
    const auto refused = read_input(path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().message(),
              "invalid repository path at " + path + ": object input must be a regular file");
  }
}

TEST(GrammarInput, EnforceInputSize) {
  // The limit is inclusive: exactly kInputLimit bytes pass and one more fails.
  EXPECT_TRUE(enforce_input_size(std::string(kInputLimit, 'x')).has_value());
  const auto over = enforce_input_size(std::string(kInputLimit + 1, 'x'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), kTooLarge);
}

TEST(GrammarInput, CaptureScopes) {
  using capture_policy::ScopeKind;
  struct Case {
    std::string_view value;
    ScopeKind kind;
    std::string_view path;
  };
  const Case cases[] = {
      {"**", ScopeKind::Prefix, ""},        {"/**", ScopeKind::Prefix, ""},
      {"src/**", ScopeKind::Prefix, "src"}, {"src", ScopeKind::Exact, "src"},
      {"src/*", ScopeKind::Exact, "src/*"}, {"a/**/b", ScopeKind::Exact, "a/**/b"},
  };
  for (const Case& c : cases) {
    const auto scope = parse_capture_scope(c.value);
    ASSERT_TRUE(scope.has_value()) << c.value << ": " << scope.error().message();
    EXPECT_EQ(scope->kind, c.kind) << c.value;
    EXPECT_EQ(scope->path, c.path) << c.value;
  }
  // Only a prefix scope may have the empty path.
  EXPECT_FALSE(parse_capture_scope("").has_value());
}

// Validators passed to the key derivation, so its own rules are tested apart from any real key
// check.
Result<void> accept_key(std::string_view) { return ok(); }
Result<void> refuse_key(std::string_view) { return fail(error::Error::invalid_argument("key refused")); }

TEST(GrammarInput, DefaultInitIdempotencyKey) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("repo").c_str(), 0755), 0);
  EXPECT_EQ(default_init_idempotency_key(dir.file("repo"), accept_key), "repo");
  // A trailing "/." still names the existing directory, so the key is its folder name.
  EXPECT_EQ(default_init_idempotency_key(dir.file("repo") + "/.", accept_key), "repo");
  // No "x" exists under repo, and the path is not shortened to "repo" by text alone; it is
  // refused.
  EXPECT_EQ(default_init_idempotency_key(dir.file("repo") + "/x/..", accept_key).error().code(),
            "INVALID_ARGUMENT");
  // A target that does not exist yet is taken as written.
  EXPECT_EQ(default_init_idempotency_key(dir.file("new-repo"), accept_key), "new-repo");
  EXPECT_EQ(default_init_idempotency_key("./new-repo-that-does-not-exist", accept_key),
            "new-repo-that-does-not-exist");

  // The root directory has no last component to take a name from.
  const auto root = default_init_idempotency_key("/", accept_key);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(
      root.error().message(),
      "invalid argument: cannot derive the init idempotency key because the target root has no normal folder "
      "name; pass --idempotency-key explicitly");
  // The byte 0xff never occurs in valid UTF-8. Nothing is created under that name, so the check
  // also covers targets taken as written.
  const auto raw = default_init_idempotency_key(dir.file("\xff"), accept_key);
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error().message(),
            "invalid argument: cannot derive the init idempotency key from a non-UTF-8 target root folder "
            "name; pass --idempotency-key explicitly");
  // The validator's whole message, its "invalid argument: " prefix included, is embedded in the
  // outer one, which is why the prefix appears twice below.
  const auto refused = default_init_idempotency_key(dir.file("repo"), refuse_key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid argument: cannot use the target root folder name as the init idempotency key: "
            "invalid argument: key refused; pass --idempotency-key explicitly");
  // A missing target is accepted, but a path below a regular file can never become a directory, so
  // that lookup failure is reported as an I/O error.
  make_file(dir.file("plain"), 0);
  const auto under_file = default_init_idempotency_key(dir.file("plain") + "/child", accept_key);
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().message(),
            "I/O failure while attempting to resolve repository initialization target at " +
                dir.file("plain") + "/child: Not a directory (os error 20)");
}

TEST(GrammarInput, LeaseTtlAndCurrentDirectory) {
  EXPECT_EQ(lease_ttl(1), 1u);
  EXPECT_EQ(lease_ttl(86400), 86400u);
  // The values just outside both ends, plus the largest 64-bit value, which must be refused and
  // not wrapped or narrowed into range.
  for (const std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{86401}, ~std::uint64_t{0}}) {
    const auto refused = lease_ttl(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(refused.error().message(), "invalid argument: Lease TTL must be in 1..=86400 seconds");
  }
  char buffer[4096];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(current_directory(), std::string(buffer));
}

}  // namespace grammar_input_test
}  // namespace
}  // namespace quorl::cli
