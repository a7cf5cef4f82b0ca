/*
 * Checks the upload command from parsing its target headers to the answer the page gets. The
 * parser tests call parse_upload_target directly; the fixture tests run the command's handler and
 * wait on a ReplyCatcher, with a loopback server, a silent socket or a recording client at the far
 * end. Refusals are compared by their exact sentence, which shows which check answered first, and
 * an empty server.requests() shows that the refusal came before any traffic. Servers that read a
 * captured variable rely on each post waiting for its reply before the test changes that variable.
 */
#include "src/lib/attachment_upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "framework/dispatcher.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/fake_body_stream.h"
#include "testing/loopback_server.h"

namespace quvo::shell {
namespace {

using framework::testing::FakeApp;
using framework::testing::FakeBodyStream;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;
using plugins::testing::LoopbackServer;
using plugins::testing::Reply;
using plugins::testing::SeenRequest;
using namespace std::chrono_literals;

constexpr std::string_view kPath = "/admin/communication-center/v1/attachments";

framework::Headers url_header(std::string url) {
  return {{"x-quvo-upload-url", std::move(url)}};
}

// The query is appended as it stands, so callers must percent-encode it themselves.
std::string upload_url(const LoopbackServer& server, std::string_view query) {
  return server.url(kPath) + "?" + std::string(query);
}

// Each byte is computed from its index, so a test can work out what should have arrived without
// keeping a second copy of a 100 MiB body.
framework::Bytes file_of(std::size_t size) {
  framework::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = plugins::testing::pattern_byte(i);
  return bytes;
}

Reply reply_with_status(int status, std::string reason) {
  Reply r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

class Upload : public ::testing::Test {
 protected:
  // Builds the command anew from the given settings, runs its handler and blocks until the answer
  // is in. The wait has to happen here because the catcher is a local of this call; a test that
  // must look at an upload still under way has to call the handler itself.
  framework::InvokeResult call(std::string label, framework::Headers headers,
                               framework::InvokeBody body, UploadSettings settings = {}) {
    auto [name, handler] = attachment_upload_command(std::move(settings));
    ReplyCatcher reply;
    handler(app,
            InvokeRequest{std::string(name), std::move(label), std::move(body), std::move(headers)},
            reply.responder());
    return reply.wait();
  }
  // A call from the window that may upload, with the body already in memory, so what is left to
  // fail is the headers, the bytes or the exchange.
  framework::InvokeResult post(framework::Headers headers, framework::Bytes body,
                               UploadSettings settings = {}) {
    return call("main", std::move(headers), std::move(body), std::move(settings));
  }
  // A refusal is recorded as a test failure that prints its error, and an empty Json is returned
  // so that the error is not read as a value.
  static Json reply_json(const framework::InvokeResult& result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().value.dump());
    return result ? std::get<Json>(*result) : Json();
  }

  FakeApp app;
};

TEST(ParseUploadTarget, AcceptsOnlyTheAttachmentPathOnHttpsOrLoopbackHttp) {
  struct Case {
    std::string url;
    std::string expected;  // the sentence, or the URL kept
  };
  // A valid name and type, so where a case appends this the refusal can come only from the address
  // or from what is added after the query.
  const std::string q = "?filename=a.png&mime=image/png";
  const std::string ok = "https://api.example.com/admin/communication-center/v1/attachments";
  const Case cases[] = {
      {ok + q, ok},
      {"https://api.example.com:8443/admin/communication-center/v1/attachments" + q,
       "https://api.example.com:8443/admin/communication-center/v1/attachments"},
      {"http://localhost:10337/admin/communication-center/v1/attachments" + q,
       "http://localhost:10337/admin/communication-center/v1/attachments"},
      {"http://127.0.0.1/admin/communication-center/v1/attachments" + q,
       "http://127.0.0.1/admin/communication-center/v1/attachments"},
      {"http://[::1]:9/admin/communication-center/v1/attachments" + q,
       "http://[::1]:9/admin/communication-center/v1/attachments"},
      {"HTTPS://API.example.com/admin/communication-center/v1/attachments" + q,
       "https://API.example.com/admin/communication-center/v1/attachments"},
      {ok + q + "&x=1", kUploadUrlInvalid},
      {ok + "/" + q, kUploadUrlInvalid},
      {"https://api.example.com/admin/communication-center/v1/Attachments" + q, kUploadUrlInvalid},
      {"https://api.example.com/admin/communication-center/v1/%61ttachments" + q,
       kUploadUrlInvalid},
      {ok + q + "#top", kUploadUrlInvalid},
      {ok + q + "#", kUploadUrlInvalid},
      {"https://ops@api.example.com/admin/communication-center/v1/attachments" + q,
       kUploadUrlInvalid},
      {"https://ops:pw@api.example.com/admin/communication-center/v1/attachments" + q,
       kUploadUrlInvalid},
      {"http://api.example.com/admin/communication-center/v1/attachments" + q, kUploadUrlInvalid},
      {"http://127.0.0.2/admin/communication-center/v1/attachments" + q, kUploadUrlInvalid},
      {"http://localhost.example.com/admin/communication-center/v1/attachments" + q,
       kUploadUrlInvalid},
      {"ftp://localhost/admin/communication-center/v1/attachments" + q, kUploadUrlInvalid},
      {"/admin/communication-center/v1/attachments" + q, kUploadUrlInvalid},
      {"https://api.example.com/admin/communication-center/v1/"
       "attachments?filename=%E5%9B%BE\xE5.png&mime=a/b",
       kUploadUrlInvalid},
      // Names are checked before the address: the first failing step answers.
      {"http://example.com/elsewhere?filename=%20&mime=image/png", kUploadFilenameInvalid},
      {ok + "?mime=image/png", kUploadFilenameInvalid},
      {ok + "?filename=+%09+&mime=image/png", kUploadFilenameInvalid},
      {ok + "?filename=%E3%80%80%C2%A0&mime=image/png", kUploadFilenameInvalid},
      {ok + "?filename=a%00.png&mime=image/png", kUploadFilenameInvalid},
      {ok + "?filename=a.png", kUploadMimeInvalid},
      {ok + "?filename=a.png&mime=%20", kUploadMimeInvalid},
      {ok + "?filename=%E3%80%80a&mime=%E3%80%80", kUploadMimeInvalid},
      {ok + "?filename=a.png&mime=", kUploadMimeInvalid},
  };
  for (const Case& c : cases) {
    // Success and refusal are folded into one string, so a single column of the table serves both
    // outcomes.
    auto target = parse_upload_target(url_header(c.url));
    EXPECT_EQ(target ? target->url : target.error(), c.expected) << c.url;
  }
  EXPECT_EQ(parse_upload_target({}).error(), kUploadUrlInvalid);
}

TEST(ParseUploadTarget, KeepsTheDecodedValuesAsReceived) {
  const std::string base = "https://a.example/admin/communication-center/v1/attachments?";
  struct Case {
    std::string query;
    std::string filename;
    std::string mime;
  };
  // The last of two equal parameters wins, + and %20 both become spaces, an empty pair between two
  // & is skipped, a % without hex digits stays a %, and the invalid byte %FF becomes U+FFFD. Outer
  // spaces are kept even in the type: the parser refuses a blank one, while the syntax of a media
  // type is checked later by the command, which does refuse a leading space.
  const Case cases[] = {
      {"filename=a.png&filename=b.png&mime=image/png", "b.png", "image/png"},
      {"filename=%20%20lead.png&mime=+image/png+", "  lead.png", " image/png "},
      {"filename=%E6%8A%A5%E5%91%8A+1.pdf&mime=application%2Fpdf", "报告 1.pdf", "application/pdf"},
      {"mime=text/plain&&filename=100%.txt", "100%.txt", "text/plain"},
      {"filename=%FF.txt&mime=text/plain", "\xEF\xBF\xBD.txt", "text/plain"},
  };
  for (const Case& c : cases) {
    auto target = parse_upload_target(url_header(base + c.query));
    ASSERT_TRUE(target) << c.query << ": " << target.error();
    EXPECT_EQ(target->filename, c.filename) << c.query;
    EXPECT_EQ(target->mime, c.mime) << c.query;
  }
}

TEST(ParseUploadTarget, AnUnusableAuthorizationIsDroppedNotRefused) {
  const std::string url =
      "https://a.example/admin/communication-center/v1/attachments?filename=a&mime=a/b";
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> kept;
  };
  // A tab is allowed inside the value, but bytes outside ASCII or a line break drop the whole
  // value rather than the offending part. The upload then goes on with no authorization.
  const Case cases[] = {
      {"Bearer abc\tdef", "Bearer abc\tdef"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"Bearer \xE4\xB8\xAD", std::nullopt},
      {"Bearer a\r\nX-Evil: 1", std::nullopt},
  };
  for (const Case& c : cases) {
    framework::Headers headers = url_header(url);
    // An absent optional adds no header, while an empty string adds a header with no value; both
    // must end as no authorization.
    if (c.header)
      headers.emplace_back("x-quvo-upload-authorization", *c.header);
    auto target = parse_upload_target(headers);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->authorization, c.kept) << c.header.value_or("(absent)");
  }
}

