// The admin API's own loopback certificate, pinned for the browser engine so that the
// realtime WebSocket (wss) reaches the local server; named by QUVO_ADMIN_API_CERTIFICATE.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "framework/builder.h"

namespace quvo::shell {

inline constexpr const char* kApiCertificateVariable = "QUVO_ADMIN_API_CERTIFICATE";
// The only hosts the certificate is trusted for.
inline constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "::1"};

// The PEM text of the file, or an English line saying why it cannot be used.
std::expected<std::string, std::string> read_api_certificate(const std::string& path);

// Pins the certificate named by the variable (when it is set) for the loopback hosts; a bad
// file is reported through `print_error` and start-up goes on without it.
void allow_api_certificate(framework::AppBuilder& builder, const char* variable_value,
                           void (*print_error)(std::string_view line, void* context),
                           void* context);

}  // namespace quvo::shell
