/*
 * Parses minisign public keys and checks minisign signatures over an open file, using libsodium.
 * Each public function first makes sure the library has started. It then decodes the base64 text,
 * splits key or signature files into lines, and checks the tag bytes and the key id before any
 * cryptographic check. `verify` hashes the whole file with BLAKE2b-512 and checks the Ed25519
 * signature over that hash. It then checks a second signature, over the file signature followed by
 * the trusted comment, and only then returns the comment.
 */
#include "platform/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/text.hpp"

namespace platform::minisign {
namespace {

// Two tag bytes, an 8-byte key id, then the 32-byte Ed25519 key: 42 bytes in all.
constexpr size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// The same layout around a 64-byte signature: 74 bytes.
constexpr size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// sodium_init runs once even when several threads ask at the same moment; a failure is remembered
// and every later call reports false.
bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = sodium_init() >= 0; });
  return ok;
}

// Decoded base64 is never longer than its text, so this buffer always suffices; text with
// characters left undecoded at its end is refused.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  std::vector<uint8_t> out(text.size());
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a minisign file; a final line feed and carriage returns are
// dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": after the final line feed the text is empty and the loop stops,
  // so no empty last line is added.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

[[nodiscard]] common::Result<PublicKey> key_from_bytes(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != kKeyBytes || bytes[0] != 'E' || bytes[1] != 'd')
    return common::fail("the update key is not a minisign public key");
  PublicKey key;
  // The id is bytes 2 to 9 and the key bytes 10 to 41, just after the "Ed" tag.
  std::memcpy(key.id.data(), bytes.data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
  return key;
}

[[nodiscard]] common::Result<std::array<uint8_t, crypto_generichash_BYTES_MAX>> hash_of(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<uint8_t> buffer(1 << 16);
  off_t at = 0;
  for (;;) {
    // pread reads by position from offset 0, so the descriptor's own offset neither matters nor
    // moves; an interrupted read is retried.
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::fail(common::last_os_error());
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace

common::Result<PublicKey> parse_public_key(std::string_view text) {
  if (!ready()) return common::fail("the signature library could not start");
  std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.empty()) return common::fail("no update key is configured");
  auto bytes = from_base64(trimmed);
  if (!bytes) return common::fail("the update key is not base64");
  // A bare key line decodes to exactly 42 bytes; any other length is taken as a whole key file.
  if (bytes->size() == kKeyBytes) return key_from_bytes(*bytes);
  // The base64 of a whole key file: its second line is the key.
  std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto lines = lines_of(file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return common::fail("the update key is not a minisign public key");
  auto inner = from_base64(common::trim_white_space(lines[1]));
  if (!inner) return common::fail("the update key is not a minisign public key");
  return key_from_bytes(*inner);
}

common::Result<Signed> verify(int fd, std::string_view signature, const PublicKey& key) {
  if (!ready()) return common::fail("the signature library could not start");
  // Release manifests carry the whole file base64-encoded.
  std::string decoded;
  // Text that does not open with the comment line is taken as base64; `decoded` keeps the bytes
  // alive while `signature` views them.
  if (!signature.starts_with("untrusted comment:")) {
    auto bytes = from_base64(common::trim_white_space(signature));
    if (!bytes) return common::fail("the signature is not a minisign signature");
    decoded.assign(bytes->begin(), bytes->end());
    signature = decoded;
  }
  auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return common::fail("the signature is not a minisign signature");
  auto sig = from_base64(lines[1]);
  if (!sig || sig->size() != kSignatureBytes) return common::fail("the signature is not a minisign signature");
  // "Ed" signs the raw file; only the hashed form is taken.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return common::fail("the signature is not of the hashed kind");
  if (std::memcmp(sig->data() + 2, key.id.data(), key.id.size()) != 0)
    return common::fail("the signature was made with another key");
  // The file signature follows the two tag bytes and the 8-byte key id.
  const uint8_t* file_signature = sig->data() + 10;

  auto hash = hash_of(fd);
  if (!hash) return common::fail("the package could not be read: " + hash.error());
  if (crypto_sign_verify_detached(file_signature, hash->data(), hash->size(), key.key.data()) != 0)
    return common::fail("the package's signature does not match");

  std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return common::fail("the signature is not a minisign signature");
  // The global signature covers the file signature followed by the comment text, so neither can be
  // swapped for another without the key.
  std::vector<uint8_t> signed_text(file_signature, file_signature + crypto_sign_BYTES);
  signed_text.insert(signed_text.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_text.data(), signed_text.size(), key.key.data()) != 0)
    return common::fail("the signature's trusted comment does not match");
  return Signed{std::string(comment)};
}

}  // namespace platform::minisign
