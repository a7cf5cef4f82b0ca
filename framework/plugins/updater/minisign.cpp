/*
 * Parses base64-wrapped minisign key and signature files and checks an update package against them
 * with libsodium. The two parse functions produce the fixed-size fields from which a
 * MinisignVerifier is built. Package bytes then go through update() in pieces, and finish() gives
 * the verdict after the last one. PackageHasher knows nothing of signatures; it computes a digest
 * with the same init, update, final sequence.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quvo::plugins {
namespace {

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text,
                                                                    std::string_view what) {
  // Decoded data is shorter than its base64 text, so the text's size is enough room; the vector is
  // cut to the real length afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  // Spaces and line breaks are skipped. With a null end pointer, libsodium fails on trailing
  // characters it cannot decode instead of stopping there.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string(what) + " is not valid base64");
  }
  out.resize(length);
  return out;
}

// Splits at '\n' and drops one '\r' before it: "a\r\nb\n" gives "a" and "b", with no empty line
// for the final break. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool ensure_sodium() {
  // sodium_init returns 1 when the library is already initialised, so repeated calls succeed too.
  return sodium_init() >= 0;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file) {
  if (!ensure_sodium())
    return std::unexpected("libsodium cannot be initialised");
  auto file = base64_decode(base64_file, "the update public key");
  if (!file)
    return std::unexpected(file.error());
  // Kept as a named local because the views in `all` point into it.
  const std::string text(file->begin(), file->end());
  const auto all = lines(text);
  if (all.size() < 2 || !all[0].starts_with("untrusted comment:")) {
    return std::unexpected("the update public key is not a minisign public key");
  }
  auto raw = base64_decode(all[1], "the update public key's key line");
  if (!raw)
    return std::unexpected(raw.error());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the copy
  // offsets 2 and 10 below.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected("the update public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_file) {
  if (!ensure_sodium())
    return std::unexpected("libsodium cannot be initialised");
  if (base64_file.empty())
    return std::unexpected("the update has no signature");
  auto file = base64_decode(base64_file, "the update signature");
  if (!file)
    return std::unexpected(file.error());
  const std::string text(file->begin(), file->end());
  const auto all = lines(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Four lines are needed: untrusted comment, file signature, trusted comment, and the signature
  // over the trusted comment.
  if (all.size() < 4 || !all[0].starts_with("untrusted comment:") ||
      !all[2].starts_with(kTrusted)) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  auto raw = base64_decode(all[1], "the update signature line");
  auto global = base64_decode(all[3], "the update signature's trusted comment signature");
  if (!raw)
    return std::unexpected(raw.error());
  if (!global)
    return std::unexpected(global.error());
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. 'd' marks a
  // signature over the file itself, 'D' one over its hash.
  if (raw->size() != 74 || global->size() != 64 || (*raw)[0] != 'E' ||
      ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return std::unexpected("the update signature is not an Ed25519 minisign signature");
  }
  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix is dropped because the global signature covers just the text after it.
  sig.trusted_comment = std::string(all[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct MinisignVerifier::State {
  crypto_generichash_state hash;
  std::vector<std::uint8_t> whole;  // legacy signatures cover the file itself
  bool too_large = false;
};

MinisignVerifier::MinisignVerifier(MinisignPublicKey key, MinisignSignature signature,
                                   std::uint64_t max_legacy_bytes)
    : key_(key),
      signature_(std::move(signature)),
      max_legacy_bytes_(max_legacy_bytes),
      state_(std::make_unique<State>()) {
  ensure_sodium();
  // Unkeyed, with the longest output of 64 bytes; the same length must be asked for in finish().
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignVerifier::~MinisignVerifier() = default;

std::expected<void, std::string> MinisignVerifier::check_trusted_comment() const {
  if (signature_.key_id != key_.key_id) {
    return std::unexpected("the update was signed with a different key");
  }
  // Rebuilds the signed message: the 64 signature bytes followed directly by the comment text.
  // This ties the comment to this one file signature.
  std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(),
                                  key_.key.data()) != 0) {
    return std::unexpected("the update signature's trusted comment has been altered");
  }
  return {};
}

bool MinisignVerifier::update(std::span<const std::uint8_t> piece) {
  if (signature_.prehashed) {
    crypto_generichash_update(&state_->hash, piece.data(), piece.size());
    return true;
  }
  // The held size never exceeds the limit, so the subtraction cannot wrap, whereas adding the
  // sizes could. With a limit of 100 and 90 held, a piece of 11 is refused and one of 10 fits.
  if (state_->too_large || piece.size() > max_legacy_bytes_ - state_->whole.size()) {
    state_->too_large = true;
    // Assigning an empty vector gives up the held bytes; too_large keeps later pieces out, even
    // small ones.
    state_->whole = {};
    return false;
  }
  state_->whole.insert(state_->whole.end(), piece.begin(), piece.end());
  return true;
}

// Call once, after the last update(): finalising ends the hash state.
std::expected<void, std::string> MinisignVerifier::finish() {
  if (auto comment = check_trusted_comment(); !comment)
    return comment;
  // Must come before the signature check, since update() has emptied the buffer and the check
  // would report a mismatch instead.
  if (state_->too_large) {
    return std::unexpected("the update package is larger than a legacy signature may cover (" +
                           std::to_string(max_legacy_bytes_) + " bytes)");
  }
  int file_ok;
  if (signature_.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    file_ok = crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                          key_.key.data());
  } else {
    file_ok = crypto_sign_verify_detached(signature_.signature.data(), state_->whole.data(),
                                          state_->whole.size(), key_.key.data());
  }
  if (file_ok != 0) {
    return std::unexpected("the update package does not match its signature");
  }
  return {};
}

struct PackageHasher::State {
  crypto_generichash_state hash;
};

PackageHasher::PackageHasher() : state_(std::make_unique<State>()) {
  ensure_sodium();
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

PackageHasher::~PackageHasher() = default;

void PackageHasher::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

PackageDigest PackageHasher::finish() {
  // PackageDigest has 64 bytes, the length the hash was initialised with.
  PackageDigest digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  return digest;
}

}  // namespace quvo::plugins
