/*
 * Checks the three download helpers with tables of inputs and expected results. Sets and maps
 * stand in for the folder, the environment and the configuration files, so nothing depends on the
 * machine running the tests.
 */
#include "framework/download_target.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quvo::framework {
namespace {

TEST(DownloadTargetTest, SuggestedNamesBecomePlainFileNames) {
  // Covers both separators, control characters inside a name, names with nothing left after
  // reduction, and spaces or dots at the ends. A leading dot survives, as in ".bashrc", and so do
  // non-ASCII characters.
  const std::pair<const char*, const char*> cases[] = {
      {"订单管理-2026-12-16.xlsx", "订单管理-2026-12-16.xlsx"},
      {"../../.bashrc", ".bashrc"},
      {"..\\..\\Windows\\x.exe", "x.exe"},
      {"/etc/passwd", "passwd"},
      {"a\nb\tc.txt", "abc.txt"},
      {"..", "download"},
      {"folder/", "download"},
      {"", "download"},
      {"  报表.xlsx. ", "报表.xlsx"},
  };
  for (const auto& [suggested, expected] : cases)
    EXPECT_EQ(plain_download_name(suggested), expected) << suggested;
}

TEST(DownloadTargetTest, AnExistingFileIsNeverReusedOrOverwritten) {
  struct Case {
    const char* name;
    std::set<std::string> present;
    std::optional<std::string> expected;
  };
  // The limit below is 3 numbered names, not counting the plain one. The last case has "a.xlsx"
  // and copies 1 to 3 taken, so the search gives up, whereas the third case still finds number 3
  // free.
  const Case cases[] = {
      {"a.xlsx", {}, "a.xlsx"},
      {"a.xlsx", {"a.xlsx"}, "a (1).xlsx"},
      {"a.xlsx", {"a.xlsx", "a (1).xlsx", "a (2).xlsx"}, "a (3).xlsx"},
      // Only the last extension moves behind the number.
      {"backup.tar.gz", {"backup.tar.gz"}, "backup.tar (1).gz"},
      {"README", {"README"}, "README (1)"},
      {".env", {".env"}, ".env (1)"},
      {"a.xlsx", {"a.xlsx", "a (1).xlsx", "a (2).xlsx", "a (3).xlsx"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exists = [&](const std::string& candidate) { return c.present.contains(candidate); };
    EXPECT_EQ(free_download_name(c.name, exists, 3), c.expected);
  }
}

TEST(DownloadTargetTest, TheFolderComesFromTheXdgSettings) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
    std::optional<std::string> expected;
  };
  // Starts with a comment and another folder's line, which the parser has to skip before it
  // reaches the download line.
  const std::string dirs = "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
  // Ordered roughly by precedence. The "$HOME/" case expands to "/home/u/", which equals HOME with
  // a slash and so falls back to Downloads; the unquoted line falls back the same way.
  const Case cases[] = {
      {"variable", {{"XDG_DOWNLOAD_DIR", "/tmp/dl"}, {"HOME", "/home/u"}}, {}, "/tmp/dl"},
      {"relative variable ignored",
       {{"XDG_DOWNLOAD_DIR", "dl"}, {"HOME", "/home/u"}},
       {},
       "/home/u/Downloads"},
      {"user-dirs under HOME",
       {{"HOME", "/home/u"}},
       {{"/home/u/.config/user-dirs.dirs", dirs + "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"}},
       "/home/u/下载"},
      {"user-dirs under XDG_CONFIG_HOME",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
       {{"/cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/in\"\n"}},
       "/srv/in"},
      {"HOME itself means unset",
       {{"HOME", "/home/u"}},
       {{"/home/u/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"}},
       "/home/u/Downloads"},
      {"unquoted line ignored",
       {{"HOME", "/home/u"}},
       {{"/home/u/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=$HOME/x\n"}},
       "/home/u/Downloads"},
      {"no HOME", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional(found->second);
    };
    // A path absent from the map acts as an unreadable file, so a case passes only if the helper
    // asks for exactly the expected path.
    auto read = [&](const std::string& path) -> std::optional<std::string> {
      auto found = c.files.find(path);
      return found == c.files.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(download_folder(env, read), c.expected);
  }
}

}  // namespace
}  // namespace quvo::framework
