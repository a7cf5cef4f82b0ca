/*
 * Runs an HTTP server on its own thread that takes signed uploads and serves public materials.
 * ObjectStore::start creates a Store, whose open() binds the listener, spawns accept_loop and
 * starts the thread; each accepted socket gets a serve coroutine that answers one request. An
 * upload passes through receive, which checks policy and lengths and claims the database row, and
 * then store_file, which writes the quarantine file. The row's state ties these steps together:
 * WAITING, RECEIVING, then UPLOADED, or WAITING again when storing fails.
 */
#include "catalogue/materials_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalogue/materials.h"
#include "catalogue/materials_rules.h"
#include "multipart.h"
#include "schema.h"

namespace quvo::server::catalogue::materials {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The largest file (a video) plus room for the policy fields and the framing.
constexpr uint64_t kMaxBody = 100 * kMiB + 64 * 1024;
// Bounds how much of a body is collected while looking for the start of the file part.
constexpr size_t kMaxHead = 64 * 1024;

using Response = http::response<http::string_body>;

// Builds {"error": {"status", "code", "message"}}; the nested braces become JSON objects because
// each inner pair starts with a string. The 11 stands for HTTP/1.1. CORS and connection headers
// are added later, in serve.
Response refusal(int status, std::string_view code, std::string_view message) {
  Response response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.body() =
      nlohmann::json{
          {"error",
           {{"status", status}, {"code", std::string(code)}, {"message", std::string(message)}}}}
          .dump();
  return response;
}

// Closes the descriptor; the quarantine file goes too unless it was kept.
class QuarantineFile {
 public:
  // O_TRUNC discards what an earlier attempt with the same upload id may have left. The file is
  // readable and writable by its owner alone.
  explicit QuarantineFile(std::string path)
      : path_(std::move(path)),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~QuarantineFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!kept_)
      ::unlink(path_.c_str());
  }
  QuarantineFile(const QuarantineFile&) = delete;
  QuarantineFile& operator=(const QuarantineFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool write(std::string_view data) {
    // write() may take fewer bytes than asked, so the loop goes on with the rest until nothing is
    // left.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n <= 0)
        return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Called once the whole file is written. The file is kept only if fsync succeeds, so an upload
  // is not reported as stored before its data has been flushed; after a failure the destructor
  // removes it.
  bool keep() {
    bool synced = ::fsync(fd_) == 0;
    kept_ = synced;
    return synced;
  }

 private:
  // Must stay declared before fd_: members are initialised in this order, and fd_ is opened from
  // path_.
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

class Store final : public ObjectStore {
 public:
  Store(const ObjectStoreOptions& options, FileStore files, DatabasePool& pool)
      : options_(options), files_(std::move(files)), pool_(pool), acceptor_(ioc_) {}
  ~Store() override {
    // Makes run() return after the handler in progress, and the join then waits for it, so no
    // handler runs while members are destroyed. The thread is not joinable when open() failed
    // before starting it.
    ioc_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  std::expected<void, std::string> open() {
    boost::system::error_code ec;
    auto address = net::ip::make_address(options_.listen.host, ec);
    if (ec)
      return std::unexpected("object store address " + options_.listen.host + ": " + ec.message());
    tcp::endpoint endpoint(address, options_.listen.port);
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec still holds the first error when it
    // is reported. reuse_address lets a restart bind while old connections linger in TIME_WAIT.
    if (!ec)
      acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
      acceptor_.bind(endpoint, ec);
    if (!ec)
      acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      return std::unexpected("object store listener: " + ec.message());
    // Read back from the bound socket, so a configured port of 0 yields the one the system picked.
    port_ = acceptor_.local_endpoint(ec).port();
    // Has to come before run(), which would return at once with no work queued. The thread starts
    // last, when port_ is already set.
    net::co_spawn(ioc_, accept_loop(), net::detached);
    thread_ = std::thread([this] { ioc_.run(); });
    return {};
  }

  uint16_t port() const override { return port_; }

 private:
  net::awaitable<void> accept_loop() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
      // Errors land in ec instead of being thrown. Only an aborted accept ends the loop; after
      // other errors it accepts again.
      if (ec) {
        if (ec == net::error::operation_aborted)
          co_return;
        continue;
      }
      // Spawned rather than awaited, so a slow upload does not keep new connections waiting.
      net::co_spawn(ioc_, serve(std::move(socket)), net::detached);
    }
  }

  // Answers with one configured origin, never with the requested text as such. An origin that is
  // not listed gets kShellOrigin, which a browser on another origin will not accept as a match.
  std::string allowed_origin(std::string_view requested) const {
    for (const auto& extra : options_.extra_origins) {
      if (extra == requested)
        return extra;
    }
    return kShellOrigin;
  }

  struct Connection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request_parser<http::buffer_body> parser;
    std::array<char, 64 * 1024> chunk{};
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {
      // Beast reads no more than the buffer's spare room (at least 512 bytes) at a time, so
      // without room a 100 MiB body arrives in reads of a few hundred bytes.
      buffer.reserve(chunk.size());
    }
  };

  // The next piece of the body; empty at its end or on a failure (`failed` tells which).
  net::awaitable<std::string_view> read_some(Connection& c, bool& failed) {
    // A request without a body is already done once its header is read, so drain ends at once for
    // it.
    if (c.parser.is_done())
      co_return std::string_view();
    // The parser writes into chunk and lowers `size` to the room left. The returned view points
    // into chunk, so it is valid only until the next call.
    c.parser.get().body().data = c.chunk.data();
    c.parser.get().body().size = c.chunk.size();
    boost::system::error_code ec;
    co_await http::async_read(c.stream, c.buffer, c.parser,
                              net::redirect_error(net::use_awaitable, ec));
    // Means that chunk is full while more body follows, which is the normal end of a piece and not
    // a failure.
    if (ec == http::error::need_buffer)
      ec = {};
    if (ec) {
      failed = true;
      co_return std::string_view();
    }
    // With 60000 of the 65536 bytes still free, the piece is 5536 bytes long.
    co_return std::string_view(c.chunk.data(), c.chunk.size() - c.parser.get().body().size);
  }

  // Reads what is left of a refused body, so the browser sees the answer, not a reset.
  net::awaitable<void> drain(Connection& c) {
    bool failed = false;
    while (!failed && !(co_await read_some(c, failed)).empty()) {
    }
  }

  std::optional<Response> claim_slot(Database& db, const UploadPolicy& policy) {
    // The counter is compared with its later value to tell a busy database, which earns a 503 and
    // a retry hint, from other errors, which give a 500.
    uint64_t busy_before = db.busy_failures();
    auto failed = [&] {
      // Another write held the database: the same upload may come again.
      if (db.busy_failures() != busy_before) {
        Response busy = refusal(503, "SERVER_BUSY", "服务繁忙，请稍后重试");
        busy.set(http::field::retry_after, "1");
        return busy;
      }
      return refusal(500, "INTERNAL_ERROR", "素材存储暂时不可用");
    };
    // Check and change are one statement, so of two requests with the same policy only one can
    // move the row out of WAITING. The size and type must also match what was recorded for the
    // upload.
    auto claim = db.prepare(
        "UPDATE material_uploads SET state = 'RECEIVING' WHERE document_id = ?1 AND state = "
        "'WAITING' AND size_bytes = ?2 AND declared_mime = ?3");
    if (!claim)
      return failed();
    if (auto r = claim->bind(1, policy.upload_id).bind(2, policy.size).bind(3, policy.mime).run();
        !r)
      return failed();
    // No row changed: the id is unknown, the slot is not WAITING, or size or type differ. All of
    // these get the same answer.
    if (db.changes() == 0)
      return refusal(409, "MATERIAL_UPLOAD_SLOT_USED", "该上传凭证已使用或已失效，请重新申请上传");
    return std::nullopt;
  }

  void set_state(Database& db, const std::string& upload_id, const char* state) {
    if (auto update = db.prepare("UPDATE material_uploads SET state = ?2 WHERE document_id = ?1"))
      (void)update->bind(1, upload_id).bind(2, state).run();
  }

  net::awaitable<Response> receive(Connection& c) {
    // Chunked bodies have no declared length and are refused, because the size check below needs
    // the total before the file is read.
    auto length = c.parser.content_length();
    if (!length) {
      co_await drain(c);
      co_return refusal(411, "MATERIAL_UPLOAD_LENGTH_REQUIRED", "上传请求必须声明内容长度");
    }
    auto type_header = c.parser.get()[http::field::content_type];
    std::string content_type(type_header.data(), type_header.size());
    std::string prefix;
    std::optional<StreamedFormHead> head;
    bool failed = false;
    // Collects pieces until the form head parses completely. prefix usually ends with the first
    // bytes of the file, which store_file must write before it reads on.
    while (!head) {
      std::string_view piece = co_await read_some(c, failed);
      if (failed)
        co_return refusal(400, "MATERIAL_UPLOAD_INCOMPLETE", "上传请求不完整");
      // The size is tested before appending, so prefix can reach two chunks, 128 KiB, before the
      // request is refused. An empty piece means that the body ended without a file part.
      if (piece.empty() || prefix.size() > kMaxHead) {
        co_await drain(c);
        co_return refusal(400, "MULTIPART_INVALID", "上传请求的格式无效，文件须是最后一个分段");
      }
      prefix.append(piece);
      auto parsed = parse_streamed_form_head(content_type, prefix);
      if (!parsed) {
        co_await drain(c);
        co_return refusal(400, parsed.error().code, parsed.error().message);
      }
      head = std::move(*parsed);
    }
    std::map<std::string, std::string, std::less<>> fields(head->fields.begin(),
                                                           head->fields.end());
    auto sign = [this](std::string_view data) { return files_.mac(kPolicyDomain, data); };
    // Comes before any use of the field values; upload id, size and type are taken from the
    // verified policy from here on. The clock is turned into seconds to match expires_unix.
    auto policy = verify_policy(fields, sign, now_millis() / 1000);
    if (!policy) {
      co_await drain(c);
      if (policy.error() == PolicyRefusal::kExpired)
        co_return refusal(403, "MATERIAL_UPLOAD_POLICY_EXPIRED", "上传凭证已过期，请重新申请上传");
      co_return refusal(403, "MATERIAL_UPLOAD_POLICY_INVALID", "上传凭证签名无效");
    }
    if (head->file_field != "file") {
      co_await drain(c);
      co_return refusal(400, "MULTIPART_INVALID", "上传请求缺少 file 分段");
    }
    // The exact body length: everything before the file, the signed size and the closing boundary.
    // With 400, 1000 and 40 bytes that is 1440, and up to 1442 is let through for a line break
    // after the boundary; store_file then checks the actual bytes.
    uint64_t expected =
        head->data_offset + static_cast<uint64_t>(policy->size) + head->closing.size();
    if (*length > expected + 2) {
      co_await drain(c);
      co_return refusal(413, "MATERIAL_UPLOAD_SIZE_MISMATCH", "上传的文件大于申请时签名的大小");
    }
    if (*length < expected) {
      co_await drain(c);
      co_return refusal(400, "MATERIAL_UPLOAD_SIZE_MISMATCH", "上传的文件小于申请时签名的大小");
    }
    auto db = pool_.connection();
    if (!db) {
      co_await drain(c);
      co_return refusal(500, "INTERNAL_ERROR", "素材存储暂时不可用");
    }
    // Claimed only after the checks above, so a malformed request does not use up the slot. From
    // here on no other request can claim it, which matters because the quarantine path depends on
    // the upload id alone.
    if (auto refused = claim_slot(**db, *policy)) {
      co_await drain(c);
      co_return std::move(*refused);
    }
    Response answer = co_await store_file(c, *head, *policy, prefix);
    // store_file has already destroyed its QuarantineFile here, so a failed file is gone before
    // the slot opens again, and a retry cannot have its new file deleted by this request.
    set_state(**db, policy->upload_id, answer.result_int() == 204 ? "UPLOADED" : "WAITING");
    co_return answer;
  }

  net::awaitable<Response> store_file(Connection& c, const StreamedFormHead& head,
                                      const UploadPolicy& policy, std::string_view prefix) {
    QuarantineFile file(files_.quarantine_path(policy.upload_id));
    if (!file.ok()) {
      co_await drain(c);
      co_return refusal(500, "INTERNAL_ERROR", "素材存储暂时不可用");
    }
    auto remaining = static_cast<uint64_t>(policy.size);
    std::string tail;
    bool written = true;
    // Splits a piece between the file and what follows it: with 10 bytes remaining, a 14-byte
    // piece puts 10 in the file and 4 in tail. remaining cannot drop below zero, and tail stops
    // growing once it holds 256 bytes.
    auto take = [&](std::string_view piece) {
      size_t body = static_cast<size_t>(std::min<uint64_t>(remaining, piece.size()));
      // After one failed write nothing more is written, but the body is still read to its end so
      // the client gets the answer.
      written = written && file.write(piece.substr(0, body));
      remaining -= body;
      if (tail.size() < 256)
        tail.append(piece.substr(body, 256));
    };
    take(prefix.substr(head.data_offset));
    bool failed = false;
    while (true) {
      std::string_view piece = co_await read_some(c, failed);
      if (failed)
        co_return refusal(400, "MATERIAL_UPLOAD_INCOMPLETE", "上传请求不完整");
      if (piece.empty())
        break;
      take(piece);
    }
    if (!written)
      co_return refusal(500, "INTERNAL_ERROR", "写入素材隔离区失败");
    // The file must be complete and be followed by the closing boundary, with or without a line
    // break. This catches a file part whose length differs from the signed size although the total
    // length fits.
    if (remaining != 0 || (tail != head.closing && tail != head.closing + "\r\n"))
      co_return refusal(400, "MULTIPART_INVALID", "文件分段的长度与签名的大小不一致");
    if (!file.keep())
      co_return refusal(500, "INTERNAL_ERROR", "写入素材隔离区失败");
    co_return Response{http::status::no_content, 11};
  }

  Response serve_public(std::string_view token, std::optional<std::string_view> range) {
    // One answer for an unknown, private or inactive material, so the response does not tell which
    // it is.
    auto missing = [] { return refusal(404, "MATERIAL_PUBLIC_NOT_FOUND", "素材不存在或未公开"); };
    auto db = pool_.connection();
    if (!db)
      return refusal(500, "INTERNAL_ERROR", "素材存储暂时不可用");
    auto find = (*db)->prepare(
        "SELECT file_id FROM material_assets WHERE public_token = ?1 AND is_public = 1 AND "
        "status = 'ACTIVE'");
    if (!find)
      return refusal(500, "INTERNAL_ERROR", "素材存储暂时不可用");
    find->bind(1, token);
    if (token.empty() || !find->step())
      return missing();
    auto stored = files_.find(**db, find->text_at(0));
    if (!stored)
      return missing();
    auto bytes = files_.read(*stored);
    if (!bytes)
      return missing();
    // Worked out against the stored size. An unsatisfiable range is answered with that size, so
    // the client can ask again.
    ByteRange part = parse_range(range, stored->size);
    Response response{http::status::ok, 11};
    if (part.kind == ByteRange::kUnsatisfiable) {
      response = refusal(416, "RANGE_NOT_SATISFIABLE", "请求的范围无效");
      response.set(http::field::content_range, "bytes */" + std::to_string(stored->size));
      return response;
    }
    if (part.kind == ByteRange::kPartial) {
      response.result(http::status::partial_content);
      response.set(http::field::content_range, "bytes " + std::to_string(part.first) + "-" +
                                                   std::to_string(part.last) + "/" +
                                                   std::to_string(stored->size));
      // `last` is inclusive, hence the + 1: bytes 0 to 99 are 100 bytes.
      response.body() = bytes->substr(static_cast<size_t>(part.first),
                                      static_cast<size_t>(part.last - part.first + 1));
    } else {
      response.body() = std::move(*bytes);
    }
    response.set(http::field::content_type, stored->mime_type);
    response.set(http::field::accept_ranges, "bytes");
    response.set(http::field::content_disposition, content_disposition(stored->file_name, true));
    // Revalidated each time, so making it private takes effect at once.
    response.set(http::field::cache_control, "no-cache");
    return response;
  }

  net::awaitable<void> serve(tcp::socket socket) {
    auto c = std::make_unique<Connection>(std::move(socket));
    // The limits are set before the header is read, so a Content-Length above kMaxBody fails there
    // with body_limit, before any of the file is taken in.
    c->parser.header_limit(16 * 1024);
    c->parser.body_limit(kMaxBody);
    c->stream.expires_after(std::chrono::seconds(options_.read_timeout_seconds));
    boost::system::error_code ec;
    co_await http::async_read_header(c->stream, c->buffer, c->parser,
                                     net::redirect_error(net::use_awaitable, ec));
    Response response;
    std::string origin = kShellOrigin;
    if (ec) {
      response = ec == http::error::body_limit
                     ? refusal(413, "MATERIAL_FILE_TOO_LARGE", "上传请求超过素材存储的大小上限")
                     : refusal(400, "BAD_REQUEST", "请求格式无效");
    } else {
      auto& request = c->parser.get();
      auto view = [](beast::string_view text) {
        return std::string_view(text.data(), text.size());
      };
      origin = allowed_origin(view(request[http::field::origin]));
      std::string_view target = view(request.target());
      // Routes on the path without its query; when there is no "?", find gives npos and substr
      // keeps the whole target.
      std::string_view path = target.substr(0, target.find('?'));
      if (request.method() == http::verb::options) {
        response = Response{http::status::no_content, 11};
        response.set(http::field::access_control_allow_methods, "POST, GET, OPTIONS");
        response.set(http::field::access_control_allow_headers, "Content-Type");
        response.set(http::field::access_control_max_age, "600");
      } else if ((request.method() == http::verb::get || request.method() == http::verb::head) &&
                 path.starts_with("/materials/")) {
        auto range = request[http::field::range];
        // 11 is the length of "/materials/", so the rest of the path is the public token. An
        // absent Range header becomes nullopt.
        response = serve_public(
            path.substr(11),
            range.empty() ? std::nullopt : std::optional<std::string_view>(view(range)));
        if (request.method() == http::verb::head)
          response.body().clear();
      } else if (request.method() == http::verb::post && path == "/uploads") {
        c->stream.expires_never();
        // One deadline for the whole upload, not for each read, since read_some does not renew it:
        // a timeout of 30 s would give an upload 300 s.
        c->stream.expires_after(std::chrono::seconds(options_.read_timeout_seconds * 10));
        response = co_await receive(*c);
      } else {
        co_await drain(*c);
        response = refusal(404, "ROUTE_NOT_FOUND", "请求的资源不存在");
      }
    }
    response.set(http::field::access_control_allow_origin, origin);
    // The allowed origin depends on the request's Origin header, so a cache must not reuse the
    // answer across origins.
    response.set(http::field::vary, "Origin");
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::connection, "close");
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to run after the body is final.
    response.prepare_payload();
    // A fresh deadline for the answer, as reading the request may have used up most of the old
    // one.
    c->stream.expires_after(std::chrono::seconds(options_.read_timeout_seconds));
    co_await http::async_write(c->stream, response, net::redirect_error(net::use_awaitable, ec));
    c->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  ObjectStoreOptions options_;
  FileStore files_;
  DatabasePool& pool_;
  // Declared before acceptor_, which is built from it, and after files_ and options_. Members are
  // destroyed in reverse, so coroutines still suspended at shutdown are destroyed with it while
  // those two still exist.
  net::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<ObjectStore>, std::string> ObjectStore::start(
    const ObjectStoreOptions& options, FileStore files, DatabasePool& pool) {
  // Placed on the heap before open(), because the thread and the coroutines hold its address. If
  // open() fails, the store is destroyed here and the caller gets the error text.
  auto store = std::make_unique<Store>(options, std::move(files), pool);
  if (auto r = store->open(); !r)
    return std::unexpected(r.error());
  return store;
}

}  // namespace quvo::server::catalogue::materials
