// A fresh control directory with its `objects` and `tmp`, for the tests of
// the object store and its write batches, with the payloads and expected
// texts they share. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "id/id.hpp"
#include "repository/repo_fixture.hpp"
#include "store/store.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::test {

// The first three payloads "<n>" whose identities share a shard.
inline std::vector<std::string> same_shard_payloads() {
  std::map<std::uint8_t, std::vector<std::string>> by_shard;
  for (int n = 0;; ++n) {
    std::vector<std::string>& payloads = by_shard[blob_id(std::to_string(n)).digest[0]];
    payloads.push_back(std::to_string(n));
    if (payloads.size() == 3) return payloads;
  }
}

// 100,000 bytes that compress a little.
inline std::string sample_payload() {
  std::string payload(100'000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7919 % 251);
  return payload;
}

// The message of an Io failure with EIO, as the fault seam injects it.
inline std::string io(std::string_view action, std::string_view path) {
  return "I/O failure while attempting to " + std::string(action) + " " + std::string(path) +
         ": Input/output error (os error 5)";
}

// Everything in `tmp` is a writer's staging file, which nothing reads.
inline void expect_only_staging_files(const std::string& tmp) {
  static const std::regex kTemporaryName(R"(\.object-[0-9]+-[0-9a-f]{16})");
  for (const auto& entry : std::filesystem::directory_iterator(tmp))
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(), kTemporaryName)) << entry.path();
}

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() { reset(); }

  // Empties the control directory: `objects` and `tmp` only.
  void reset() {
    std::filesystem::remove_all(control_);
    std::filesystem::create_directories(objects_path());
    std::filesystem::create_directory(tmp_path());
  }

  store::ObjectStore open(std::uint32_t format = 14, const store::CanonicalLimits& limits = {}) {
    auto control = unix_fs::DirFd::open_ambient(control_);
    EXPECT_TRUE(control);
    auto store = store::ObjectStore::from_control_dir(control_, *control, format, limits);
    EXPECT_TRUE(store) << store.error().message();
    return std::move(*store);
  }

  std::string objects_path() const { return control_ + "/objects"; }
  std::string tmp_path() const { return control_ + "/tmp"; }
  std::string path_of(const id::ObjectId& id) const {
    const std::string hex = id::encode_hex(id.digest);
    return objects_path() + "/" + std::string(id::as_str(id.kind)) + "/v1/b3/" + hex.substr(0, 2) + "/" +
           hex.substr(2);
  }

  TempDir dir_{"quorl-store"};
  const std::string control_ = dir_.path() + "/.quorl";
};

}  // namespace quorl::test
