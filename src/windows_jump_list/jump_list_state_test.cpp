/*
 * Checks how launch arguments become an action and how the single pending slot and its ids behave.
 * Arguments are written in the operating system's own string form, so one table of cases runs on
 * each platform. States are built with the platform's real writer, but no test asks for a rebuild,
 * so nothing is written.
 */
#include "jump_list_state.h"

#include <gtest/gtest.h>

#include <limits>

namespace quvo::jump_list {
namespace {

using enum WindowsJumpListAction;

// Literal strings in the OS's own form (bytes on Linux, UTF-16 on Windows).
#ifdef _WIN32
#define OS(text) L##text
// An unpaired surrogate is not Unicode text.
const OsString kNotText = L"--quvo-jump-list=open-quotes\xD800";
#else
#define OS(text) text
// The byte FF cannot occur in UTF-8, so this argument has no text form even though it begins with
// a valid prefix and name.
const OsString kNotText = "--quvo-jump-list=open-quotes\xFF";
#endif

// Exactly one argument may carry the prefix, and its tail has to match a name exactly, including
// case. An empty tail still counts as a carrier: beside a valid "open-home" it makes two, so the
// result is no action. An argument that is not text does not count, so a valid one next to it is
// still found.
TEST(JumpListArguments, OneValidArgumentNamesTheAction) {
  struct Case {
    const char* name;
    std::vector<OsString> arguments;
    std::optional<WindowsJumpListAction> expected;
  };
  const Case cases[] = {
      {"none", {OS("/opt/quvo-admin")}, std::nullopt},
      {"open-home", {OS("/opt/quvo-admin"), OS("--quvo-jump-list=open-home")}, open_home},
      {"program path counts", {OS("--quvo-jump-list=open-audit-logs")}, open_audit_logs},
      {"capitals", {OS("x"), OS("--quvo-jump-list=Open-Home")}, std::nullopt},
      {"empty tail", {OS("x"), OS("--quvo-jump-list=")}, std::nullopt},
      {"empty tail after a valid one",
       {OS("x"), OS("--quvo-jump-list=open-home"), OS("--quvo-jump-list=")},
       std::nullopt},
      {"empty tail before a valid one",
       {OS("x"), OS("--quvo-jump-list="), OS("--quvo-jump-list=open-home")},
       std::nullopt},
      {"the same action twice",
       {OS("x"), OS("--quvo-jump-list=open-quotes"), OS("--quvo-jump-list=open-quotes")},
       std::nullopt},
      {"embedded", {OS("x"), OS("x--quvo-jump-list=open-home")}, std::nullopt},
      {"prefix without its equals sign", {OS("x"), OS("--quvo-jump-list")}, std::nullopt},
      {"other arguments around it",
       {OS("x"), OS("--verbose"), OS("--quvo-jump-list=search-orders"), OS("y")},
       search_orders},
      {"not text is skipped", {OS("x"), kNotText, OS("--quvo-jump-list=open-home")}, open_home},
      {"not text alone", {OS("x"), kNotText}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initial_jump_list_action(c.arguments), c.expected) << c.name;
  }
}

// Depends on the test program keeping its file name and being started without a jump-list
// argument.
TEST(JumpListArguments, TheProcessReadsItsOwnArgumentsProgramPathFirst) {
  const auto arguments = own_os_arguments();
  ASSERT_FALSE(arguments.empty());
#ifdef _WIN32
  EXPECT_TRUE(arguments[0].ends_with(L"windows_jump_list_test.exe"));
#else
  EXPECT_TRUE(arguments[0].ends_with("windows_jump_list_test"));
#endif
  EXPECT_EQ(initial_jump_list_action(arguments), std::nullopt);
}

TEST(JumpListArguments, ARepairedArgumentFromASecondLaunchIsAnUnknownName) {
  // The hand-over repairs invalid UTF-8, so such an argument is text naming no action.
  WindowsJumpListState state("com.quvo.admin", system_jump_list_writer());
  state.queue(open_home);
  // The last three bytes are U+FFFD, the replacement character. The argument is therefore valid
  // text, but its name no longer equals "open-quotes".
  const std::vector<std::string> arguments = {"x", "--quvo-jump-list=open-quotes\xEF\xBF\xBD"};
  EXPECT_EQ(queue_jump_list_action_from_args(state, arguments), std::nullopt);
  EXPECT_EQ(state.pending(), (PendingWindowsJumpListAction{"1", open_home}));
  const std::vector<std::string> valid = {"x", "--quvo-jump-list=open-quotes"};
  // The rejected launch used up no id, so this one follows "1" directly.
  EXPECT_EQ(queue_jump_list_action_from_args(state, valid),
            (PendingWindowsJumpListAction{"2", open_quotes}));
}

TEST(JumpListActions, NamesAndArgumentsFollowTheTable) {
  ASSERT_EQ(kActions.size(), 16u);
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    // Each enum value has to equal its row in the table, and the first four rows have to be the
    // common group. Inserting or moving an action in only one of the two places fails here.
    EXPECT_EQ(static_cast<std::size_t>(kActions[i].action), i);
    EXPECT_EQ(action_from_name(kActions[i].name), kActions[i].action);
    EXPECT_EQ(is_common(kActions[i].action), i < 4) << kActions[i].name;
  }
  EXPECT_EQ(jump_list_argument(open_quotes), "--quvo-jump-list=open-quotes");
  EXPECT_EQ(action_name(open_reassignment_requests), "open-reassignment-requests");
  EXPECT_EQ(action_info(open_home).title, "查看运营待办");
  EXPECT_EQ(action_info(open_audit_logs).description, "打开操作审计");
}

TEST(PendingAction, QueueReplacesAndAcknowledgeComparesIdsAsText) {
  auto state = create_jump_list_state("com.quvo.admin", std::nullopt, system_jump_list_writer());
  EXPECT_EQ(state->pending(), std::nullopt);
  state->clear_pending();  // nothing pending: no effect
  EXPECT_EQ(state->queue(open_home), (PendingWindowsJumpListAction{"1", open_home}));
  EXPECT_EQ(state->queue(open_quotes), (PendingWindowsJumpListAction{"2", open_quotes}));
  EXPECT_EQ(state->pending(), (PendingWindowsJumpListAction{"2", open_quotes}));
  // "1" belongs to the action that was replaced. "02" and "2 " could pass as the number 2 but
  // differ as text.
  for (const char* other : {"1", "02", "2 ", ""}) {
    EXPECT_FALSE(state->acknowledge(other)) << other;
  }
  EXPECT_TRUE(state->acknowledge("2"));
  EXPECT_EQ(state->pending(), std::nullopt);
  // The first acknowledgement emptied the slot, so repeating it finds nothing to match.
  EXPECT_FALSE(state->acknowledge("2"));
  state->queue(open_home);
  state->clear_pending();
  EXPECT_EQ(state->pending(), std::nullopt);
  // Ids keep growing after the slot empties.
  EXPECT_EQ(state->queue(open_home).id, "4");
}

TEST(PendingAction, AStartUpActionHoldsIdOne) {
  auto state = create_jump_list_state("com.quvo.admin", open_home, system_jump_list_writer());
  EXPECT_EQ(state->app_id(), "com.quvo.admin");
  ASSERT_TRUE(state->pending());
  // Comparing parsed JSON ignores key order and spacing, but the id still has to be a string, not
  // a number.
  EXPECT_EQ(serialize_pending_jump_list_action(*state->pending()),
            nlohmann::json::parse(R"({"id":"1","action":"open-home"})"));
}

TEST(PendingAction, TheCounterWrapsToOneNeverZero) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_jump_list_id(0), 1u);
  EXPECT_EQ(next_jump_list_id(max - 1), max);
  EXPECT_EQ(next_jump_list_id(max), 1u);
  // The largest counter value has 20 digits, so no id is longer than that.
  EXPECT_EQ(std::to_string(max).size(), 20u);
}

}  // namespace
}  // namespace quvo::jump_list
