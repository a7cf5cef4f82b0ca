// libcurl binding: one share handle keeps the connection cache (keep-alive) and DNS
// across threads; each exchange runs its own multi handle so that a cancel can wake it.
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "http/http_transport.h"

namespace quvo::plugins::http {
namespace {

using Clock = std::chrono::steady_clock;

// Several transports may be built, perhaps on different threads, but the global setup must run
// once per process.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Owns the share handle and the mutexes that libcurl locks through the callbacks. libcurl holds
// `this` as user data, so the object has to stay at one address; the mutex array already rules out
// copying and moving.
class CurlShare {
 public:
  CurlShare() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~CurlShare() { curl_share_cleanup(share_); }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // Each kind of shared data maps to a mutex by its number, and the modulo keeps the index
    // inside the array. The access argument is ignored, so shared and exclusive requests both lock
    // exclusively.
    static_cast<CurlShare*>(self)->mutexes_[static_cast<std::size_t>(data) % 8].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->mutexes_[static_cast<std::size_t>(data) % 8].unlock();
  }
  CURLSH* share_;
  std::array<std::mutex, 8> mutexes_;
};

// State of one transfer, shared by the libcurl callbacks and the loop in exchange(). The callbacks
// run inside curl_multi_perform on the sending thread, so it needs no lock.
struct Exchange {
  ResponseSink& sink;
  Clock::time_point last_activity = Clock::now();
  ResponseHead head;
  bool head_sent = false;
  bool sink_stopped = false;
  bool in_headers = true;

  // Hands the head over once the final (non-1xx) header block has ended.
  bool deliver_head() {
    // Reached from the blank line after the headers, from the first body chunk and after the
    // transfer, so repeated calls must do nothing. The head is moved out; header lines that come
    // later, such as trailers, no longer reach the sink.
    if (head_sent)
      return true;
    head_sent = true;
    if (!sink.on_head(std::move(head))) {
      // libcurl sees only a failed callback, so this flag is what lets exchange() report
      // kCancelled instead of a network error.
      sink_stopped = true;
      return false;
    }
    return true;
  }
};

// Called by libcurl with one header line at a time. Returning anything but the full length makes
// libcurl abort the transfer, so lines that are skipped still report it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.last_activity = Clock::now();
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  // Each status line starts a fresh head, which drops the headers of an earlier interim response.
  // "HTTP/1.1 404 Not Found" leaves "404 Not Found" after the first space, giving status 404 and
  // the text from index 4, "Not Found"; a bare "404" leaves the text empty.
  if (line.starts_with("HTTP/")) {
    ex.head = ResponseHead{};
    ex.in_headers = true;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const std::string_view rest = line.substr(sp + 1);
      ex.head.status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      if (rest.size() > 4)
        ex.head.status_text = std::string(rest.substr(4));
    }
    return size * count;
  }
  if (line.empty()) {
    // The blank line after a 1xx block delivers nothing, because another status line will follow.
    if (ex.in_headers && ex.head.status >= 200) {
      ex.in_headers = false;
      if (!ex.deliver_head())
        return 0;
    }
    return size * count;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !ex.head.headers.empty()) {
    ex.head.headers.back().value += " ";
    ex.head.headers.back().value += std::string(line.substr(line.find_first_not_of(" \t")));
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    ex.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.last_activity = Clock::now();
  // The sink must have the head before any body byte; normally on_header has already delivered it
  // and this does nothing.
  if (!ex.deliver_head())
    return 0;
  if (!ex.sink.on_body({reinterpret_cast<const std::uint8_t*>(data), size * count})) {
    ex.sink_stopped = true;
    return 0;
  }
  return size * count;
}

// Feeds the body pieces to libcurl in order; libcurl copies each into its small upload buffer.
struct BodyReader {
  std::span<const std::span<const std::uint8_t>> pieces;
  Exchange& ex;
  BodySource* source = nullptr;
  // The next byte to send is pieces[piece][offset]. These two serve the pieces and `position`
  // serves the source; read_body and seek_body move them together.
  std::size_t piece = 0;
  std::size_t offset = 0;
  std::uint64_t position = 0;  // in `source`
};