// A server that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    // The socket is opened before the thread starts, so the port is known and clients can connect
    // as soon as the constructor returns.
    listener_ = plugins::testing::listen_loopback(port_);
    thread_ = std::thread([this] {
      client_ = plugins::testing::accept_client(listener_);
      if (client_ == plugins::testing::kNoSocket)
        return;
      char buffer[65536];
      // Reads and discards what the client sends, so the client can finish its request and is left
      // waiting for an answer. The loop ends when the connection closes, fails or is shut down.
      while (!stopping_ && plugins::testing::receive_some(client_, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~SilentServer() {
    // Must be set before client_ is looked at. A connection the thread stored by then is shut down
    // below, which ends a blocked receive; one stored later finds the flag set and skips the
    // receive. Either way the join can finish.
    stopping_ = true;
    plugins::testing::shutdown_socket(listener_);
    plugins::testing::close_socket(listener_);
    if (client_ != plugins::testing::kNoSocket)
      plugins::testing::shutdown_socket(client_);
    thread_.join();
    // The handle is closed after the join so the thread cannot be receiving on it, and it is
    // tested again because the thread may have stored it since the first look.
    if (client_ != plugins::testing::kNoSocket)
      plugins::testing::close_socket(client_);
  }
  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }

 private:
  unsigned port_ = 0;
  plugins::testing::SocketHandle listener_ = plugins::testing::kNoSocket;
  std::atomic<bool> stopping_{false};
  // Written by the thread and read by the destructor, hence atomic.
  std::atomic<plugins::testing::SocketHandle> client_{plugins::testing::kNoSocket};
  std::thread thread_;
};

TEST_F(Upload, OnlyTheAdminWindowMayUploadAndThatIsCheckedFirst) {
  // There is no URL header and the body is JSON, each a reason to refuse on its own, so getting
  // the window's sentence shows that the label is checked before them. The labels also show that
  // the match is exact and minds case.
  for (std::string label : {"login", "main2", "Main", ""}) {
    EXPECT_EQ(rejection(call(label, {}, Json::object())), "附件上传仅允许在主窗口执行") << label;
  }
  // The command the dispatcher runs is this one, with the same refusal.
  ReplyCatcher reply;
  ASSERT_TRUE(command_dispatcher(
      app, InvokeRequest{"upload_admin_attachment", "login", file_of(1), url_header("x")},
      reply.responder()));
  EXPECT_EQ(rejection(reply.wait()), "附件上传仅允许在主窗口执行");
}

// The program's own commands are not granted by capabilities: even with none granted, the
// framework hands the call to the command, whose window check alone decides.
TEST_F(Upload, TheWindowCheckNotTheCapabilitySetDecides) {
  const framework::CapabilitySet none;
  const framework::InvokeDispatcher dispatcher(none, command_dispatcher);
  struct Case {
    std::string label;
    std::string sentence;
  };
  // Both labels send the same request without a URL header. "login" stops at the window check,
  // while "main" gets past it and fails at the next step, which proves that the command itself was
  // reached with no capability granted.
  for (const auto& [label, sentence] :
       {Case{"login", kUploadMainWindowOnly}, Case{"main", kUploadUrlInvalid}}) {
    ReplyCatcher reply;
    dispatcher.dispatch(app, InvokeRequest{"upload_admin_attachment", label, file_of(1), {}},
                        reply.responder());
    EXPECT_EQ(rejection(reply.wait()), sentence) << label;
  }
}

TEST_F(Upload, BodySizeIsOneByteToOneHundredMebibytes) {
  LoopbackServer server([](const SeenRequest&) { return reply_with_status(201, "Created"); });
  const auto headers =
      url_header(upload_url(server, "filename=f.bin&mime=application/octet-stream"));
  // Empty, not bytes at all, and one byte too long: all three share one sentence, and none may
  // reach the server.
  EXPECT_EQ(rejection(post(headers, {})), kUploadBodyInvalid);
  EXPECT_EQ(rejection(call("main", headers, Json{{"bytes", "AAAA"}})), kUploadBodyInvalid);
  EXPECT_EQ(rejection(post(headers, file_of(kUploadMaxBytes + 1))), kUploadBodyInvalid);
  EXPECT_TRUE(server.requests().empty());

  // Exactly 104,857,600 bytes is still accepted, so the limit is inclusive.
  Json reply = reply_json(post(headers, file_of(kUploadMaxBytes)));
  EXPECT_EQ(reply["status"], 201);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& body = seen[0].body;
  // The file lies between the blank line that ends the part's headers and the closing delimiter.
  // The delimiter is searched for from the back, because the file's own bytes could contain the
  // same sequence.
  const std::size_t start = body.find("\r\n\r\n") + 4;
  const std::size_t end = body.rfind("\r\n--");
  ASSERT_EQ(end - start, kUploadMaxBytes);
  // Differences are counted and checked once, so a damaged body gives one failure rather than up
  // to a hundred million.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < kUploadMaxBytes; ++i)
    differing += static_cast<std::uint8_t>(body[start + i]) != plugins::testing::pattern_byte(i);
  EXPECT_EQ(differing, 0u);
}

// A body still with the page is spooled rather than held: the same form goes out as from bytes,
// and the same checks refuse it before any traffic, reading no more than the limit.
TEST_F(Upload, AStreamedBodyGoesOutWholeAndMeetsTheSameChecks) {
  LoopbackServer server([](const SeenRequest&) { return reply_with_status(201, "Created"); });
  const auto headers =
      url_header(upload_url(server, "filename=f.bin&mime=application/octet-stream"));
  // 3,145,733 bytes is not a multiple of 777'777 (four times that leaves 34,625), so losing the
  // tail would show in the size check below.
  const framework::Bytes file = file_of(3 * 1024 * 1024 + 5);
  auto whole = std::make_shared<FakeBodyStream>(file, 777'777, file.size());
  EXPECT_EQ(reply_json(call("main", headers, whole))["status"], 201);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& body = seen[0].body;
  const std::size_t start = body.find("\r\n\r\n") + 4;
  const std::size_t end = body.rfind("\r\n--");
  ASSERT_EQ(end - start, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(),
                         body.begin() + static_cast<std::ptrdiff_t>(start),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

  struct Case {
    const char* name;
    std::string label;
    framework::Headers headers;
    std::size_t size;
    // The length announced before any byte is read; without a value, the size can be learned only
    // by reading.
    std::optional<std::uint64_t> declared;
    std::optional<std::string> failure;
    std::string sentence;
    // Whether the command is expected to have started reading by the time it refuses.
    bool read;
  };
  // The table fixes the order of the checks. Window, address and a declared length over the limit
  // are judged without touching the stream. An empty, oversized or broken body shows itself only
  // while being read, and the media type comes last, after the body has been read.
  const Case cases[] = {
      {"another window", "login", headers, 10, std::nullopt, std::nullopt, kUploadMainWindowOnly,
       false},
      {"another address", "main", url_header("https://a.example/elsewhere?filename=a&mime=a/b"), 10,
       std::nullopt, std::nullopt, kUploadUrlInvalid, false},
      {"empty", "main", headers, 0, std::nullopt, std::nullopt, kUploadBodyInvalid, true},
      {"declared over the limit", "main", headers, 10, kUploadMaxBytes + 1, std::nullopt,
       kUploadBodyInvalid, false},
      {"sent over the limit", "main", headers, kUploadMaxBytes + 1, std::nullopt, std::nullopt,
       kUploadBodyInvalid, true},
      {"cut off", "main", headers, 10, std::nullopt, "gone", kUploadBodyInvalid, true},
      {"media type checked after the body", "main",
       url_header(upload_url(server, "filename=f.bin&mime=text")), 10, std::nullopt, std::nullopt,
       kUploadMimeInvalid, true},
  };
  for (const Case& c : cases) {
    auto stream = std::make_shared<FakeBodyStream>(file_of(c.size), 1 << 20, c.declared, c.failure);
    EXPECT_EQ(rejection(call(c.label, c.headers, stream)), c.sentence) << c.name;
    EXPECT_EQ(stream->started.load(), c.read) << c.name;
    // This matters for the undeclared body of kUploadMaxBytes + 1 bytes: reading must stop without
    // taking more than the limit.
    EXPECT_LE(stream->taken.load(), kUploadMaxBytes) << c.name;
  }
  // The one request is the complete upload at the start of the test; none of the refused cases
  // added another.
  EXPECT_EQ(server.requests().size(), 1u);
}

#ifdef __linux__
// Unnamed temporary files this process holds open (a spooled body is one).
std::size_t open_temporary_files() {
  // On Linux, the link in /proc/self/fd for an open file without a name ends in " (deleted)".
  // Other parts of the process may hold such files too, so the count is useful only as a
  // difference between two calls.
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    // A descriptor may be closed between listing and reading its link, so an entry that gives an
    // error is left out rather than failing the count.
    n += !error && target.ends_with(" (deleted)");
  }
  return n;
}
#endif

// A page that stops sending: the body gets the upload's own limit to arrive in, and at its end
// the call fails as an unusable body, nothing is sent, and the spool file is gone.
TEST_F(Upload, ABodyThatStopsArrivingFailsAtTheLimitAndLeavesNothing) {
  LoopbackServer server([](const SeenRequest&) { return reply_with_status(201, "Created"); });
  const auto headers = url_header(upload_url(server, "filename=a.bin&mime=a/b"));
  UploadSettings settings;
  settings.time_limit = 2500ms;
#ifdef __linux__
  const std::size_t before = open_temporary_files();
#endif
  // Declares 10,000 bytes but has 3,000 to give, then stalls, so the command has part of a body
  // and cannot tell that the rest will not come.
  auto stream = std::make_shared<FakeBodyStream>(file_of(3000), 1000, 10'000, std::nullopt,
                                                 FakeBodyStream::After::stall);
  auto [name, handler] = attachment_upload_command(settings);
  ReplyCatcher reply;
  // The handler is called directly because call() would block on the reply, and the state during
  // the stall has to be looked at before there is one.
  handler(app, InvokeRequest{std::string(name), "main", stream, headers}, reply.responder());
  // Polls for up to five seconds (500 times 10 ms); the assertion after the loop tells a stall
  // from a timeout.
  for (int i = 0; i < 500 && !stream->stalling(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stream->stalling());
  // The wait for the body gets the whole configured limit, handed on to the stream by the command.
  EXPECT_EQ(stream->within, 2500ms);
  EXPECT_FALSE(reply.has_reply());
#ifdef __linux__
  EXPECT_EQ(open_temporary_files(), before + 1) << "the part that came is spooled";
#endif
  // Ends the wait by hand, so the test controls when the limit is reached.
  stream->expire();
  EXPECT_EQ(rejection(reply.wait()), kUploadBodyInvalid);
  EXPECT_TRUE(server.requests().empty());
#ifdef __linux__
  // Counted straight after the reply, so the spool file must be released before the command
  // answers, not some time later.
  EXPECT_EQ(open_temporary_files(), before);
#endif
}

TEST_F(Upload, TheMediaTypeMustBeValidBeforeAnythingIsSent) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  // None of these is blank, so the parser lets them through and the command's own syntax check has
  // to refuse them: no slash, an empty half, a parameter missing or without a value, stray spaces,
  // a line break that would start a new header, and quotes left open or out of place.
  for (std::string mime : {"image", "image%2F", "%2Fpng", "image/png;", "image/png;%20charset",
                           "image%20png", "%20image/png", "image/png%0D%0AX-Injected:%201",
                           "text/plain;%20a=%22open", "image/p%22ng"}) {
    EXPECT_EQ(
        rejection(post(url_header(upload_url(server, "filename=a&mime=" + mime)), file_of(3))),
        kUploadMimeInvalid)
        << mime;
  }
  EXPECT_TRUE(server.requests().empty());
  for (std::string mime :
       {"image/png", "text/plain;%20charset=utf-8", "text/plain;charset=%22utf-8%22"}) {
    EXPECT_TRUE(post(url_header(upload_url(server, "filename=a&mime=" + mime)), file_of(3)))
        << mime;
  }
  // One request for each accepted type; together with the empty list above, this shows that the
  // refused ones sent nothing.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Upload, PostsOneFilePartWithTheNameAsGivenAndTheAuthorization) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  framework::Headers headers =
      url_header(upload_url(server, "filename=%20%20%E6%8A%A5%E5%91%8A.txt&mime=text/plain"));
  headers.emplace_back("x-quvo-upload-authorization", "Bearer t0k\ten");
  ASSERT_TRUE(post(headers, {'h', 'i'}));
  // The authorization was added last, so back() is that header. It stays present but empty for the
  // second upload.
  headers.back().second = "";
  ASSERT_TRUE(post(headers, {'h', 'i'}));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // The target is the bare path: name and type travel in the form, and the query that carried them
  // is not passed on.
  EXPECT_EQ(seen[0].target, kPath);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k\ten");
  EXPECT_EQ(seen[0].header("cookie"), "");
  const std::string type = seen[0].header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  // The body is compared byte for byte, with the boundary taken from the request's own content
  // type. The leading spaces and the UTF-8 name must survive unchanged.
  EXPECT_EQ(seen[0].body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; "
                "filename=\"  报告.txt\"\r\nContent-Type: text/plain\r\n\r\nhi\r\n--" +
                boundary + "--\r\n");
  // The length covers the part's headers, the file and the closing delimiter together.
  EXPECT_EQ(seen[0].header("content-length"), std::to_string(seen[0].body.size()));
  // An empty authorization sends none at all.
  EXPECT_EQ(seen[1].header("authorization"), "");
  // An empty result from header() could also mean a header sent with no value; one header fewer
  // shows that it was left out.
  EXPECT_EQ(seen[1].headers.size(), seen[0].headers.size() - 1);
}

TEST_F(Upload, AFileNameCannotAddHeadersOrParts) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  // a"; name="other"<CR><LF>Content-Type: text/html<CR><LF><CR><LF>x<TAB><DEL>
  ASSERT_TRUE(post(url_header(upload_url(
                       server,
                       "filename=a%22%3B+name%3D%22other%22%0D%0AContent-Type%3A+text%2Fhtml%0D%"
                       "0A%0D%0Ax%09%7F&mime=image/png")),
                   {'x'}));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string type = seen[0].header("content-type");
  const std::string boundary = "--" + type.substr(type.find('=') + 1);
  const std::string& body = seen[0].body;
  std::size_t delimiters = 0;
  // Steps on by one character after each find, so a second delimiter anywhere in the body, even
  // inside the file name, would be counted.
  for (std::size_t at = body.find(boundary); at != std::string::npos;
       at = body.find(boundary, at + 1)) {
    ++delimiters;
  }
  EXPECT_EQ(delimiters, 2u);  // one part: its opening and the closing delimiter
  // Quote, CR, LF, tab and DEL in the name are sent percent-encoded, while the semicolon, equals
  // sign, slash and spaces stay as they are. The decoded name holds a complete fake header and
  // body, yet the part's header block still has just its two lines.
  EXPECT_EQ(
      body.substr(0, body.find("\r\n\r\n")),
      boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; "
          "filename=\"a%22; name=%22other%22%0D%0AContent-Type: text/html%0D%0A%0D%0Ax%09%7F\""
          "\r\nContent-Type: image/png");
}

TEST_F(Upload, EveryStatusIsAnAnswerWithItsCanonicalReason) {
  // Captured by reference, so setting it before a post chooses the next answer.
  int status = 0;
  LoopbackServer server([&](const SeenRequest&) {
    if (status == 302) {
      Reply r = reply_with_status(302, "Go");
      r.headers = {{"Location", "/elsewhere"}};
      return r;
    }
    Reply r = reply_with_status(status, "Whatever");
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"error":{"code":"PAYLOAD_TOO_LARGE"}})";
    return r;
  });
  const auto headers = url_header(upload_url(server, "filename=a&mime=a/b"));
  struct Case {
    int status;
    std::string text;
  };
  // The server sends "Whatever" or "Go" as its reason, so the expected text can come only from the
  // status code. 599 has no standard reason and gives an empty string. A 413 is a value and not a
  // refusal, which reply_json checks.
  for (const auto& [code, text] :
       {Case{413, "Payload Too Large"}, Case{200, "OK"}, Case{203, "Non-Authoritative Information"},
        Case{599, ""}, Case{302, "Found"}}) {
    status = code;
    Json reply = reply_json(post(headers, {'x'}));
    EXPECT_EQ(reply["status"], code);
    EXPECT_EQ(reply["statusText"], text) << code;
    if (code != 302) {
      EXPECT_EQ(reply["body"], R"({"error":{"code":"PAYLOAD_TOO_LARGE"}})");
    }
  }
  // The redirect is handed back, not followed.
  const auto seen = server.requests();
  // One request for each case: following the redirect would have added a sixth, to /elsewhere.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back().target, kPath);
}

