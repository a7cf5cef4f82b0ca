/*
 * Sends one file from the page to the attachment endpoint as a multipart form and hands the
 * server's answer back. The command first checks the calling window and parses the target from the
 * request's headers, before it touches the body. A body that is already whole is sent from memory,
 * while a stream is first spooled to a temporary file; both paths then meet in prepare_form, which
 * checks size and media type, and in send_upload, which runs on the blocking pool. Failures reach
 * the page as fixed texts through the responder.
 */
#include "src/lib/attachment_upload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "common/text.h"
#include "framework/body_spool.h"
#include "framework/url_pattern.h"
#include "http/http_url.h"
#include "src/lib/response_text.h"

namespace quvo::shell {
namespace {

namespace http = plugins::http;

constexpr std::string_view kUploadPath = "/admin/communication-center/v1/attachments";

// Only the header's own name is lowered, so `name` must be passed in lower case. The first match
// wins, and the pointer is valid only as long as `headers`.
const std::string* find_request_header(const framework::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (plugins::ascii_lower(key) == name)
      return &value;
  }
  return nullptr;
}

// An empty string passes, so callers that need a value test for that themselves. The cast matters
// where char is signed: bytes from 0x80 up would compare as negative.
bool visible_ascii_or_tab(std::string_view s) {
  return std::ranges::all_of(s, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

// Nothing but Unicode white space (`s` is valid UTF-8): U+3000 and NBSP count, as in trimming.
bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte, and each following byte adds six more. For
    // E3 80 80, n is 3 and 0xE3 & 0x0F is 3; two shifts by six give 0x3000, the ideographic space.
    char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                       cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space)
      return false;
    i += n;
  }
  // An empty string also ends here, so an empty file name or media type is refused like a blank
  // one.
  return true;
}

// Form decoding: "+" is a space, a malformed escape stays as written (kept by escaping its
// "%" for the one strict decoder), and the bytes are read as UTF-8 with repairs.
std::string form_decode(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Done before the percent decoding, so an escaped plus, "%2B", still comes out as a real "+".
    if (c == '+') {
      escaped.push_back(' ');
    } else if (c == '%' && !(i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2]))) {
      // "%zz" becomes "%25zz" and decodes back to "%zz"; a "%" with fewer than two characters
      // after it is kept the same way.
      escaped += "%25";
    } else {
      escaped.push_back(c);
    }
  }
  auto decoded = framework::percent_decode(escaped);
  return plugins::repair_utf8(decoded ? *decoded : escaped);
}

// Later values of a repeated key win.
std::map<std::string, std::string> query_pairs(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Doubled or trailing "&" signs add no pair, so "a=1&&b" gives only a with "1" and b with an
    // empty value.
    if (piece.empty())
      continue;
    // Only the first "=" splits, so "mime=text/plain;charset=utf-8" keeps its parameter in the
    // value.
    const std::size_t equals = piece.find('=');
    std::string key = form_decode(piece.substr(0, equals));
    std::string value =
        equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
    pairs.insert_or_assign(std::move(key), std::move(value));
  }
  return pairs;
}

// The characters an HTTP token may hold: visible ASCII without the separators. Space, controls and
// bytes from 0x7F up fail the range test.
bool is_token_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// type "/" subtype *( OWS ";" OWS token "=" ( token / quoted-string ) ), nothing around it: the
// value goes into the part's header line as it is.
bool is_media_type(std::string_view s) {
  // One cursor shared by both lambdas: each moves it past what it accepts, and token() reports
  // failure when it could not move at all.
  std::size_t i = 0;
  const auto token = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_token_char(s[i]))
      ++i;
    return i > start;
  };
  const auto ows = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
      ++i;
  };
  if (!token() || i >= s.size() || s[i] != '/')
    return false;
  ++i;
  if (!token())
    return false;
  // Each round has to consume one whole parameter. "text/plain; charset=utf-8" takes one round;
  // "text/plain;" fails because no token follows, and "text/plain " because the blanks are not
  // followed by a semicolon.
  while (i < s.size()) {
    ows();
    if (i >= s.size() || s[i] != ';')
      return false;
    ++i;
    ows();
    if (!token() || i >= s.size() || s[i] != '=')
      return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '"') {
          closed = true;
          ++i;
          break;
        }
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. A backslash at the very end has nothing to escape and is refused.
        if (b == '\\') {
          if (i + 1 >= s.size())
            return false;
          const auto next = static_cast<unsigned char>(s[i + 1]);
          if ((next < 0x20 && next != '\t') || next >= 0x7F)
            return false;
          i += 2;
          continue;
        }
        // Keeps CR and LF out, which would otherwise end the part's header line early.
        if ((b < 0x20 && b != '\t') || b >= 0x7F)
          return false;
        ++i;
      }
      if (!closed)
        return false;
    } else if (!token()) {
      return false;
    }
  }
  return true;
}

