// Signatures of update packages in the minisign format (Ed25519), checked
// with libsodium. Keys and signatures come as the base64 text of the whole
// minisign file, as the update configuration and manifests carry them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ipc/result.h"

namespace clv::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the base64 text of a minisign public-key file (two lines).
Result<PublicKey> read_public_key(std::string_view encoded);

// Checks `signature` (base64 of a .minisig file: the signature of the data,
// legacy or prehashed, and the global signature over it and its trusted
// comment) against `key` for `data`.
Status verify_signature(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data);

}  // namespace clv::update
