/*
 * Packs a launch into one string and unpacks it again; the first field is the working directory,
 * which may be empty.
 */
#include "hand_over_payload.h"

#include "common/text.h"

namespace quvo::plugins {

std::string encode_hand_over(std::string_view working_directory,
                             const std::vector<std::string>& arguments) {
  std::string out(working_directory);
  for (const std::string& argument : arguments) {
    out += '|';
    out += argument;
  }
  out += '\0';
  return out;
}

HandOver decode_hand_over(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  const std::string text = repair_utf8(bytes.substr(0, nul));
  HandOver result;
  std::size_t start = 0;
  bool first = true;
  // For "/w|app|x" the bars are at 2 and 6, giving "/w", then "app" and "x". The last piece has no
  // bar after it, which ends the loop, so even empty text yields a directory.
  while (true) {
    const std::size_t bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      result.working_directory = std::move(piece);
      first = false;
    } else {
      result.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) {
      break;
    }
    start = bar + 1;
  }
  return result;
}

}  // namespace quvo::plugins
