/*
 * Follows an asset from request path through table lookup and brotli decompression to a typed
 * response, and checks the status given when the path or the stored bytes are bad. The fixture
 * compresses known texts into a small table, so each test can compare what comes back with what
 * went in. Decompression and MIME lookup are also called directly, for input the table does not
 * hold.
 */
#include "framework/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quvo::framework {
namespace {

Bytes compress(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // `size` goes in as the buffer's capacity and comes back as the length written. The buffer is
  // cut to it below, or its unused tail would count as data after the stream.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A table like the generated one: sorted paths over compressed bytes.
struct Fixture {
  Fixture() {
    std::string big(300000, '\0');
    // 7919 leaves 138 modulo 251, so the bytes start 0, 138, 25 and repeat every 251. That gives a
    // body far larger than its compressed form, with zero bytes and values above 127 in it.
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>((i * 7919) % 251);
    big_text = big;
    // The last blob is raw bytes that were not compressed, so its entry is found but cannot be
    // decoded.
    blobs = {compress("<!doctype html><title>岚岳电竞管理后台</title>"), compress("body{}"),
             compress("export const x = 1;"), compress(big_text), Bytes{1, 2, 3, 4}};
    // Entries must stay in byte order of path, because lookup is a binary search. Their spans view
    // the buffers in `blobs`, and the table views `assets`, so neither vector may change after
    // this.
    assets = {{"/assets/a.css", blobs[1]},
              {"/assets/big.woff2", blobs[3]},
              {"/assets/broken.js", blobs[4]},
              {"/assets/index.js", blobs[2]},
              {"/index.html", blobs[0]}};
    table.assets = assets;
  }
  std::string big_text;
  std::vector<Bytes> blobs;
  std::vector<EmbeddedAsset> assets;
  AssetTable table;
};

TEST(AssetProtocol, ServesDecompressedBytesWithTheirTypes) {
  Fixture fixture;
  struct Case {
    std::string_view path;
    std::string_view mime;
    std::string body;
  };
  for (const auto& [path, mime, body] : std::vector<Case>{
           {"/", "text/html; charset=utf-8", "<!doctype html><title>岚岳电竞管理后台</title>"},
           {"/index.html", "text/html; charset=utf-8",
            "<!doctype html><title>岚岳电竞管理后台</title>"},
           {"/assets/a.css", "text/css; charset=utf-8", "body{}"},
           {"/assets/index.js", "text/javascript; charset=utf-8", "export const x = 1;"},
           {"/assets/big.woff2", "font/woff2", fixture.big_text},
       }) {
    auto response = serve_asset(fixture.table, path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.mime_type, mime) << path;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the 300000-byte body.
    EXPECT_TRUE(text_of(response.body) == body) << path;
  }
}

TEST(AssetProtocol, UnknownPathsAreARealNotFound) {
  Fixture fixture;
  // Near misses of stored paths: lookup is exact, so case, a trailing slash, a missing leading
  // slash and ".." are not normalised away.
  for (std::string_view path : {"/missing.js", "/assets", "/assets/", "/INDEX.HTML", "/index.html/",
                                "index.html", "/../index.html"}) {
    auto response = serve_asset(fixture.table, path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.mime_type, "text/plain; charset=utf-8");
  }
  // This path is in the table, so the failure is a 500 and not a 404.
  auto broken = serve_asset(fixture.table, "/assets/broken.js");
  EXPECT_EQ(broken.status, 500);
}

TEST(AssetProtocol, BrotliRejectsTruncatedAndTrailingData) {
  Bytes good = compress(std::string(5000, 'q'));
  auto round = brotli_decompress(good);
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(text_of(*round), std::string(5000, 'q'));
  // Without its last two bytes the stream does not reach its end, and the partial output must not
  // pass as a result.
  Bytes truncated(good.begin(), good.end() - 2);
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
  // The whole input has to be one stream, so even a single byte after a complete one is an error.
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
}

TEST(MimeTypes, ByExtensionCaseBlind) {
  struct Case {
    std::string_view path, mime;
  };
  // "/dir.js/file" has its dot in a directory name, which must not be taken for an extension.
  for (auto [path, mime] : std::vector<Case>{{"/a.webp", "image/webp"},
                                             {"/x/y.PNG", "image/png"},
                                             {"/f.woff2", "font/woff2"},
                                             {"/notes.md", "text/markdown; charset=utf-8"},
                                             {"/m.json", "application/json"},
                                             {"/i.svg", "image/svg+xml"},
                                             {"/noext", "application/octet-stream"},
                                             {"/dir.js/file", "application/octet-stream"},
                                             {"/a.exe", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for(path), mime) << path;
  }
}

}  // namespace
}  // namespace quvo::framework
