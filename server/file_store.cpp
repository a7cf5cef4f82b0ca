/*
 * Keeps file contents on disk under a path made from their SHA-256 digest, with one row per upload
 * in stored_files, so equal contents share one copy. put() writes bytes held in memory and adopt()
 * moves a file already on disk; both end in insert_row(). Removal takes two calls: forget()
 * deletes the row and hands back the digest, then discard_unused() unlinks the content if no row
 * names it. access_url() signs document id and expiry with the store's key, and check_link() tests
 * them. Free functions work out file names, byte ranges and image sizes.
 */
#include "file_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "private_file.h"
#include "schema.h"

namespace quvo::server {
namespace {

// Counts bytes, not characters: of three-byte characters, 66 fit.
constexpr size_t kMaxNameBytes = 200;

ApiError internal_error(std::string_view what) {
  return internal_failure("storing a file: " + std::string(what));
}

// Creates one level, open to the owner alone. EEXIST counts as success, so the call can be
// repeated and losing a race to another creator does no harm.
bool make_dir(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Takes the whole text or nothing: "12x", "+5", " 5", an empty text and a number beyond int64_t
// all give nullopt. A minus sign is accepted, so callers check the sign themselves.
std::optional<int64_t> to_int(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// Accepts the 8-4-4-4-12 form in lower-case hex; upper-case digits are refused.
bool is_document_id(std::string_view id) {
  if (id.size() != 36)
    return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

}  // namespace

// Trimming comes last because dropping control characters can bring dots or spaces to the front:
// "a/" CR LF "..x" becomes "..x" and then "x".
std::string safe_file_name(std::string_view client_name) {
  auto slash = client_name.find_last_of("/\\");
  if (slash != std::string_view::npos)
    client_name = client_name.substr(slash + 1);
  std::string name;
  for (unsigned char c : client_name) {
    if (c >= 0x20 && c != 0x7f)
      name += static_cast<char>(c);
  }
  // Cut on a character boundary.
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    // A byte of the form 10xxxxxx continues a UTF-8 character. If name[200] is one, the cut moves
    // back to the lead byte: a character at 199 to 201 is left out whole and 199 bytes remain.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    name.resize(cut);
  }
  // Removes names such as ".." and the dot of a hidden file; a name of nothing but dots and spaces
  // ends empty and becomes "file".
  while (!name.empty() && (name.front() == ' ' || name.front() == '.'))
    name.erase(0, 1);
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  return name.empty() ? "file" : name;
}

// Builds both forms in one pass over the bytes. The quoted fallback leaves out quotes, backslashes
// and control bytes, which could end the string or the header early.
std::string content_disposition(std::string_view file_name, bool inline_view) {
  std::string fallback, encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : file_name) {
    bool plain = c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%' && c != ';';
    // One stand-in per character, not per byte.
    if ((c & 0xC0) != 0x80)
      fallback += plain || c == ' ' ? static_cast<char>(c) : '_';
    // RFC 5987 attr-char.
    bool attr = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                std::strchr("!#$&+-.^_`|~", c) != nullptr;
    // strchr() also finds the terminating zero of its list, so a NUL byte would count as allowed
    // without the second test.
    if (attr && c != 0) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // High half first: a quote, 0x22, becomes %22.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return std::string(inline_view ? "inline" : "attachment") + "; filename=\"" + fallback +
         "\"; filename*=UTF-8''" + encoded;
}

// A malformed header means the whole file, while a well-formed range that starts past the end is
// unsatisfiable. With size 10, "bytes=2-4" gives 2 to 4, "bytes=4-2" the whole file and
// "bytes=10-" kUnsatisfiable.
ByteRange parse_range(std::optional<std::string_view> header, int64_t size) {
  if (!header || !header->starts_with("bytes=") || header->find(',') != std::string_view::npos)
    return {};
  std::string_view spec = header->substr(6);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos)
    return {};
  std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
  if (from.empty()) {
    auto suffix = to_int(to);
    if (!suffix || *suffix < 0)
      return {};
    // No bytes asked for, or none to give; this also keeps `last` from becoming -1 below.
    if (*suffix == 0 || size == 0)
      return {ByteRange::kUnsatisfiable};
    // The last N bytes: -2 of 10 gives 8 to 9, and -50 of 10 is held to 0 to 9.
    return {ByteRange::kPartial, std::max<int64_t>(0, size - *suffix), size - 1};
  }
  auto first = to_int(from);
  if (!first || *first < 0)
    return {};
  // An open end is taken as the largest number and cut to size - 1 at the return.
  std::optional<int64_t> last = to.empty() ? std::optional<int64_t>(INT64_MAX) : to_int(to);
  if (!last || *last < *first)
    return {};
  if (*first >= size)
    return {ByteRange::kUnsatisfiable};
  return {ByteRange::kPartial, *first, std::min(*last, size - 1)};
}

std::expected<FileStore, std::string> FileStore::open(const std::string& data_dir) {
  std::string dir = data_dir + "/files";
  if (!make_dir(dir) || !make_dir(dir + "/quarantine"))
    return std::unexpected("creating " + dir + ": " + std::strerror(errno));
  std::string key_path = data_dir + "/file-link-key";
  auto key = read_file(key_path);
  // A missing key or one of the wrong length is replaced by 32 new random bytes. Links signed
  // under an earlier key no longer match after that.
  if (!key || key->size() != 32) {
    std::string fresh = crypto::random_bytes(32);
    if (auto r = write_private_file(key_path, fresh); !r)
      return std::unexpected(r.error());
    key = fresh;
  }
  return FileStore(dir, *key);
}

// May be run again on an existing database. The digest index is not unique because several rows
// may share one content; it serves the count in discard_unused().
std::expected<void, std::string> FileStore::create_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS stored_files (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL,
  size INTEGER NOT NULL,
  mime_type TEXT NOT NULL,
  file_name TEXT NOT NULL,
  purpose TEXT NOT NULL,
  created_by INTEGER,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS stored_files_sha256 ON stored_files(sha256);
)sql");
}

// Contents are spread over subfolders named by the first two digits: ab12... is stored as
// ab/ab12... below the store's folder.
std::string FileStore::path_for(std::string_view sha256_hex) const {
  return dir_ + "/" + std::string(sha256_hex.substr(0, 2)) + "/" + std::string(sha256_hex);
}

std::optional<std::string_view> sniff_image_type(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF"))
    return "image/jpeg";
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)))
    return "image/png";
  // RIFF also holds other formats such as WAV, so the name at byte 8 must match too.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

