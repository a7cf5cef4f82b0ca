// The real seam of this target: POSIX on Linux, the Win32 layer under Wine.
#include "runtime_fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "runtime_test_support.h"

namespace quvo::webview2 {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// System texts end up in JSON files and on standard error: UTF-8, one line.
void expect_clean_text(const FsError& error) {
  // An error whose text is empty fails here too, so each failure passed in must carry a message as
  // well as a kind.
  EXPECT_FALSE(error.text.empty());
  EXPECT_TRUE(plugins::is_valid_utf8(error.text)) << error.text;
  EXPECT_EQ(error.text.find_first_of("\r\n"), std::string::npos) << error.text;
}

// The order in which a system lists a folder is not fixed, so a listing is sorted before it is
// compared with an expected one.
std::vector<fs::path> sorted(std::vector<fs::path> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Every operation in a folder whose path is longer than 260 characters, as the repair's staging
// trees are; and the same in a short one.
TEST(RuntimeFileSystem, OperationsInShortAndLongPaths) {
  ScratchDir scratch;
  fs::path long_dir = scratch.path();
  // Each pass adds a separator and 14 characters, so the path ends up between 400 and 414 long,
  // while each single name stays far below the usual limit of 255.
  while (long_dir.native().size() < 400) {
    long_dir /= "staging-folder";
  }
  for (const fs::path& dir : {scratch.path() / "short", long_dir}) {
    FileSystem& files = system_file_system();
    ASSERT_TRUE(create_directories(files, dir)) << dir;
    EXPECT_EQ(files.status(dir)->kind, EntryKind::directory);
    EXPECT_EQ(files.status(dir / "none")->kind, EntryKind::missing);
    // With the parent missing too, Windows reports a path error instead of a file error; both must
    // come out as the kind "missing", not as a failure.
    EXPECT_EQ(files.status(dir / "none" / "deeper")->kind, EntryKind::missing);
    ASSERT_TRUE(files.create_directory(dir)) << "an existing folder is success";

    ASSERT_TRUE(files.write_new_file(dir / "a.json", "12345"));
    // The second write must fail without touching the first one's bytes, which the read below
    // confirms.
    auto again = files.write_new_file(dir / "a.json", "x");
    ASSERT_FALSE(again) << "exclusive creation";
    expect_clean_text(again.error());
    EXPECT_EQ(read_text(dir / "a.json"), "12345");
    const auto status = files.status(dir / "a.json");
    EXPECT_EQ(status->kind, EntryKind::file);
    EXPECT_EQ(status->size, 5u);
    const auto age = files.now() - status->last_write;
    // The difference can have either sign because file times and the clock tick differently. An
    // hour is generous, yet a mistake in the epoch would be off by centuries.
    EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));

    // The limit cuts the result short and is no error: 3 of the 5 bytes come back here, and a
    // limit of 100 gives the whole file.
    EXPECT_EQ(*files.read_file(dir / "a.json", 3), "123");
    EXPECT_EQ(*files.read_file(dir / "a.json", 100), "12345");
    EXPECT_EQ(files.read_file(dir / "none", 10).error().kind, FsErrorKind::not_found);

    ASSERT_TRUE(files.copy_file(dir / "a.json", dir / "b.json"));
    EXPECT_FALSE(files.copy_file(dir / "a.json", dir / "b.json")) << "the copy is a new file";
    ASSERT_TRUE(files.write_new_file(dir / "c.tmp", "new"));
    ASSERT_TRUE(files.rename(dir / "c.tmp", dir / "a.json")) << "replaces in one step";
    EXPECT_EQ(read_text(dir / "a.json"), "new");
    EXPECT_TRUE(files.flush_directory(dir));

    ASSERT_TRUE(files.create_directory(dir / "sub"));
    // The rename used up c.tmp, so the listing must not show it. Entries come back as bare names,
    // without the folder in front.
    EXPECT_EQ(sorted(*files.list_directory(dir)),
              (std::vector<fs::path>{"a.json", "b.json", "sub"}));
    EXPECT_EQ(files.list_directory(dir / "none").error().kind, FsErrorKind::not_found);
    EXPECT_TRUE(files.list_directory(dir / "sub")->empty());
    write_text(dir / "sub" / "x", "x");
    // The refusal must leave the content alone: the next line still finds x to remove, and only
    // then can the folder itself go.
    EXPECT_FALSE(files.remove(dir / "sub")) << "a folder must be empty";
    ASSERT_TRUE(files.remove(dir / "sub" / "x"));
    ASSERT_TRUE(files.remove(dir / "sub"));
    EXPECT_EQ(files.remove(dir / "sub").error().kind, FsErrorKind::not_found);
  }
}

