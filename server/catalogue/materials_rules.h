// The material library's rules without HTTP or SQL: the accepted file types, tags, the signed
// upload policy, and what validation reads from a file's bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::server::catalogue::materials {

inline constexpr int64_t kMiB = 1024 * 1024;
inline constexpr size_t kMaxTags = 10;
inline constexpr size_t kMaxTagChars = 30;
inline constexpr int64_t kUploadPolicySeconds = 15 * 60;
inline constexpr int64_t kMaxVideoSeconds = 300;

struct MaterialType {
  std::string_view mime;
  std::string_view kind;  // MATERIAL_KIND
  std::span<const std::string_view> extensions;
  int64_t max_bytes = 0;
};

std::span<const MaterialType> material_types();
const MaterialType* find_material_type(std::string_view mime);
// The lower-cased text after the last ".", empty when there is none.
std::string extension_of(std::string_view file_name);

// Trimmed, empty ones dropped, the first of equal ones kept; an error names the first rule broken
// (more than 10 tags, a tag over 30 characters).
std::expected<std::vector<std::string>, std::string> normalise_tags(
    const std::vector<std::string>& tags);

// Decimal digits only, optionally after "-" when `negative` is allowed, within ±2,147,483,647.
std::optional<int64_t> parse_decimal_int(std::string_view text, bool negative);

// The store's form fields are signed over exactly these values.
struct UploadPolicy {
  std::string upload_id;
  int64_t size = 0;
  std::string mime;
  int64_t expires_unix = 0;
};
using Signer = std::function<std::string(std::string_view data)>;  // an HMAC, hex
std::map<std::string, std::string> policy_fields(const UploadPolicy& policy, const Signer& sign);

enum class PolicyRefusal { kForged, kExpired };
std::expected<UploadPolicy, PolicyRefusal> verify_policy(
    const std::map<std::string, std::string, std::less<>>& fields, const Signer& sign,
    int64_t now_unix);

// Random access to the bytes being validated.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t size() const = 0;
  // Up to `count` bytes from `offset`; fewer at the end, empty past it or on a read failure.
  virtual std::string read(int64_t offset, size_t count) const = 0;
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  std::string read(int64_t offset, size_t count) const override;

 private:
  std::string_view bytes_;
};

struct MediaFacts {
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<int64_t> duration_seconds;
  std::optional<std::string> codec;
};

struct ValidationFailure {
  std::string code;
  std::string message;
};

// The file's header against the declared type, then what the type carries: image size, the
// duration and codec of MP4/MOV (h264 or hevc, at most 300 s), the duration of WAV, and UTF-8
// without NUL for text.
std::expected<MediaFacts, ValidationFailure> inspect_media(std::string_view mime,
                                                           const ByteSource& bytes);

}  // namespace quvo::server::catalogue::materials
