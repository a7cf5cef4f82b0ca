// The attachment upload command: checks the target, posts the file as a one-part form to the
// admin API and hands the whole response back to the console.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "src/lib/command_dispatcher.h"

namespace quvo::shell {

inline constexpr char kUploadUrlInvalid[] = "附件上传地址无效";
inline constexpr char kUploadFilenameInvalid[] = "附件文件名无效";
inline constexpr char kUploadMimeInvalid[] = "附件类型无效";
inline constexpr char kUploadBodyInvalid[] = "附件内容无效或超过 100 MB";
inline constexpr char kUploadClientFailed[] = "无法初始化附件上传";
inline constexpr char kUploadConnectFailed[] = "无法连接 Admin 后台服务";
inline constexpr char kUploadReadFailed[] = "无法读取附件上传响应";

inline constexpr std::size_t kUploadMaxBytes = 104'857'600;
// An upload's reply is a small envelope; anything bigger is refused rather than held.
inline constexpr std::size_t kUploadReplyMaxBytes = 8 * 1024 * 1024;

struct UploadTarget {
  std::string url;       // without its query
  std::string filename;  // as received, untrimmed
  std::string mime;      // as received, untrimmed
  std::optional<std::string> authorization;
};

// Reads `x-quvo-upload-url` and `x-quvo-upload-authorization`.
std::expected<UploadTarget, std::string> parse_upload_target(const framework::Headers& headers);

struct UploadSettings {
  // One limit from connecting to the end of the response body; a body still with the page
  // gets as long again to arrive before that.
  std::chrono::milliseconds time_limit{180'000};
  std::size_t max_reply_bytes = kUploadReplyMaxBytes;
  // Makes the new client each upload gets; null when it cannot. Empty: the platform client.
  std::function<std::unique_ptr<plugins::http::HttpClient>()> make_client;
};

// The shell's own: 180 s and the platform client. Only a shell driven by an end-to-end test
// (WEBKIT_INSPECTOR_SERVER set) takes a shorter limit from QUVO_AUTOMATION_UPLOAD_TIME_LIMIT_MS.
UploadSettings shell_upload_settings();

// `upload_admin_attachment` for the command dispatcher. The HTTP exchange waits in the runtime's
// blocking pool, so no worker is held for the length of an upload.
NamedCommand attachment_upload_command(UploadSettings settings);

}  // namespace quvo::shell
