/*
 * Reads a PEM file named by an environment variable's value and registers its text with the
 * application builder for each loopback host. Reading and checking come first, so a refused file
 * adds no allowance at all. A refusal travels back as a text that starts with the variable's name
 * and goes to the caller's print function.
 */
#include "src/lib/trusted_certificate.h"

#include <fstream>
#include <iterator>

namespace quvo::shell {

std::expected<std::string, std::string> read_api_certificate(const std::string& path) {
  constexpr size_t kLimit = 64 * 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(std::string(kApiCertificateVariable) + ": cannot read " + path);
  std::string text;
  // One byte more than the limit is asked for, so an oversized file shows without being read
  // whole: 65536 bytes pass, while anything longer gives 65537 and is refused.
  text.resize(kLimit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kLimit)
    return std::unexpected(std::string(kApiCertificateVariable) + ": " + path +
                           " is larger than 64 KiB");
  // Only the two marker lines are looked for; the data between them is not decoded here.
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos ||
      text.find("-----END CERTIFICATE-----") == std::string::npos)
    return std::unexpected(std::string(kApiCertificateVariable) + ": " + path +
                           " holds no PEM certificate");
  return text;
}

void allow_api_certificate(framework::AppBuilder& builder, const char* variable_value,
                           void (*print_error)(std::string_view line, void* context),
                           void* context) {
  if (variable_value == nullptr || *variable_value == '\0')
    return;
  auto pem = read_api_certificate(variable_value);
  if (!pem) {
    print_error(pem.error(), context);
    return;
  }
  for (std::string_view host : kLoopbackHosts)
    builder.allow_tls_certificate(std::string(host), *pem);
}

}  // namespace quvo::shell
