#include "base/process_memory.hpp"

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

}  // namespace
}  // namespace quorl::process_memory
