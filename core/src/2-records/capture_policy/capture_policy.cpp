#include "capture_policy/capture_policy.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"

namespace quorl::capture_policy {
namespace {

constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::UnsupportedObjectFormat,
                                      "invalid Capture Policy object: {}",
                                      {.bytes_too_long = "{} is {} bytes; maximum is {}"}};

error::Error invalid_argument(std::string reason) {
  return error::Error::invalid_argument(std::move(reason));
}

bool path_less(std::string_view a, std::string_view b) { return a < b; }

// Scopes of one kind form one contiguous block of the sorted list; this is
// whether `path` is the path of a scope in [first, last).
const ExcludedScope* find_in_block(std::vector<ExcludedScope>::const_iterator first,
                                   std::vector<ExcludedScope>::const_iterator last,
                                   std::string_view path) {
  auto it = std::lower_bound(first, last, path, [](const ExcludedScope& scope, std::string_view key) {
    return std::string_view(scope.path) < key;
  });
  return it != last && it->path == path ? &*it : nullptr;
}

// A u32 length (at most 4,096), the path bytes, then the path rules, whose
// message is the reason as it stands.
Result<std::string> read_policy_path(canonical::Reader& reader, std::string_view label, bool allow_empty) {
  std::string path = QUORL_TRY(reader.read_bytes(label, kMaxPathBytes));
  auto checked = validate_policy_path_inner(path, allow_empty);
  if (!checked) return fail(reader.error(checked.error()));
  return path;
}

// Appends one code point as it shows in messages: printable ASCII as itself
// (quotes and the backslash escaped), everything else escaped.
void append_escaped(char32_t cp, std::string& out) {
  switch (cp) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\\': out += "\\\\"; return;
    case '\'': out += "\\'"; return;
    case '"': out += "\\\""; return;
    default: break;
  }
  if (cp >= 0x20 && cp <= 0x7E) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  encoding::append_code_point_escape(out, cp);
}

}  // namespace

ReasonResult<void> validate_policy_path_inner(std::string_view path, bool allow_empty) {
  return repo_path::check(path, kPathDialect, kPathLabel, allow_empty);
}

Result<void> validate_capture_policy_path(std::string_view path, bool allow_empty) {
  return repo_path::validate(path, kPathDialect, kPathLabel, allow_empty);
}

bool is_reserved_git_source_path(std::string_view path) { return repo_path::covers(".git", path); }

Result<void> validate_live_source_path(std::string_view path, bool allow_empty) {
  QUORL_CHECK(validate_capture_policy_path(path, allow_empty));
  if (is_reserved_git_source_path(path)) return fail(error::Error::reserved_source_path(std::string(path)));
  return ok();
}

std::string display_raw_path(std::string_view path) {
  // Bytes that are not UTF-8 show as U+FFFD, one for each ill-formed span.
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const encoding::Utf8Char c = encoding::utf8_char_at(path, i);
    append_escaped(c.code_point, out);
    i += c.length;
  }
  return out;
}

error::Error invalid_encoding(std::string_view reason) { return canonical::decode_error(kDialect, reason); }

Result<ExcludedScope> ExcludedScope::exact(std::string path) {
  ExcludedScope scope{ScopeKind::Exact, std::move(path)};
  QUORL_CHECK(scope.validate());
  return scope;
}

Result<ExcludedScope> ExcludedScope::prefix(std::string path) {
  ExcludedScope scope{ScopeKind::Prefix, std::move(path)};
  QUORL_CHECK(scope.validate());
  return scope;
}

Result<void> ExcludedScope::validate() const { return validate_capture_policy_path(path, kind == ScopeKind::Prefix); }

std::string_view as_str(CapturePathClassification classification) {
  switch (classification) {
    case CapturePathClassification::Tracked: return "tracked";
    case CapturePathClassification::Excluded: return "excluded";
    case CapturePathClassification::Untracked: return "untracked";
  }
  return "untracked";
}

Result<CapturePolicy> CapturePolicy::make(std::vector<std::string> tracked,
                                          std::vector<ExcludedScope> exclusions) {
  for (const std::string& path : tracked) QUORL_CHECK(validate_live_source_path(path, false));
  for (const ExcludedScope& scope : exclusions)
    QUORL_CHECK(validate_live_source_path(scope.path, scope.kind == ScopeKind::Prefix));
  // The live rules include the path rules: the structural checks need not
  // apply those again.
  return from_parts(std::move(tracked), std::move(exclusions), true);
}

