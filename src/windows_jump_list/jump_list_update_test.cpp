/*
 * Tests normalising as a pure function and the rebuild thread with fake writers passed through a
 * RebuildHandle. The fakes record what they were given, return an error or throw, and the tests
 * compare the outcome with literal sentences, so changing a message in the header breaks them. The
 * last test runs the real writer, on platforms other than Windows only.
 */
#include "jump_list_update.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quvo::jump_list {
namespace {

using enum WindowsJumpListAction;

std::vector<std::string_view> names(const TaskList& tasks) {
  std::vector<std::string_view> out;
  for (auto action : tasks)
    out.push_back(action_name(action));
  return out;
}

TEST(NormalizeTasks, CommonFirstThenThreeWorkbenchInTableOrder) {
  TaskList all;
  for (const auto& info : kActions)
    all.push_back(info.action);
  struct Case {
    const char* name;
    TaskList requested;
    std::vector<std::string_view> expected;
  };
  // The first case fills both caps: four common actions plus the first three workbench ones make
  // seven names, and the remaining nine are dropped. The second shows that open_audit_logs, though
  // requested first, comes out after open_quotes because the table decides.
  const Case cases[] = {
      {"all sixteen",
       all,
       {"open-home", "search-orders", "open-communication", "open-notifications",
        "open-order-anomalies", "open-pending-dispatch", "open-acceptance"}},
      {"order and repeats ignored",
       {open_audit_logs, open_quotes, open_home, open_quotes},
       {"open-home", "open-quotes", "open-audit-logs"}},
      {"reversed",
       {open_readiness, open_operations, open_notifications},
       {"open-notifications", "open-operations", "open-readiness"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    auto tasks = normalize_jump_list_tasks(c.requested);
    ASSERT_TRUE(tasks) << c.name;
    EXPECT_EQ(names(*tasks), c.expected) << c.name;
  }
}

TEST(NormalizeTasks, ThirtyTwoEntriesPassAndThirtyThreeFailWhateverTheyName) {
  // The limit counts entries before repeats are merged: 32 copies of one action give a single
  // task, while a 33rd copy fails although there is still only one distinct action.
  TaskList requested(32, open_home);
  auto tasks = normalize_jump_list_tasks(requested);
  ASSERT_TRUE(tasks);
  EXPECT_EQ(names(*tasks), std::vector<std::string_view>{"open-home"});
  requested.push_back(open_home);
  EXPECT_EQ(normalize_jump_list_tasks(requested),
            std::unexpected(std::string("Windows 任务栏菜单动作数量无效")));
}

RebuildHandle handle_with(JumpListWriter writer) {
  return {"com.quvo.admin", std::make_shared<std::mutex>(), std::move(writer)};
}

TEST(RebuildThread, RunsTheWriterOnItsOwnThreadUnderTheUpdateLock) {
  const auto caller = std::this_thread::get_id();
  std::thread::id writer_thread;
  bool lock_held = false;
  std::string seen_id;
  TaskList seen_tasks;
  // The writer is filled in later because it captures lock, which comes from this handle. Passing
  // the handle copies the shared_ptr, not the mutex, so lock still refers to the one the rebuild
  // uses.
  auto handle = handle_with({});
  auto lock = handle.update_lock;
  handle.writer = [&](const std::string& app_id, const TaskList& tasks) {
    writer_thread = std::this_thread::get_id();
    lock_held = !lock->try_lock();
    if (!lock_held)
      lock->unlock();
    seen_id = app_id;
    seen_tasks = tasks;
    return std::expected<void, std::string>();
  };
  EXPECT_TRUE(update_jump_list_on_thread(handle, {open_home, open_quotes}));
  EXPECT_NE(writer_thread, caller);
  EXPECT_TRUE(lock_held);
  EXPECT_EQ(seen_id, "com.quvo.admin");
  EXPECT_EQ(seen_tasks, (TaskList{open_home, open_quotes}));
  // Released once the rebuild is over.
  ASSERT_TRUE(lock->try_lock());
  lock->unlock();
}

TEST(RebuildThread, FailuresBecomeTheirSentences) {
  // The writer's own text must survive behind the fixed prefix. The empty task list also shows
  // that the writer is called even when there is nothing to list.
  auto failed = update_jump_list_on_thread(
      handle_with([](const std::string&, const TaskList&) -> std::expected<void, std::string> {
        return std::unexpected("Not implemented (0x80004001)");
      }),
      {});
  EXPECT_EQ(failed.error(), "Windows 任务栏菜单更新失败: Not implemented (0x80004001)");

  auto lock = std::make_shared<std::mutex>();
  // Throws a std::exception type and then a plain int, since only a catch-all handler stops both.
  // Both rounds share one mutex, so a lock kept after the first would block the second.
  for (bool standard : {true, false}) {
    RebuildHandle throwing{
        "com.quvo.admin", lock,
        [standard](const std::string&, const TaskList&) -> std::expected<void, std::string> {
          if (standard)
            throw std::runtime_error("writer broke");
          throw 42;
        }};
    EXPECT_EQ(update_jump_list_on_thread(throwing, {}).error(),
              "Windows 任务栏菜单更新线程异常终止");
  }
  // The lock is not left behind by the thread that threw.
  ASSERT_TRUE(lock->try_lock());
  // try_lock took the mutex, and a mutex must not be destroyed while it is held.
  lock->unlock();
}

TEST(SystemWriter, CommitsAnEmptyListOnThisPlatform) {
#ifndef _WIN32
  // Linux has no jump list; the writer succeeds without writing.
  EXPECT_TRUE(update_jump_list_on_thread(handle_with(system_jump_list_writer()), {open_home}));
#else
  GTEST_SKIP() << "the COM writer has its own tests";
#endif
}

}  // namespace
}  // namespace quvo::jump_list
