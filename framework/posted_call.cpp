/*
 * Cuts the text at its first two newlines into views of the caller's buffer, which must outlive
 * the result.
 */
#include "framework/posted_call.h"

namespace quvo::framework {

std::optional<PostedCall> split_posted_call(std::string_view text) {
  const auto key_end = text.find('\n');
  if (key_end == std::string_view::npos)
    return std::nullopt;
  const auto command_end = text.find('\n', key_end + 1);
  if (command_end == std::string_view::npos)
    return std::nullopt;
  // In "k\ncmd\n{}" the breaks sit at 1 and 5, so the command is substr(2, 3).
  return PostedCall{text.substr(0, key_end), text.substr(key_end + 1, command_end - key_end - 1),
                    text.substr(command_end + 1)};
}

}  // namespace quvo::framework
