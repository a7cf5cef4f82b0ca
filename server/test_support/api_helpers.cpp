#include "test_support/api_helpers.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace quvo::server::testing {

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

std::string token_from_mail(const std::string& data_dir, const std::string& email) {
  std::string dir = data_dir + "/mail";
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.ends_with(".eml"))
        names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.rbegin(), names.rend());
  for (const auto& name : names) {
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string mail = text.str();
    if (mail.find("To: " + email + "\n") != 0)
      continue;
    auto marker = mail.find("令牌: ");
    if (marker == std::string::npos)
      continue;
    auto start = marker + std::string("令牌: ").size();
    return mail.substr(start, mail.find('\n', start) - start);
  }
  return "";
}

}  // namespace quvo::server::testing
