// minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file), with
// which update packages are signed.
//
//   auto key = platform::minisign::parse_public_key(configured_key);
//   auto signed_by = platform::minisign::verify(fd, signature_file_text, *key);
//   if (signed_by) use(signed_by->trusted_comment);
//
// Only the prehashed form ("ED") is accepted: the legacy form signs the raw
// bytes and is refused. A signature is good only when the key ids match,
// the file's signature checks and the signature over the trusted comment
// checks; anything else fails with a diagnostic text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace platform::minisign {

struct PublicKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

// The base64 line of a minisign public key, or the base64 of a whole public
// key file (its comment line and key line). Blank text fails.
[[nodiscard]] common::Result<PublicKey> parse_public_key(std::string_view text);

struct Signed {
  // The signed comment line, without "trusted comment: ".
  std::string trusted_comment;
};

// Checks the signature file's text (four lines, or the base64 of them)
// against the whole content of the open file `fd`, read from its start.
[[nodiscard]] common::Result<Signed> verify(int fd, std::string_view signature, const PublicKey& key);

}  // namespace platform::minisign
