/*
 * Runs parse_multipart on handwritten bodies: one complete upload, checked part by part, and a
 * table of bodies that each break one rule and must all get the same error code.
 */
#include "multipart.h"

#include <gtest/gtest.h>

namespace quvo::server {
namespace {

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

TEST(MultipartTest, ReadsNamesFileNamesTypesAndBytes) {
  // The length is given because the data holds a NUL, where a C string would stop; 14 counts the
  // 13 bytes spelled out and the literal's own terminator. "\r\n--X" is only the start of the
  // delimiter and must stay in the data.
  const std::string data("\x89PNG\r\n--X\r\n\0\x01", 14);
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nORDER_PROGRESS\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\\\"b.png\"; "
      "filename*=UTF-8''%E8%AF%81%E6%8D%AE.png\r\nContent-Type: image/PNG\r\n\r\n" +
      data + "\r\n--XyZ--\r\n";
  auto parts = parse_multipart(kType, body);
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "purpose");
  EXPECT_EQ((*parts)[0].data, "ORDER_PROGRESS");
  EXPECT_FALSE((*parts)[0].file_name);
  const FormPart* file = find_part(*parts, "file");
  ASSERT_NE(file, nullptr);
  // The body gives both forms of the name, so this also shows the encoded one replacing a"b.png.
  EXPECT_EQ(file->file_name, "证据.png");
  EXPECT_EQ(file->content_type, "image/png");
  EXPECT_EQ(file->data, data);
}

TEST(MultipartTest, BrokenFramingIsRefused) {
  // The second case has the right type but no boundary, and the last one's headers never reach a
  // blank line.
  const std::pair<std::string, std::string> cases[] = {
      {"application/json", "--XyZ--"},
      {"multipart/form-data", "--XyZ--"},
      {std::string(kType), "nothing here"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType), "--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType),
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n"},
  };
  for (const auto& [type, body] : cases) {
    SCOPED_TRACE(type + " | " + body);
    auto parts = parse_multipart(type, body);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().code, "MULTIPART_INVALID");
  }
}

}  // namespace
}  // namespace quvo::server