size_t read_body(char* into, size_t size, size_t count, void* user) {
  auto& reader = *static_cast<BodyReader*>(user);
  // Sending counts as activity too, so a long upload does not trip the idle timeout while libcurl
  // keeps asking for data.
  reader.ex.last_activity = Clock::now();
  const std::size_t room = size * count;
  if (reader.source != nullptr) {
    if (reader.position >= reader.source->size())
      return 0;
    auto n = reader.source->read_at(reader.position,
                                    std::span(reinterpret_cast<std::uint8_t*>(into), room));
    // A source that ends early would leave libcurl waiting for the declared length.
    if (!n || *n == 0)
      return CURL_READFUNC_ABORT;
    reader.position += *n;
    return *n;
  }
  std::size_t filled = 0;
  // Fills the buffer across piece borders. With room for 10 and pieces of 6 and 8 bytes, it copies
  // 6 and then 4, leaving piece 1 and offset 4; the next call returns the last 4, and the one
  // after returns 0, which ends the body.
  while (filled < room && reader.piece < reader.pieces.size()) {
    const auto current = reader.pieces[reader.piece];
    const std::size_t n = std::min(room - filled, current.size() - reader.offset);
    if (n > 0)  // an empty piece may have no storage at all
      std::memcpy(into + filled, current.data() + reader.offset, n);
    filled += n;
    reader.offset += n;
    // Also steps over an empty piece, where n is 0; without this the loop would never advance.
    if (reader.offset == current.size()) {
      ++reader.piece;
      reader.offset = 0;
    }
  }
  return filled;
}

