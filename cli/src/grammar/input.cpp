/*
 * Reads input bytes and converts operands into scopes, keys and durations, returning each failure
 * as an error value. Both byte sources, standard input and a named file, stop reading one byte
 * past the limit and end in the same size check. The only state kept between calls is
 * `g_kept_input`: a living StandardInputKept sets it, and `read_input` stores its first standard
 * input result there. The remaining functions depend on their arguments and, for paths, on the
 * file system.
 */
#include "grammar/input.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/encoding.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/whole_path.hpp"

namespace quorl::cli {
namespace {

constexpr std::string_view kStdinName = "<stdin>";
// The extra byte tells a full input from an oversized one: a read that returns 67,108,865 bytes
// proves that the limit was passed.
constexpr std::size_t kReadBound = kInputLimit + 1;

// The last component of `path` when it is a normal name: none for the root,
// ".", a path ending in "..", or an empty path. "." components and repeated
// or trailing slashes are skipped.
std::optional<std::string> final_normal_component(std::string_view path) {
  std::optional<std::string_view> last;
  for (const std::string_view piece : unix_fs::path_components(path))
    if (piece != ".") last = piece;
  // Only the last piece matters: "a/../b" gives "b", while "a/.." gives none.
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

}  // namespace

Result<std::string> enforce_input_size(std::string bytes) {
  // Exactly kInputLimit bytes pass. For a stream cut off at kReadBound the reported length is
  // 67,108,865, however much more was waiting.
  if (bytes.size() > kInputLimit) return fail(error::Error::payload_too_large(bytes.size(), kInputLimit));
  return bytes;
}

namespace {

// What the first read of standard input took, while a StandardInputKept lives.
std::optional<Result<std::string>>* g_kept_input = nullptr;

}  // namespace

// The outer optional starts empty, which means that standard input has not been read yet; the
// inner Result can then hold bytes or an error.
StandardInputKept::StandardInputKept() { g_kept_input = new std::optional<Result<std::string>>(); }

StandardInputKept::~StandardInputKept() {
  delete g_kept_input;
  // Without the reset, a later `read_input` would follow a dangling pointer instead of reading
  // directly.
  g_kept_input = nullptr;
}

Result<std::string> read_input(const std::optional<std::string>& path) {
  if (!path || *path == "-") {
    // The answer is a copy, so the kept bytes stay whole for the next call; a kept error is
    // repeated in the same way.
    if (g_kept_input != nullptr && *g_kept_input) return **g_kept_input;
    // Bounded while reading: an oversized stream is refused without holding it all.
    auto data = unix_fs::read_standard_input_up_to(kReadBound);
    Result<std::string> read = data ? enforce_input_size(std::move(*data))
                                    : Result<std::string>(fail(error::Error::io(
                                          "read standard input at", std::string(kStdinName), data.error())));
    // Stored after the size check, so that a refusal is kept as well as a success.
    if (g_kept_input != nullptr) g_kept_input->emplace(read);
    return read;
  }
  auto file = unix_fs::open_file_for_reading(*path);
  if (!file) return fail(error::Error::io("open input file without following links at", *path, file.error()));
  // The status comes from the open file, not from a second look at the path, so the file inspected
  // is the one read.
  auto st = file->stat();
  if (!st) return fail(error::Error::io("inspect open input file at", *path, st.error()));
  if (!S_ISREG(st->st_mode))
    return fail(error::Error::invalid_path(*path, "object input must be a regular file"));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  // Refusing here avoids the read and reports the file's full size.
  if (size > kInputLimit) return fail(error::Error::payload_too_large(size, kInputLimit));
  // Bounded again while reading: the file may have grown since its status.
  auto data = file->read_up_to(kReadBound, static_cast<std::size_t>(size));
  if (!data) return fail(error::Error::io("read input file at", *path, data.error()));
  return enforce_input_size(std::move(*data));
}

std::string os_string_bytes(std::string_view value) { return std::string(value); }

Result<std::string> current_directory() {
  auto cwd = unix_fs::current_directory();
  if (!cwd) return fail(error::Error::io("read current directory at", ".", cwd.error()));
  return std::move(*cwd);
}

Result<capture_policy::ExcludedScope> parse_capture_scope(std::string_view value) {
  if (value == "**") return capture_policy::ExcludedScope::prefix({});
  if (value.size() > 2 && value.ends_with("/**"))
    return capture_policy::ExcludedScope::prefix(std::string(value.substr(0, value.size() - 3)));
  return capture_policy::ExcludedScope::exact(std::string(value));
}

Result<std::string> default_init_idempotency_key(const std::string& target, IdempotencyKeyCheck check_key) {
  std::string resolved;
  // Resolving first lets a target such as "." give a key: its canonical path ends in the real
  // folder name, where "." itself has no normal component.
  if (auto canonical = unix_fs::canonicalize_path(target)) {
    resolved = std::move(*canonical);
  } else if (canonical.error().number == ENOENT) {
    resolved = target;  // a target that does not exist yet is taken as written
  } else {
    return fail(error::Error::io("resolve repository initialization target at", target, canonical.error()));
  }
  const auto name = final_normal_component(resolved);
  if (!name)
    return fail(error::Error::invalid_argument(
        "cannot derive the init idempotency key because the target root has no normal folder name; "
        "pass --idempotency-key explicitly"));
  if (!encoding::utf8_valid(*name))
    return fail(error::Error::invalid_argument(
        "cannot derive the init idempotency key from a non-UTF-8 target root folder name; pass "
        "--idempotency-key explicitly"));
  if (auto checked = check_key(*name); !checked)
    return fail(
        error::Error::invalid_argument("cannot use the target root folder name as the init "
                                       "idempotency key: " +
                                       checked.error().message() + "; pass --idempotency-key explicitly"));
  return *name;
}

Result<std::uint32_t> lease_ttl(std::uint64_t seconds) {
  constexpr std::uint64_t kMaximum = 86'400;
  // 0 and 86,401 are refused; what passes fits 32 bits, so the cast below loses nothing.
  if (seconds < 1 || seconds > kMaximum)
    return fail(error::Error::invalid_argument("Lease TTL must be in 1..=86400 seconds"));
  return static_cast<std::uint32_t>(seconds);
}

Result<lease::LeaseScope> lease_scope(std::string bytes, std::optional<lease::LeaseScopeKind> kind) {
  if (bytes.empty())
    return fail(error::Error::invalid_argument("Lease scope must not be empty; use `**` for the repository root"));
  if (!kind) return lease::LeaseScope::parse_pattern(bytes);
  return lease::LeaseScope::make(*kind, std::move(bytes));
}

}  // namespace quorl::cli
