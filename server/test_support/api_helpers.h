// Shared steps of the HTTP-level tests: signing in through the encrypted login and reading
// the mail folder.
#pragma once

#include <string>
#include <vector>

#include "test_support/encrypting_client.h"
#include "test_support/http_test_client.h"
#include "test_support/server_process.h"

namespace quvo::server::testing {

inline constexpr const char* kRefreshCookie = "quvo_admin_refresh";

OpenedReply login(const EncryptingClient& client, const std::string& email,
                  const std::string& password, bool remember = false);
Headers bearer(const std::string& token);
// The password the demo seed generated for `email` (other than the administrator), or "".
std::string demo_account_password(const std::string& data_dir, const std::string& email);
// The one-time token of the newest mail to `email`, or "" when there is none.
std::string token_from_mail(const std::string& data_dir, const std::string& email);
// Waits for a mail to `email` whose token is not among `known` (mail is sent after the reply)
// and returns that token, or "" when none comes.
std::string await_new_token(const std::string& data_dir, const std::string& email,
                            const std::vector<std::string>& known);

}  // namespace quvo::server::testing
