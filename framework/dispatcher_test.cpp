/*
 * Exercises the path of an invoke from the dispatcher down to the pieces it leans on: body
 * reading, argument checks, the responder, event listeners and the async runtime. Most dispatcher
 * tests build a capability set, register small operations that echo something measurable, send a
 * call and compare the reply or the exact rejection text. The fake app records window calls and
 * emitted events, so a test can also show that a refused call had no effect.
 */
#include "framework/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core_operations.h"
#include "framework/testing/fake_app.h"
#include "framework/testing/fake_body_stream.h"

namespace quvo::framework {
namespace {

using testing::FakeApp;
using testing::rejection;
using testing::ReplyCatcher;

// Builds a set holding a single capability. The dispatcher keeps only a reference to the set, so
// each test stores the result in a local declared before its dispatcher.
CapabilitySet grant(std::vector<std::string> windows, std::set<std::string, std::less<>> ops) {
  return CapabilitySet({Capability{"default", std::move(windows), std::move(ops)}});
}

InvokeRequest call(std::string command, std::string label, InvokeBody body = Json::object()) {
  return InvokeRequest{std::move(command), std::move(label), std::move(body), {}};
}

// Gives each test a fake app with the windows "login" and "main". Its dispatch() helper returns
// only after the reply has arrived, so the same call works for operations on the main thread and
// on the runtime.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    app.add_window("login");
    app.add_window("main", false);
  }
  InvokeResult dispatch(const InvokeDispatcher& dispatcher, InvokeRequest request) {
    ReplyCatcher reply;
    dispatcher.dispatch(app, std::move(request), reply.responder());
    return reply.wait();
  }
  FakeApp app;
};

// A large raw body reaches the command handler as the very buffer the page's bytes arrived in;
// one the handler does not recognise reaches the operation whole.
TEST_F(Dispatcher, TheCommandHandlerTakesTheRequestWithoutACopy) {
  auto capabilities = grant({"main"}, {"plugin:demo|size"});
  const std::uint8_t* taken = nullptr;
  InvokeDispatcher dispatcher(capabilities,
                              [&](AppHandle&, InvokeRequest&& request, const Responder& responder) {
                                if (request.command != "upload")
                                  return false;
                                // The handler gets an rvalue reference, so nothing is taken until
                                // this move. Returning false above leaves the request intact for
                                // the operation lookup.
                                InvokeRequest mine = std::move(request);
                                taken = mine.bytes()->data();
                                responder.resolve(nullptr);
                                return true;
                              });
  ASSERT_TRUE(dispatcher.add_operation(
      "demo", Operation::returning("size", Runs::main_thread,
                                   [](AppHandle&, const InvokeRequest& r) -> InvokeResult {
                                     return InvokeReply{Json(r.bytes()->size())};
                                   })));
  Bytes body(1 << 20, 7);
  // Noted before the body is moved into the call. Finding the same address in the handler shows
  // that every step in between moved the buffer instead of copying it.
  const std::uint8_t* arrived = body.data();
  EXPECT_TRUE(dispatch(dispatcher, call("upload", "main", std::move(body))).has_value());
  EXPECT_EQ(taken, arrived);
  // The handler declines this command, so the call goes on to the operation, which counts 5 bytes
  // and answers with the number 5.
  EXPECT_EQ(std::get<Json>(*dispatch(dispatcher, call("plugin:demo|size", "main", Bytes(5, 1)))),
            5);
}