// As browsers write form file names: a quote, CR, LF and the other controls are escaped, so the
// name can never end its header line; other text goes as UTF-8.
std::string form_file_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // A quote becomes "%22" and a line feed "%0A". A "%" already in the name is left alone, so a
    // name holding "%22" looks the same as one holding a quote.
    if (b == '"' || b < 0x20 || b == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string random_boundary() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary = "----QuvoAttachmentBoundary";
  // 32 hex digits carry 128 random bits. The file is not searched for the boundary, so this length
  // is what makes a clash with its content negligible.
  for (int i = 0; i < 32; ++i)
    boundary.push_back(kHex[random() & 0xF]);
  return boundary;
}

struct FormFrame {
  std::string content_type;
  std::string prefix;  // boundary and the part's header lines
  std::string suffix;  // the closing boundary
};

// The body is prefix, file, suffix. The prefix ends with the blank line that closes the part's
// headers, and the CRLF opening the suffix belongs to the boundary, not to the file. `target.mime`
// goes in unescaped, so it must have passed is_media_type.
FormFrame form_frame(const UploadTarget& target) {
  const std::string boundary = random_boundary();
  return FormFrame{
      "multipart/form-data; boundary=" + boundary,
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
          form_file_name(target.filename) + "\"\r\nContent-Type: " + target.mime + "\r\n\r\n",
      "\r\n--" + boundary + "--\r\n"};
}

// Looks the phrase up by number, whatever the server itself sent. A status without an entry, such
// as 299, gives an empty string.
std::string_view canonical_reason(int status) {
  static constexpr std::array<std::pair<int, std::string_view>, 62> kReasons{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  for (const auto& [code, reason] : kReasons) {
    if (code == status)
      return reason;
  }
  return "";
}

// Lower-case names, each at its first appearance with its repeated values right after it;
// values a page's Headers could not hold are left out.
Json grouped_headers(const std::vector<http::Header>& headers) {
  // A list instead of a map, to keep the order of first appearance. "A: 1", "B: 2", "a: 3" come
  // out as a/1, a/3, b/2.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const http::Header& h : headers) {
    if (!visible_ascii_or_tab(h.value))
      continue;
    std::string name = plugins::ascii_lower(h.name);
    auto it = std::ranges::find(groups, name, &decltype(groups)::value_type::first);
    if (it == groups.end()) {
      groups.emplace_back(std::move(name), std::vector<std::string>{h.value});
    } else {
      it->second.push_back(h.value);
    }
  }
  // Pairs in an array, since an object could hold a repeated name such as set-cookie only once.
  Json out = Json::array();
  for (const auto& [name, values] : groups) {
    for (const std::string& value : values)
      out.push_back(Json::array({name, value}));
  }
  return out;
}

// Keeps the head and at most `max` body bytes; past that it stops the transfer.
class ReplySink final : public http::ResponseSink {
 public:
  explicit ReplySink(std::size_t max) : max_(max) {}
  bool on_head(http::ResponseHead received) override {
    head = std::move(received);
    got_head = true;
    return true;
  }
  bool on_body(std::span<const std::uint8_t> chunk) override {
    // body never grows past max_, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a chunk of 2 is taken; a chunk of 3 is dropped whole and false ends the transfer.
    if (chunk.size() > max_ - body.size())
      return false;
    body.insert(body.end(), chunk.begin(), chunk.end());
    return true;
  }

  http::ResponseHead head;
  std::vector<std::uint8_t> body;
  // Lets send_upload tell a failure before the reply began from one in the middle of its body.
  bool got_head = false;

 private:
  std::size_t max_;
};

struct PreparedUpload {
  UploadTarget target;
  FormFrame frame;
};

