// Loads the backend module from the bytes the executable carries (webkitgtk_module_image.S).
// The shell stays one file, which an update replaces in a single rename. Frames of the module in
// a sanitizer's report name "/memfd:quvo-admin-webkitgtk"; read them against the module the build
// made (framework/quvo-admin-webkitgtk.so).
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/str_cat.h"
#include "framework/webkitgtk_backend_linux.h"

extern "C" const unsigned char quvo_webkitgtk_module_begin[];
extern "C" const unsigned char quvo_webkitgtk_module_end[];

namespace quvo::framework {
namespace {

// Linux 6.3 names what was implied before: the module's pages are to be executable.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("quvo-admin-webkitgtk", MFD_CLOEXEC | MFD_EXEC)) {
    if (fd_ < 0 && errno == EINVAL)  // a kernel older than the flag
      fd_ = ::memfd_create("quvo-admin-webkitgtk", MFD_CLOEXEC);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string system_error(std::string_view step) {
  return str_cat("cannot load the WebKitGTK backend: ", step, ": ", std::strerror(errno));
}

std::expected<BuildWebKitGtkApp*, std::string> load_from_image() {
  MemoryFile file;
  if (file.fd() < 0)
    return std::unexpected(system_error("memfd_create"));
  const unsigned char* next = quvo_webkitgtk_module_begin;
  while (next < quvo_webkitgtk_module_end) {
    const ssize_t written =
        ::write(file.fd(), next, static_cast<std::size_t>(quvo_webkitgtk_module_end - next));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return std::unexpected(system_error("write"));
    next += written;
  }
  // The module stays for the process's life: its mapping keeps the memory file once closed.
  const std::string path = str_cat("/proc/self/fd/", file.fd());
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr)
    return std::unexpected(str_cat("cannot load the WebKitGTK backend: ", ::dlerror()));
  void* entry = ::dlsym(module, kBuildWebKitGtkAppSymbol);
  if (entry == nullptr)
    return std::unexpected(str_cat("the WebKitGTK backend has no ", kBuildWebKitGtkAppSymbol));
  return reinterpret_cast<BuildWebKitGtkApp*>(entry);
}

}  // namespace

std::expected<BuildWebKitGtkApp*, std::string> load_webkitgtk_backend() {
  static const std::expected<BuildWebKitGtkApp*, std::string> loaded = load_from_image();
  return loaded;
}

}  // namespace quvo::framework
