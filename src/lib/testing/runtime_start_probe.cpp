// Test helper process for the second-launch tests of the runtime choice: runs the shared
// start-up order with the real runtime decision and the real single-instance plugin.
//   runtime_start_probe <identifier> <LOCALAPPDATA> <metadata file> <result file>
// Writes "selection=<kind>" once the application is built, then, as the running process,
// delivers the first ready event, writes "promoted" and exits 0. A later launch ends in the
// hand-over with status 0 before writing anything.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/process_exit.h"
#include "framework/testing/fake_app.h"
#include "single_instance/single_instance_plugin.h"
#include "src/lib/startup.h"

#ifdef _WIN32
#include "common/text.h"
#endif

namespace {

using namespace quvo;
namespace wv = quvo::webview2;

// Gives plugin setup and the ready hook a handle to work with. No event loop stands behind it:
// `run` returns at once, and `probe` calls the hook itself.
class ProbeApp final : public framework::App {
 public:
  explicit ProbeApp(framework::AppContext context) : handle_(std::move(context)) {}
  framework::AppHandle& handle() override { return handle_; }
  int run(framework::RunEventHook) override { return 0; }

 private:
  framework::testing::FakeApp handle_;
};

// Gives "none" both when no boot was made and when the boot carries no selection. The return after
// the switch covers a value outside the three enumerators.
const char* kind_name(const std::optional<wv::RuntimeBoot>& boot) {
  if (!boot || !boot->selection)
    return "none";
  switch (boot->selection->kind) {
    case wv::RuntimeSelectionKind::active:
      return "active";
    case wv::RuntimeSelectionKind::candidate:
      return "candidate";
    case wv::RuntimeSelectionKind::previous:
      return "previous";
  }
  return "none";
}

// Stands in for the platform during start-up: the application id, the arguments and the jump list
// do nothing, while runtime selection, promotion, withdrawal and the single-instance plugin are
// the real ones.
class ProbeStartup final : public shell::StartupPlatform {
 public:
  explicit ProbeStartup(std::string metadata) : metadata_(std::move(metadata)) {}

  void set_app_user_model_id(const std::string&) override {}
  std::vector<jump_list::OsString> own_arguments() override { return {}; }
  jump_list::JumpListWriter jump_list_writer() override {
    return [](const std::string&, const jump_list::TaskList&) -> std::expected<void, std::string> {
      return {};
    };
  }
  std::optional<wv::RuntimeBoot> select_webview2_runtime() override {
    auto boot = wv::select_webview2_runtime(services_, metadata_);
    // Noted here because the boot is handed to the caller and later moved into the promotion;
    // `probe` reads this copy after start-up.
    selection = kind_name(boot);
    return boot;
  }
  void promote_runtime_on_ready(framework::AppHandle&, wv::RuntimeBoot boot) override {
    wv::promote_runtime_on_ready(services_, std::move(boot));
  }
  void withdraw_boot_attempt(const wv::RuntimeBoot& boot) override {
    wv::withdraw_own_boot_attempt(wv::system_file_system(), boot);
  }
  std::vector<std::unique_ptr<framework::Plugin>> plugins(
      std::function<void()> before_hand_over_exit) override {
    // Filled with `push_back` because an initializer list would have to copy its elements, and a
    // `unique_ptr` cannot be copied.
    std::vector<std::unique_ptr<framework::Plugin>> all;
    all.push_back(
        std::make_unique<plugins::SingleInstancePlugin>(nullptr, std::move(before_hand_over_exit)));
    return all;
  }
  // Sets the plugins up the way the framework does: a setup that ends the process ends it here.
  std::expected<std::unique_ptr<framework::App>, std::string> build(
      framework::AppBuilder builder, const framework::AppContext& context) override {
    auto parts = std::move(builder).into_parts();
    // All plugins are prepared before the first one is set up; an error from either step becomes
    // the error of `start_application`'s caller, through `build`'s result.
    if (auto prepared = framework::prepare_plugins(parts.plugins, context); !prepared)
      return std::unexpected(prepared.error());
    auto app = std::make_unique<ProbeApp>(context);
    for (auto& plugin : parts.plugins) {
      framework::SetupControl control;
      if (auto ok = plugin->setup(app->handle(), control); !ok)
        return std::unexpected(ok.error());
      // Checked after each setup, so a plugin that asks for the end stops the process before the
      // next plugin is set up and before `build` returns an application.
      if (auto code = control.end_code())
        framework::end_process(*code);
    }
    return app;
  }
  void print_error(std::string_view line) override {
    // A `string_view` need not end in a zero byte, so the length is passed as the precision, which
    // printf expects as an int.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }

  std::string selection = "none";

 private:
  std::string metadata_;
  // Kept as a member so that selection and promotion work with the same services. The log lines go
  // to stderr, which leaves the result file to `probe` alone.
  wv::RuntimeServices services_{
      wv::system_file_system(), wv::system_environment(), wv::system_processes(),
      [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      },
      [](const wv::RuntimeContext&) {}};
};

int probe(const std::vector<std::string>& args) {
  // The program name counts too: four arguments make five entries.
  if (args.size() != 5) {
    std::cerr << "usage: runtime_start_probe <identifier> <LOCALAPPDATA> <metadata> <result>\n";
    return 2;
  }
  // Set in this process before `start_application`, so that start-up code reading the variable
  // finds the folder given by the test.
  wv::system_environment().set(wv::local_app_data_variable, wv::path_from_utf8(args[2]));
  std::ifstream in(wv::path_from_utf8(args[3]), std::ios::binary);
  std::ostringstream metadata;
  // A file that cannot be opened adds nothing, and start-up then runs with empty metadata text.
  metadata << in.rdbuf();
  ProbeStartup platform(metadata.str());
  framework::AppContext context;
  context.package.identifier = args[1];
  auto started = shell::start_application(context, platform);
  if (!started) {
    std::cerr << started.error() << "\n";
    return 2;
  }
  // Opened only after start-up has succeeded: a launch that ends inside `build` neither creates
  // nor truncates the result file.
  std::ofstream result(wv::path_from_utf8(args[4]), std::ios::binary);
  // Flushed before the ready event, so the selection can be read from the file even while the hook
  // is still running.
  result << "selection=" << platform.selection << "\n" << std::flush;
  // Plays the part of the event loop by delivering the ready event once; the second line is
  // written after the hook has returned.
  started->hook(started->app->handle(),
                framework::RunEvent{framework::RunEventKind::ready, "", "", 0});
  result << "promoted\n";
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows passes the arguments as UTF-16, and `probe` expects UTF-8. An argument that cannot be
// converted becomes an empty string, so the later ones keep their positions.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(quvo::plugins::wide_to_utf8(wargv[i]).value_or(""));
  return probe(args);
}
#else
int main(int argc, char** argv) {
  return probe(std::vector<std::string>(argv, argv + argc));
}
#endif