TEST_F(Upload, HeadersAreGroupedByFirstAppearanceWithoutUnshowableValues) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.headers = {{"X-A", "1"}, {"x-b", "2"},     {"X-a", "3"}, {"X-Shown", "caf\xC3\xA9"},
                 {"X-B", "4"}, {"X-Tab", "a\tb"}};
    return r;
  });
  Json reply = reply_json(post(url_header(upload_url(server, "filename=a&mime=a/b")), {'x'}));
  Json ours = Json::array();
  // Keeps just the x- names, so other headers in the response do not disturb the comparison.
  for (const Json& pair : reply["headers"]) {
    if (pair[0].get<std::string>().starts_with("x-"))
      ours.push_back(pair);
  }
  // Names are lower-cased and grouped where they first appear: X-A and X-a give x-a with 1 then 3,
  // ahead of both x-b values although 2 was sent before 3. X-Shown is missing because its value
  // has bytes outside ASCII; the tab in X-Tab is kept.
  EXPECT_EQ(ours,
            Json::parse(R"([["x-a","1"],["x-a","3"],["x-b","2"],["x-b","4"],["x-tab","a\tb"]])"));
}

TEST_F(Upload, RepliesAreReadInTheirCharset) {
  std::string type, body;
  LoopbackServer server([&](const SeenRequest&) {
    Reply r;
    r.headers = {{"Content-Type", type}};
    r.body = body;
    return r;
  });
  const auto headers = url_header(upload_url(server, "filename=a&mime=a/b"));
  struct Case {
    std::string type;
    std::string body;
    std::string text;
  };
  // The first body is decoded by its declared charset. In the second, the byte order mark FF FE
  // overrules the declared gbk, so the bytes are read as UTF-16LE; the length 6 is needed because
  // the string holds NUL bytes. The third shows that a UTF-8 mark is dropped from the text.
  for (const auto& c :
       {Case{"application/json; charset=GBK", "{\"m\":\"\xD6\xD0\xCE\xC4\"}", "{\"m\":\"中文\"}"},
        Case{"application/json; charset=gbk", std::string("\xFF\xFE{\0}\0", 6), "{}"},
        Case{"application/json", "\xEF\xBB\xBF{}", "{}"}}) {
    type = c.type;
    body = c.body;
    EXPECT_EQ(reply_json(post(headers, {'x'}))["body"], c.text) << c.type;
  }
}

