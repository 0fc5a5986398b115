// A control directory in a fresh temporary root for receipt-store tests,
// with helpers that look at and damage the namespace behind the store's back.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "error/error.hpp"
#include "local_operation/local_operation.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::local_operation::test {

namespace fs = std::filesystem;

class ControlFixture {
 public:
  explicit ControlFixture(std::uint32_t format = 14) : temp_("quorl-local-op") {
    control_path_ = temp_.path() + "/.quorl";
    quorl::test::make_dir(control_path_, 0755);
    quorl::test::make_dir(control_path_ + "/tmp", 0755);
    set_format(format);
  }

  // The store sees the repository as opened with this format.
  void set_format(std::uint32_t format) {
    control_.emplace(ControlDirectory{unix_fs::DirFd::open_ambient(control_path_).value(), control_path_, format, {}});
  }

  // The temporary root holding the control directory.
  const std::string& root() const { return temp_.path(); }
  const ControlDirectory& control() const { return *control_; }
  ControlDirectory& control() { return *control_; }
  const std::string& control_path() const { return control_path_; }
  std::string ns() const { return control_path_ + "/local-operations"; }
  std::string path(std::string_view relative) const { return control_path_ + "/" + std::string(relative); }

  // The records' directory for `id`: the flat root, or its shard.
  std::string flat_dir() const { return ns(); }
  std::string shard_dir(const LocalOperationId& id) const { return ns() + "/v2/" + id.hex().substr(0, 2); }

  // A file written behind the store's back, by default with a record's mode.
  static void write_file(const std::string& p, std::string_view bytes, mode_t mode = kRecordMode) {
    quorl::test::write_file(p, bytes, mode);
  }

  static bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
  }

  // Every entry below `dir`, relative to it, directories ending in "/".
  static std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> out;
    if (!exists(dir)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      std::string rel = fs::relative(entry.path(), dir).string();
      out.insert(entry.is_directory() ? rel + "/" : rel);
    }
    return out;
  }

  // Every file below `dir` with its bytes and mode: a snapshot to prove that
  // a call changed nothing.
  static std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& rel : tree(dir)) {
      struct stat st;
      const std::string p = dir + "/" + rel;
      ::lstat(p.c_str(), &st);
      out[rel] = std::to_string(st.st_mode) + ":" + (rel.ends_with("/") ? "" : quorl::test::read_file(p));
    }
    return out;
  }

 private:
  quorl::test::TempDir temp_;
  std::string control_path_;
  std::optional<ControlDirectory> control_;
};

// The identifier of the operation keyed `key`.
inline LocalOperationId id_of(std::string_view key) { return LocalOperationId::for_key(key).value(); }

// The outcome's kind, for plain comparisons.
inline std::string kind(const LocalOperationPrepareOutcome& outcome) {
  if (std::holds_alternative<Started>(outcome)) return "started";
  if (std::holds_alternative<Resumed>(outcome)) return "resumed";
  return "completed";
}

inline LocalOperationPending pending_of(const LocalOperationPrepareOutcome& outcome) {
  if (const auto* s = std::get_if<Started>(&outcome)) return s->pending;
  return std::get<Resumed>(outcome).pending;
}

}  // namespace quorl::local_operation::test
