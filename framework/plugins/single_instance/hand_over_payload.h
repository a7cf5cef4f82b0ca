// The second-instance hand-over message: "cwd|arg0|arg1|..." as UTF-8 plus one NUL byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvo::plugins {

struct HandOver {
  std::vector<std::string> arguments;  // program path first
  std::string working_directory;
};

std::string encode_hand_over(std::string_view working_directory,
                             const std::vector<std::string>& arguments);

// Reads up to the first NUL, repairs invalid UTF-8 and splits at every "|": an
// argument that itself held "|" arrives as two.
HandOver decode_hand_over(std::string_view bytes);

}  // namespace quvo::plugins