// The form as it goes out when the file waits in a spool: prefix, the file read back in pieces,
// suffix.
class SpooledForm final : public http::BodySource {
 public:
  SpooledForm(const FormFrame& frame, std::shared_ptr<framework::SpooledBody> file)
      : frame_(frame), file_(std::move(file)) {}
  std::uint64_t size() const override {
    return frame_.prefix.size() + file_->size() + frame_.suffix.size();
  }
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t filled = 0;
    const std::uint64_t file_end = frame_.prefix.size() + file_->size();
    // One call may cross the seams. With a prefix of 100 bytes, a file of 50 and a suffix of 20,
    // reading 65 bytes at offset 90 takes 10 from the prefix, 50 from the file and 5 from the
    // suffix. An offset at or past the end yields 0.
    while (filled < into.size() && offset < size()) {
      std::size_t n = 0;
      if (offset < frame_.prefix.size()) {
        n = copy_text(frame_.prefix, offset, into.subspan(filled));
      } else if (offset < file_end) {
        auto got = file_->read_at(offset - frame_.prefix.size(), into.subspan(filled));
        // Zero bytes inside the file's range count as a failure, or the loop would never end.
        // Bytes already gathered are returned first; the failure then shows on the next call,
        // which starts at the broken place.
        if (!got || *got == 0)
          return filled > 0 ? std::optional<std::size_t>(filled) : std::nullopt;
        n = *got;
      } else {
        n = copy_text(frame_.suffix, offset - file_end, into.subspan(filled));
      }
      filled += n;
      offset += n;
    }
    return filled;
  }

 private:
  static std::size_t copy_text(std::string_view text, std::uint64_t at,
                               std::span<std::uint8_t> into) {
    // `at` must lie inside `text`, or the unsigned subtraction would wrap; the branches in read_at
    // guarantee that.
    const std::size_t n = std::min<std::size_t>(into.size(), text.size() - at);
    std::memcpy(into.data(), text.data() + at, n);
    return n;
  }
  // A reference, not a copy: the frame must outlive the form. upload_stream builds the form inside
  // the task that owns the upload.
  const FormFrame& frame_;
  std::shared_ptr<framework::SpooledBody> file_;
};

// Steps before any byte of the body is taken, in their order: window, target.
std::expected<UploadTarget, std::string> check_caller(const framework::InvokeRequest& request) {
  if (auto refusal = require_window(request.label, "main", kUploadMainWindowOnly))
    return std::unexpected(*refusal);
  return parse_upload_target(request.headers);
}

// The steps after the body's size is known: size, media type.
std::expected<PreparedUpload, std::string> prepare_form(UploadTarget target, std::uint64_t size) {
  // An empty file is refused, and one of exactly kUploadMaxBytes is accepted.
  if (size == 0 || size > kUploadMaxBytes)
    return std::unexpected(kUploadBodyInvalid);
  // Has to come before form_frame, which writes the media type into a header line as it stands.
  if (!is_media_type(target.mime))
    return std::unexpected(kUploadMimeInvalid);
  // Built while `target` is still intact; the next line moves it away.
  FormFrame frame = form_frame(target);
  return PreparedUpload{std::move(target), std::move(frame)};
}

// Takes the file in one of two shapes: a non-null `file` is sent from memory, otherwise `spooled`
// is read piece by piece. The call blocks for the whole exchange, so both callers run it on the
// blocking pool.
CommandResult send_upload(const UploadSettings& settings, const PreparedUpload& upload,
                          const framework::Bytes* file, http::BodySource* spooled) {
  std::unique_ptr<http::HttpClient> client =
      settings.make_client ? settings.make_client() : http::make_http_client({});
  if (!client)
    return std::unexpected(kUploadClientFailed);
  http::Request request;
  request.method = "POST";
  request.url = upload.target.url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", upload.frame.content_type}};
  if (upload.target.authorization)
    request.headers.push_back({"Authorization", *upload.target.authorization});
  const auto as_bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // The pieces are views, so `upload` and `file` have to stay alive until send returns.
  if (file != nullptr) {
    request.body_pieces = {as_bytes(upload.frame.prefix), std::span(*file),
                           as_bytes(upload.frame.suffix)};
  } else {
    request.body_source = spooled;
  }
  // One limit for everything: no connect limit of its own.
  request.connect_timeout = settings.time_limit;
  request.total_timeout = settings.time_limit;
  request.use_cookies = false;

  ReplySink sink(settings.max_reply_bytes);
  http::Cancellation never_cancelled;
  auto sent = client->send(request, sink, never_cancelled);
  // Once the head has arrived, a failure belongs to reading the body; any earlier one is reported
  // as a failed connection.
  if (!sent)
    return std::unexpected(sink.got_head ? kUploadReadFailed : kUploadConnectFailed);
  // An HTTP error is not a failure of the command: a 413 or 500 resolves with its status and body,
  // and the page decides what it means.
  Json reply = Json::object();
  reply["body"] =
      decode_response_text(sink.body, http::find_header(sink.head.headers, "content-type"));
  reply["headers"] = grouped_headers(sink.head.headers);
  reply["status"] = sink.head.status;
  reply["statusText"] = std::string(canonical_reason(sink.head.status));
  return framework::InvokeReply{std::move(reply)};
}

