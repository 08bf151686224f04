/*
 * Computes SHA-256 through OpenSSL's EVP interface, gathering small inputs in a 4096-byte pending
 * buffer so that only larger runs reach the library. A digest first flushes that buffer, then
 * marks the context finished; the next update or digest starts it again, so one object can hash
 * several messages in turn. to_hex writes bytes as lowercase hex, two digits per byte.
 */
#include "common/sha256.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace common {

namespace {

// Looked up once: EVP_sha256() makes each initialisation find the algorithm
// again, and a move hashes a metadata signature several times per file.
const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // Uses the built-in method when the fetch returned null.
  return md ? md : EVP_sha256();
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  // After a digest the context starts again only when it is used again.
  bool finished = false;

  void restart_if_finished() {
    if (!finished) return;
    // Restarting discards nothing, because finalising already consumed the previous message; a
    // failed init aborts.
    if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) std::abort();
    finished = false;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, sha256_md(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::flush_pending() {
  if (!pending_size_) return;
  state_->restart_if_finished();
  EVP_DigestUpdate(state_->ctx, pending_, pending_size_);
  pending_size_ = 0;
}

void Sha256::update_through(const void* data, size_t size) {
  flush_pending();
  // After the flush the buffer is empty, so a piece of up to 4096 bytes is copied whole. A larger
  // piece goes straight to the library, after the buffered bytes, which keeps the input order.
  if (size <= sizeof pending_) {
    std::memcpy(pending_, data, size);
    pending_size_ = size;
    return;
  }
  state_->restart_if_finished();
  EVP_DigestUpdate(state_->ctx, data, size);
}

std::array<uint8_t, 32> Sha256::digest() {
  flush_pending();
  state_->restart_if_finished();
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
  state_->finished = true;
  return out;
}

std::string Sha256::hex_digest() {
  auto d = digest();
  return to_hex(d.data(), d.size());
}

void to_hex(const uint8_t* data, size_t size, std::string& out) {
  static const char* digits = "0123456789abcdef";
  out.resize(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // Writes the high nibble first, so the byte 0xA7 becomes 'a' then '7'.
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
}

std::string to_hex(const uint8_t* data, size_t size) {
  std::string s;
  to_hex(data, size, s);
  return s;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

}  // namespace common
