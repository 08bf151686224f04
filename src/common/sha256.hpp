// SHA-256 over bytes, streamed or at once, as 64 lowercase hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace common {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size) {
    // Small pieces gather here first: a call into the library costs more
    // than hashing a few bytes, and some callers feed a value at a time.
    if (size <= sizeof pending_ - pending_size_) {
      if (size) std::memcpy(pending_ + pending_size_, data, size);
      pending_size_ += size;
      return;
    }
    update_through(data, size);
  }
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::array<uint8_t, 32> digest();
  std::string hex_digest();

 private:
  void update_through(const void* data, size_t size);
  void flush_pending();

  struct State;
  std::unique_ptr<State> state_;
  size_t pending_size_ = 0;
  uint8_t pending_[4096];
};

std::string sha256_hex(std::string_view bytes);
std::string to_hex(const uint8_t* data, size_t size);
// The same digits into `out`, which keeps its memory for the next call.
void to_hex(const uint8_t* data, size_t size, std::string& out);

}  // namespace common