// libcurl rewinds when it must send the body again (a dead reused connection).
int seek_body(void* user, curl_off_t position, int origin) {
  auto& reader = *static_cast<BodyReader*>(user);
  if (origin != SEEK_SET || position < 0)
    return CURL_SEEKFUNC_CANTSEEK;
  if (reader.source != nullptr) {
    if (static_cast<std::uint64_t>(position) > reader.source->size())
      return CURL_SEEKFUNC_FAIL;
    reader.position = static_cast<std::uint64_t>(position);
    return CURL_SEEKFUNC_OK;
  }
  auto left = static_cast<std::uint64_t>(position);
  reader.piece = 0;
  reader.offset = 0;
  // With pieces of 6 and 8 bytes, position 9 leaves 3, so reading resumes at piece 1, offset 3.
  // Position 6 lands on the start of piece 1 because of the >=. Position 14 is the end and is
  // accepted, while 15 leaves 1 over and fails.
  while (reader.piece < reader.pieces.size() && left >= reader.pieces[reader.piece].size()) {
    left -= reader.pieces[reader.piece].size();
    ++reader.piece;
  }
  if (reader.piece == reader.pieces.size() && left > 0)
    return CURL_SEEKFUNC_FAIL;
  reader.offset = static_cast<std::size_t>(left);
  return CURL_SEEKFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const HttpClientOptions& options) : user_agent_(options.user_agent) {
    global_init();
  }

  // Runs one transfer to its end on the calling thread: sets up an easy handle, drives it through
  // a private multi handle, then turns the outcome into an error kind. libcurl gets pointers to
  // locals and to the request's body, which stay valid because the loop finishes before the
  // function returns.
  std::expected<void, HttpError> exchange(const Request& request, const HttpUrl& url,
                                          ResponseSink& sink, Cancellation& cancellation) override {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
      return std::unexpected(HttpError{ErrorKind::kNetwork, "cannot create a libcurl handle"});
    }
    CURL* e = easy.get();
    const std::string target_url = url.text();
    curl_easy_setopt(e, CURLOPT_URL, target_url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // never rewrite "/../" or escapes
    curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
    // Stops libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // the caller checks every hop
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // HTTP/1.1 keeps the status text, which pages read.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    }
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());

    curl_slist* raw_headers = nullptr;
    bool has_content_type = false;
    bool has_accept = false;
    for (const Header& h : request.headers) {
      const std::string lower = ascii_lower(h.name);
      has_content_type = has_content_type || lower == "content-type";
      has_accept = has_accept || lower == "accept";
      // "Name;" is libcurl's spelling of a header with an empty value.
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      raw_headers = curl_slist_append(raw_headers, line.c_str());
    }
    // A name with nothing after the colon removes a header libcurl would add itself. Without
    // "Expect:" a larger upload could wait for a 100 response first, and without "Content-Type:" a
    // POST would be labelled as a form.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    if (!has_content_type)
      raw_headers = curl_slist_append(raw_headers, "Content-Type:");
    if (!has_accept)
      raw_headers = curl_slist_append(raw_headers, "Accept: */*");
    // libcurl does not copy this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());

    Exchange ex{.sink = sink, .last_activity = Clock::now(), .head = {}};
    BodyReader reader{.pieces = request.body_pieces, .ex = ex, .source = request.body_source};
    // Tested first, so a HEAD request goes out without a body whatever the request holds, and
    // libcurl does not wait for response bytes.
    if (request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!request.body_pieces.empty() || request.body_source != nullptr) {
      curl_off_t total = 0;
      for (const auto& piece : request.body_pieces)
        total += static_cast<curl_off_t>(piece.size());
      if (request.body_source != nullptr)
        total = static_cast<curl_off_t>(request.body_source->size());
      // POST without POSTFIELDS: libcurl takes the body from the read callback.
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // Declares the length up front: pieces of 6 and 8 bytes give 14, and a source gives its
      // size(). read_body has to supply exactly that many bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, total);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &read_body);
      curl_easy_setopt(e, CURLOPT_READDATA, &reader);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &seek_body);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &reader);
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
               request.method == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      static const char kEmpty[1] = {0};
      // A null pointer would make libcurl read the body from stdin.
      curl_easy_setopt(
          e, CURLOPT_POSTFIELDS,
          request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data()));
      // The explicit size lets the body contain zero bytes, which a string length would stop at.
      // For an empty POST, PUT or PATCH it declares a length of 0.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
    // Changes only the method word; whether a body is sent was settled above. A PUT with a body
    // therefore uses libcurl's POST handling under the name PUT.
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    }

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer.data());

    curl_multi_add_handle(multi.get(), e);
    CURLM* m = multi.get();
    // Lets cancel() on another thread interrupt the poll below instead of waiting for it to time
    // out. If the request is already cancelled, the wake runs at once.
    cancellation.on_cancel([m] { curl_multi_wakeup(m); });
    CURLcode result = CURLE_OK;
    bool timed_out_idle = false;
    while (true) {
      int running = 0;
      curl_multi_perform(m, &running);
      int queued = 0;
      bool done = false;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          // Copied out here because the message belongs to libcurl and does not outlive the
          // removal of the easy handle.
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0)
        break;
      if (cancellation.cancelled())
        break;
      if (request.idle_timeout.count() > 0 &&
          Clock::now() - ex.last_activity > request.idle_timeout) {
        timed_out_idle = true;
        break;
      }
      // Returns early on socket activity or a wakeup. The 100 ms cap makes the loop recheck the
      // idle limit even when nothing arrives, so a limit of 5000 ms is noticed at roughly 5100 ms
      // at the latest while polling.
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    cancellation.clear_on_cancel();
    curl_multi_remove_handle(m, e);

    // Comes before the result check, since a sink that stops the transfer also leaves a libcurl
    // error in `result`. A cancel that arrives just as the transfer completes is still reported as
    // cancelled.
    if (cancellation.cancelled() || ex.sink_stopped) {
      return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
    }
    // The loop was left without a completion message, so `result` is still CURLE_OK; without this
    // branch an idle timeout would pass for success.
    if (timed_out_idle) {
      return std::unexpected(HttpError{
          ErrorKind::kTimeout,
          "no data received for " + std::to_string(request.idle_timeout.count()) + " ms"});
    }
    if (result != CURLE_OK) {
      const std::string text =
          error_buffer[0] != '\0' ? error_buffer.data() : curl_easy_strerror(result);
      ErrorKind kind = ErrorKind::kNetwork;
      // Codes not listed stay kNetwork, including the abort that read_body causes when a body
      // source fails or ends early.
      switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
          kind = ErrorKind::kTimeout;
          break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
          kind = ErrorKind::kConnect;
          break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
          kind = ErrorKind::kTls;
          break;
        default:
          break;
      }
      return std::unexpected(HttpError{kind, text});
    }
    if (!ex.head_sent) {
      // A response without body bytes (HEAD, 204, empty 200) still has a head.
      if (!ex.deliver_head()) {
        return std::unexpected(HttpError{ErrorKind::kCancelled, "request cancelled"});
      }
    }
    return {};
  }

 private:
  std::string user_agent_;
  // Shared by the exchanges of this transport. They must have returned before it is destroyed,
  // because a share handle cannot be cleaned up while an easy handle still uses it.
  CurlShare share_;
};

}  // namespace

// Takes only the user agent from the options; the cookie file is left to the client that wraps
// this transport.
std::unique_ptr<Transport> make_platform_transport(const HttpClientOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

}  // namespace quvo::plugins::http