TEST_F(Upload, ConnectionFailuresAndTimeLimitsHaveTheirSentences) {
  UploadSettings quick;
  quick.time_limit = 400ms;
  {
    // The connection itself succeeds here, but no response head arrives within the limit, and that
    // still counts as failing to connect.
    SilentServer silent;
    EXPECT_EQ(rejection(post(url_header(silent.url(std::string(kPath) + "?filename=a&mime=a/b")),
                             {'x'}, quick)),
              kUploadConnectFailed);
  }
  // A port nobody listens on any more.
  std::string closed;
  {
    // The server lives for this block alone; its address is kept and its port is closed once the
    // block ends.
    LoopbackServer gone([](const SeenRequest&) { return Reply{}; });
    closed = upload_url(gone, "filename=a&mime=a/b");
  }
  EXPECT_EQ(rejection(post(url_header(closed), {'x'}, quick)), kUploadConnectFailed);

  LoopbackServer stalls([](const SeenRequest&) {
    Reply r;
    // The head arrives and promises 100 bytes that do not follow. From the head on, running out of
    // time is a read failure, so the same limit gives a different sentence than with the silent
    // server.
    r.headers = {{"Content-Length", "100"}};
    r.stall_after_head = true;
    return r;
  });
  EXPECT_EQ(rejection(post(url_header(upload_url(stalls, "filename=a&mime=a/b")), {'x'}, quick)),
            kUploadReadFailed);

  UploadSettings no_client;
  // A factory that returns null must lead to a refusal of its own, before an address is tried: the
  // closed port would otherwise give the connect sentence.
  no_client.make_client = [] { return std::unique_ptr<plugins::http::HttpClient>(); };
  EXPECT_EQ(rejection(post(url_header(closed), {'x'}, no_client)), kUploadClientFailed);
}