// Walks through the routing order: a command the handler knows, a name nobody knows, a granted
// operation, refused ones, and an operation that acts on a window other than its caller.
TEST_F(Dispatcher, CommandHandlerFirstThenCapabilityCheckedOperations) {
  auto capabilities = grant({"login", "main"}, {"plugin:window|show", "plugin:demo|echo"});
  std::vector<std::string> seen;
  InvokeDispatcher dispatcher(
      capabilities, [&](AppHandle&, const InvokeRequest& request, const Responder& responder) {
        if (request.command != "exit_app")
          return false;
        seen.push_back(request.label);
        responder.resolve(nullptr);
        return true;
      });
  for (auto& op : window_operations())
    ASSERT_TRUE(dispatcher.add_operation("window", std::move(op)));
  ASSERT_TRUE(dispatcher.add_operation(
      "demo", Operation::returning("echo", Runs::main_thread,
                                   [](AppHandle&, const InvokeRequest& r) -> InvokeResult {
                                     return InvokeReply{Json(r.label)};
                                   })));
  // The second "echo" would answer null. The later call from "login" still gets its label back,
  // which shows that the refused duplicate did not replace the first.
  EXPECT_FALSE(dispatcher.add_operation(
      "demo", Operation::returning("echo", Runs::main_thread,
                                   [](AppHandle&, const InvokeRequest&) -> InvokeResult {
                                     return InvokeReply{Json()};
                                   })));

  EXPECT_TRUE(dispatch(dispatcher, call("exit_app", "main")).has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"main"});
  // One letter short of "exit_app": the handler declines it and no operation has that id, so it
  // ends as not found.
  EXPECT_EQ(rejection(dispatch(dispatcher, call("exit_ap", "main"))), "Command exit_ap not found");
  EXPECT_EQ(std::get<Json>(*dispatch(dispatcher, call("plugin:demo|echo", "login"))), "login");

  struct Case {
    std::string command;
    std::string label;
    std::string error;
  };
  // Labels must match exactly: "main2", "Main" and a trailing space are all refused although
  // "main" and "login" are granted. `hide` is registered but not granted, so it is "not allowed";
  // `nothing` is not registered, so it is "not found".
  for (const auto& [command, label, error] : std::vector<Case>{
           {"plugin:window|hide", "login",
            "plugin:window|hide not allowed on window \"login\": no capability grants it"},
           {"plugin:window|show", "main2",
            "plugin:window|show not allowed on window \"main2\": no capability grants it"},
           {"plugin:window|show", "Main",
            "plugin:window|show not allowed on window \"Main\": no capability grants it"},
           {"plugin:window|show", "login ",
            "plugin:window|show not allowed on window \"login \": no capability grants it"},
           {"plugin:demo|nothing", "main", "Command plugin:demo|nothing not found"},
       }) {
    EXPECT_EQ(rejection(dispatch(dispatcher, call(command, label))), error) << command << label;
  }
  // The refusals came before any handler ran, so the window saw no call at all.
  EXPECT_EQ(app.windows.at("login").calls, std::vector<std::string>{});

  // The capability is checked for the calling window, "login", while the `label` argument chooses
  // the window acted on, "main". A grant therefore covers who may call, not which window is
  // affected.
  EXPECT_TRUE(dispatch(dispatcher, call("plugin:window|show", "login", Json{{"label", "main"}})));
  EXPECT_EQ(app.windows.at("main").calls, std::vector<std::string>{"show"});
  // The call is allowed here, so this rejection comes from the operation itself, which finds no
  // window labelled "x".
  EXPECT_EQ(
      rejection(dispatch(dispatcher, call("plugin:window|show", "login", Json{{"label", "x"}}))),
      "window not found: x");
}

TEST_F(Dispatcher, AsyncOperationsRunOnTheRuntimeAndBytesStayBytes) {
  auto capabilities = grant({"main"}, {"plugin:demo|size"});
  // Without a command handler, route() goes straight to the operations.
  InvokeDispatcher dispatcher(capabilities, nullptr);
  std::atomic<bool> on_worker = false;
  ASSERT_TRUE(dispatcher.add_operation(
      "demo", Operation::returning("size", Runs::async_runtime,
                                   [&](AppHandle&, const InvokeRequest& r) -> InvokeResult {
                                     // Written on a runtime thread and read by the test thread,
                                     // hence the atomic.
                                     on_worker = AsyncRuntime::on_worker_thread();
                                     if (r.bytes() == nullptr)
                                       return std::unexpected(invoke_error("no bytes"));
                                     // Reversing proves that the operation worked on the bytes and
                                     // that the reply is not just the input passed through: 0, 1,
                                     // 2, 255 must come back as 255, 2, 1, 0, still as bytes and
                                     // not as JSON.
                                     Bytes reversed(r.bytes()->rbegin(), r.bytes()->rend());
                                     return InvokeReply{std::move(reversed)};
                                   })));
  Bytes body{0, 1, 2, 255};
  auto result = dispatch(dispatcher, call("plugin:demo|size", "main", body));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(std::get<Bytes>(*result), (Bytes{255, 2, 1, 0}));
  EXPECT_TRUE(on_worker);
}