TEST(RuntimeFileSystem, CanonicalPaths) {
  ScratchDir scratch;
  FileSystem& files = system_file_system();
  fs::create_directories(scratch.path() / "a" / "b");
  auto canonical = files.canonical(scratch.path() / "a" / "b");
  ASSERT_TRUE(canonical) << canonical.error().text;
#ifdef _WIN32
  // The system's final path for an open handle comes with the extended-length prefix, and the seam
  // passes it on unchanged.
  EXPECT_TRUE(canonical->native().starts_with(L"\\\\?\\")) << canonical->string();
#else
  EXPECT_TRUE(canonical->is_absolute());
#endif
  EXPECT_EQ(canonical->filename(), "b");
  // Two spellings of one folder must give equal results, so that canonical paths can be compared
  // directly.
  EXPECT_EQ(*files.canonical(scratch.path() / "a" / "b" / ".." / "b"), *canonical);
  auto missing = files.canonical(scratch.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FsErrorKind::not_found);
  expect_clean_text(missing.error());
  // This error has no failed system call behind it, but its text has to meet the same rules.
  expect_clean_text(missing_entry_error());
}

// What links made by the host look like here. Linux: symbolic links, never followed. Wine 8:
// a link to a folder shows as a reparse point without a readable tag; a link to a file shows
// as the file itself.
TEST(RuntimeFileSystem, HostLinks) {
  ScratchDir scratch;
  FileSystem& files = system_file_system();
  fs::create_directories(scratch.path() / "folder");
  write_text(scratch.path() / "file", "target");
  if (!testing::make_symlink(scratch.path() / "folder", scratch.path() / "folder-link") ||
      !testing::make_symlink(scratch.path() / "file", scratch.path() / "file-link")) {
    GTEST_SKIP() << "this system makes no links";
  }
  const auto folder_link = files.status(scratch.path() / "folder-link");
  const auto file_link = files.status(scratch.path() / "file-link");
  ASSERT_TRUE(folder_link && file_link);
#ifdef _WIN32
  // Either kind is right, depending on whether the tag can be read. The file link's kind is left
  // open because it can look like a plain file.
  EXPECT_THAT(folder_link->kind, ::testing::AnyOf(EntryKind::link, EntryKind::reparse_point));
#else
  EXPECT_EQ(folder_link->kind, EntryKind::link);
  EXPECT_EQ(file_link->kind, EntryKind::link);
  EXPECT_FALSE(files.read_file(scratch.path() / "file-link", 100)) << "read through a link";
  EXPECT_FALSE(files.copy_file(scratch.path() / "file-link", scratch.path() / "copy"));
  // A refused source must not leave an empty target behind.
  EXPECT_FALSE(testing::exists(scratch.path() / "copy"));
  EXPECT_FALSE(files.list_directory(scratch.path() / "folder-link"));
  ASSERT_TRUE(files.remove(scratch.path() / "folder-link"));
  EXPECT_TRUE(testing::exists(scratch.path() / "folder")) << "only the link goes";
#endif
}

}  // namespace
}  // namespace quvo::webview2
