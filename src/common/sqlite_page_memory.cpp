#include "common/sqlite_page_memory.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace common::sqlite {
namespace {

// A page of up to 4 KiB with the cache's header: the page cache asks for its
// page size plus a few hundred bytes.
constexpr int kLeast = 4096 + 1;
constexpr int kSlot = 4096 + 512;

struct PageMemory {
  std::byte* begin = nullptr;
  std::byte* end = nullptr;
  std::byte* unused = nullptr;  // the first slot never handed out
  void* returned = nullptr;     // slots given back, each holding the next
  std::mutex m;
  sqlite3_mem_methods base{};
};

PageMemory memory;

bool from_range(const void* p) {
  const auto* at = static_cast<const std::byte*>(p);
  return at >= memory.begin && at < memory.end;
}

bool page_sized(int bytes) { return bytes >= kLeast && bytes <= kSlot; }

void* take_slot() {
  std::lock_guard lock(memory.m);
  if (memory.returned) {
    void* slot = memory.returned;
    memory.returned = *static_cast<void**>(slot);
    return slot;
  }
  if (memory.end - memory.unused < kSlot) return nullptr;
  void* slot = memory.unused;
  memory.unused += kSlot;
  return slot;
}

void return_slot(void* slot) {
  std::lock_guard lock(memory.m);
  *static_cast<void**>(slot) = memory.returned;
  memory.returned = slot;
}

void* allocate(int bytes) {
  if (page_sized(bytes))
    if (void* slot = take_slot()) return slot;
  return memory.base.xMalloc(bytes);
}

void release(void* p) {
  if (from_range(p))
    return_slot(p);
  else
    memory.base.xFree(p);
}

void* reallocate(void* p, int bytes) {
  if (!from_range(p)) return memory.base.xRealloc(p, bytes);
  if (page_sized(bytes)) return p;
  void* moved = allocate(bytes);
  if (!moved) return nullptr;
  std::memcpy(moved, p, static_cast<size_t>(std::min(bytes, kSlot)));
  return_slot(p);
  return moved;
}

int size_of(void* p) { return from_range(p) ? kSlot : memory.base.xSize(p); }
int rounded_up(int bytes) { return page_sized(bytes) ? kSlot : memory.base.xRoundup(bytes); }
int start(void* data) { return memory.base.xInit(data); }
void stop(void* data) { memory.base.xShutdown(data); }

}  // namespace

bool use_page_memory(std::span<std::byte> range) {
  if (memory.begin || range.size() < static_cast<size_t>(kSlot)) return false;
  sqlite3_mem_methods base{};
  // Refused once SQLite has started.
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base) != SQLITE_OK) return false;
  if (!base.xMalloc) {
    // SQLite puts its own allocator in place when it starts: start and stop
    // it once to have that allocator to pass every other size on to.
    if (sqlite3_initialize() != SQLITE_OK || sqlite3_shutdown() != SQLITE_OK) return false;
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base) != SQLITE_OK || !base.xMalloc) return false;
  }
  memory.base = base;
  memory.begin = range.data();
  memory.end = range.data() + range.size();
  memory.unused = memory.begin;
  sqlite3_mem_methods methods{&allocate, &release, &reallocate, &size_of, &rounded_up, &start, &stop, base.pAppData};
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK) return true;
  memory.begin = memory.end = memory.unused = nullptr;
  return false;
}

size_t page_memory_used() {
  std::lock_guard lock(memory.m);
  return static_cast<size_t>(memory.unused - memory.begin);
}

void give_back_page_memory(const std::function<void(std::span<std::byte>)>& discard) {
  std::lock_guard lock(memory.m);
  if (!memory.begin) return;
  std::vector<std::byte*> free;
  for (void* slot = memory.returned; slot; slot = *static_cast<void**>(slot))
    free.push_back(static_cast<std::byte*>(slot));
  std::ranges::sort(free);
  std::byte* const was_unused = memory.unused;
  while (!free.empty() && free.back() + kSlot == memory.unused) {
    memory.unused = free.back();
    free.pop_back();
  }
  if (memory.unused < was_unused) discard({memory.unused, was_unused});
  // Rebuilt highest first, so the lowest slot is handed out next. The
  // pointer at the start of each slot stays; the rest of it may go.
  memory.returned = nullptr;
  for (std::byte* slot : free) {
    discard({slot + sizeof(void*), static_cast<size_t>(kSlot) - sizeof(void*)});
  }
  for (auto it = free.rbegin(); it != free.rend(); ++it) {
    *reinterpret_cast<void**>(*it) = memory.returned;
    memory.returned = *it;
  }
}

}  // namespace common::sqlite
