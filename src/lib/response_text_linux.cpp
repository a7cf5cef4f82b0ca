/*
 * Converts a run of GB18030 sequences to UTF-8 with one iconv call on a descriptor opened and
 * closed each time.
 */
#include <iconv.h>

#include <cerrno>
#include <memory>

#include "src/lib/response_text.h"

namespace quvo::shell {
namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

std::optional<std::string> gb18030_to_utf8(std::string_view sequences) {
  iconv_t opened = iconv_open("UTF-8", "GB18030");
  if (opened == reinterpret_cast<iconv_t>(-1))
    return std::nullopt;
  std::unique_ptr<void, IconvCloser> cd(opened);
  // Two input bytes become at most three of output, so this size always suffices and iconv need
  // not be called again.
  std::string out(sequences.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(sequences.data());
  std::size_t in_left = sequences.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  // One bad or incomplete sequence discards the whole result.
  if (iconv(static_cast<iconv_t>(cd.get()), &in, &in_left, &to, &to_left) ==
          static_cast<std::size_t>(-1) ||
      in_left != 0) {
    return std::nullopt;
  }
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace quvo::shell