// A body still with the page is read only once the call is known to be allowed, and an
// operation then gets it whole; the command handler sees it unread.
TEST_F(Dispatcher, AStreamedBodyIsReadOnlyForAnAllowedOperation) {
  auto capabilities = grant({"main"}, {"plugin:demo|size"});
  bool handler_saw_it_unread = false;
  InvokeDispatcher dispatcher(
      capabilities, [&](AppHandle&, InvokeRequest&& request, const Responder& responder) {
        if (request.command != "upload")
          return false;
        // The cast is valid because the only stream sent with "upload" in this test is a
        // FakeBodyStream. Only the flag is read; the handler answers without starting the stream.
        auto* stream = static_cast<testing::FakeBodyStream*>(request.stream());
        handler_saw_it_unread = stream != nullptr && !stream->started;
        responder.resolve(nullptr);
        return true;
      });
  ASSERT_TRUE(dispatcher.add_operation(
      "demo", Operation::returning("size", Runs::async_runtime,
                                   [](AppHandle&, const InvokeRequest& r) -> InvokeResult {
                                     if (r.bytes() == nullptr)
                                       return std::unexpected(invoke_error("no bytes"));
                                     return InvokeReply{*r.bytes()};
                                   })));
  const Bytes content{1, 2, 3, 4, 5, 6, 7};
  // One streamed call and its outcome: `declared` is the length the stream announces, `failure`
  // the error it ends with, and `read` whether reading should have begun at all.
  struct Case {
    const char* name;
    std::string command;
    std::string label;
    std::optional<std::uint64_t> declared;
    std::optional<std::string> failure;
    std::string error;  // "" when the operation answers with the bytes
    bool read;
  };
  // One byte past the limit, 268435457 against 268435456. Only the announced length is that large;
  // the content stays at 7 bytes, and the call must be refused before the stream is started.
  const std::uint64_t over = InvokeDispatcher::kMaxOperationBodyBytes + 1;
  const Case cases[] = {
      {"allowed", "plugin:demo|size", "main", std::nullopt, std::nullopt, "", true},
      {"no capability", "plugin:demo|size", "login", std::nullopt, std::nullopt,
       "plugin:demo|size not allowed on window \"login\": no capability grants it", false},
      {"unknown", "plugin:demo|none", "main", std::nullopt, std::nullopt,
       "Command plugin:demo|none not found", false},
      {"declared over the limit", "plugin:demo|size", "main", over, std::nullopt,
       "invalid body for command `plugin:demo|size`: the body is larger than 268435456 bytes",
       false},
      {"the stream fails", "plugin:demo|size", "main", std::nullopt, "cut off",
       "invalid body for command `plugin:demo|size`: cut off", true},
  };
  for (const Case& c : cases) {
    // With chunks of 3 the 7 bytes arrive as 3, 3 and 1, so the allowed case also checks that the
    // pieces are joined in order.
    auto stream = std::make_shared<testing::FakeBodyStream>(content, 3, c.declared, c.failure);
    auto result = dispatch(dispatcher, call(c.command, c.label, stream));
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(std::get<Bytes>(*result), content) << c.name;
    } else {
      EXPECT_EQ(rejection(result), c.error) << c.name;
    }
    // Checked for successes and refusals alike: a missing grant, an unknown id or too large a
    // declared length leaves the stream unstarted, while a stream that breaks midway was started.
    EXPECT_EQ(stream->started.load(), c.read) << c.name;
  }
  // Sent to the command handler, which resolves without reading. The stream must still be
  // unstarted afterwards, so the dispatcher does not read a body on the handler's behalf.
  auto untouched = std::make_shared<testing::FakeBodyStream>(content, 3);
  EXPECT_TRUE(dispatch(dispatcher, call("upload", "main", untouched)).has_value());
  EXPECT_TRUE(handler_saw_it_unread);
  EXPECT_FALSE(untouched->started);
}

