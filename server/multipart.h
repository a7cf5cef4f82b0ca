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
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

// The `file` part of an upload whose `purpose` part must be `purpose`; 400 VALIDATION_ERROR
// naming whichever is wrong. The part points into `parts`.
ApiResult<const FormPart*> upload_file_part(const std::vector<FormPart>& parts,
                                            std::string_view purpose);

}  // namespace quvo::server
