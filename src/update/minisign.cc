/*
 * Checks update package signatures in the minisign layout with libsodium. Each input is base64 of
 * a whole minisign file, which decodes to text lines. One of those lines decodes again to a binary
 * blob: a two-byte algorithm tag, an eight-byte key id, then the key or signature. read_public_key
 * extracts the id and the Ed25519 key. verify_signature matches the id, checks the data signature
 * (over the data or its BLAKE2b-512 hash), then the global signature over that signature and the
 * trusted comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace clv::update {

namespace {

constexpr std::string_view kAlgorithmLegacy = "Ed";     // signs the data itself
constexpr std::string_view kAlgorithmPrehashed = "ED";  // signs the data's BLAKE2b-512 hash
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 2 + 8 + 32 = 42 bytes for a public-key blob.
constexpr std::size_t kKeyBlobSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// 2 + 8 + 64 = 74 bytes for a signature blob.
constexpr std::size_t kSignatureBlobSize = 2 + 8 + crypto_sign_BYTES;
// Base64 texts of keys and signatures are a few hundred characters.
constexpr std::size_t kMaxEncodedSize = 4096;

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // The size cap is applied before the buffer is allocated, so an overlong text never sizes one.
  if (text.size() > kMaxEncodedSize) return std::nullopt;
  // Every 4 characters give at most 3 bytes; the extra 3 leave room for a final partial group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // CR and LF are skipped inside the text. `end` must reach the last character, so anything the
  // decoder stops at, such as trailing characters, rejects the whole text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits on LF, strips one trailing CR and drops empty lines, so a final newline or blank lines do
// not change the line counts the callers check.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool sodium_ready() {
  // The function-local static runs sodium_init once, even when first calls are concurrent; a
  // negative result stays remembered as a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Failure malformed_signature() { return fail("the update's signature is not a valid minisign signature"); }

}  // namespace

Result<PublicKey> read_public_key(std::string_view encoded) {
  auto bad = [] { return fail("the updater's public key is not a valid minisign public key, so no signature can be checked"); };
  auto file = base64_decode(encoded);
  if (!file) return bad();
  auto lines = lines_of(as_text(*file));
  // A public-key file must hold exactly two lines: the untrusted comment and the key line.
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) return bad();
  auto blob = base64_decode(lines[1]);
  // Keys are accepted only with the "Ed" tag.
  if (!blob || blob->size() != kKeyBlobSize || as_text(*blob).substr(0, 2) != kAlgorithmLegacy) return bad();
  PublicKey key;
  // The key id sits at bytes 2 to 9 and the key at bytes 10 to 41.
  std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
  std::copy_n(blob->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Status verify_signature(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("the signature check could not start (libsodium)");
  auto file = base64_decode(signature);
  if (!file) return malformed_signature();
  auto lines = lines_of(as_text(*file));
  // The signature file holds, in order, the untrusted comment, the signature blob, the trusted
  // comment and the global signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return malformed_signature();
  auto blob = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!blob || blob->size() != kSignatureBlobSize || !global || global->size() != crypto_sign_BYTES)
    return malformed_signature();
  std::string_view algorithm = as_text(*blob).substr(0, 2);
  if (algorithm != kAlgorithmLegacy && algorithm != kAlgorithmPrehashed) return malformed_signature();
  // A different key id fails with its own message before any cryptographic check.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2))
    return fail("the update's signature was made with another key than the updater's public key");
  const std::uint8_t* sig = blob->data() + 10;

  int verdict;
  if (algorithm == kAlgorithmPrehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // crypto_generichash with its maximum 64-byte output and no key is BLAKE2b-512, the hash that
    // prehashed signatures cover.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verdict = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(sig, data.data(), data.size(), key.key.data());
  }
  if (verdict != 0) return fail("the update package's signature does not match the updater's public key");

  // The trusted comment is bound to the signature by the global signature.
  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix.
  std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return fail("the update's signature has a trusted comment that its global signature does not cover");
  return done();
}

}  // namespace clv::update