TEST(Invoke, AWholeBodyStopsAtTheFirstChunkPastItsLimit) {
  // With a limit of 10 and chunks of 4, size 10 arrives as 4 + 4 + 2 and just fits. Sizes 11 and
  // 16 both reach 8 bytes after two chunks, and the third, of 3 or 4 bytes, would pass the limit.
  // So three chunks are offered, 8 bytes are taken, and the fourth chunk of the 16 is not asked
  // for.
  for (std::size_t size : {10u, 11u, 16u}) {
    testing::FakeBodyStream stream(Bytes(size, 9), 4);
    std::optional<std::expected<Bytes, std::string>> result;
    read_whole_body(stream, 10, [&](auto whole) { result = std::move(whole); });
    ASSERT_TRUE(result.has_value());
    if (size == 10) {
      EXPECT_EQ(result->value(), Bytes(10, 9));
    } else {
      EXPECT_EQ(result->error(), "the body is larger than 10 bytes") << size;
      EXPECT_EQ(stream.offered, 3u) << size;
      EXPECT_EQ(stream.taken, 8u) << size;
    }
  }
}

TEST(Invoke, ArgumentRejectionsNameKeyAndCommand) {
  // Each argument has the wrong type on purpose: a number for a string, a list with a number in
  // it, and a string for a flag.
  InvokeRequest request{"acknowledge_windows_jump_list_action",
                        "main",
                        Json{{"id", 5}, {"ids", Json::array({"a", 1})}, {"flag", "yes"}},
                        {}};
  EXPECT_EQ(string_arg(request, "id").error().value,
            "invalid args `id` for command `acknowledge_windows_jump_list_action`: invalid type: a "
            "number, expected a string");
  EXPECT_EQ(string_arg(request, "missing").error().value,
            "invalid args `missing` for command `acknowledge_windows_jump_list_action`: command "
            "acknowledge_windows_jump_list_action missing required key missing");
  // The index counts from zero: "a" at 0 passes and the number at 1 is the one reported.
  EXPECT_EQ(
      string_array_arg(request, "ids").error().value,
      "invalid args `ids` for command `acknowledge_windows_jump_list_action`: invalid type at "
      "index 1: a number, expected a string");
  EXPECT_FALSE(bool_arg(request, "flag").has_value());
  // A raw body has no named arguments, so looking one up is an error, yet the headers remain
  // readable. An absent header gives nullopt, not an empty string.
  InvokeRequest bytes{"upload_admin_attachment", "main", Bytes{1, 2}, {{"x-quvo-upload-url", "u"}}};
  EXPECT_FALSE(string_arg(bytes, "id").has_value());
  EXPECT_EQ(bytes.header("x-quvo-upload-url"), "u");
  EXPECT_EQ(bytes.header("x-other"), std::nullopt);
}