TEST_F(Upload, ARepliesBodyOverEightMebibytesIsRefused) {
  std::size_t size = 0;
  LoopbackServer server([&](const SeenRequest&) {
    Reply r;
    r.generated_bytes = size;
    return r;
  });
  const auto headers = url_header(upload_url(server, "filename=a&mime=a/b"));
  // Exactly 8,388,608 bytes passes; one more is refused as a whole, not cut short.
  size = kUploadReplyMaxBytes;
  EXPECT_TRUE(post(headers, {'x'}));
  size = kUploadReplyMaxBytes + 1;
  EXPECT_EQ(rejection(post(headers, {'x'})), kUploadReadFailed);
}

// Records what the command asks of its client; answers 204 at once.
class RecordingClient final : public plugins::http::HttpClient {
 public:
  struct Seen {
    std::chrono::milliseconds connect_timeout{};
    std::chrono::milliseconds total_timeout{};
    std::chrono::milliseconds idle_timeout{};
    bool use_cookies = true;
    // Addresses to compare, not to read through: the pieces may be gone by the time the test looks
    // at them.
    std::vector<const std::uint8_t*> piece_data;
    // The size of the request's single-buffer body, which is separate from its pieces.
    std::size_t body_bytes = 0;
  };
  // The records live in the test's vector, because the client belongs to the command and may be
  // destroyed with the upload. The vector must outlive each client.
  explicit RecordingClient(std::vector<Seen>& seen) : seen_(seen) {}
  std::expected<void, plugins::http::HttpError> send(const plugins::http::Request& request,
                                                     plugins::http::ResponseSink& sink,
                                                     plugins::http::Cancellation&) override {
    Seen seen{request.connect_timeout,
              request.total_timeout,
              request.idle_timeout,
              request.use_cookies,
              {},
              request.body.size()};
    for (const auto& piece : request.body_pieces)
      seen.piece_data.push_back(piece.data());
    seen_.push_back(seen);
    plugins::http::ResponseHead head;
    head.status = 204;
    // Delivers a head and no body before reporting success, which is a complete exchange for a
    // 204.
    sink.on_head(head);
    return {};
  }

