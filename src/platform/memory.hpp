// Address space reserved for memory that is filled page by page and kept.
//
// Each page of fresh memory costs a fault when it is first touched: on a
// virtual machine about 15 microseconds, more than reading the bytes it
// will hold. Memory asked to be backed by large pages takes one fault per
// 2 MiB instead, where the system grants them (it does for memory that asks,
// unless they are turned off); elsewhere it behaves as any other memory.
#pragma once

#include <cstddef>
#include <span>

namespace platform::memory {

// `bytes` of address space (rounded up to whole large pages), backed by
// memory only where it is touched, asked to be backed by large pages. Empty
// when the system gives no such range. It lasts as long as the process
// unless given back with `release`.
std::span<std::byte> reserve_large_pages(size_t bytes);

// Gives back a range `reserve_large_pages` returned, unused.
void release(std::span<std::byte> range);

}  // namespace platform::memory