Result<CapturePolicy> CapturePolicy::from_persisted_parts(std::vector<std::string> tracked,
                                                          std::vector<ExcludedScope> exclusions) {
  return from_parts(std::move(tracked), std::move(exclusions), false);
}

namespace {

// Whether every path of `sorted` (ascending, unique) with a parent has that
// parent among the paths before it, found in one pass: the paths below a
// directory follow it, so a chain of the paths that each lie below the one
// before holds a path's parent at its end once the paths the path does not
// lie below are dropped. False is no verdict: a name with a byte below '/'
// beside a directory of the same beginning ("a.txt" between "a" and "a/b")
// drops the directory from the chain too early, and the paths are then
// searched one by one.
bool parents_in_chain(const std::vector<std::string>& sorted) {
  std::vector<std::string_view> chain;
  for (const std::string& path : sorted) {
    while (!chain.empty() && !(path.size() > chain.back().size() && path[chain.back().size()] == '/' &&
                               path.starts_with(chain.back())))
      chain.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && (chain.empty() || chain.back().size() != slash)) return false;
    chain.push_back(path);
  }
  return true;
}

}  // namespace

Result<CapturePolicy> CapturePolicy::from_parts(std::vector<std::string> tracked,
                                                std::vector<ExcludedScope> exclusions, bool paths_checked) {
  if (tracked.size() > kMaxTrackedPaths)
    return fail(invalid_argument(
        format("Capture Policy has {} tracked paths; maximum is {}", tracked.size(), kMaxTrackedPaths)));
  if (exclusions.size() > kMaxExclusions)
    return fail(invalid_argument(
        format("Capture Policy has {} exclusions; maximum is {}", exclusions.size(), kMaxExclusions)));

  // Paths derived from a Checkpoint come in order already.
  if (!std::is_sorted(tracked.begin(), tracked.end())) std::sort(tracked.begin(), tracked.end());
  std::sort(exclusions.begin(), exclusions.end());
  if (std::adjacent_find(tracked.begin(), tracked.end()) != tracked.end())
    return fail(invalid_argument("Capture Policy contains duplicate tracked paths"));
  if (std::adjacent_find(exclusions.begin(), exclusions.end()) != exclusions.end())
    return fail(invalid_argument("Capture Policy contains duplicate exclusions"));

  if (!paths_checked) {
    for (const std::string& path : tracked) QUORL_CHECK(validate_capture_policy_path(path, false));
    for (const ExcludedScope& scope : exclusions) QUORL_CHECK(scope.validate());
  }

  CapturePolicy policy(std::move(tracked), std::move(exclusions));
  // Every ancestor is tracked when every tracked path's parent is: the
  // parent of a path with a missing ancestor is tracked only if it has one
  // too, and sorts before it. So the first path whose parent is missing is
  // the first with any ancestor missing, and one search a path finds it.
  if (!parents_in_chain(policy.tracked_))
    for (const std::string& path : policy.tracked_) {
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos) continue;
      // The parent sorts before the path: only the paths before it are searched.
      const auto here = policy.tracked_.begin() + (&path - policy.tracked_.data());
      if (std::binary_search(policy.tracked_.begin(), here, std::string_view(path).substr(0, slash), path_less))
        continue;
      // Shortest first, so the shortest missing ancestor is the one reported.
      for (const std::string_view ancestor : repo_path::ancestors(path)) {
        if (!policy.is_tracked(ancestor))
          return fail(invalid_argument(format("tracked path `{}` is missing tracked ancestor `{}`",
                                              display_raw_path(path), display_raw_path(ancestor))));
      }
    }
  for (const std::string& path : policy.tracked_) {
    if (policy.covering_exclusion(path) != nullptr)
      return fail(invalid_argument(format("tracked path `{}` is covered by an exclusion", display_raw_path(path))));
  }
  return policy;
}

std::string CapturePolicy::encode_canonical() const {
  canonical::Writer out;
  out.u16(kPolicyVersion).u32(static_cast<std::uint32_t>(tracked_.size()));
  for (const std::string& path : tracked_) out.bytes(path);
  out.u32(static_cast<std::uint32_t>(exclusions_.size()));
  for (const ExcludedScope& scope : exclusions_) out.u8(code(scope.kind)).bytes(scope.path);
  return std::move(out).take();
}

