// The error catalogue without a server: every code the sources raise is in it, the check the
// test servers apply to each reply, and how a reply's text is chosen and filled.
#include "system/error_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "test_support/temp_database.h"

namespace quvo::server::system {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Source {
  std::string relative;
  std::string text;
};

// The server's own sources. Tests raise what they like; the object store stands in for an
// outside service and answers in its own words.
std::vector<Source> server_sources() {
  std::vector<Source> sources;
  const fs::path root = fs::path(QUVO_SOURCE_DIR) / "server";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    std::string relative = fs::relative(path, root).string();
    bool source = path.extension() == ".cpp" || path.extension() == ".h";
    if (!source || relative.ends_with("_test.cpp") || relative.starts_with("test_support/") ||
        relative == "catalogue/materials_store.cpp")
      continue;
    sources.push_back({relative, read_text(path)});
  }
  return sources;
}

template <typename Each>
void matches(const std::string& text, const std::regex& pattern, Each each) {
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    each(*it);
}

// Where the sources name an error code: the code argument of make_error and of the small
// helpers around it, codes set on an error, the conflict constants, and the conflict (409) and
// not-found (404) codes of the versioned tables.
TEST(ErrorCatalogueTest, EveryCodeTheServerRaisesIsCatalogued) {
  static const std::regex kRaised(
      R"re((?:make_error|transport_error)\(\s*(\d+)\s*,\s*"([A-Z][A-Z0-9_]*)")re");
  static const std::regex kHelper(R"re(\b\w+_error\(\s*"([A-Z][A-Z0-9_]+)")re");
  static const std::regex kAssigned(R"re(\.code\s*=\s*"([A-Z][A-Z0-9_]+)")re");
  static const std::regex kConstant(R"re(\b(k\w*Conflict\w*)\s*=\s*"([A-Z][A-Z0-9_]+)")re");
  static const std::regex kVersioned(
      R"re(VersionedTable\s*\w*\s*\{\s*"[^"]*"\s*,\s*"[^"]*"\s*,\s*([^,]+?)\s*,\s*([^,]+?)\s*,)re");
  static const std::regex kByKey(R"re(\bcatalogue_error\(\s*"([a-z0-9.]+)")re");

  const auto sources = server_sources();
  ASSERT_GT(sources.size(), 100u) << "the sweep found no sources under " << QUVO_SOURCE_DIR;
  std::map<std::string, std::string> constants;
  for (const auto& source : sources)
    matches(source.text, kConstant, [&](const std::smatch& m) { constants[m[1]] = m[2]; });

  std::set<std::string> problems;
  for (const auto& [relative, text] : sources) {
    auto check = [&](std::string code, int status) {
      if (auto constant = constants.find(code); constant != constants.end())
        code = constant->second;
      if (code.size() > 2 && code.front() == '"')
        code = code.substr(1, code.size() - 2);
      const auto* found = find_error_by_code(code);
      if (found == nullptr)
        problems.insert(relative + ": " + code + " is not catalogued");
      else if (status != 0 && found->status != status)
        problems.insert(relative + ": " + code + " is raised with " + std::to_string(status) +
                        " but catalogued with " + std::to_string(found->status));
    };
    matches(text, kRaised, [&](const std::smatch& m) { check(m[2], std::stoi(m[1])); });
    matches(text, kHelper, [&](const std::smatch& m) { check(m[1], 0); });
    matches(text, kAssigned, [&](const std::smatch& m) { check(m[1], 0); });
    matches(text, kConstant, [&](const std::smatch& m) { check(m[2], 0); });
    matches(text, kVersioned, [&](const std::smatch& m) {
      check(m[1], 409);
      check(m[2], 404);
    });
    matches(text, kByKey, [&](const std::smatch& m) {
      if (find_error_by_key(m[1].str()) == nullptr)
        problems.insert(relative + ": no catalogue key " + m[1].str());
    });
  }
  for (const auto& problem : problems)
    ADD_FAILURE() << problem;
}

TEST(ErrorCatalogueTest, KeysAndCodesAreUniqueAndEveryEntryHasItsText) {
  std::set<std::string> keys;
  for (const auto& entry : error_catalogue()) {
    EXPECT_TRUE(keys.insert(message_key(entry.code)).second) << entry.code << " twice";
    EXPECT_FALSE(entry.default_message.empty()) << entry.code;
    EXPECT_FALSE(entry.module.empty()) << entry.code;
    // An override may only be asked to keep a variable it is allowed to use.
    for (auto required : entry.required_variables)
      EXPECT_NE(std::ranges::find(entry.allowed_variables, required),
                entry.allowed_variables.end())
          << entry.code << " requires " << required;
  }
}

TEST(ErrorCatalogueTest, NamesWhatTheCatalogueCannotAnswer) {
  struct Case {
    const char* name;
    ApiError error;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"catalogued as raised", make_error(409, "DICTIONARY_LOCKED", "x"), std::nullopt},
      {"a code of its own", make_error(409, "DICTIONARY_FROZEN", "x"),
       "the error catalogue lacks DICTIONARY_FROZEN"},
      {"another status", make_error(422, "DICTIONARY_LOCKED", "x"),
       "the error catalogue lists DICTIONARY_LOCKED with 409, not 422"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uncatalogued(c.error), c.problem) << c.name;
  // Raising by key takes the status, code and text from the catalogue.
  ApiError locked = catalogue_error("dictionary.locked", {{"code", "ORDER_STATUS"}});
  EXPECT_EQ(locked.status, 409);
  EXPECT_EQ(locked.code, "DICTIONARY_LOCKED");
  EXPECT_EQ(locked.message, "该字典由系统源码维护，不可修改");
  EXPECT_EQ(locked.details["code"], "ORDER_STATUS");
  ApiError unknown = catalogue_error("dictionary.frozen");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.code, "INTERNAL_ERROR");
}

TEST(ErrorCatalogueTest, TheReplyCarriesTheOverrideOrTheCataloguesFilledText) {
  testing::TempDatabase temp;
  ASSERT_TRUE(create_error_message_schema(temp.db()));
  ASSERT_TRUE(temp.db().exec(
      "INSERT INTO error_message_overrides(message_key, custom_message, version) VALUES "
      "('export.row.limit.exceeded', '最多导出 {{limit}} 行，共 {{total}} 行', 2)"));
  struct Case {
    const char* name;
    ApiError error;
    std::string message;
  };
  const Case cases[] = {
      {"the override, filled", make_error(422, "EXPORT_ROW_LIMIT_EXCEEDED", "超出上限",
                                          {{"limit", 50000}, {"total", 61234}}),
       "最多导出 50000 行，共 61234 行"},
      {"the catalogue's template, filled", catalogue_error("admin.role.in.use", {{"usersCount", 3}}),
       "当前仍关联 3 个后台账号，请先解绑后再删除"},
      {"a handler's own text, as it is",
       make_error(409, "ADMIN_ROLE_IN_USE", "岗位 {{usersCount}} 仍在使用", {{"usersCount", 3}}),
       "岗位 {{usersCount}} 仍在使用"},
      {"an uncatalogued code, untouched", make_error(409, "SOMETHING_ELSE", "原文"), "原文"},
  };
  for (auto c : cases) {
    apply_error_override(temp.db(), c.error);
    EXPECT_EQ(c.error.message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace quvo::server::system
