// Posts <bytes> pattern bytes to <url> once with the shell's HTTP client and prints the time the
// exchange took in milliseconds. The floor of the upload benchmark.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/http_client.h"

int main(int argc, char** argv) {
  namespace http = quvo::plugins::http;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <bytes>\n", argv[0]);
    return 2;
  }
  http::Request request;
  request.method = "POST";
  request.url = argv[1];
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.body.resize(std::strtoull(argv[2], nullptr, 10));
  for (std::size_t i = 0; i < request.body.size(); ++i)
    request.body[i] = static_cast<std::uint8_t>(i * 31 + 7);
  request.connect_timeout = std::chrono::seconds(180);
  request.total_timeout = std::chrono::seconds(180);
  request.use_cookies = false;
  auto client = http::make_http_client({});
  http::BufferingSink sink(1 << 20);
  http::Cancellation cancellation;
  const auto started = std::chrono::steady_clock::now();
  auto sent = client->send(request, sink, cancellation);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  if (!sent || sink.head.status / 100 != 2) {
    std::fprintf(stderr, "upload baseline failed: %s (status %d)\n",
                 sent ? "" : sent.error().message.c_str(), sink.head.status);
    return 1;
  }
  std::printf("%.1f\n", ms.count());
  return 0;
}
