// Business files: uploads stored under DIR/files by content digest with their metadata in
// SQLite, short-lived signed access links, and the header values a download is served with.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"

namespace quvo::server {

struct StoredFile {
  int64_t id = 0;
  std::string document_id;
  std::string sha256;  // hex; also the stored file's name
  int64_t size = 0;
  std::string mime_type;
  std::string file_name;  // already made safe
  std::string purpose;
  int64_t created_at = 0;
};

// A type one upload operation accepts, and its largest size.
struct UploadType {
  std::string_view mime_type;
  int64_t max_bytes = 0;
};
using UploadRule = std::span<const UploadType>;

// Keeps the last path segment, drops control characters (CR, LF, NUL...) and caps the length;
// never empty.
std::string safe_file_name(std::string_view client_name);
// RFC 6266 with an RFC 5987 UTF-8 name, and a plain ASCII fallback without quotes.
std::string content_disposition(std::string_view file_name, bool inline_view);

// The image type the bytes themselves show (JPEG, PNG or WebP by their signature), whatever
// the client declared; nullopt for anything else.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);

// Up to `count` bytes from `offset` of a file being inspected; fewer at its end, none past it.
// A file need not be held whole to be inspected.
using ByteReader = std::function<std::string(int64_t offset, size_t count)>;
struct ImageSize {
  int64_t width = 0;
  int64_t height = 0;
};
// What the header of a JPEG, PNG or WebP (known by its signature) tells. `size` is nullopt when
// the header cannot be read. `complete`: the file's own structure reaches as far as it says (a
// PNG's chunks run to IEND within the file, a WebP holds the bytes its RIFF header names, a
// JPEG's frame header comes before its scan).
struct ImageHeader {
  std::optional<ImageSize> size;
  bool complete = false;
};
ImageHeader read_image_header(const ByteReader& read, int64_t file_size);
// The width and height of an image in memory, when both can be read and are positive.
std::optional<ImageSize> image_size(std::string_view bytes);

// A byte range of a file of `size` bytes, from a Range header.
struct ByteRange {
  enum Kind { kWhole, kPartial, kUnsatisfiable } kind = kWhole;
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};
// One "bytes=" range is honoured; anything else the header may hold is served whole.
ByteRange parse_range(std::optional<std::string_view> header, int64_t size);

class FileStore {
 public:
  // The link key lives in the data folder ("file-link-key"), created on first use.
  static std::expected<FileStore, std::string> open(const std::string& data_dir);
  static std::expected<void, std::string> create_schema(Database& db);

  ApiResult<StoredFile> put(Database& db, std::string_view bytes, std::string_view client_name,
                            std::string_view mime_type, std::string_view purpose,
                            std::optional<int64_t> created_by, UploadRule rule) const;
  // Takes a file already written under the store's folder (a validated upload) into the
  // digest store by renaming it; the caller computed its digest and size.
  ApiResult<StoredFile> adopt(Database& db, const std::string& path, std::string_view sha256_hex,
                              int64_t size, std::string_view client_name,
                              std::string_view mime_type, std::string_view purpose,
                              std::optional<int64_t> created_by) const;
  // Where an upload waits until it has been validated; the id is a document id.
  std::string quarantine_path(std::string_view upload_id) const;
  // An HMAC (hex) under the store's key; `domain` keeps it apart from the file links.
  std::string mac(std::string_view domain, std::string_view data) const;
  ApiResult<StoredFile> find(Database& db, std::string_view document_id) const;
  // Drops a file's row and returns its digest; the bytes stay until discard_unused().
  ApiResult<std::string> forget(Database& db, int64_t file_id) const;
  // After the forgetting transaction committed: removes the bytes of a digest no row names
  // any more. It runs under the write lock, so an upload of the same bytes either sees the
  // row gone and writes them again, or its row keeps them.
  std::expected<void, std::string> discard_unused(Database& db, std::string_view sha256_hex) const;
  // The stored bytes of a file (whole); its path comes from the digest only.
  ApiResult<std::string> read(const StoredFile& file) const;
  // `count` of them from `first`, read from the disk without the rest (a Range request).
  ApiResult<std::string> read_range(const StoredFile& file, int64_t first, int64_t count) const;

  // "<origin>/esports/v1/files/<id>/content?expires=<unix s>&signature=<hex>".
  std::string access_url(std::string_view origin, std::string_view document_id,
                         int64_t expires_unix) const;
  // The link for the next download: it expires the configured signedFileUrlTtlSeconds after
  // `now_unix`, read when the link is made.
  ApiResult<std::string> signed_access_url(Database& db, std::string_view origin,
                                           std::string_view document_id, int64_t now_unix) const;
  // The upload folder exists and takes writes (the readiness probe of the file store).
  bool writable() const;
  // A forged, edited or expired link is refused (403 FILE_LINK_INVALID / FILE_LINK_EXPIRED).
  ApiResult<void> check_link(std::string_view document_id, std::string_view expires,
                             std::string_view signature, int64_t now_unix) const;

 private:
  FileStore(std::string dir, std::string key) : dir_(std::move(dir)), key_(std::move(key)) {}
  std::string signature(std::string_view document_id, int64_t expires_unix) const;
  std::string path_for(std::string_view sha256_hex) const;
  ApiResult<StoredFile> insert_row(Database& db, StoredFile file,
                                   std::optional<int64_t> created_by) const;
  std::string dir_;
  std::string key_;
};

// The `BusinessFile` record of an upload reply.
nlohmann::json file_json(const StoredFile& file);

}  // namespace quvo::server
