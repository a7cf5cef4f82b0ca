// multipart/form-data bodies (RFC 7578): the parts of an upload, read without copying.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"

namespace quvo::server {

struct FormPart {
  std::string name;
  std::optional<std::string> file_name;  // filename* (UTF-8) wins over filename
  std::string content_type;              // "text/plain" when the part names none
  std::string_view data;                 // into the request body
};

// Every part of the body; 400 MULTIPART_INVALID when the framing is broken.
ApiResult<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                 std::string_view body);
// The start of a form whose last part is a file too large to hold: the fields before it and the
// file part's headers, read from the body's first bytes; the file's data follows at
// `data_offset`, and the body ends with `closing` (and an optional CRLF) right after it.
struct StreamedFormHead {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string file_field;
  std::optional<std::string> file_name;
  std::string file_content_type;
  size_t data_offset = 0;
  std::string closing;
};
// nullopt while `prefix` does not yet reach the end of the file part's headers.
ApiResult<std::optional<StreamedFormHead>> parse_streamed_form_head(std::string_view content_type,
                                                                    std::string_view prefix);

const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

// The `file` part of an upload whose `purpose` part must be `purpose`; 400 VALIDATION_ERROR
// naming whichever is wrong. The part points into `parts`.
ApiResult<const FormPart*> upload_file_part(const std::vector<FormPart>& parts,
                                            std::string_view purpose);

}  // namespace quvo::server
