/*
 * Exercises the rules for the folder tree that holds installed Runtime versions: which paths count
 * as inside the root, how folders are made and removed, and how links, reparse points and network
 * locations are refused. Many tests build a real tree in a ScratchDir and call the functions with
 * system_file_system(). Where a race, a share or a cloud placeholder is needed, a subclass of
 * ProxyFileSystem changes the answer of one or two calls and leaves the others to its base. Many
 * refusal texts are compared word for word, so rewording an error means changing it here as well.
 */
#include "managed_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "runtime_test_support.h"

namespace quvo::webview2 {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using testing::ProxyFileSystem;
using testing::ScratchDir;
using testing::write_text;

const std::string symlink_text = "managed Runtime path must not be a symbolic link";
const std::string reparse_text = "managed Runtime path must not be a reparse point";

RuntimeMetadata test_metadata() {
  RuntimeMetadata metadata;
  metadata.bundle_identifier = "com.quvo.admin";
  metadata.runtime_root_directory = "webview2-runtime";
  return metadata;
}

RuntimeContext context_in(const fs::path& local_app_data) {
  return RuntimeContext{test_metadata(), local_app_data,
                        managed_root_path(local_app_data, test_metadata())};
}

// A link made by the host is a symbolic link on Linux; Wine shows a host link to a folder as a
// reparse point whose tag it does not report, so it is refused as a plain reparse point there.
::testing::Matcher<std::string> link_refusal() {
#ifdef _WIN32
  return AnyOf(symlink_text, reparse_text);
#else
  return ::testing::Eq(symlink_text);
#endif
}

// A directory link counts as one entry and is not entered, because the iterator does not follow
// directory symlinks by default. The folder passed in is not counted.
std::size_t count_entries(const fs::path& dir) {
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

// None of these paths has to exist. Four of them begin with two backslashes, yet two of those are
// local, the drive path behind "\\?\" and the device path behind "\\.\", so that prefix cannot
// decide by itself.
TEST(ManagedDir, NetworkPathIsAPureFunctionOfTheText) {
  struct Case {
    std::string text;
    bool network;
  };
  const Case cases[] = {
      {R"(\\?\UNC\fileserver\profiles\op)", true},
      {R"(\\fileserver\profiles\op)", true},
      {R"(\\?\C:\Users\op)", false},
      {R"(\\.\pipe\x)", false},
      {R"(C:\Users\op)", false},
      {"/home/op", false},
      {R"(\single)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_network_path(path_from_utf8(c.text)), c.network) << c.text;
  }
}

// The paths are relative and need not exist. "webview2-runtimeX" shares the root's characters but
// is a different name, so a plain text prefix test would let it through. A path with "." or ".."
// is refused even when it leads back below the root, as root/../webview2-runtime/versions does.
TEST(ManagedDir, InsideRootIsStrictlyBelowWithoutDotComponents) {
  const fs::path root = fs::path("data") / "com.quvo.admin" / "webview2-runtime";
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {root / "versions", true},
      {root / "versions" / "1.0.0.0" / "runtime", true},
      {root, false},
      {root / "", false},
      {fs::path("data") / "com.quvo.admin" / "versions", false},
      {fs::path("data") / "com.quvo.admin" / "webview2-runtimeX" / "versions", false},
      {root / "versions" / ".." / "..", false},
      {root / ".." / "webview2-runtime" / "versions", false},
      {root / "." / "versions", false},
      {fs::path("elsewhere"), false},
  };
  for (const Case& c : cases) {
    auto result = ensure_inside_root(root, c.path, "Runtime cleanup path");
    EXPECT_EQ(result.has_value(), c.inside) << c.path;
    if (!result) {
      EXPECT_EQ(result.error(), "Runtime cleanup path escapes the managed Runtime root");
    }
  }
}

TEST(ManagedDir, LayoutPaths) {
  const fs::path root = fs::path("r");
  EXPECT_EQ(managed_root_path("lad", test_metadata()),
            fs::path("lad") / "com.quvo.admin" / "webview2-runtime");
  EXPECT_EQ(*version_dir_path(root, "1.2.3.4"), root / "versions" / "1.2.3.4");
  EXPECT_EQ(*runtime_dir_path(root, "1.2.3.4"), root / "versions" / "1.2.3.4" / "runtime");
  EXPECT_EQ(version_dir_path(root, "1.2.3").error(), "invalid four-part Runtime version: 1.2.3");
  EXPECT_EQ(runtime_dir_path(root, "1.2.3").error(), "invalid four-part Runtime version: 1.2.3");
}

TEST(ManagedDir, ManagedRootAndVersionFolders) {
  ScratchDir dir;
  const RuntimeContext context = context_in(dir.path() / "lad");
  // ensure_managed_root resolves this folder to its canonical path and fails if that cannot be
  // done, so it must exist first.
  fs::create_directory(context.local_app_data);
  EXPECT_TRUE(ensure_no_link(system_file_system(), dir.path() / "missing"));
  auto created = ensure_managed_root(system_file_system(), context);
  ASSERT_TRUE(created) << created.error();
  const fs::path versions = versions_dir_path(context.managed_root);
  EXPECT_EQ(check_existing_runtime_dir(system_file_system(), context.managed_root, versions,
                                       label_versions_root)
                .error(),
            "cannot inspect Runtime versions root: " + missing_entry_error().text);
  auto made =
      ensure_runtime_dir(system_file_system(), context.managed_root, versions, label_versions_root);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(check_existing_runtime_dir(system_file_system(), context.managed_root, versions,
                                         label_versions_root));

  // A plain file now sits where a version folder belongs. Checking it names the wrong kind, while
  // creating a folder beneath it fails with a message that has a variable ending, hence the test
  // on its start.
  write_text(versions / "2.0.0.0", "a file");
  const fs::path file_version = versions / "2.0.0.0";
  EXPECT_EQ(check_existing_runtime_dir(system_file_system(), context.managed_root, file_version,
                                       label_version_root)
                .error(),
            "Runtime version root is not a directory");
  EXPECT_THAT(ensure_runtime_dir(system_file_system(), context.managed_root,
                                 file_version / "runtime", label_runtime_dir)
                  .error(),
              ::testing::StartsWith("cannot create Runtime directory: "));
  EXPECT_EQ(ensure_runtime_dir(system_file_system(), context.managed_root, context.managed_root,
                               label_versions_root)
                .error(),
            "Runtime versions root escapes the managed Runtime root");
}

// A link at each step of the way down to a version folder stops the checks there.
TEST(ManagedDir, LinksAlongTheManagedTreeAreRefused) {
  const std::vector<fs::path> link_places = {
      "com.quvo.admin",
      fs::path("com.quvo.admin") / "webview2-runtime",
      fs::path("com.quvo.admin") / "webview2-runtime" / "versions",
      fs::path("com.quvo.admin") / "webview2-runtime" / "versions" / "151.0.4129.101",
  };
  for (const fs::path& place : link_places) {
    ScratchDir dir;
    const RuntimeContext context = context_in(dir.path() / "lad");
    const fs::path target = dir.path() / "elsewhere";
    // The target already has the folders a followed link would need. With the link at
    // webview2-runtime, for example, versions/151.0.4129.101 would be found behind it, so a pass
    // would mean the link went unnoticed.
    fs::create_directories(target / "versions" / "151.0.4129.101");
    fs::create_directories((context.local_app_data / place).parent_path());
    if (!testing::make_symlink(target, context.local_app_data / place)) {
      GTEST_SKIP() << "this system makes no links";
    }
    FileSystem& files = system_file_system();
    const fs::path versions = versions_dir_path(context.managed_root);
    // The steps go from the root downwards. A later step runs only after success, so result keeps
    // the first refusal, whichever step gave it.
    Check result = ensure_managed_root(files, context);
    if (result) {
      result = ensure_runtime_dir(files, context.managed_root, versions, label_versions_root);
    }
    if (result) {
      result = check_existing_runtime_dir(files, context.managed_root,
                                          *version_dir_path(context.managed_root, "151.0.4129.101"),
                                          label_version_root);
    }
    ASSERT_FALSE(result) << place;
    EXPECT_THAT(result.error(), link_refusal()) << place;
    // The two entries are versions and the version folder made above. A followed link at
    // com.quvo.admin would have added webview2-runtime and given at least three.
    EXPECT_EQ(count_entries(target), 2u) << "nothing was created through the link at " << place;
  }
}

TEST(ManagedDir, RemoveRuntimeDir) {
  ScratchDir dir;
  FileSystem& files = system_file_system();
  const fs::path root = dir.path() / "root";
  const fs::path version = root / "versions" / "1.0.0.0";
  fs::create_directories(root / "versions");

  EXPECT_TRUE(remove_runtime_dir(files, root, version)) << "a missing folder is removed already";
  EXPECT_FALSE(testing::exists(version));
  write_text(version, "file");
  EXPECT_EQ(remove_runtime_dir(files, root, version).error(),
            "Runtime cleanup target is not a directory");
  fs::remove(version);
  EXPECT_EQ(remove_runtime_dir(files, root, root).error(),
            "Runtime cleanup path escapes the managed Runtime root");

  fs::create_directories(version / "runtime" / "a" / "b");
  write_text(version / "runtime" / "msedge.dll", "dll");
  write_text(version / "runtime" / "a" / "b" / "c.dat", "dat");
  ASSERT_TRUE(remove_runtime_dir(files, root, version));
  EXPECT_FALSE(testing::exists(version));
  EXPECT_TRUE(testing::exists(root / "versions"));
}

// The link sits four levels below the version folder, while msedge.dll is at level two. Code that
// deleted while it walked could remove that file before meeting the link; an unchanged entry count
// shows that the whole tree is checked first.
TEST(ManagedDir, RemoveRuntimeDirDeletesNothingWhenALinkIsDeepInside) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path version = root / "versions" / "1.0.0.0";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(version / "runtime" / "a" / "b");
  fs::create_directories(outside);
  write_text(outside / "precious.txt", "keep");
  write_text(version / "runtime" / "msedge.dll", "dll");
  if (!testing::make_symlink(outside, version / "runtime" / "a" / "b" / "link")) {
    GTEST_SKIP() << "this system makes no links";
  }
  const std::size_t before = count_entries(root);
  auto removed = remove_runtime_dir(system_file_system(), root, version);
  ASSERT_FALSE(removed);
  EXPECT_THAT(removed.error(), link_refusal());
  EXPECT_EQ(count_entries(root), before);
  EXPECT_EQ(testing::read_text(outside / "precious.txt"), "keep");
}

TEST(ManagedDir, TreeWalkToleratesEntriesRemovedDuringTheWalkAndReadsEachOnce) {
  ScratchDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "gone-folder" / "inner");
  fs::create_directories(tree / "kept" / "deeper");
  write_text(tree / "kept" / "gone-file", "x");
  write_text(tree / "kept" / "deeper" / "file", "x");

