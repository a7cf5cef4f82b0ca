/*
 * Pins what the compiled-in application context holds: identity, windows, updater settings,
 * permitted operations and URL lists. The context is built once for the suite and shared by the
 * tests, which read it and change only copies. Expected values are written out as literals, so a
 * deliberate change of configuration has to be made here too. The update check goes further and
 * runs real plugin handlers against a fake application, to see at which step they refuse.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include "framework/plugins/framework_plugins.h"
#include "framework/testing/fake_app.h"
#ifndef _WIN32
#include "updater/minisign.h"
#endif

namespace quvo::config {
namespace {

using framework::WindowSize;

class Context : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed build stops the set-up with the builder's own message and leaves context_ null,
    // which the delete in the tear-down accepts.
    auto built = build_application_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    context_ = new framework::AppContext(std::move(*built));
  }
  static void TearDownTestSuite() { delete context_; }
  static const framework::AppContext& context() { return *context_; }
  static inline framework::AppContext* context_ = nullptr;
};

TEST_F(Context, Identity) {
  const auto& package = context().package;
  EXPECT_EQ(package.product_name, "QUVO Admin");
  EXPECT_EQ(package.version.text, "0.2.4");
  // The version is stored both as text and as three numbers; checking both catches a parse that
  // disagrees with the text.
  EXPECT_EQ((std::array{package.version.major, package.version.minor, package.version.patch}),
            (std::array{0u, 2u, 4u}));
  EXPECT_EQ(package.identifier, "com.quvo.admin");
  EXPECT_EQ(package.package_name, "quvo-admin-desktop");
  EXPECT_EQ(package.authors, "QUVO");
  EXPECT_EQ(package.description, "QUVO Admin desktop application");
  EXPECT_EQ(context().build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(context().build.frontend_dist, "../dist");
}

TEST_F(Context, WindowTable) {
  // An ASSERT, because the indexing below would run past the end of a shorter table. The order is
  // fixed as well: login first, main second.
  ASSERT_EQ(context().windows.size(), 2u);
  const auto& login = context().windows[0];
  const auto& main = context().windows[1];
  EXPECT_EQ(login.label, "login");
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(login.url, "index.html#/login");
  EXPECT_EQ(main.url, "index.html#/home");
  EXPECT_EQ(login.title, "登录 · 岚岳电竞管理后台");
  EXPECT_EQ(main.title, "岚岳电竞管理后台");
  // The sign-in window cannot change size: its bounds equal its size.
  EXPECT_EQ(login.size, (WindowSize{440, 616}));
  EXPECT_EQ(login.min_size, login.size);
  EXPECT_EQ(login.max_size, login.size);
  EXPECT_FALSE(login.resizable);
  EXPECT_FALSE(login.maximizable);
  // The admin window shrinks to 960 x 640 and has no maximum.
  EXPECT_EQ(main.size, (WindowSize{1400, 860}));
  EXPECT_EQ(main.min_size, (WindowSize{960, 640}));
  EXPECT_EQ(main.max_size, std::nullopt);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.maximizable);
  // Created at start; main stays hidden and unfocused until the console shows it.
  EXPECT_TRUE(login.visible && login.focus);
  EXPECT_FALSE(main.visible || main.focus);
  for (const auto* w : {&login, &main}) {
    // The checks join several flags, with && where all must be true and || where all must be
    // false. A failure names the window but not the flag.
    EXPECT_TRUE(w->create && w->center && w->minimizable && w->closable && w->focusable)
        << w->label;
    EXPECT_FALSE(w->decorations || w->shadow || w->transparent) << w->label;
    EXPECT_TRUE(w->drag_drop_enabled && w->allow_link_preview && w->general_autofill_enabled);
    // No position is given; placement is left to `center`, required above.
    EXPECT_FALSE(w->x.has_value() || w->y.has_value());
  }
}

TEST_F(Context, UpdaterSettingsNeverHideAMissingKey) {
  const auto& updater = context().updater;
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
  // Only the scheme and the end of the address are pinned, so the part between may change without
  // breaking this test.
  EXPECT_TRUE(
      updater.endpoints[0].ends_with("/quvo-admin-releases/releases/latest/download/latest.json"));
  EXPECT_EQ(updater.windows_install_mode, "passive");
  // Compared with the build's own macro, so an empty key passes when none was configured: the
  // context must report that as it is.
  EXPECT_EQ(updater.pubkey, QUVO_CONFIGURED_UPDATER_PUBKEY) << "the build's setting, as given";
}

// What the build does with its updater settings, with its own key (none unless configured) and
// with one: without a key nothing is fetched; with one the check goes on to the endpoint.
TEST_F(Context, AnUpdateCheckNeedsAKey) {
  // A well-formed minisign public key made for the test.
  constexpr char kSomeKey[] =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDgwNzA2MDUwNDAzMDIwMQpSV1FCQWdNRUJRWU"
      "hDQUFCQWdNRUJRWUhDQWtLQ3d3TkRnOFFFUklURkJVV0Z4Z1pHaHNjSFI0Zgo=";
  // `refusal` is a part of the expected error text, and shows how far the check got before it
  // stopped.
  struct Case {
    std::string pubkey;
    std::string refusal;
  };
  // On Windows both rows expect the same text, so the key makes no difference there. Elsewhere an
  // empty key stops the check before any request, while a usable key lets it go on until the fetch
  // itself fails.
  const std::vector<Case> cases = {
#ifdef _WIN32
      {"", "cannot verify update signatures"},
      {kSomeKey, "cannot verify update signatures"},
#else
      {"", "no update public key is configured"},
      {kSomeKey, "cannot fetch the update manifest"},
#endif
  };
  for (const auto& c : cases) {
    // A copy, since the other tests share the original and must still see the configured key and
    // endpoint.
    framework::AppContext settings = context();
    settings.updater.pubkey = c.pubkey;
    settings.updater.endpoints = {"http://127.0.0.1:1/latest.json"};  // nothing listens there
    framework::testing::FakeApp app(std::move(settings));
    // The returned list lives until the loop ends, so a plugin set up in an earlier round still
    // exists while a later one runs its operation.
    for (auto& plugin : plugins::make_framework_plugins(nullptr)) {
      if (plugin->name() != "http" && plugin->name() != "updater")
        continue;
      framework::SetupControl control;
      ASSERT_TRUE(plugin->setup(app, control));
      for (auto& op : plugin->operations()) {
        if (op.name != "check")
          continue;
        framework::testing::ReplyCatcher reply;
        // Calls the handler directly, as a message from the main window with empty arguments. The
        // answer comes through the reply catcher, so wait() has to come before the error text can
        // be read.
        op.handler({app, {"plugin:updater|check", "main", framework::Json::object(), {}},
                    reply.responder()});
        EXPECT_NE(framework::testing::rejection(reply.wait()).find(c.refusal), std::string::npos)
            << "key \"" << c.pubkey << "\"";
      }
    }
  }
#ifndef _WIN32
  // Skipped when no key is configured. With one, a mistyped key fails here instead of at a user's
  // first update check. parse_minisign_public_key is included only outside Windows, hence the
  // #ifndef.
  if (!context().updater.pubkey.empty()) {
    EXPECT_TRUE(plugins::parse_minisign_public_key(context().updater.pubkey))
        << "the configured key must be a minisign public key";
  }
#endif
}

// Compares the whole result for both windows, so granting an operation to one of them alone fails,
// and so does any change of the total. The eight names below are samples from different plugins.
TEST_F(Context, BothWindowsGetTheSameOneHundredTwelveOperations) {
  const auto& capabilities = context().capabilities;
  auto login = capabilities.operations_for("login");
  EXPECT_EQ(login.size(), 112u);
  EXPECT_EQ(login, capabilities.operations_for("main"));
  for (std::string_view op :
       {"plugin:event|emit_to", "plugin:window|start_dragging", "plugin:http|fetch_cancel_body",
        "plugin:opener|open_url", "plugin:process|restart", "plugin:updater|download_and_install",
        "plugin:app|version", "plugin:resources|close"}) {
    EXPECT_TRUE(capabilities.allows("login", op)) << op;
  }
}

// Labels and operations must match exactly. The first four rows vary the label: an added
// character, other case, a trailing space, nothing at all. The other six keep a known label and
// vary the operation. WindowHandle offers unminimize and destroy to native code, yet the main
// window's page may not call them.
TEST_F(Context, CapabilityRefusals) {
  const auto& capabilities = context().capabilities;
  struct Case {
    std::string_view label, op;
  };
  for (auto [label, op] : std::vector<Case>{
           {"main2", "plugin:window|show"},
           {"Main", "plugin:window|show"},
           {"login ", "plugin:window|show"},
           {"", "plugin:app|version"},
           {"login", "plugin:process|exit"},
           {"main", "plugin:window|set_size"},
           {"main", "plugin:window|unminimize"},
           {"main", "plugin:window|destroy"},
           {"login", "exit_app"},
           {"main", "plugin:window|Show"},
       }) {
    EXPECT_FALSE(capabilities.allows(label, op)) << label << " " << op;
  }
  // An unknown label gives an empty list, not an error.
  EXPECT_TRUE(capabilities.operations_for("main2").empty());
}

TEST_F(Context, HttpAllowList) {
  const auto& allow = context().http_allow_list;
  ASSERT_EQ(allow.size(), 12u);
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The accepted plain-http rows all name the local machine. Among the refused ones,
  // "/admin/../api/x" and its "%2e%2e" form both resolve to paths under /api by the URL standard,
  // so comparing the raw text with "/admin/" would wrongly accept them. A user name in the URL is
  // refused even where host and path are fine, "/Admin" shows that case counts, and text that is
  // no URL gives false.
  for (auto [url, allowed] : std::vector<Case>{
           {"https://api.example.com/admin/login", true},
           {"https://any.host.example/admin/login", true},
           {"https://api.example.com/esports/v1/orders?page=1", true},
           {"https://api.example.com/admin/communication-center/v1/attachments", true},
           {"https://api.example.com/_health", true},
           {"https://cdn.example.com/qv-esports-materials/a.webp", true},
           {"http://127.0.0.1:10337/admin/login", true},
           {"http://localhost:10337/admin/login", true},
           {"http://localhost:10337/esports/v1/x", true},
           {"http://127.0.0.1:10337/_health", true},
           {"https://api.example.com/api/users", false},
           {"https://api.example.com/", false},
           {"https://api.example.com/Admin/login", false},
           {"https://api.example.com/admin/../api/x", false},
           {"https://api.example.com/admin/%2e%2e/api", false},
           {"https://user:pw@api.example.com/admin/login", false},
           {"ftp://api.example.com/admin/login", false},
           {"file:///admin/x", false},
           {"not a url", false},
       }) {
    EXPECT_EQ(framework::url_allowed(allow, url), allowed) << url;
  }
}

// The scope limits the scheme, not the host: a bare host without a path passes, while mail, file
// and script addresses are refused.
TEST_F(Context, OpenerScopeIsHttpAndHttpsOnly) {
  const auto& scope = context().opener_scope;
  EXPECT_TRUE(framework::url_allowed(scope, "https://example.com/file.pdf"));
  EXPECT_TRUE(framework::url_allowed(scope, "http://example.com"));
  EXPECT_FALSE(framework::url_allowed(scope, "mailto:ops@example.com"));
  EXPECT_FALSE(framework::url_allowed(scope, "file:///etc/passwd"));
  EXPECT_FALSE(framework::url_allowed(scope, "javascript:alert(1)"));
}

}  // namespace
}  // namespace quvo::config
