/*
 * Splits multipart/form-data bodies into parts and checks the fields of an upload. parse_multipart
 * walks the body from delimiter to delimiter and returns parts whose data are views, so the body
 * must outlive them. parse_streamed_form_head runs that same parser over the first bytes of a body
 * too large to hold, by closing the form artificially after each blank line. upload_file_part then
 * works on parts already parsed. Broken framing stops at the first error, while wrong fields are
 * collected and reported together.
 */
#include "multipart.h"

#include "http_types.h"
#include "request_reader.h"

namespace quvo::server {
namespace {

// The count is checked after a part is added, so 32 parts pass and the 33rd fails the whole
// request.
constexpr size_t kMaxParts = 32;

ApiError invalid(std::string message) {
  return make_error(400, "MULTIPART_INVALID", std::move(message));
}

// The value of `name` in a header's parameters ("; name=value" or quoted), unquoted.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
  // Starts at the first ";", so the leading value, such as "form-data", is never taken for a
  // parameter. Keys are lowered before the comparison, so `name` must be given in lower case.
  size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < header.size() && header[pos] == ' ')
      ++pos;
    auto eq = header.find('=', pos);
    if (eq == std::string_view::npos)
      return std::nullopt;
    std::string key = to_lower(trim(header.substr(pos, eq - pos)));
    size_t start = eq + 1;
    std::string value;
    size_t end = start;
    if (start < header.size() && header[start] == '"') {
      end = start + 1;
      // A quoted value runs to its closing quote, so a ";" inside it does not end it. A backslash
      // is dropped and the character after it taken as it is: a\"b.png is read as a"b.png.
      while (end < header.size() && header[end] != '"') {
        if (header[end] == '\\' && end + 1 < header.size())
          ++end;
        value += header[end++];
      }
      // Steps over the closing quote. If there was none, `end` lands one past the header's size,
      // where the next find returns npos and the loop ends.
      ++end;
    } else {
      end = header.find(';', start);
      value = trim(header.substr(start, end == std::string_view::npos ? header.npos : end - start));
    }
    if (key == name)
      return value;
    pos = end == std::string_view::npos ? header.size() : end;
  }
  return std::nullopt;
}

}  // namespace

ApiResult<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                 std::string_view body) {
  if (!to_lower(content_type).starts_with("multipart/form-data"))
    return std::unexpected(invalid("上传请求必须是 multipart/form-data"));
  auto boundary = parameter(content_type, "boundary");
  // An empty boundary would leave "--" as the delimiter, which is far too common in ordinary data
  // to split on.
  if (!boundary || boundary->empty() || boundary->size() > 70)
    return std::unexpected(invalid("上传请求缺少分隔符"));
  std::string delimiter = "--" + *boundary;
  // The body has to open with the delimiter itself; text before the first part is refused.
  if (!body.starts_with(delimiter))
    return std::unexpected(invalid("上传请求的格式无效"));
  std::vector<FormPart> parts;
  size_t pos = delimiter.size();
  // At the top of each pass `pos` stands right after a delimiter, and the next two bytes decide:
  // "--" ends the form, CRLF opens another part. Whatever follows the closing "--" is ignored.
  while (true) {
    if (body.substr(pos).starts_with("--"))
      return parts;  // the closing delimiter
    if (!body.substr(pos).starts_with("\r\n"))
      return std::unexpected(invalid("上传请求的格式无效"));
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos)
      return std::unexpected(invalid("上传请求的格式无效"));
    FormPart part;
    part.content_type = "text/plain";
    std::string_view head = body.substr(pos, head_end - pos);
    bool disposition = false;
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // `head` stops before the blank line, so its last line has no CRLF; that case empties `head`
      // and ends the loop.
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos)
        return std::unexpected(invalid("上传请求的格式无效"));
      std::string name = to_lower(trim(line.substr(0, colon)));
      std::string value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (!to_lower(value).starts_with("form-data"))
          return std::unexpected(invalid("上传请求的格式无效"));
        disposition = true;
        // A missing name becomes "", which the check after the loop refuses along with an empty
        // one.
        part.name = parameter(value, "name").value_or("");
        part.file_name = parameter(value, "filename");
        // For UTF-8''%E8%AF%81.png the quotes are at 5 and 6, and decoding starts at 7. Another
        // charset, a missing quote or a failed decoding leaves the plain filename in place.
        if (auto extended = parameter(value, "filename*")) {
          // RFC 5987: charset'language'percent-encoded
          auto quote = extended->find('\'');
          auto second = quote == std::string::npos ? quote : extended->find('\'', quote + 1);
          if (second != std::string::npos && to_lower(extended->substr(0, quote)) == "utf-8") {
            if (auto decoded = url_decode(extended->substr(second + 1), false))
              part.file_name = *decoded;
          }
        }
      } else if (name == "content-type") {
        part.content_type = to_lower(value);
      }
    }
    if (!disposition || part.name.empty())
      return std::unexpected(invalid("上传请求的分段缺少名称"));
    size_t data_start = head_end + 4;
    // The CRLF before a delimiter belongs to the delimiter, not to the data. So "--" and the
    // boundary in the middle of a line are ordinary bytes, and an empty part still needs that CRLF
    // after its blank line.
    auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos)
      return std::unexpected(invalid("上传请求不完整"));
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    if (parts.size() > kMaxParts)
      return std::unexpected(invalid("上传请求的分段过多"));
    pos = next + 2 + delimiter.size();
  }
}