  // Another process deletes a file right after its folder was listed, and a folder right after
  // its own attributes were read.
  struct Racing : ProxyFileSystem {
    fs::path tree;
    std::map<fs::path, int> reads;
    FsResult<EntryStatus> status(const fs::path& p) override {
      ++reads[p];
      return ProxyFileSystem::status(p);
    }
    FsResult<std::vector<fs::path>> list_directory(const fs::path& p) override {
      // The folder disappears after its status was read and before it is listed, so the real
      // listing runs on a missing folder and the walk must carry on. Its child inner is never
      // seen.
      if (p == tree / "gone-folder") {
        fs::remove_all(p);
      }
      auto names = ProxyFileSystem::list_directory(p);
      // Here the names are taken first and the file is removed afterwards, so the walk asks for
      // the status of a listed entry that no longer exists.
      if (p == tree / "kept") {
        fs::remove(p / "gone-file");
      }
      return names;
    }
  } files;
  files.tree = tree;
  auto walked = check_tree_has_no_links(files, tree);
  ASSERT_TRUE(walked) << walked.error();
  // Six paths are read: tree, gone-folder, kept, gone-file, deeper and file. gone-file counts
  // because its name was listed; inner does not, because its parent could no longer be listed.
  EXPECT_EQ(files.reads.size(), 6u);
  for (const auto& [path, reads] : files.reads) {
    EXPECT_EQ(reads, 1) << path;
  }
}

