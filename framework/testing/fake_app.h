// An AppHandle for unit tests: windows are plain records, events and exits are recorded, and
// main-thread tasks run when the test drains them.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "framework/app_handle.h"

namespace quvo::framework::testing {

// Calls that change the window flip its flags where they have one and append their name to calls,
// so a test can check both the resulting state and the order. Nothing here is locked, so use a
// window from one thread at a time.
class FakeWindow final : public WindowHandle {
 public:
  explicit FakeWindow(std::string label, bool visible = true)
      : label_(std::move(label)), visible_(visible) {}
  const std::string& label() const override { return label_; }
  void show() override {
    visible_ = true;
    calls.push_back("show");
  }
  void hide() override {
    visible_ = false;
    calls.push_back("hide");
  }
  void center() override { calls.push_back("center"); }
  void set_focus() override { calls.push_back("set_focus"); }
  void minimize() override {
    minimized_ = true;
    calls.push_back("minimize");
  }
  void unminimize() override {
    minimized_ = false;
    calls.push_back("unminimize");
  }
  void maximize() override {
    maximized_ = true;
    calls.push_back("maximize");
  }
  void toggle_maximize() override {
    maximized_ = !maximized_;
    calls.push_back("toggle_maximize");
  }
  bool is_maximized() const override { return maximized_; }
  bool is_minimized() const override { return minimized_; }
  bool is_visible() const override { return visible_; }
  // Stays false even after set_focus(), which is only recorded.
  bool is_focused() const override { return false; }
  WindowSize inner_size() const override { return {800, 600}; }
  void start_dragging() override { calls.push_back("start_dragging"); }
  // Closing and destroying are only recorded: the window stays in FakeApp::windows and can still
  // be looked up.
  void request_close() override { calls.push_back("request_close"); }
  void destroy() override { calls.push_back("destroy"); }

  std::vector<std::string> calls;

 private:
  std::string label_;
  bool visible_;
  bool maximized_ = false;
  bool minimized_ = false;
};

// Emits, exits and main-thread tasks are stored under mutex_, because code under test may call
// them from the runtime's own threads. Main-thread tasks wait until the test calls
// run_main_tasks().
class FakeApp final : public AppHandle {
 public:
  // The runtime is real: two worker threads start here, and up to four blocking threads start on
  // demand.
  explicit FakeApp(AppContext context = {}) : context_(std::move(context)), runtime_(2, 4) {}

  const AppContext& context() const override { return context_; }
  AsyncRuntime& runtime() override { return runtime_; }
  std::filesystem::path app_data_dir() const override { return "/nonexistent/fake-app"; }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    emitted.push_back({"", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    // Throws before recording, so a failed delivery leaves no entry in emitted.
    if (emit_to_fails)
      throw std::runtime_error("emit failed");
    emitted.push_back({std::string(label), std::string(event), payload});
  }
  void run_on_main_thread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    main_tasks_.push_back(std::move(task));
  }
  // The pointer refers to a map node, so it stays valid while other windows are added and until
  // this one is erased.
  WindowHandle* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : &it->second;
  }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows)
      labels.push_back(label);
    return labels;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes.push_back(code);
  }
  void restart() override { ++restarts; }

  // The label serves as both map key and window label. If it is already present, try_emplace keeps
  // the existing window with its flags and recorded calls.
  void add_window(std::string label, bool visible = true) {
    windows.try_emplace(label, label, visible);
  }
  // Runs tasks in the order they were queued, including those queued by a task during the drain,
  // and returns once the queue is empty.
  void run_main_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (main_tasks_.empty())
          return;
        task = std::move(main_tasks_.front());
        main_tasks_.pop_front();
      }
      // Runs with the lock released: a task may call emit() or run_on_main_thread(), which take
      // the same non-recursive mutex.
      task();
    }
  }

  struct Emitted {
    std::string target;  // empty: every listener
    std::string event;
    Json payload;
  };
  // Tests read this without the lock, so read it once no other thread can still emit.
  std::vector<Emitted> emitted;
  bool emit_to_fails = false;  // emit_to throws, as a failed delivery would
  std::vector<int> exit_codes;
  int restarts = 0;
  std::map<std::string, FakeWindow> windows;

 protected:
  std::any* find_state(std::type_index type) override {
    auto it = states.find(type);
    return it == states.end() ? nullptr : &it->second;
  }

 public:
  // Tests fill this directly; find_state() returns nullptr for a type that has no entry.
  std::map<std::type_index, std::any> states;

 private:
  AppContext context_;
  AsyncRuntime runtime_;
  std::mutex mutex_;
  std::deque<std::function<void()>> main_tasks_;
};

// Collects a responder's reply; waits for it when the call runs on another thread.
class ReplyCatcher {
 public:
  // The callback captures this, so the catcher must outlive the responder and its copies. A later
  // reply would replace an earlier one.
  Responder responder() {
    return Responder([this](InvokeResult result) {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      ready_.notify_all();
    });
  }
  InvokeResult wait() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a reply that arrived before the wait began. There is no timeout,
    // so a call that is never answered hangs the test.
    ready_.wait(lock, [&] { return result_.has_value(); });
    // Returns a copy, so the stored reply remains for further calls.
    return *result_;
  }
  bool has_reply() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<InvokeResult> result_;
};

// The rejection text of a failed reply ("" when it did not fail with a string).
inline std::string rejection(const InvokeResult& result) {
  // Success is tested first, because error() may only be read on a failed result.
  if (result || !result.error().value.is_string())
    return {};
  return result.error().value.get<std::string>();
}

}  // namespace quvo::framework::testing
