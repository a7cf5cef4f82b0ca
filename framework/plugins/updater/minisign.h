// minisign signatures (Ed25519, plain or BLAKE2b-prehashed) checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quvo::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `base64_file`: base64 of a minisign public-key file (comment line and key line).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// `base64_file`: base64 of a minisign signature file (.minisig).
std::expected<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_file);

// Feeds a file through in pieces, then checks the signature and its trusted comment.
class MinisignVerifier {
 public:
  // A legacy signature covers the file itself, so the file is held in memory until finish():
  // up to `max_legacy_bytes`, beyond which update() refuses.
  MinisignVerifier(MinisignPublicKey key, MinisignSignature signature,
                   std::uint64_t max_legacy_bytes);
  ~MinisignVerifier();
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  // The key and the trusted comment's own signature, checked before any byte of the file.
  std::expected<void, std::string> check_trusted_comment() const;
  // Whether a file of `length` bytes can be checked at all (refused before a byte is held).
  bool fits(std::uint64_t length) const {
    return signature_.prehashed || length <= max_legacy_bytes_;
  }
  // False once a legacy-signed file passes the limit; nothing more is held then.
  bool update(std::span<const std::uint8_t> piece);
  std::expected<void, std::string> finish();

 private:
  struct State;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  std::uint64_t max_legacy_bytes_;
  std::unique_ptr<State> state_;
};

// BLAKE2b-512 of a file fed in pieces: what the updater keeps of the bytes it verified.
using PackageDigest = std::array<std::uint8_t, 64>;
class PackageHasher {
 public:
  PackageHasher();
  ~PackageHasher();
  void update(std::span<const std::uint8_t> piece);
  PackageDigest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quvo::plugins