// With 64 KiB of stack and 1500 levels, a walk that called itself for each folder would have under
// 44 bytes per level, too little for a call frame; 300 levels leave about 218. The check and the
// removal therefore have to keep their pending folders off the call stack.
TEST(ManagedDir, ADeepTreeIsWalkedAndRemovedOnASmallStack) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path version = root / "versions" / "1.0.0.0";
  fs::path deep = version;
  // Wine resolves every path name by name from the root, so depth costs it quadratic time.
#ifdef _WIN32
  constexpr int depth = 300;
#else
  constexpr int depth = 1500;
#endif
  for (int i = 0; i < depth; ++i) {
    deep /= "d";
  }
  ASSERT_TRUE(create_directories(system_file_system(), deep));
  ASSERT_TRUE(system_file_system().write_new_file(deep / "f", "x"));
  // Both start as errors, so the test fails if the function given to run_on_small_stack is not
  // run.
  Check walked = std::unexpected("not run");
  Check removed = std::unexpected("not run");
  testing::run_on_small_stack(64 * 1024, [&] {
    walked = check_tree_has_no_links(system_file_system(), version);
    removed = remove_runtime_dir(system_file_system(), root, version);
  });
  EXPECT_TRUE(walked) << walked.error();
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_FALSE(testing::exists(version));
}

