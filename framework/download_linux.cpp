/*
 * Connects a WebKit context's downloads to files in the user's folder. Each new download gets
 * three handlers: one picks and reserves the destination, one cleans up after a failure, one
 * reports success. They share state through data attached to the download object, namely the
 * reserved path and a failure mark. The name and folder rules come from the portable helpers,
 * which are given the real environment and file system here.
 */
#include "framework/download_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "framework/download_target.h"

namespace quvo::framework {
namespace {

constexpr const char* kSavedPath = "quvo-saved-path";

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// An unset variable is nullopt, while one set to nothing is an empty string.
std::optional<std::string> env(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> read_text(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
    return std::nullopt;
  std::unique_ptr<gchar, GFree> owned(contents);
  return std::string(contents, length);
}

// Called only before a path is attached to the download, so a failure signal that follows finds no
// file to remove.
void refuse(WebKitDownload* download, const std::string& why) {
  std::fprintf(stderr, "quvo: download failed: %s\n", why.c_str());
  webkit_download_cancel(download);
}

// Picks the first free name and creates it at once, so a second download at the same moment
// cannot take it; WebKit then writes into this file of ours.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  auto folder = download_folder(env, read_text);
  if (!folder) {
    refuse(download, "no download folder (HOME is not set)");
    // TRUE marks the signal as handled, so WebKit does not go on to pick a destination itself.
    return TRUE;
  }
  if (g_mkdir_with_parents(folder->c_str(), 0755) != 0) {
    refuse(download, "cannot create " + *folder + ": " + std::strerror(errno));
    return TRUE;
  }
  std::string name = plain_download_name(suggested != nullptr ? suggested : "");
  int failure = 0;
  // O_EXCL makes the check and the creation one step. Any error other than "exists" is kept in
  // `failure` and answered with false, which ends the search instead of trying thousands of names
  // in a folder that cannot be written.
  auto taken = [&](const std::string& candidate) {
    int fd =
        ::open((*folder + "/" + candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    if (errno == EEXIST)
      return true;
    failure = errno;
    return false;
  };
  auto free_name = free_download_name(name, taken);
  // Must come before the use of `free_name`: after such an error it holds a name that was never
  // created.
  if (failure != 0) {
    refuse(download, "cannot write into " + *folder + ": " + std::strerror(failure));
    return TRUE;
  }
  if (!free_name) {
    refuse(download, "no free name for " + name + " in " + *folder);
    return TRUE;
  }
  std::string path = *folder + "/" + *free_name;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    ::unlink(path.c_str());
    refuse(download, "cannot address " + path);
    return TRUE;
  }
  // The download owns this copy and frees it with itself.
  g_object_set_data_full(G_OBJECT(download), kSavedPath, g_strdup(path.c_str()), g_free);
  // The file is the one just created for this download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Empty until a file has been reserved. The pointer belongs to the download.
const char* saved_path(WebKitDownload* download) {
  auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kSavedPath));
  return path != nullptr ? path : "";
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  // Set first for on_finished(), which would otherwise report a failed download as saved.
  g_object_set_data(G_OBJECT(download), "quvo-failed", GINT_TO_POINTER(1));
  const char* path = saved_path(download);
  std::fprintf(stderr, "quvo: download failed: %s: %s\n", path,
               error != nullptr ? error->message : "unknown error");
  // Nothing half-written stays behind under the reserved name.
  if (*path != '\0')
    ::unlink(path);
}

void on_finished(WebKitDownload* download, gpointer) {
  // "finished" also follows a failure; the failure was reported already.
  if (g_object_get_data(G_OBJECT(download), "quvo-failed") == nullptr &&
      *saved_path(download) != '\0')
    std::fprintf(stderr, "quvo: download saved: %s\n", saved_path(download));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// Call once per context, before its first download; a second connection would report each outcome
// twice.
void save_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quvo::framework
