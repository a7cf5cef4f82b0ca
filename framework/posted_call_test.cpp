/*
 * Pins how a posted call is split: the first two newlines frame it, later ones stay in the
 * arguments, empty fields are accepted, and fewer than two breaks yield nullopt.
 */
#include "framework/posted_call.h"

#include <gtest/gtest.h>

#include <string>

namespace quvo::framework {
namespace {

TEST(PostedCall, SplitsKeyCommandAndArgumentsAtTheFirstTwoLineBreaks) {
  struct Case {
    std::string text;
    std::string key, command, args;
  };
  // The case with an embedded NUL passes explicit lengths, 13 and 8, because a std::string built
  // from a bare literal would stop at the NUL.
  const Case cases[] = {
      {"k\nplugin:app|version\n{}", "k", "plugin:app|version", "{}"},
      // Arguments may span lines; only the first two breaks frame the call.
      {"k\ncmd\n{\n\"a\": \"x\ny\"\n}", "k", "cmd", "{\n\"a\": \"x\ny\"\n}"},
      {"k\ncmd\n", "k", "cmd", ""},
      {"\n\n", "", "", ""},
      {std::string("k\nexit\0app\n{}", 13), "k", std::string("exit\0app", 8), "{}"},
  };
  for (const auto& c : cases) {
    auto call = split_posted_call(c.text);
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->key, c.key) << c.text;
    EXPECT_EQ(call->command, c.command) << c.text;
    EXPECT_EQ(call->args, c.args) << c.text;
  }
}

TEST(PostedCall, RefusesTextWithoutBothLineBreaks) {
  for (std::string_view text : {"", "key", "key\nplugin:app|version", "{\"cmd\":\"x\"}"})
    EXPECT_FALSE(split_posted_call(text)) << text;
}

}  // namespace
}  // namespace quvo::framework