ApiResult<std::optional<StreamedFormHead>> parse_streamed_form_head(std::string_view content_type,
                                                                    std::string_view prefix) {
  auto boundary = parameter(content_type, "boundary");
  if (!to_lower(content_type).starts_with("multipart/form-data") || !boundary ||
      boundary->empty() || boundary->size() > 70)
    return std::unexpected(invalid("上传请求必须是带分隔符的 multipart/form-data"));
  std::string closing = "\r\n--" + *boundary + "--";
  // Each blank line in the prefix may end the file part's headers, so they are tried in order. A
  // blank line after a text field's headers, or inside its value, gives a last part without a file
  // name and the search goes on.
  size_t from = 0;
  while (true) {
    size_t end = prefix.find("\r\n\r\n", from);
    if (end == std::string_view::npos)
      return std::optional<StreamedFormHead>();
    // The head so far, closed right after the headers: the one parser reads it.
    std::string candidate = std::string(prefix.substr(0, end + 4)) + closing;
    auto parts = parse_multipart(content_type, candidate);
    // Empty data means the cut fell exactly at the end of the file part's headers. A candidate
    // that does not parse is passed over like one without a file.
    if (parts && !parts->empty() && parts->back().file_name && parts->back().data.empty()) {
      StreamedFormHead head;
      // The values are copied because the parts point into `candidate`, which is destroyed when
      // this function returns.
      for (size_t i = 0; i + 1 < parts->size(); ++i)
        head.fields.emplace_back((*parts)[i].name, std::string((*parts)[i].data));
      head.file_field = parts->back().name;
      head.file_name = parts->back().file_name;
      head.file_content_type = parts->back().content_type;
      // `candidate` begins with the prefix unchanged, so `end` is also the offset in the real
      // body.
      head.data_offset = end + 4;
      head.closing = closing;
      return std::optional<StreamedFormHead>(std::move(head));
    }
    from = end + 4;
  }
}

// The first of several parts with the same name wins. The pointer holds only while the vector
// lives and is not changed.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name) {
  for (const auto& part : parts) {
    if (part.name == name)
      return &part;
  }
  return nullptr;
}

ApiResult<const FormPart*> upload_file_part(const std::vector<FormPart>& parts,
                                            std::string_view purpose) {
  // Both fields are examined before returning, so one reply names both when both are wrong.
  FieldErrors errors;
  const FormPart* given = find_part(parts, "purpose");
  const FormPart* file = find_part(parts, "file");
  if (given == nullptr || given->data != purpose)
    errors.add({"purpose"}, "用途必须是 " + std::string(purpose));
  // A plain text field called "file" has no file name and counts as missing.
  if (file == nullptr || !file->file_name)
    errors.add({"file"}, "请上传文件");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return file;
}

}  // namespace quvo::server
