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
  MinisignVerifier(MinisignPublicKey key, MinisignSignature signature);
  ~MinisignVerifier();
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  void update(std::span<const std::uint8_t> piece);
  std::expected<void, std::string> finish();

 private:
  struct State;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  std::unique_ptr<State> state_;
};

}  // namespace quvo::plugins