namespace {

// Most significant byte first: 00 00 02 80 gives 640. The caller makes sure that at + width lies
// within the bytes, and the result holds at most 4 of them.
uint32_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t k = 0; k < width; ++k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// Least significant byte first, read from the end: 1F 03 00 gives 0x31F = 799.
uint32_t little_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t k = width; k > 0; --k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k - 1]);
  return value;
}

// IHDR gives the size; the chunks are walked to IEND, which a file cut short never reaches.
ImageHeader png_header(const ByteReader& read, int64_t file_size) {
  ImageHeader out;
  // 8 signature bytes, then the first chunk's length and type, then width at 16 and height at 20.
  std::string head = read(0, 24);
  if (head.size() < 24 || head.substr(12, 4) != "IHDR")
    return out;
  out.size = ImageSize{big_endian(head, 16, 4), big_endian(head, 20, 4)};
  int64_t at = 8;
  while (true) {
    std::string chunk = read(at, 8);
    if (chunk.size() < 8)
      return out;
    // The length counts the data alone; length field, type and checksum add 12. An IHDR of 13
    // bytes at 8 leads to 33. Each step moves ahead by 12 or more, so the walk ends.
    int64_t next = at + 12 + big_endian(chunk, 0, 4);
    // Tested before the type, so an IEND whose checksum is cut off does not count as complete.
    if (next > file_size)
      return out;
    if (chunk.substr(4, 4) == "IEND") {
      out.complete = true;
      return out;
    }
    at = next;
  }
}

// The segments up to the first frame header; a scan or the end before it leaves no size.
ImageHeader jpeg_header(const ByteReader& read) {
  ImageHeader out;
  // Skips the two-byte start marker.
  int64_t at = 2;
  while (true) {
    // Nine bytes reach to the end of a frame header's width; four are enough to step over another
    // segment.
    std::string marker = read(at, 9);
    if (marker.size() < 4 || static_cast<unsigned char>(marker[0]) != 0xFF)
      return out;
    auto code = static_cast<unsigned char>(marker[1]);
    if (code == 0xFF) {
      ++at;  // a fill byte
      continue;
    }
    if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01) {
      at += 2;  // markers without a length
      continue;
    }
    if (code == 0xD9 || code == 0xDA)
      return out;
    // C4, C8 and CC lie within the frame range but do not start a frame.
    bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      if (marker.size() < 9)
        return out;
      // Height comes before width: 01 E0 02 80 at offset 5 is 640 wide and 480 high.
      out.size = ImageSize{big_endian(marker, 7, 2), big_endian(marker, 5, 2)};
      out.complete = true;
      return out;
    }
    uint32_t length = big_endian(marker, 2, 2);
    // The length includes its own two bytes, so a smaller value is malformed.
    if (length < 2)
      return out;
    // The marker's two bytes are not part of the length: a segment of 16 at offset 2 leads to 20.
    at += 2 + length;
  }
}

