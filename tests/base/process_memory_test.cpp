#include "base/process_memory.hpp"

#include "base/thread_pool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorl::process_memory {
namespace {

// Advice never changes what memory holds, whatever the range's alignment
// and length, and allocation goes on working after the heap was prepared.
TEST(ProcessMemory, AdviceKeepsContentForAnyRange) {
  prepare_for_short_command();
  prepare_for_short_command();  // a second call changes nothing
  constexpr std::size_t kLength = std::size_t{6} << 20;
  std::unique_ptr<char[]> buffer(new char[kLength]);
  for (std::size_t i = 0; i < kLength; ++i) buffer[i] = static_cast<char>(i * 131 + 7);
  struct Range {
    std::size_t offset;
    std::size_t length;
  };
  for (const Range range : {Range{0, kLength}, Range{1, 4094}, Range{4095, 2}, Range{17, (std::size_t{2} << 20) + 3},
                            Range{kLength - 1, 1}, Range{0, 0}}) {
    huge_page_advice(buffer.get() + range.offset, range.length);
  }
  for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(buffer[i], static_cast<char>(i * 131 + 7)) << i;

  std::vector<std::string> many;
  for (int i = 0; i < 20000; ++i) many.push_back(std::string(300, static_cast<char>('a' + i % 26)));
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(many[i][299], static_cast<char>('a' + i % 26));
  void* large = std::malloc(std::size_t{40} << 20);  // beyond the heap's threshold
  ASSERT_NE(large, nullptr);
  std::memset(large, 0x5a, std::size_t{40} << 20);
  EXPECT_EQ(static_cast<unsigned char*>(large)[(std::size_t{40} << 20) - 1], 0x5a);
  std::free(large);
}

// A parallel touch writes inside its range only, whatever its alignment and
// length and however many threads share it.
TEST(ProcessMemory, TouchStaysInsideItsRange) {
  constexpr std::size_t kLength = std::size_t{9} << 20;
  std::unique_ptr<char[]> buffer(new char[kLength]);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const auto& [offset, length] : {std::pair<std::size_t, std::size_t>{4096, (std::size_t{4} << 20) + 3},
                                         {8192, std::size_t{2} << 20}, {1, 1}, {4095, 2}, {17, (std::size_t{2} << 20) - 17}, {100, 0}}) {
      std::memset(buffer.get(), 0x77, kLength);
      touch_in_parallel(buffer.get() + offset, length);
      for (std::size_t i = 0; i < kLength; ++i) {
        if (i < offset || i >= offset + length) {
          ASSERT_EQ(buffer[i], 0x77) << threads << " threads, byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorl::process_memory