TEST(Invoke, ResponderRepliesOnceAndRejectsWhenDropped) {
  std::vector<InvokeResult> replies;
  {
    // Copies share one reply. The copy answers 1 first, so the later 2 from the original is
    // dropped and only one result is recorded.
    Responder responder([&](InvokeResult r) { replies.push_back(std::move(r)); });
    Responder copy = responder;
    copy.resolve(1);
    responder.resolve(2);
  }
  {
    // Goes out of scope unanswered, which must produce a rejection so that the caller is not left
    // waiting. The block ends before the checks, so the rejection is already recorded when they
    // run.
    Responder forgotten([&](InvokeResult r) { replies.push_back(std::move(r)); });
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(std::get<Json>(*replies[0]), 1);
  EXPECT_EQ(rejection(replies[1]), "the command ended without a reply");
}

TEST(EventOperations, ListenersAreAddressedByTargetAndOwnedByTheirWindow) {
  FakeApp app;
  EventHub hub;
  auto capabilities = grant({"login", "main"}, {"plugin:event|listen", "plugin:event|unlisten",
                                                "plugin:event|emit", "plugin:event|emit_to"});
  InvokeDispatcher dispatcher(capabilities, nullptr);
  for (auto& op : event_operations(hub))
    ASSERT_TRUE(dispatcher.add_operation("event", std::move(op)));
  // Sends either a listen or an emit_to call, told apart by whether the arguments carry a payload,
  // and waits for its reply.
  auto run = [&](std::string label, Json args) {
    ReplyCatcher reply;
    std::string command = args.contains("payload") ? "plugin:event|emit_to" : "plugin:event|listen";
    dispatcher.dispatch(app, call(command, std::move(label), std::move(args)), reply.responder());
    return reply.wait();
  };
  // Listener ids belong to a window, so "main" and "login" can both use 1. The third call lets
  // "login" listen for events addressed to "main"; owner and target are separate things.
  EXPECT_TRUE(run("main", {{"event", "quvo:return-to-login"}, {"eventId", 1}}));
  EXPECT_TRUE(run("login", {{"event", "quvo:return-to-login"}, {"eventId", 1}}));
  EXPECT_TRUE(run("login", {{"event", "quvo:x"}, {"target", "main"}, {"eventId", 2}}));
  // Refused although the event differs, because "main" already holds id 1.
  EXPECT_EQ(
      rejection(run("main", {{"event", "quvo:x"}, {"eventId", 1}})),
      "invalid args `eventId` for command `plugin:event|listen`: this window already uses that id");
  EXPECT_FALSE(run("main", {{"event", "bad name!"}, {"eventId", 3}}).has_value());

  // An event addressed to "main" skips the listener "login" registered for the same name without a
  // target. With no address, as below, both receive it.
  auto receivers = hub.receivers("quvo:return-to-login", "main");
  ASSERT_EQ(receivers.size(), 1u);
  EXPECT_EQ(receivers[0].window, "main");
  EXPECT_EQ(hub.receivers("quvo:return-to-login", std::nullopt).size(), 2u);
  EXPECT_EQ(hub.receivers("quvo:x", "main").at(0).window, "login");

  EXPECT_FALSE(hub.unlisten("main", 2));  // not main's listener
  // Removes what "login" owns, including its listener for events addressed to "main". The listener
  // owned by "main" stays, so one receiver of the first event is left.
  hub.forget_window("login");
  EXPECT_TRUE(hub.receivers("quvo:x", "main").empty());
  EXPECT_EQ(hub.receivers("quvo:return-to-login", std::nullopt).size(), 1u);

  // The target and the JSON payload must reach the app unchanged; the fake records the emission
  // instead of delivering it.
  auto emitted = run("login", {{"target", "main"},
                               {"event", "quvo:admin-session-established"},
                               {"payload", Json{{"token", "t"}}}});
  EXPECT_TRUE(emitted.has_value()) << rejection(emitted);
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].target, "main");
  EXPECT_EQ(app.emitted[0].payload, (Json{{"token", "t"}}));
}

TEST(AsyncRuntime, BlockingWorkDoesNotStarveWorkersAndBlockOnWorksEverywhere) {
  AsyncRuntime runtime(1, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> blocked = 0;
  for (int i = 0; i < 3; ++i) {
    // Each task gets its own copy of the shared future, so that several threads can wait for the
    // one release.
    runtime.spawn_blocking([&, released] {
      ++blocked;
      released.wait();
    });
  }
  // The single worker is free although three blocking tasks wait.
  EXPECT_EQ(runtime.block_on([] { return 41 + 1; }), 42);
  // A task that waits for another from a worker runs it inline instead of deadlocking.
  std::promise<int> nested;
  // Fills the only worker with a task that itself calls block_on. If the inner task were queued,
  // it would wait for the very thread that is waiting for it, and the get() below would never
  // return.
  runtime.spawn([&] { nested.set_value(runtime.block_on([] { return 7; })); });
  EXPECT_EQ(nested.get_future().get(), 7);
  // Lets the three blocking tasks finish, so the runtime is not torn down while they still wait.
  release.set_value();
}

}  // namespace
}  // namespace quvo::framework
