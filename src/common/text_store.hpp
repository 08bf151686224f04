#pragma once

#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <string_view>

namespace common {

// Keeps copies of texts for as long as the store lives: one block after
// another instead of an allocation per text. Maps and lists of views into
// it can take `resource()` for their nodes too. The blocks come from
// `blocks`, the heap unless told.
class TextStore {
 public:
  explicit TextStore(std::size_t first_block = 4096,
                     std::pmr::memory_resource* blocks = std::pmr::get_default_resource())
      : memory_(first_block, blocks) {}
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  std::string_view keep(std::string_view text) {
    void* at = memory_.allocate(text.size(), 1);
    std::memcpy(at, text.data(), text.size());
    return {static_cast<const char*>(at), text.size()};
  }
  std::pmr::memory_resource* resource() { return &memory_; }

 private:
  std::pmr::monotonic_buffer_resource memory_;
};

}  // namespace common