// Canonical paths as a share, a mapped network drive or a local volume report them, put in
// place of the real ones below the scratch folder.
class ForeignCanonical : public ProxyFileSystem {
 public:
  // The base is resolved first, since canonical() below compares it with resolved paths; a scratch
  // folder reached through a link would otherwise not match. The base must exist by then.
  ForeignCanonical(fs::path base, fs::path shown_as)
      : base_(*system_file_system().canonical(base)), shown_as_(std::move(shown_as)) {}
  FsResult<fs::path> canonical(const fs::path& p) override {
    auto real = ProxyFileSystem::canonical(p);
    if (!real) {
      return real;
    }
    // By text: the library's relative paths do not know the "\\?\" form.
    const auto& text = real->native();
    if (!text.starts_with(base_.native())) {
      return real;
    }
    // The part after the base is kept: with base_ "/tmp/s" and shown_as_ "\\nas\home",
    // "/tmp/s/lad" is reported as "\\nas\home/lad". Paths below the base so keep their relation to
    // each other.
    return fs::path(shown_as_.native() + text.substr(base_.native().size()));
  }

 private:
  fs::path base_;
  fs::path shown_as_;
};

TEST(ManagedDir, NoRuntimeFolderOnANetworkShare) {
  struct Case {
    std::string name;
    std::string canonical_base;
    bool network;
  };
  const Case cases[] = {
      {"share", R"(\\?\UNC\fileserver\profiles\op)", true},
      {"mapped network drive", R"(\\?\UNC\nas\home)", true},
      {"plain UNC form", R"(\\fileserver\profiles)", true},
      {"local volume", R"(\\?\C:\Users\op)", false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ForeignCanonical files(dir.path(), path_from_utf8(c.canonical_base));
    const RuntimeContext context = context_in(dir.path() / "lad");
    fs::create_directory(context.local_app_data);
    ASSERT_TRUE(ensure_managed_root(files, context)) << "the root itself makes no network test";
    // The versions folder is the first place where the network test applies; the root was accepted
    // just before with the same share in its canonical path.
    auto versions = ensure_runtime_dir(
        files, context.managed_root, versions_dir_path(context.managed_root), label_versions_root);
    if (c.network) {
      ASSERT_FALSE(versions) << c.name;
      EXPECT_EQ(versions.error(), "Fixed Runtime cannot run from a UNC path") << c.name;
    } else {
      EXPECT_TRUE(versions) << c.name << ": " << versions.error();
    }
  }
}

// The folders are real and free of links, so the refusals come from the canonical paths. Each case
// redirects one path through from and to.
TEST(ManagedDir, CanonicalEscapes) {
  ScratchDir dir;
  const RuntimeContext context = context_in(dir.path() / "lad");
  fs::create_directories(context.managed_root / "versions");
  struct Escaping : ProxyFileSystem {
    fs::path from;
    fs::path to;
    FsResult<fs::path> canonical(const fs::path& p) override {
      return ProxyFileSystem::canonical(p == from ? to : p);
    }
  } files;
  files.from = context.managed_root / "versions";
  files.to = dir.path();
  EXPECT_EQ(check_canonical_under_root(files, context.managed_root, files.from).error(),
            "Runtime path escapes its managed root");
  // The root now resolves to local_app_data itself. Being equal is not enough; the root has to lie
  // below it.
  files.from = context.managed_root;
  files.to = context.local_app_data;
  EXPECT_EQ(ensure_managed_root(files, context).error(),
            "managed Runtime root escapes LOCALAPPDATA");
  files.from = context.local_app_data;
  files.to = dir.path() / "missing";
  EXPECT_THAT(ensure_managed_root(files, context).error(),
              ::testing::StartsWith("cannot canonicalize LOCALAPPDATA: "));
}

// Cloud-file placeholders and other reparse points that are no name surrogates.
TEST(ManagedDir, PlainReparsePointsAreRefusedToo) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path version = root / "versions" / "1.0.0.0";
  fs::create_directories(version / "runtime");
  write_text(version / "runtime" / "msedge.dll", "placeholder");
  struct Placeholder : ProxyFileSystem {
    fs::path placeholder;
    FsResult<EntryStatus> status(const fs::path& p) override {
      auto status = ProxyFileSystem::status(p);
      // The file stays an ordinary one on disk and only its reported kind changes. A failed status
      // is passed on untouched.
      if (status && p == placeholder) {
        status->kind = EntryKind::reparse_point;
      }
      return status;
    }
  } files;
  files.placeholder = version / "runtime" / "msedge.dll";
  EXPECT_EQ(ensure_no_link(files, files.placeholder).error(), reparse_text);
  EXPECT_EQ(check_tree_has_no_links(files, version).error(), reparse_text);
  EXPECT_EQ(remove_runtime_dir(files, root, version).error(), reparse_text);
  EXPECT_TRUE(testing::exists(files.placeholder));
  // The reparse point is now the parent of the checked folder. The version folder itself is
  // ordinary, so the check has to look above it as well.
  files.placeholder = root / "versions";
  EXPECT_EQ(check_existing_runtime_dir(files, root, version, label_version_root).error(),
            reparse_text);
}

}  // namespace
}  // namespace quvo::webview2