// The first chunk's canvas: VP8X, lossless VP8L (signature 0x2F) or lossy VP8 (start code).
ImageHeader webp_header(const ByteReader& read, int64_t file_size) {
  ImageHeader out;
  std::string head = read(0, 30);
  if (head.size() < 30)
    return out;
  // The RIFF size leaves out the first 8 bytes: a field of 92 needs a file of at least 100.
  out.complete = static_cast<int64_t>(little_endian(head, 4, 4)) + 8 <= file_size;
  std::string_view chunk = std::string_view(head).substr(12, 4);
  if (chunk == "VP8X") {
    // Both are stored less one in three bytes, so 799 means 800.
    out.size = ImageSize{little_endian(head, 24, 3) + 1, little_endian(head, 27, 3) + 1};
  } else if (chunk == "VP8L" && static_cast<unsigned char>(head[20]) == 0x2F) {
    // Two 14-bit fields, each stored less one: width in the low bits, height above it.
    uint32_t bits = little_endian(head, 21, 4);
    out.size = ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  } else if (chunk == "VP8 " && head.substr(23, 3) == "\x9D\x01\x2A") {
    // The low 14 bits are the size; the upper two hold a scaling hint and are masked off.
    out.size = ImageSize{little_endian(head, 26, 2) & 0x3FFF, little_endian(head, 28, 2) & 0x3FFF};
  }
  return out;
}

}  // namespace

// Twelve bytes are enough for the longest signature, WebP's. An unknown type gives no size and is
// not complete.
ImageHeader read_image_header(const ByteReader& read, int64_t file_size) {
  auto type = sniff_image_type(read(0, 12));
  if (type == "image/png")
    return png_header(read, file_size);
  if (type == "image/jpeg")
    return jpeg_header(read);
  if (type == "image/webp")
    return webp_header(read, file_size);
  return {};
}

std::optional<ImageSize> image_size(std::string_view bytes) {
  auto header = read_image_header(
      [bytes](int64_t offset, size_t count) {
        // substr() throws when the offset lies past the end, so such reads answer with an empty
        // string, which the parsers take as the end of the file.
        if (offset < 0 || static_cast<size_t>(offset) >= bytes.size())
          return std::string();
        return std::string(bytes.substr(static_cast<size_t>(offset), count));
      },
      static_cast<int64_t>(bytes.size()));
  if (!header.size || header.size->width <= 0 || header.size->height <= 0)
    return std::nullopt;
  return header.size;
}

// All checks come before the first write, and the row is inserted only once the content is in
// place. `mime_type` is taken as the caller gives it and is not compared with the bytes.
ApiResult<StoredFile> FileStore::put(Database& db, std::string_view bytes,
                                     std::string_view client_name, std::string_view mime_type,
                                     std::string_view purpose, std::optional<int64_t> created_by,
                                     UploadRule rule) const {
  if (bytes.empty())
    return std::unexpected(make_error(400, "FILE_EMPTY", "文件内容为空"));
  const UploadType* type = nullptr;
  for (const auto& candidate : rule) {
    if (candidate.mime_type == mime_type)
      type = &candidate;
  }
  if (type == nullptr) {
    return std::unexpected(make_error(415, "FILE_TYPE_NOT_ALLOWED", "不支持该文件类型",
                                      {{"mimeType", std::string(mime_type)}}));
  }
  if (static_cast<int64_t>(bytes.size()) > type->max_bytes) {
    return std::unexpected(
        make_error(413, "FILE_TOO_LARGE", "文件超过大小上限", {{"maxBytes", type->max_bytes}}));
  }
  StoredFile file{0,
                  crypto::uuid_v4(),
                  crypto::hex(crypto::sha256(bytes)),
                  static_cast<int64_t>(bytes.size()),
                  std::string(mime_type),
                  safe_file_name(client_name),
                  std::string(purpose),
                  now_millis()};
  std::string path = path_for(file.sha256);
  // Equal bytes have the same path, so a second upload of them writes nothing and just adds a row.
  if (!file_exists(path)) {
    if (!make_dir(dir_ + "/" + file.sha256.substr(0, 2)))
      return std::unexpected(internal_error("creating the folder of " + path));
    if (auto r = write_private_file(path, bytes); !r)
      return std::unexpected(internal_error(r.error()));
  }
  return insert_row(db, std::move(file), created_by);
}

