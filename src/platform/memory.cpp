#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::memory {
namespace {

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

std::span<std::byte> reserve_large_pages(size_t bytes) {
  if (bytes == 0) return {};
  bytes = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  // One large page more, so the range can start on a large page's edge:
  // only whole aligned large pages can be backed by one.
  const size_t mapped = bytes + kLargePage;
  // No reservation of memory to back it: only touched pages count against
  // the system's commitment, as with the heap.
  void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return {};
  auto* first = static_cast<std::byte*>(at);
  const auto address = reinterpret_cast<uintptr_t>(first);
  const size_t lead = (kLargePage - address % kLargePage) % kLargePage;
  if (lead > 0) ::munmap(first, lead);
  ::munmap(first + lead + bytes, kLargePage - lead);
  std::span<std::byte> range{first + lead, bytes};
  // Only a request: without large pages the range is ordinary memory.
  (void)::madvise(range.data(), range.size(), MADV_HUGEPAGE);
  return range;
}

void release(std::span<std::byte> range) {
  if (!range.empty()) ::munmap(range.data(), range.size());
}

void discard(std::span<std::byte> range) {
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(range.data());
  const uintptr_t first = (start + page - 1) / page * page;
  const uintptr_t last = (start + range.size()) / page * page;
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void give_back_free_heap() { (void)::malloc_trim(0); }

void map_blocks_from(size_t bytes) { (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)); }

void* LargePageArena::do_allocate(size_t bytes, size_t alignment) {
  const size_t start = (used_ + alignment - 1) / alignment * alignment;
  if (start <= range_.size() && bytes <= range_.size() - start) {
    used_ = start + bytes;
    return range_.data() + start;
  }
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void LargePageArena::do_deallocate(void* piece, size_t bytes, size_t alignment) {
  const auto* at = static_cast<const std::byte*>(piece);
  if (at >= range_.data() && at < range_.data() + range_.size()) return;
  std::pmr::new_delete_resource()->deallocate(piece, bytes, alignment);
}

}  // namespace platform::memory