using SharedSettings = std::shared_ptr<const UploadSettings>;

// A body that came whole: the request, and with it the file's bytes, moves on uncopied.
void upload_bytes(AppHandle& app, const SharedSettings& settings, UploadTarget target,
                  InvokeRequest request, const Responder& responder) {
  // The size is read while `request` is still here; it moves into the task below.
  auto prepared = prepare_form(std::move(target), request.bytes()->size());
  if (!prepared) {
    responder.reject(std::move(prepared.error()));
    return;
  }
  app.runtime().spawn_blocking(
      [settings, upload = std::move(*prepared), request = std::move(request), responder] {
        // The task owns both the request and the upload, so bytes() is asked for again here, on
        // the moved request, and stays valid for the whole send.
        framework::run_guarded(request.command, responder, [&] {
          reply_with(responder, send_upload(*settings, upload, request.bytes(), nullptr));
        });
      });
}

// A body still with the page: spooled to a temporary file (taking no more than the limit), then
// sent from there, so neither copy of the file stays in memory.
void upload_stream(AppHandle& app, const SharedSettings& settings, UploadTarget target,
                   InvokeRequest request, const Responder& responder) {
  // std::get throws for any other kind of body, so the caller tests stream() first.
  auto stream = std::get<std::shared_ptr<framework::BodyStream>>(request.body);
  const std::string name = request.command;
  // The body gets the upload's own limit to arrive in, so a page that stops sending does not
  // keep it (and its spool file) for good.
  framework::spool_body(
      *stream, kUploadMaxBytes, settings->time_limit,
      [&app, settings, name, stream, target = std::move(target),
       responder](std::expected<std::shared_ptr<framework::SpooledBody>, framework::SpoolFailure>
                      spooled) mutable {
        // A missing temporary file is a fault on this side and is reported as a client failure;
        // other spooling failures count as an invalid body.
        if (!spooled) {
          responder.reject(spooled.error() == framework::SpoolFailure::no_file
                               ? kUploadClientFailed
                               : kUploadBodyInvalid);
          return;
        }
        // A stream's size is known only now, so an empty one is refused here, after spooling.
        auto prepared = prepare_form(std::move(target), (*spooled)->size());
        if (!prepared) {
          responder.reject(std::move(prepared.error()));
          return;
        }
        app.runtime().spawn_blocking(
            [settings, name, upload = std::move(*prepared), file = std::move(*spooled), responder] {
              framework::run_guarded(name, responder, [&] {
                SpooledForm form(upload.frame, file);
                reply_with(responder, send_upload(*settings, upload, nullptr, &form));
              });
            });
      });
}

}  // namespace