ApiResult<std::string> FileStore::forget(Database& db, int64_t file_id) const {
  auto find = db.prepare("SELECT sha256 FROM stored_files WHERE id = ?1");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, file_id);
  if (!find->step())
    return std::unexpected(internal_error("no stored file " + std::to_string(file_id)));
  // Copied before the reset ends the row; the caller needs it for discard_unused().
  std::string sha256 = find->text_at(0);
  find->reset();
  auto erase = db.prepare("DELETE FROM stored_files WHERE id = ?1");
  if (!erase)
    return std::unexpected(internal_error(erase.error()));
  if (auto r = erase->bind(1, file_id).run(); !r)
    return std::unexpected(internal_error(r.error()));
  return sha256;
}

std::expected<void, std::string> FileStore::discard_unused(Database& db,
                                                           std::string_view sha256_hex) const {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(tx.error());
  // Count and unlink share one transaction, so the answer still holds when the file is removed.
  auto used = db.prepare("SELECT COUNT(*) FROM stored_files WHERE sha256 = ?1");
  if (!used)
    return std::unexpected(used.error());
  used->bind(1, sha256_hex);
  if (!used->step())
    return std::unexpected(used->error());
  bool kept = used->int_at(0) > 0;
  used->reset();
  // The digest becomes part of a path, so only 64 hex digits get as far as unlink(). Its result is
  // ignored: a file already gone is no failure.
  if (!kept && sha256_hex.size() == 64 && std::ranges::all_of(sha256_hex, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    ::unlink(path_for(sha256_hex).c_str());
  return tx.commit();
}

ApiResult<StoredFile> FileStore::insert_row(Database& db, StoredFile file,
                                            std::optional<int64_t> created_by) const {
  auto insert = db.prepare(
      "INSERT INTO stored_files(document_id, sha256, size, mime_type, file_name, purpose, "
      "created_by, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert)
    return std::unexpected(internal_error(insert.error()));
  insert->bind(1, file.document_id)
      .bind(2, file.sha256)
      .bind(3, file.size)
      .bind(4, file.mime_type)
      .bind(5, file.file_name)
      .bind(6, file.purpose);
  if (created_by)
    insert->bind(7, *created_by);
  else
    insert->bind(7, nullptr);
  insert->bind(8, file.created_at);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_error(r.error()));
  // The id exists only after the insert, so callers pass 0 and get the completed record back.
  file.id = db.last_insert_id();
  return file;
}

// On success nothing is left at `path`: it was renamed into place, or removed because the store
// already holds the same content. Digest and size are taken over without being computed again.
ApiResult<StoredFile> FileStore::adopt(Database& db, const std::string& path,
                                       std::string_view sha256_hex, int64_t size,
                                       std::string_view client_name, std::string_view mime_type,
                                       std::string_view purpose,
                                       std::optional<int64_t> created_by) const {
  StoredFile file{0,
                  crypto::uuid_v4(),
                  std::string(sha256_hex),
                  size,
                  std::string(mime_type),
                  safe_file_name(client_name),
                  std::string(purpose),
                  now_millis()};
  std::string target = path_for(file.sha256);
  if (file_exists(target)) {
    ::unlink(path.c_str());
  } else {
    if (!make_dir(dir_ + "/" + file.sha256.substr(0, 2)))
      return std::unexpected(internal_error("creating the folder of " + target));
    // rename() works only within one file system, which holds for quarantine_path() as it lies
    // below the same folder.
    if (::rename(path.c_str(), target.c_str()) != 0)
      return std::unexpected(internal_error("moving " + path + " into the store"));
  }
  return insert_row(db, std::move(file), created_by);
}

std::string FileStore::quarantine_path(std::string_view upload_id) const {
  return dir_ + "/quarantine/" + std::string(upload_id);
}

// The newline parts domain from data. signature() uses the same key with the prefix "file-link",
// so another domain signs a different message.
std::string FileStore::mac(std::string_view domain, std::string_view data) const {
  return crypto::hex(crypto::hmac_sha256(key_, std::string(domain) + "\n" + std::string(data)));
}

ApiResult<StoredFile> FileStore::find(Database& db, std::string_view document_id) const {
  auto missing = [] { return std::unexpected(make_error(404, "FILE_NOT_FOUND", "文件不存在")); };
  // A malformed id gets the same 404 as an unknown one, without a query.
  if (!is_document_id(document_id))
    return missing();
  auto find = db.prepare(
      "SELECT id, document_id, sha256, size, mime_type, file_name, purpose, created_at "
      "FROM stored_files WHERE document_id = ?1");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, document_id);
  if (!find->step()) {
    // step() is false both for no row and for a failure; only the error text tells them apart.
    if (!find->error().empty())
      return std::unexpected(internal_error(find->error()));
    return missing();
  }
  return StoredFile{find->int_at(0),  find->text_at(1), find->text_at(2), find->int_at(3),
                    find->text_at(4), find->text_at(5), find->text_at(6), find->int_at(7)};
}

ApiResult<std::string> FileStore::read(const StoredFile& file) const {
  auto bytes = read_file(path_for(file.sha256));
  // Content whose length differs from its row is treated like missing content.
  if (!bytes || static_cast<int64_t>(bytes->size()) != file.size)
    return std::unexpected(make_error(410, "FILE_CONTENT_MISSING", "文件内容已不可用"));
  return *bytes;
}

ApiResult<std::string> FileStore::read_range(const StoredFile& file, int64_t first,
                                             int64_t last) const {
  if (first < 0 || last < first || last >= file.size)
    return std::unexpected(make_error(416, "RANGE_NOT_SATISFIABLE", "请求的文件范围无效"));
  // Both ends are inclusive: 2 to 4 is 3 bytes.
  auto bytes = read_file_part(path_for(file.sha256), static_cast<uint64_t>(file.size),
                              static_cast<uint64_t>(first), static_cast<size_t>(last - first + 1));
  if (!bytes)
    return std::unexpected(make_error(410, "FILE_CONTENT_MISSING", "文件内容已不可用"));
  return std::move(*bytes);
}

// The signed text has one field per line, so changing either the id or the expiry calls for
// another signature.
std::string FileStore::signature(std::string_view document_id, int64_t expires_unix) const {
  return crypto::hex(crypto::hmac_sha256(
      key_, "file-link\n" + std::string(document_id) + "\n" + std::to_string(expires_unix)));
}

std::string FileStore::access_url(std::string_view origin, std::string_view document_id,
                                  int64_t expires_unix) const {
  return std::string(origin) + "/esports/v1/files/" + std::string(document_id) +
         "/content?expires=" + std::to_string(expires_unix) +
         "&signature=" + signature(document_id, expires_unix);
}

ApiResult<std::string> FileStore::signed_access_url(Database& db, std::string_view origin,
                                                    std::string_view document_id,
                                                    int64_t now_unix) const {
  // Read on each call, so a changed lifetime applies to the next link; links already made keep the
  // expiry they carry.
  auto ttl = configuration::live_integer(db, "FILE_NOTIFICATION", "signedFileUrlTtlSeconds");
  if (!ttl)
    return std::unexpected(internal_failure("reading the link lifetime: " + ttl.error()));
  return access_url(origin, document_id, now_unix + *ttl);
}

// Creating a file in a folder takes both write and search permission, hence W_OK with X_OK.
bool FileStore::writable() const {
  struct stat info {};
  return ::stat(dir_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(dir_.c_str(), W_OK | X_OK) == 0;
}

ApiResult<void> FileStore::check_link(std::string_view document_id, std::string_view expires,
                                      std::string_view signature_hex, int64_t now_unix) const {
  auto expires_at = to_int(expires);
  // The signature is computed afresh and compared in constant time, so the time taken does not
  // tell how many digits match.
  if (!expires_at || !is_document_id(document_id) ||
      !crypto::constant_time_equal(signature(document_id, *expires_at), signature_hex)) {
    return std::unexpected(make_error(403, "FILE_LINK_INVALID", "文件访问链接无效"));
  }
  // Comes after the signature test, so only a genuine link is reported as expired. A link is still
  // good in the very second it expires.
  if (*expires_at < now_unix)
    return std::unexpected(make_error(403, "FILE_LINK_EXPIRED", "文件访问链接已过期"));
  return {};
}

nlohmann::json file_json(const StoredFile& file) {
  std::string media = file.mime_type.starts_with("image/")   ? "IMAGE"
                      : file.mime_type.starts_with("video/") ? "VIDEO"
                      : file.mime_type.starts_with("audio/") ? "AUDIO"
                                                             : "DOCUMENT";
  char file_no[24];
  // Ten digits at least, padded with zeros: id 42 gives BF0000000042. The longest int64_t takes 20
  // characters, so with BF and the final zero 23 of the 24 bytes are used.
  std::snprintf(file_no, sizeof file_no, "BF%010lld", static_cast<long long>(file.id));
  return {{"documentId", file.document_id},
          {"fileNo", file_no},
          {"mediaType", media},
          {"mimeType", file.mime_type},
          {"originalFilename", file.file_name},
          {"sizeBytes", std::to_string(file.size)},
          {"purpose", file.purpose},
          {"createdAt", iso_time(file.created_at)}};
}

}  // namespace quvo::server
