// Test helper process for the single-instance tests.
//   probe <identifier> <record> [extra args...]
// Takes part in the hand-over as a real launch would. As the running process it
// appends every hand-over it receives to <record>, announces itself through
// <record>.ready and ends when <record>.stop appears. As a later launch it exits
// 0 after handing over and 3 when it would run on. `probe hold <identifier>
// <record>` only takes the lock, so later launches find no receiver; `probe mute ...`
// (Linux) also listens but never answers, so later launches wait for nothing.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "single_instance/single_instance.h"

#ifdef _WIN32
#include <windows.h>

#include "common/text.h"
#else
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace fs = std::filesystem;
using quvo::plugins::HandOver;

namespace {

void touch(const std::string& path) {
  std::ofstream(path) << "1";
}

void record(const std::string& path, const HandOver& hand_over) {
  // Slow on purpose: the sender must still be waiting when this returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << "cwd=" << hand_over.working_directory << "\n";
  for (const auto& a : hand_over.arguments) {
    out << "arg=" << a << "\n";
  }
  out << "done\n";
}

// Runs the event loop until <record>.stop exists.
void run_until_stopped(const std::string& record_path) {
  const std::string stop = record_path + ".stop";
#ifdef _WIN32
  SetTimer(nullptr, 0, 50, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && fs::exists(stop)) {
      break;
    }
    DispatchMessageW(&msg);
  }
#else
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Ctx {
    GMainLoop* loop;
    std::string stop;
  } ctx{loop, stop};
  g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        if (fs::exists(c->stop)) {
          g_main_loop_quit(c->loop);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &ctx);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
#endif
}

int hold(const std::string& identifier, const std::string& record_path, bool listen) {
#ifdef _WIN32
  HANDLE mutex =
      CreateMutexW(nullptr, TRUE, quvo::plugins::utf8_to_wide(identifier + "-sim")->c_str());
  if (mutex == nullptr) {
    return 2;
  }
  (void)listen;
#else
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr && runtime[0] == '/'
                                 ? std::string(runtime) + "/" + identifier
                                 : "/tmp/" + identifier + "-" + std::to_string(::getuid());
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  const int fd = ::open((folder + "/" + identifier + "-sim.lock").c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return 2;
  }
  if (listen) {
    const std::string socket_path = folder + "/" + identifier + "-sic.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
      return 2;
    }
  }
#endif
  touch(record_path + ".ready");
  while (!fs::exists(record_path + ".stop")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(quvo::plugins::wide_to_utf8(wargv[i]).value_or(""));
  }
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
#endif
  if (args.size() >= 4 && (args[1] == "hold" || args[1] == "mute")) {
    return hold(args[2], args[3], args[1] == "mute");
  }
  if (args.size() < 3) {
    std::cerr << "usage: probe <identifier> <record> [args...]\n";
    return 2;
  }
  const std::string record_path = args[2];
  auto outcome = quvo::plugins::acquire_single_instance(
      args[1], quvo::plugins::current_launch(),
      [&](const HandOver& hand_over) { record(record_path, hand_over); });
  if (!outcome) {
    std::cerr << outcome.error() << "\n";
    return 2;
  }
  using Role = quvo::plugins::SingleInstanceOutcome::Role;
  switch (outcome->role) {
    case Role::kHandedOver:
      return 0;
    case Role::kRunOn:
      return 3;
    case Role::kPrimary:
      touch(record_path + ".ready");
      run_until_stopped(record_path);
      outcome->guard->release();
      return 0;
  }
  return 2;
}
