#pragma once

#include <optional>
#include <string_view>

namespace quvo::framework {

// A call a page posts over the message channel, as one string "key\ncommand\narguments": one
// string crosses from the page several times faster than an object of three members.
struct PostedCall {
  std::string_view key;
  std::string_view command;
  std::string_view args;  // the rest, newlines and all
};

// Views into `text`; nullopt when it lacks the two line breaks.
std::optional<PostedCall> split_posted_call(std::string_view text);

}  // namespace quvo::framework