Result<CapturePolicy> CapturePolicy::decode_canonical(std::string_view bytes) {
  canonical::Reader reader(bytes, kDialect);
  const std::uint16_t version = QUORL_TRY(reader.read_u16("Capture Policy version"));
  if (version != kPolicyVersion) return fail(reader.error(format("unsupported Capture Policy version {}", version)));

  const std::uint32_t tracked_count = QUORL_TRY(reader.read_u32("tracked path count"));
  if (tracked_count > kMaxTrackedPaths)
    return fail(reader.error(
        format("Capture Policy has {} tracked paths; maximum is {}", tracked_count, kMaxTrackedPaths)));
  std::vector<std::string> tracked;
  // Every path takes at least its 4-byte length, so a forged count cannot
  // reserve more than the input could hold.
  tracked.reserve(std::min<std::size_t>(tracked_count, bytes.size() / 4));
  for (std::uint32_t i = 0; i < tracked_count; ++i)
    tracked.push_back(QUORL_TRY(read_policy_path(reader, "tracked path", false)));

  const std::uint32_t exclusion_count = QUORL_TRY(reader.read_u32("exclusion count"));
  if (exclusion_count > kMaxExclusions)
    return fail(reader.error(
        format("Capture Policy has {} exclusions; maximum is {}", exclusion_count, kMaxExclusions)));
  std::vector<ExcludedScope> exclusions;
  exclusions.reserve(std::min<std::size_t>(exclusion_count, bytes.size() / 5));
  for (std::uint32_t i = 0; i < exclusion_count; ++i) {
    const std::uint8_t kind = QUORL_TRY(reader.read_u8("exclusion kind"));
    if (kind != code(ScopeKind::Exact) && kind != code(ScopeKind::Prefix))
      return fail(reader.error(format("unknown exclusion kind code {}", kind)));
    const bool prefix = kind == code(ScopeKind::Prefix);
    std::string path = QUORL_TRY(read_policy_path(reader, "exclusion path", prefix));
    exclusions.push_back({prefix ? ScopeKind::Prefix : ScopeKind::Exact, std::move(path)});
  }
  QUORL_CHECK(reader.finish("Capture Policy"));

  auto policy = from_persisted_parts(std::move(tracked), std::move(exclusions));
  if (!policy) return fail(reader.wrap(policy.error()));
  // The constructor sorts; stored lists that were not already in order come
  // out different from the input.
  if (policy->encode_canonical() != bytes)
    return fail(reader.error("Capture Policy collections are not canonically ordered"));
  return policy;
}

CapturePolicyId CapturePolicy::id() const {
  // A moved-from value holds no memo.
  if (!id_memo_) return CapturePolicyId::for_payload(encode_canonical());
  std::call_once(id_memo_->once, [&] { id_memo_->id = CapturePolicyId::for_payload(encode_canonical()); });
  return *id_memo_->id;
}

bool CapturePolicy::is_tracked(std::string_view path) const {
  return std::binary_search(tracked_.begin(), tracked_.end(), path, path_less);
}

const ExcludedScope* CapturePolicy::covering_exclusion(std::string_view path) const {
  const auto prefixes = std::partition_point(exclusions_.begin(), exclusions_.end(), [](const ExcludedScope& s) {
    return s.kind == ScopeKind::Exact;
  });
  if (const ExcludedScope* exact = find_in_block(exclusions_.begin(), prefixes, path)) return exact;
  if (prefixes == exclusions_.end()) return nullptr;
  // The empty prefix sorts first among prefixes and covers every path.
  if (prefixes->path.empty()) return &*prefixes;
  for (const std::string_view ancestor : repo_path::ancestors(path)) {
    if (const ExcludedScope* scope = find_in_block(prefixes, exclusions_.end(), ancestor)) return scope;
  }
  return find_in_block(prefixes, exclusions_.end(), path);
}

CapturePathClassification CapturePolicy::classify(std::string_view path) const {
  if (covering_exclusion(path) != nullptr) return CapturePathClassification::Excluded;
  if (is_tracked(path)) return CapturePathClassification::Tracked;
  return CapturePathClassification::Untracked;
}

bool CapturePolicy::has_tracked_descendant(std::string_view path) const {
  if (path.empty()) return !tracked_.empty();
  const std::string below = std::string(path) + '/';
  // Everything below `path` sorts in one run starting at the first path >= "path/".
  auto it = std::lower_bound(tracked_.begin(), tracked_.end(), std::string_view(below), path_less);
  return it != tracked_.end() && it->starts_with(below);
}

bool CapturePolicy::uses_format_10_path_depth() const {
  auto deep = [](std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) >= kFormat10Separators;
  };
  return std::any_of(tracked_.begin(), tracked_.end(), deep) ||
         std::any_of(exclusions_.begin(), exclusions_.end(),
                     [&](const ExcludedScope& scope) { return deep(scope.path); });
}

}  // namespace quorl::capture_policy
