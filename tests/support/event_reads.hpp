// How many Event files a load opened: an observer of the file layer's read
// steps counting each open of a regular file named as one of the given
// Events' files. Loads run on several threads, so the count is guarded.
// Only one observer of reads exists at a time; this one is removed when it
// goes.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "id/id.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::test {

class EventReads {
 public:
  // `events`: Event IDs, or a map keyed by them.
  template <class Events>
  explicit EventReads(const Events& events) {
    for (const auto& entry : events) {
      if constexpr (requires { entry.first; })
        names_.insert(id::encode_hex(entry.first.digest).substr(2));
      else
        names_.insert(id::encode_hex(entry.digest).substr(2));
    }
    unix_fs::fault::observe_reads([this](unix_fs::fault::ReadStep step, std::string_view name) {
      if (step != unix_fs::fault::ReadStep::OpenRegular || !names_.contains(std::string(name))) return;
      std::lock_guard guard(mutex_);
      ++opened_;
    });
  }
  ~EventReads() { unix_fs::fault::observe_reads({}); }
  EventReads(const EventReads&) = delete;
  EventReads& operator=(const EventReads&) = delete;

  // The opens counted since the last call.
  std::size_t opened() {
    std::lock_guard guard(mutex_);
    return std::exchange(opened_, 0);
  }

 private:
  std::set<std::string> names_;
  std::mutex mutex_;
  std::size_t opened_ = 0;
};

}  // namespace quorl::test
