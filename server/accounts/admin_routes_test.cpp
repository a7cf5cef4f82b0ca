// The administrator and role routes in-process on a real database, with the event bus in view:
// which changes tell the realtime side that an administrator's permissions moved, and whom.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "accounts/accounts.h"
#include "auth_service.h"
#include "crypto.h"
#include "event_bus.h"
#include "file_store.h"
#include "operation_table.h"
#include "request_context.h"
#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::accounts {
namespace {

using nlohmann::json;

// These ids must match the literal ids in the admin_users rows that SetUp inserts.
constexpr int64_t kSuper = 1, kAgent = 2, kPlanner = 3, kClerk = 4;

// Stands in for the server's dispatcher: it only keeps each route under its operation id, and
// call() looks the handler up there.
class Registry final : public RouteRegistry {
 public:
  void add(std::string_view id, RouteSpec route) override {
    routes.emplace(std::string(id), route);
  }
  std::map<std::string, RouteSpec, std::less<>> routes;
};

struct Result {
  int status = 0;
  json data;
  std::string code;
  // Events published before the reply's after-reply work ran, i.e. before the commit was
  // known to readers; always empty when the write publishes correctly.
  std::vector<DomainEvent> early;
};

// Runs the route handlers directly against a temporary database. A bus subscription gathers
// published events in events_, and call() and take_events() drain that list, so each event is seen
// once.
class AdminRoutesTest : public ::testing::Test {
 protected:
  // The order matters: tables come before seeding, routes before create_role, and the
  // administrators before any call, since call() acts as kSuper.
  void SetUp() override {
    Database& db = temp_.db();
    ASSERT_TRUE(quvo::server::create_schema(db));
    ASSERT_TRUE(FileStore::create_schema(db));
    for (const auto& module : domain_modules()) {
      if (module.create_schema) {
        ASSERT_TRUE(module.create_schema(db)) << module.name;
      }
    }
    ASSERT_TRUE(seed_base_records(db));
    auto files = FileStore::open(temp_.dir());
    ASSERT_TRUE(files) << files.error();
    files_.emplace(std::move(*files));
    pool_ = std::make_unique<DatabasePool>(temp_.dir() + "/db.sqlite3");
    services_ = std::make_unique<ModuleServices>(ModuleServices{auth_, *files_, bus_, *pool_});
    kModule.register_routes(routes_, *services_);
    subscription_ = bus_.subscribe([this](const DomainEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
    // The role row for kSuper is selected by code, so the role must already exist here; otherwise
    // the insert adds nothing and raises no error.
    ASSERT_TRUE(db.exec(R"sql(
INSERT INTO admin_users(id, email, firstname, password_hash, created_at, updated_at)
  VALUES(1, 's@q', '管理员', 'x', 0, 0), (2, 'a@q', '晓雨', 'x', 0, 0),
        (3, 'p@q', '子轩', 'x', 0, 0), (4, 'c@q', '思远', 'x', 0, 0);
INSERT INTO admin_user_roles(user_id, role_id) SELECT 1, id FROM roles WHERE code = 'strapi-super-admin';
)sql"));
    held_ = create_role("调度员", {"order.read"});
    free_ = create_role("闲置岗位", {"catalog.read"});
    for (int64_t admin : {kAgent, kPlanner})
      ASSERT_EQ(assign(admin, {held_}).status, 200);
    ASSERT_EQ(assign(kClerk, {free_}).status, 200);
    // roleIds is the full new set, so this replaces the clerk's free role instead of adding to it.
    ASSERT_EQ(assign(kClerk, {held_}).status, 200);  // the free role is nobody's again
    // Drops the events raised by the preparation above, so the first case counts only its own.
    take_events();
  }

  // Matches the target as a client would send it, then runs the handler as kSuper. A null body is
  // passed as an empty string, not as the text "null".
  Result call(const std::string& method, const std::string& target, const json& body = nullptr) {
    auto matched = OperationTable::builtin().match(method, target);
    EXPECT_TRUE(matched) << method << " " << target;
    // EXPECT does not stop the test, so an empty Result is returned; its status 0 then fails the
    // caller's status check.
    if (!matched)
      return {};
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.headers = {{"host", "127.0.0.1:10337"}};
    RequestContext ctx{request,
                       *matched,
                       temp_.db(),
                       crypto::uuid_v4(),
                       body.is_null() ? "" : body.dump(),
                       body,
                       Actor{kSuper, kSuper},
                       nullptr};
    auto route = routes_.routes.find(matched->operation->id);
    EXPECT_NE(route, routes_.routes.end()) << matched->operation->id;
    if (route == routes_.routes.end())
      return {};
    auto reply = route->second.handler(ctx);
    Result result;
    // Must stay between the handler and after_reply, since that gap is what tells early events
    // from correct ones. It also drains the list, so a test has to take its events before making
    // another call.
    result.early = take_events();
    if (!reply) {
      result.status = reply.error().status;
      result.code = reply.error().code;
      return result;
    }
    // Events published here stay in events_ for the test to collect.
    if (reply->after_reply)
      reply->after_reply();
    result.status = reply->status;
    result.data = reply->data;
    return result;
  }

  int64_t create_role(const std::string& name, const std::vector<std::string>& keys) {
    auto created = call("POST", "/esports/v1/rbac/roles",
                        {{"name", name},
                         {"description", nullptr},
                         {"recommendedRoleCodes", json::array()},
                         {"permissionKeys", keys},
                         {"reason", "测试准备岗位"}});
    EXPECT_EQ(created.status, 201) << created.code;
    return created.data.value("id", int64_t{0});
  }
  std::string role_path(int64_t role) { return "/esports/v1/rbac/roles/" + std::to_string(role); }
  std::string account_path(int64_t admin) {
    return "/esports/v1/rbac/admin-users/" + std::to_string(admin);
  }
  json role(int64_t id) { return call("GET", role_path(id)).data; }
  // Reads the account first so the change carries its current updatedAt and passes the version
  // check.
  Result assign(int64_t admin, const std::vector<int64_t>& roles) {
    json account = call("GET", account_path(admin)).data;
    return call("PUT", account_path(admin) + "/roles",
                {{"roleIds", roles},
                 {"expectedUpdatedAt", account["updatedAt"]},
                 {"reason", "调整管理员岗位"}});
  }
  // Without an expected version the role's current one is fetched just before the PATCH; passing
  // one lets a case send a stale version.
  Result edit_role(int64_t id, const std::string& name, const std::vector<std::string>& keys,
                   std::optional<std::string> expected = std::nullopt) {
    return call("PATCH", role_path(id),
                {{"name", name},
                 {"description", nullptr},
                 {"recommendedRoleCodes", json::array()},
                 {"permissionKeys", keys},
                 {"expectedUpdatedAt", expected ? json(*expected) : role(id)["updatedAt"]},
                 {"reason", "调整岗位权限"}});
  }
  std::vector<DomainEvent> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  testing::TempDatabase temp_;
  AuthService auth_{AuthSettings{}};
  std::optional<FileStore> files_;
  EventBus bus_;
  std::unique_ptr<DatabasePool> pool_;
  std::unique_ptr<ModuleServices> services_;
  Registry routes_;
  std::mutex mutex_;
  std::vector<DomainEvent> events_;
  // Declared last, so it is destroyed first and no event can reach events_ or mutex_ after they
  // are gone.
  EventBus::Subscription subscription_;
  int64_t held_ = 0;  // held by the agent, the planner and the clerk
  int64_t free_ = 0;  // held by nobody
};

// The cases share one database and run in order, so each starts from what the earlier ones left.
// Keep that in mind when inserting or reordering them.
TEST_F(AdminRoutesTest, RoleChangesTellEachAffectedAdministratorOnceTheyCommitted) {
  struct Case {
    const char* what;
    std::function<Result()> change;
    int status;
    const char* reason;  // nullptr: nothing is published
    std::vector<int64_t> audience;
  };
  const Case cases[] = {
      {"a held role's permissions",
       [this] {
         return edit_role(held_, "调度员", {"order.read", "catalog.manage"});
       },
       200,
       "ROLE_PERMISSIONS_CHANGED",
       {kAgent, kPlanner, kClerk}},
      {"a held role renamed, its permissions unchanged",
       [this] {
         // The same two keys the first case stored, in the opposite order: only the name differs,
         // so neither a rename nor a reordering may count as a permission change.
         return edit_role(held_, "调度主管", {"catalog.manage", "order.read"});
       },
       200,
       nullptr,
       {}},
      {"the permissions of a role nobody holds",
       [this] { return edit_role(free_, "闲置岗位", {"order.read"}); },
       200,
       nullptr,
       {}},
      {"a held role edited on a stale version",
       [this] { return edit_role(held_, "调度员", {"order.read"}, "2020-01-01T00:00:00.000Z"); },
       409,
       nullptr,
       {}},
      {"new roles for one administrator",
       [this] { return assign(kAgent, {free_}); },
       200,
       "ROLE_ASSIGNMENT_CHANGED",
       {kAgent}},
      {"the operator dropping his own super-administrator role",
       [this] { return assign(kSuper, {held_}); },
       409,
       nullptr,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.change();
    // Stops at the first wrong status, because later cases build on the state this one should have
    // left.
    ASSERT_EQ(result.status, c.status) << result.code;
    EXPECT_TRUE(result.early.empty()) << "published before the reply's after-work";
    auto events = take_events();
    if (c.reason == nullptr) {
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(events.empty()) << events.front().type;
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "admin.permissions.changed");
    EXPECT_EQ(events[0].payload, json({{"reason", c.reason}}));
    auto audience = events[0].audience;
    // The expected audiences are written in ascending id order, so sorting makes the comparison
    // independent of the publishing order.
    std::ranges::sort(audience);
    EXPECT_EQ(audience, c.audience);
    EXPECT_TRUE(events[0].permission.empty()) << "an audience event needs no permission";
  }
}

}  // namespace
}  // namespace quvo::server::accounts
