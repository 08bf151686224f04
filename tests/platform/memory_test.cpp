// Ranges of memory asked to be backed by large pages, and the arena that
// hands out pieces of one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>

#include "platform/memory.hpp"

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

TEST(LargePages, ARangeIsWholeLargePagesOnTheirEdgeAndWritable) {
  // Whether the system grants large pages cannot be seen from here; the
  // range is usable either way.
  for (size_t asked : {size_t{1}, kLargePage, (size_t{5} << 20) + 1}) {
    SCOPED_TRACE(asked);
    auto range = platform::memory::reserve_large_pages(asked);
    ASSERT_FALSE(range.empty());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(range.data()) % kLargePage, 0u);
    EXPECT_EQ(range.size() % kLargePage, 0u);
    EXPECT_GE(range.size(), asked);
    EXPECT_LT(range.size(), asked + kLargePage);
    std::memset(range.data(), 0x5a, asked);
    EXPECT_EQ(range[asked - 1], std::byte{0x5a});
    platform::memory::release(range);
  }
}

// Pieces come in order from the range, aligned as asked, and the ones past
// it from the heap, which takes them back one by one (a sanitizer build
// reports a piece given to the wrong owner).
TEST(LargePages, AnArenaHandsOutItsRangeThenTheHeap) {
  platform::memory::LargePageArena arena(kLargePage);
  std::pmr::memory_resource& memory = arena;
  auto* first = static_cast<std::byte*>(memory.allocate(100, 1));
  auto* second = static_cast<std::byte*>(memory.allocate(64, 64));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 64, 0u);
  EXPECT_GE(second, first + 100);
  EXPECT_LT(second, first + 100 + 64);
  auto* rest = static_cast<std::byte*>(memory.allocate(kLargePage - 256, 8));
  EXPECT_EQ(rest, first + 192);
  std::memset(first, 1, kLargePage);
  auto* beyond = static_cast<std::byte*>(memory.allocate(4096, 16));
  EXPECT_TRUE(beyond < first || beyond >= first + kLargePage);
  std::memset(beyond, 2, 4096);
  memory.deallocate(beyond, 4096, 16);
  memory.deallocate(first, 100, 1);
  // A store of texts over it keeps them whole.
  std::pmr::monotonic_buffer_resource store(1024, &arena);
  auto* text = static_cast<char*>(store.allocate(6, 1));
  std::memcpy(text, "photo", 6);
  EXPECT_STREQ(text, "photo");
}

}  // namespace