 private:
  std::vector<Seen>& seen_;
};

TEST_F(Upload, EachUploadGetsANewClientWithOneLimitAndTheFileBytesUncopied) {
  std::vector<RecordingClient::Seen> seen;
  int clients = 0;
  UploadSettings settings;
  settings.make_client = [&] {
    ++clients;
    return std::make_unique<RecordingClient>(seen);
  };
  auto [name, handler] = attachment_upload_command(settings);
  const std::string url =
      "https://a.example/admin/communication-center/v1/attachments?filename=a&mime=a/b";
  std::vector<const std::uint8_t*> files;
  for (int i = 0; i < 2; ++i) {
    framework::Bytes file = file_of(4096);
    // The address is taken before the file is moved into the request. Moving hands over the
    // buffer, so the same address in the client's second piece shows that no copy was made on the
    // way.
    files.push_back(file.data());
    ReplyCatcher reply;
    handler(app, InvokeRequest{std::string(name), "main", std::move(file), url_header(url)},
            reply.responder());
    // Waits for each upload before starting the next, so seen[i] and files[i] belong to the same
    // upload.
    EXPECT_EQ(reply_json(reply.wait())["status"], 204);
  }
  EXPECT_EQ(clients, 2);
  ASSERT_EQ(seen.size(), 2u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // No connect limit of its own (the seam's default is 30 s), no idle limit, no cookies.
    EXPECT_EQ(seen[i].total_timeout, 180'000ms);
    EXPECT_EQ(seen[i].connect_timeout, 180'000ms);
    EXPECT_EQ(seen[i].idle_timeout, 0ms);
    EXPECT_FALSE(seen[i].use_cookies);
    // Prefix, the file where the page's bytes arrived, suffix.
    EXPECT_EQ(seen[i].body_bytes, 0u);
    ASSERT_EQ(seen[i].piece_data.size(), 3u);
    EXPECT_EQ(seen[i].piece_data[1], files[i]);
  }
}

}  // namespace
}  // namespace quvo::shell
