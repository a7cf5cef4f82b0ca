#include "src/lib/response_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace quvo::shell {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(ResponseText, CharsetOfTheContentTypeThenTheByteOrderMark) {
  struct Case {
    const char* content_type;  // null: no Content-Type
    std::string_view body;
    std::string_view text;
  };
  const Case cases[] = {
      {nullptr, "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {nullptr,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"application/json", "\xC3\x28", "\xEF\xBF\xBD("},
      // GBK and its relatives all read as GB18030.
      {"application/json; charset=GBK", "{\"m\":\"\xD6\xD0\xCE\xC4\"}", "{\"m\":\"中文\"}"},
      {"text/plain;charset=\"gb2312\"", "\xD6\xD0", "中"},
      {"text/plain; Charset=GB18030", "\x94\x39\xFC\x36 \xE3\x32\x9A\x35", "😀 \xF4\x8F\xBF\xBF"},
      {"text/plain; charset=gb18030", "\xE3\x32\x9A\x36 \x85\x30\x81\x30",
       "\xEF\xBF\xBD \xEF\xBF\xBD"},
      {"text/plain; charset=gbk", "\x80", "€"},
#ifndef _WIN32
      // Four-byte sequences inside the BMP follow a table; Wine has none (Windows has).
      {"text/plain; charset=gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
#endif
      // A broken pair: the lead byte is replaced and the ASCII byte after it kept.
      {"text/plain; charset=gbk", "\x81 x\xFF", "\xEF\xBF\xBD x\xEF\xBF\xBD"},
      {"text/plain; charset=gbk", "\xD6", "\xEF\xBF\xBD"},
      // Latin-1 labels read as windows-1252, as browsers read them.
      {"text/plain; charset=ISO-8859-1", "caf\xE9 \x80", "café €"},
      {"text/plain; charset=us-ascii", "\xE9", "é"},
      {"text/plain; charset=utf-16",
       std::string_view("\x49\x6C"
                        "a\0",
                        4),
       "汉a"},
      {"text/plain; charset=UTF-16BE", std::string_view("\x6C\x49\0a", 4), "汉a"},
      {"text/plain; charset=utf-16le", std::string_view("\x3D\xD8\x00\xDE", 4), "😀"},
      {"text/plain; charset=utf-16le",
       std::string_view("\x3D\xD8"
                        "a\0"
                        "b",
                        5),
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      // The byte-order mark wins over the label and is not part of the text.
      {"application/json; charset=gbk", std::string_view("\xFF\xFE\x49\x6C", 4), "汉"},
      {"application/json; charset=utf-16le", std::string_view("\xFE\xFF\x6C\x49", 4), "汉"},
      {"text/plain; charset=latin1", "\xEF\xBB\xBF\xC3\xA9", "é"},
      // Labels nobody knows mean UTF-8.
      {"text/plain; charset=x-martian", "\xE4\xB8\xAD", "中"},
      {"text/plain; charset=", "\xE4\xB8\xAD", "中"},
  };
  for (const Case& c : cases) {
    const std::string content_type = c.content_type != nullptr ? c.content_type : "";
    EXPECT_EQ(
        decode_response_text(bytes(c.body), c.content_type != nullptr ? &content_type : nullptr),
        c.text)
        << (c.content_type != nullptr ? c.content_type : "(none)");
  }
}

}  // namespace
}  // namespace quvo::shell
