// The error catalogue without a server: every code the sources raise is in it, the check the
// test servers apply to each reply, and how a reply's text is chosen and filled.
#include "system/error_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// A scanner over C++ text, enough for the few shapes in which the sources name error codes.
class Scan {
 public:
  explicit Scan(const std::string& text, size_t at = 0) : text_(text), at_(at) {}
  void blanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
      ++at_;
  }
  bool take(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  std::string word() {
    blanks();
    size_t from = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_'))
      ++at_;
    return text_.substr(from, at_ - from);
  }
  // A string literal's text, or nullopt when none starts here.
  std::optional<std::string> literal() {
    if (!take('"'))
      return std::nullopt;
    size_t end = text_.find('"', at_);
    if (end == std::string::npos)
      return std::nullopt;
    std::string value = text_.substr(at_, end - at_);
    at_ = end + 1;
    return value;
  }
  // One argument or field up to the next ',' or the closing bracket, blanks trimmed.
  std::string field() {
    blanks();
    size_t from = at_;
    int depth = 0;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        at_ = text_.find('"', at_ + 1);
        if (at_ == std::string::npos)
          at_ = text_.size();
      } else if (c == '(' || c == '{') {
        ++depth;
      } else if (c == ')' || c == '}') {
        if (depth-- == 0)
          break;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++at_;
    }
    std::string value = text_.substr(from, at_ - from);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
      value.pop_back();
    take(',');
    return value;
  }

 private:
  const std::string& text_;
  size_t at_;
};

bool is_code(const std::string& text) {
  return !text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
         std::ranges::all_of(text, [](char c) {
           return std::isupper(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || c == '_';
         });
}

// Every place after `needle` in `text`.
template <typename Each>
void each_after(const std::string& text, std::string_view needle, Each each) {
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    each(at, at + needle.size());
}

// Where the sources name an error code: the code argument of make_error and of the small
// helpers around it, codes set on an error, the conflict constants, and the conflict (409) and
// not-found (404) codes of the versioned tables. The realtime channel's system.error frames
// are left out: they are frames of the console's protocol, not replies.
TEST(ErrorCatalogueTest, EveryCodeTheServerRaisesIsCatalogued) {
  const auto sources = server_sources();
  ASSERT_GT(sources.size(), 100u) << "the sweep found no sources under " << QUVO_SOURCE_DIR;
  // The code-shaped constants, such as kOrderVersionConflict = "ORDER_VERSION_CONFLICT".
  std::map<std::string, std::string> constants;
  for (const auto& source : sources) {
    const std::string& text = source.text;
    each_after(text, "constexpr", [&](size_t, size_t end) {
      size_t stop = text.find_first_of(";(", end);
      size_t equals = text.find('=', end);
      if (stop == std::string::npos || equals == std::string::npos || equals > stop)
        return;
      size_t name_end = text.find_last_not_of(" \t\n", equals - 1) + 1;
      size_t name_start = name_end;
      while (name_start > 0 && (std::isalnum(static_cast<unsigned char>(text[name_start - 1])) ||
                                text[name_start - 1] == '_'))
        --name_start;
      Scan scan(text, equals + 1);
      std::string name = text.substr(name_start, name_end - name_start);
      if (auto value = scan.literal(); value && is_code(*value) && name.starts_with("k"))
        constants[name] = *value;
    });
  }
  std::set<std::string> problems;
  for (const auto& [relative, text] : sources) {
    auto check = [&](std::string code, int status) {
      for (std::string_view wrap : {"std::string(", "std::string_view("})
        if (code.starts_with(wrap) && code.ends_with(")"))
          code = code.substr(wrap.size(), code.size() - wrap.size() - 1);
      if (auto constant = constants.find(code); constant != constants.end())
        code = constant->second;
      if (code.size() > 2 && code.front() == '"')
        code = code.substr(1, code.size() - 2);
      if (!is_code(code))
        return;  // an expression: its constant or caller is checked where it is written
      const auto* found = find_error_by_code(code);
      if (found == nullptr)
        problems.insert(relative + ": " + code + " is not catalogued");
      else if (status != 0 && found->status != status)
        problems.insert(relative + ": " + code + " is raised with " + std::to_string(status) +
                        " but catalogued with " + std::to_string(found->status));
    };
    for (std::string_view call : {"make_error(", "transport_error("}) {
      each_after(text, call, [&](size_t begin, size_t end) {
        if (begin > 0 &&
            (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_'))
          return;
        Scan scan(text, end);
        std::string status = scan.field();
        std::string code = scan.field();
        if (!status.empty() && std::ranges::all_of(status, ::isdigit))
          check(code, std::stoi(status));
        else
          check(code, 0);
      });
    }
    each_after(text, "_error(", [&](size_t begin, size_t end) {
      size_t name = begin;
      while (name > 0 &&
             (std::isalnum(static_cast<unsigned char>(text[name - 1])) || text[name - 1] == '_'))
        --name;
      std::string helper = text.substr(name, end - name);
      if (helper == "make_error(" || helper == "transport_error(" || helper == "system_error(")
        return;
      Scan scan(text, end);
      if (auto code = scan.literal(); code && is_code(*code))
        check(*code, 0);
    });
    each_after(text, ".code", [&](size_t, size_t end) {
      Scan scan(text, end);
      if (scan.take('='))
        if (auto code = scan.literal(); code && is_code(*code))
          check(*code, 0);
    });
    each_after(text, "VersionedTable", [&](size_t, size_t end) {
      Scan scan(text, end);
      scan.word();
      if (!scan.take('{'))
        return;
      scan.field();  // table
      scan.field();  // key column
      check(scan.field(), 409);
      check(scan.field(), 404);
    });
    each_after(text, "catalogue_error(", [&](size_t, size_t end) {
      Scan scan(text, end);
      if (auto key = scan.literal(); key && find_error_by_key(*key) == nullptr)
        problems.insert(relative + ": no catalogue key " + *key);
    });
  }
  // Every conflict constant is an error code, wherever it is used.
  for (const auto& [name, code] : constants)
    if (name.ends_with("Conflict") && find_error_by_code(code) == nullptr)
      problems.insert(name + ": " + code + " is not catalogued");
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
      EXPECT_NE(std::ranges::find(entry.allowed_variables, required), entry.allowed_variables.end())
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
      {"the override, filled",
       make_error(422, "EXPORT_ROW_LIMIT_EXCEEDED", "超出上限",
                  {{"limit", 50000}, {"total", 61234}}),
       "最多导出 50000 行，共 61234 行"},
      {"the catalogue's template, filled",
       catalogue_error("admin.role.in.use", {{"usersCount", 3}}),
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
