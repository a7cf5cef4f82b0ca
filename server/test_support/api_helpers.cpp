/*
 * Gives tests a signed-in session and access to what the server leaves in its data directory.
 * login sends the encrypted call, and bearer turns the token from its reply into a header. The two
 * token functions share one scan of the mail folder, which is read afresh on every call.
 */
#include "test_support/api_helpers.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace quvo::server::testing {

// The device id is fixed, so every login names the same device. The reply comes back unchecked; a
// caller must look at its status before using the token.
OpenedReply login(const EncryptingClient& client, const std::string& email,
                  const std::string& password, bool remember) {
  EncryptedCall call;
  call.method = "POST";
  call.target = "/admin/login";
  call.operation_id = "admin_post_admin_login";
  call.body = nlohmann::json{
      {"email", email},
      {"password", password},
      {"deviceId", "5a8f0d4e-9a55-4a77-9d7c-0d8f39b1c2aa"},
      {"rememberMe",
       remember}}.dump();
  return client.send(call);
}

Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// The file is read as pairs separated by white space. A missing file or an unknown account gives
// "".
std::string demo_account_password(const std::string& data_dir, const std::string& email) {
  std::ifstream in(data_dir + "/demo-account-passwords");
  std::string account, password;
  while (in >> account >> password) {
    if (account == email)
      return password;
  }
  return "";
}

namespace {

// The tokens of every mail to `email`, newest first.
std::vector<std::string> mailed_tokens(const std::string& data_dir, const std::string& email) {
  std::vector<std::string> tokens;
  std::string dir = data_dir + "/mail";
  std::vector<std::string> names;
  // A folder that cannot be opened yields no tokens rather than a failure.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.ends_with(".eml"))
        names.push_back(name);
    }
    ::closedir(d);
  }
  // Sorting through reverse iterators puts the greatest name first, so newest first holds as long
  // as file names sort by time.
  std::sort(names.rbegin(), names.rend());
  for (const auto& name : names) {
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string mail = text.str();
    // The recipient must be the very first line, and the newline stops a longer address with the
    // same beginning from matching.
    if (mail.find("To: " + email + "\n") != 0)
      continue;
    auto marker = mail.find("令牌: ");
    if (marker == std::string::npos)
      continue;
    // Skips the marker by its length in bytes. A token on a last line without a newline runs to
    // the end of the text.
    auto start = marker + std::string("令牌: ").size();
    tokens.push_back(mail.substr(start, mail.find('\n', start) - start));
  }
  return tokens;
}

}  // namespace

std::string token_from_mail(const std::string& data_dir, const std::string& email) {
  auto tokens = mailed_tokens(data_dir, email);
  return tokens.empty() ? "" : tokens.front();
}

// Looks every 20 ms for up to 30 seconds. Collect `known` before the request that sends the mail,
// or an older token may be returned as new.
std::string await_new_token(const std::string& data_dir, const std::string& email,
                            const std::vector<std::string>& known) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& token : mailed_tokens(data_dir, email)) {
      if (std::find(known.begin(), known.end(), token) == known.end())
        return token;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

}  // namespace quvo::server::testing
