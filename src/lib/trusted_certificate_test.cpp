/*
 * Checks which certificate files end up as allowances in the builder and what is reported for the
 * others. Each case writes or omits a temporary file, runs `allow_api_certificate` on a fresh
 * builder, and takes the builder apart to see its allowances. Errors arrive through a callback
 * that gathers them in a vector, so their number and wording can be checked.
 */
#include "src/lib/trusted_certificate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace quvo::shell {
namespace {

std::string write_temp(const std::string& name, const std::string& text) {
  auto path = std::filesystem::temp_directory_path() / name;
  // The stream is a temporary destroyed at the end of this statement, so the file is written and
  // closed before the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

const char* kPem =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

// `context` must point to a vector of strings; the line is copied because the view may not outlive
// the call.
void collect(std::string_view line, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

TEST(TrustedCertificateTest, PinsAGoodFileForTheLoopbackHostsOnlyAndReportsABadOne) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nullopt: the file does not exist
    size_t allowances;
    const char* error;
  };
  // The huge case starts with the good text and adds 70 KiB, so the size alone can be the reason
  // for its refusal.
  const Case cases[] = {
      {"good", std::string(kPem), 3, nullptr},
      {"missing", std::nullopt, 0, "cannot read"},
      {"not-pem", std::string("hello"), 0, "holds no PEM certificate"},
      {"huge", std::string(kPem) + std::string(70 * 1024, 'x'), 0, "larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    std::string path = std::string("quvo-trust-test-") + c.name + ".pem";
    // Clears what an earlier, interrupted run may have left; otherwise the missing case could find
    // a file.
    std::filesystem::remove(std::filesystem::temp_directory_path() / path);
    std::string full = c.contents ? write_temp(path, *c.contents)
                                  : (std::filesystem::temp_directory_path() / path).string();
    framework::AppBuilder builder;
    std::vector<std::string> errors;
    allow_api_certificate(builder, full.c_str(), collect, &errors);
    auto parts = std::move(builder).into_parts();
    ASSERT_EQ(parts.tls_allowances.size(), c.allowances) << c.name;
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty()) << c.name;
      std::vector<std::string> hosts;
      for (const auto& allowance : parts.tls_allowances) {
        hosts.push_back(allowance.host);
        EXPECT_EQ(allowance.certificate_pem, kPem);
      }
      EXPECT_EQ(hosts, (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
    } else {
      // An ASSERT, because the next lines read `errors[0]`, which needs the vector to be
      // non-empty.
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
      // Searching backwards from position 0 can match only at the start, so this checks the
      // prefix.
      EXPECT_EQ(errors[0].rfind("QUVO_ADMIN_API_CERTIFICATE: ", 0), 0u) << errors[0];
    }
    std::filesystem::remove(full);
  }
}

TEST(TrustedCertificateTest, AnUnsetVariableAllowsNothing) {
  // The cast gives both list elements the type `const char*`; a bare `nullptr` beside a string
  // literal would leave the list's type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    framework::AppBuilder builder;
    std::vector<std::string> errors;
    allow_api_certificate(builder, value, collect, &errors);
    EXPECT_TRUE(std::move(builder).into_parts().tls_allowances.empty());
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace
}  // namespace quvo::shell
