// Address space reserved for memory that is filled page by page and kept.
//
// Each page of fresh memory costs a fault when it is first touched: on a
// virtual machine about 15 microseconds, more than reading the bytes it
// will hold. Memory asked to be backed by large pages takes one fault per
// 2 MiB instead, where the system grants them (it does for memory that asks,
// unless they are turned off); elsewhere it behaves as any other memory.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <span>

namespace platform::memory {

// `bytes` of address space (rounded up to whole large pages), backed by
// memory only where it is touched, asked to be backed by large pages. Empty
// when the system gives no such range. It lasts as long as the process
// unless given back with `release`.
std::span<std::byte> reserve_large_pages(size_t bytes);

// Gives back a range `reserve_large_pages` returned, unused.
void release(std::span<std::byte> range);

// Hands the system back the memory of the whole pages inside `range` while
// keeping the range: they read as zeros when next touched.
void discard(std::span<std::byte> range);

// Hands the system back what the heap holds free, in every thread's arena:
// after a burst of work the heap otherwise keeps its peak for ever.
void give_back_free_heap();

// From now on every block of at least `bytes` gets a mapping of its own,
// handed back to the system when it is freed. The heap otherwise raises that
// bound to the largest block freed so far, and keeps large images that many
// threads decoded at once in arenas that rarely free a whole page.
void map_blocks_from(size_t bytes);

// Memory for a store that grows and goes all at once (a monotonic buffer's
// blocks): pieces handed out in order from a range of `reserve_large_pages`,
// given back together when the arena goes; those past the range come from
// the heap. Not given back one by one. One thread at a time.
class LargePageArena : public std::pmr::memory_resource {
 public:
  explicit LargePageArena(size_t bytes) : range_(reserve_large_pages(bytes)) {}
  ~LargePageArena() override { release(range_); }
  LargePageArena(const LargePageArena&) = delete;
  LargePageArena& operator=(const LargePageArena&) = delete;

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* piece, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::span<std::byte> range_;
  size_t used_ = 0;
};

}  // namespace platform::memory