// The order of the checks decides which text the page sees: an unreadable URL, then the file name,
// then the media type, and the remaining URL rules last. A blank file name on a wrong path is
// therefore reported as a bad file name.
std::expected<UploadTarget, std::string> parse_upload_target(const framework::Headers& headers) {
  const std::string* header = find_request_header(headers, "x-quvo-upload-url");
  if (header == nullptr || !visible_ascii_or_tab(*header))
    return std::unexpected(kUploadUrlInvalid);
  // As a URL parser reads its input: tabs dropped, surrounding spaces trimmed.
  std::string text;
  for (char c : *header) {
    if (c != '\t')
      text.push_back(c);
  }
  // Text of spaces alone is emptied here, since the search returns npos. In the next line npos + 1
  // wraps to 0, which erases nothing from an empty string.
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);

  // The fragment is cut off first, because a "?" after the "#" belongs to it and must not start
  // the query.
  const std::size_t hash = text.find('#');
  const bool has_fragment = hash != std::string::npos;
  const std::string_view before_fragment = std::string_view(text).substr(0, hash);
  const std::size_t question = before_fragment.find('?');
  const std::string_view query = question == std::string_view::npos
                                     ? std::string_view{}
                                     : before_fragment.substr(question + 1);
  std::string base(before_fragment.substr(0, question));
  // User information is refused below, after the name checks; the address is read without it.
  bool has_user_info = false;
  if (const std::size_t scheme_end = base.find("://"); scheme_end != std::string::npos) {
    const std::size_t start = scheme_end + 3;
    const std::size_t end = std::min(base.find('/', start), base.size());
    const std::size_t at = base.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start) {
      has_user_info = true;
      base.erase(start, at + 1 - start);
    }
  }
  auto parsed = framework::parse_url_for_matching(base);
  if (!parsed)
    return std::unexpected(kUploadUrlInvalid);

  const auto pairs = query_pairs(query);
  const auto filename = pairs.find("filename");
  // "%00" decodes to a NUL byte, which is refused here even though form_file_name could escape it.
  if (filename == pairs.end() || blank(filename->second) ||
      filename->second.find('\0') != std::string::npos) {
    return std::unexpected(kUploadFilenameInvalid);
  }
  const auto mime = pairs.find("mime");
  if (mime == pairs.end() || blank(mime->second))
    return std::unexpected(kUploadMimeInvalid);

  // Whole-host comparison, so a longer name that merely begins with "localhost" does not count.
  // Plain http is allowed for these three hosts only.
  const bool loopback =
      parsed->host == "localhost" || parsed->host == "127.0.0.1" || parsed->host == "[::1]";
  const bool scheme_allowed = parsed->scheme == "https" || (parsed->scheme == "http" && loopback);
  // Put together from the parsed parts without the query: the file name and media type travel
  // inside the form.
  const std::string url = parsed->scheme + "://" + parsed->authority + parsed->path;
  // Both names were found above, so a size of 2 means there is no other parameter. A repeated key
  // does not raise the count, since the map keeps one entry for it.
  if (pairs.size() != 2 || parsed->path != kUploadPath || has_fragment || has_user_info ||
      !scheme_allowed || !http::parse_http_url(url)) {
    return std::unexpected(kUploadUrlInvalid);
  }

  UploadTarget target{url, filename->second, mime->second, std::nullopt};
  const std::string* authorization = find_request_header(headers, "x-quvo-upload-authorization");
  // The header is optional: when it is missing, empty or holds other bytes, the upload goes out
  // without authorization.
  if (authorization != nullptr && !authorization->empty() && visible_ascii_or_tab(*authorization))
    target.authorization = *authorization;
  return target;
}

UploadSettings shell_upload_settings() {
  UploadSettings settings;
  const char* limit = std::getenv("QUVO_AUTOMATION_UPLOAD_TIME_LIMIT_MS");
  // Both variables must be set for the override to be looked at; otherwise the default limit
  // stands.
  if (std::getenv("WEBKIT_INSPECTOR_SERVER") == nullptr || limit == nullptr)
    return settings;
  const std::string_view text(limit);
  unsigned ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be a positive number: "500" sets 500 ms, while "500ms", "0" and "-5" leave
  // the default.
  if (error == std::errc() && end == text.data() + text.size() && ms > 0)
    settings.time_limit = std::chrono::milliseconds(ms);
  return settings;
}

NamedCommand attachment_upload_command(UploadSettings settings) {
  static constexpr const CommandName& command = shell_command("upload_admin_attachment");
  // The handler spawns its work on the async runtime, so the build stops if the command table
  // declares another way of running.
  static_assert(command.runs == CommandRuns::async_runtime);
  // One read-only copy serves all calls; a task holds a reference to it for as long as it runs.
  auto shared = std::make_shared<const UploadSettings>(std::move(settings));
  return {command.name,
          [shared](AppHandle& app, InvokeRequest&& request, const Responder& responder) {
            app.runtime().spawn([shared, &app, request = std::move(request), responder]() mutable {
              // Copied because `request` is moved away inside the guarded block, while run_guarded
              // still uses the name.
              const std::string name = request.command;
              framework::run_guarded(name, responder, [&] {
                // Runs before the body is looked at, so a refused caller costs no spooling.
                auto target = check_caller(request);
                if (!target) {
                  responder.reject(std::move(target.error()));
                  return;
                }
                // The exchange waits in the blocking pool, so no worker is held for its length.
                if (request.bytes() != nullptr) {
                  upload_bytes(app, shared, std::move(*target), std::move(request), responder);
                } else if (request.stream() != nullptr) {
                  upload_stream(app, shared, std::move(*target), std::move(request), responder);
                } else {
                  responder.reject(kUploadBodyInvalid);
                }
              });
            });
          }};
}

}  // namespace quvo::shell
