// The centre's routes run in-process on a real database: sequences under concurrent senders,
// repeats, pages, visibility, commands with their versions and events, modes and attachments.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "communication/conversations.h"
#include "communication/realtime_service.h"
#include "configuration/configuration_schema.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "orders/order_quotes.h"
#include "png_writer.h"
#include "webp_writer.h"
#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::communication {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// These ids are the admin_users rows that SetUp inserts, and payloads carry them as strings, so
// kAgent shows up as "2". kAgent holds read, reply and assign, kReplier lacks assign, kReader has
// read alone, and kSuper gets his rights from the strapi-super-admin role. Changing a number here
// means changing the SQL and the literal ids in the tests too.
constexpr int64_t kSuper = 1, kAgent = 2, kReplier = 3, kReader = 4;

// Stands in for the server's route table: register_routes fills it in SetUp and call() looks
// handlers up by operation id, so no socket or listener takes part.
class Registry final : public RouteRegistry {
 public:
  void add(std::string_view id, RouteSpec route) override {
    // The id arrives as a view, so the key is a copy of its own. emplace keeps the first route
    // when an id is registered twice; a later one under the same id would be dropped silently.
    routes.emplace(std::string(id), route);
  }
  std::map<std::string, RouteSpec, std::less<>> routes;
};

// A handler's outcome flattened so that tests can compare both kinds alike. On success code and
// message are empty; on a refusal data holds the error's details and meta is null. A default
// Result has status 0, which matches no expected status.
struct Result {
  int status = 0;
  json data;
  json meta;
  std::string code;
  std::string message;
};

// Each test gets a fresh database, file store and event bus, with the module's real handlers
// registered over them. Requests go through call(), which runs the handler and then its
// after_reply step; events published there land in events_, and take_events() hands them over and
// empties the list. Helpers such as support() write to the database directly, so they set a scene
// without adding events.
class CommunicationRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database& db = temp_.db();
    ASSERT_TRUE(create_schema(db));
    ASSERT_TRUE(FileStore::create_schema(db));
    // A module may have no tables of its own, in which case its create_schema is empty and must be
    // skipped rather than called.
    for (const auto& module : domain_modules()) {
      if (module.create_schema) {
        ASSERT_TRUE(module.create_schema(db)) << module.name;
      }
    }
    ASSERT_TRUE(seed_base_records(db));
    auto files = FileStore::open(temp_.dir());
    ASSERT_TRUE(files) << files.error();
    // The store can be opened only once the temporary directory is known and opening may fail,
    // hence the optional member filled here instead of a constructor argument.
    files_.emplace(std::move(*files));
    // This has to be the file behind temp_.db(): threads write through pooled connections while
    // the checks read through the fixture's own, and both must see the same rows.
    pool_ = std::make_unique<DatabasePool>(temp_.dir() + "/db.sqlite3");
    services_ = std::make_unique<ModuleServices>(ModuleServices{auth_, *files_, bus_, *pool_});
    kModule.register_routes(routes_, *services_);
    // Handlers called from several test threads run their after_reply on those threads, so the
    // list is filled under a mutex. The callback refers to this fixture and must not outlive it.
    subscription_ = bus_.subscribe([this](const DomainEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
    // The pattern 't-%' gives read to the three roles inserted just above. The super admin role is
    // only looked up by its code, so it must exist before this runs; were it absent, the SELECT
    // would yield no row and kSuper would have no role, without an error. Owner V10002 is the
    // blocked one, and order 1 belongs to V10001.
    ASSERT_TRUE(db.exec(R"sql(
INSERT INTO roles(code, name) VALUES('t-agent', 'agent'), ('t-replier', 'replier'),
  ('t-reader', 'reader');
INSERT INTO role_permissions(role_id, permission_code)
  SELECT id, 'communication-center.read' FROM roles WHERE code LIKE 't-%';
INSERT INTO role_permissions(role_id, permission_code)
  SELECT id, 'communication-center.reply' FROM roles WHERE code IN ('t-agent', 't-replier');
INSERT INTO role_permissions(role_id, permission_code)
  SELECT id, 'communication-center.assign' FROM roles WHERE code = 't-agent';
INSERT INTO admin_users(id, email, firstname, lastname, password_hash, created_at, updated_at)
  VALUES(1, 's@q', '管理员', '岚', 'x', 0, 0), (2, 'a@q', '晓雨', '林', 'x', 0, 0),
        (3, 'b@q', '子轩', '王', 'x', 0, 0), (4, 'r@q', '思远', '陈', 'x', 0, 0);
INSERT INTO admin_user_roles(user_id, role_id) SELECT 1, id FROM roles WHERE code = 'strapi-super-admin';
INSERT INTO admin_user_roles(user_id, role_id) SELECT 2, id FROM roles WHERE code = 't-agent';
INSERT INTO admin_user_roles(user_id, role_id) SELECT 3, id FROM roles WHERE code = 't-replier';
INSERT INTO admin_user_roles(user_id, role_id) SELECT 4, id FROM roles WHERE code = 't-reader';
INSERT INTO owners(document_id, owner_no, nickname, avatar_url, registration_channel, blocked,
  registered_at) VALUES('own-1', 'V10001', '老板甲', '/uploads/a.png', 'PHONE', 0, 0),
  ('own-2', 'V10002', '老板乙', NULL, 'PHONE', 1, 0), ('own-3', 'V10003', '老板丙', NULL, 'PHONE', 0, 0);
INSERT INTO service_providers(document_id, provider_no, username, display_name, level,
  work_status, display_status, created_at)
  VALUES('sp-1', 'D20001', 'sp1', '打手甲', 'A', 'AVAILABLE', 'VISIBLE', 0);
INSERT INTO orders(id, order_no, status, owner_no, game_name, title, amount_minor, created_at)
  VALUES(1, 'QY0001', 'IN_PROGRESS', 'V10001', '王者', '上分订单', '1000', 0);
)sql"));
  }

  // Changes the module's settings in the middle of a test, and the next call already meets them.
  // The ASSERT macros return from this helper alone, so after a failure here the test carries on
  // under the old settings.
  void configure(const json& changes) {
    Database& db = temp_.db();
    const auto* domain = configuration::find_domain("COMMUNICATION_SUPPORT");
    ASSERT_NE(domain, nullptr);
    auto record = configuration::domain_record(db, *domain);
    ASSERT_TRUE(record);
    Transaction tx(db);
    // The version handed over is the one read a moment ago, so a test may call configure
    // repeatedly without tracking versions itself.
    auto saved = configuration::apply_changes(db, *domain, (*record)["version"].get<int64_t>(),
                                              changes, {}, now_millis());
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(tx.commit());
  }

  // Runs one operation as `admin` on `db` (another thread's own connection when given).
  Result call(int64_t admin, const std::string& method, const std::string& target,
              const json& body = nullptr, Database* on = nullptr, std::string raw_body = "",
              Headers headers = {}) {
    Database& db = on ? *on : temp_.db();
    // Operations are matched on the path alone. Without a '?' find returns npos and substr keeps
    // the whole target; with one, the query is cut off here but stays in request.target for the
    // handler.
    std::string path = target.substr(0, target.find('?'));
    auto matched = OperationTable::builtin().match(method, path);
    EXPECT_TRUE(matched) << method << " " << target;
    if (!matched)
      return {};
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.headers = {{"host", "127.0.0.1:10337"}};
    // Names are lowered to the form of the "host" entry above, so a test may write "Content-Type"
    // as usual.
    for (auto& [name, value] : headers)
      request.headers.emplace_back(to_lower(name), value);
    // The actor is taken straight from the argument, with no login or token, so a refusal for lack
    // of rights comes from the handler's own checks. For the body text a raw body wins, a null
    // json becomes an empty string, and anything else is dumped.
    RequestContext ctx{request,
                       *matched,
                       db,
                       crypto::uuid_v4(),
                       raw_body.empty() ? (body.is_null() ? "" : body.dump()) : raw_body,
                       body,
                       Actor{admin, admin},
                       nullptr};
    if (!raw_body.empty())
      request.body = raw_body;
    auto route = routes_.routes.find(matched->operation->id);
    EXPECT_NE(route, routes_.routes.end()) << matched->operation->id;
    // EXPECT does not stop the function, so an unregistered operation must leave here before the
    // end iterator is dereferenced. The caller then sees status 0.
    if (route == routes_.routes.end())
      return {};
    auto reply = route->second.handler(ctx);
    if (!reply)
      return {reply.error().status, reply.error().details, nullptr, reply.error().code,
              reply.error().message};
    // The step the server would run once the reply is out, and the one that publishes events.
    // Leaving it out would make every event check see an empty list. A refusal has already
    // returned above, so it never gets this far.
    if (reply->after_reply)
      reply->after_reply();
    return {reply->status, reply->data, reply->meta, "", ""};
  }

  std::string base(const std::string& id) {
    return "/admin/communication-center/v1/conversations/" + id;
  }
  // Without a client id a new one is made, so two sends of the same text are two messages; a test
  // of repeats passes a fixed id. The attachment field is left out entirely when no list is given,
  // which differs from sending an empty one.
  Result send(int64_t admin, const std::string& id, const std::string& text,
              const std::string& client_id = "", json attachments = nullptr,
              Database* on = nullptr) {
    json body = {{"clientMessageId", client_id.empty() ? "admin:" + crypto::uuid_v4() : client_id},
                 {"text", text}};
    if (!attachments.is_null())
      body["attachmentFileIds"] = attachments;
    return call(admin, "POST", base(id) + "/messages", body, on);
  }
  Result get(int64_t admin, const std::string& target) {
    return call(admin, "GET", "/admin/communication-center/v1" + target);
  }
  // Reads as the super admin, which suits SUPPORT and ORDER conversations. An isolated DIRECT one
  // answers him 404, and data would then be the error's details; tests of those read as the holder
  // instead.
  json conversation(const std::string& id) { return get(kSuper, "/conversations/" + id).data; }

  // A SUPPORT conversation an owner opened, with one message from him.
  std::string support(const std::string& owner = "V10001") {
    // The conversation and its first message are committed together, past the routes and the bus.
    // The result is an unclaimed conversation at sequence 1 with no event recorded, so counts of
    // events in the tests start at the first call.
    Transaction tx(temp_.db());
    auto row = open_support(temp_.db(), owner, now_millis());
    EXPECT_TRUE(row);
    auto message = append_message(temp_.db(), *row,
                                  counterpart_input(*row, "你好", crypto::uuid_v4()), now_millis());
    EXPECT_TRUE(message);
    EXPECT_TRUE(tx.commit());
    return row->document_id;
  }
  std::string order_chat() {
    // The chat starts with no messages, so the first send into it gets sequence 1, unlike
    // support(), where the owner's greeting already has that number.
    auto row = order_conversation(temp_.db(), 1, now_millis());
    EXPECT_TRUE(row);
    return row->document_id;
  }
  // Looks up the current version first, so a refusal is about state or rights and not about a
  // stale version. A test that wants a version conflict has to build the request itself. Only the
  // claim goes over `on`; the lookup uses the fixture's connection.
  Result claim(int64_t admin, const std::string& id, Database* on = nullptr) {
    int64_t version = conversation(id)["version"].get<int64_t>();
    return call(admin, "POST", base(id) + "/claim", {{"expectedVersion", version}}, on);
  }
  Result direct(int64_t admin, const std::string& target) {
    return call(admin, "POST", "/admin/communication-center/v1/direct-conversations",
                {{"targetBusinessId", target}});
  }
  // The swap empties the list, so the result holds just the events since the previous take. Tests
  // call it once and ignore the result to drop what their preparation caused.
  std::vector<DomainEvent> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Builds a multipart body with one part by hand, the boundary matching the header below. The
  // framing keeps the raw body from being empty even for a file of no bytes, so that case does
  // reach the handler. The bytes must not contain a line break followed by --B, which would end
  // the part early.
  Result upload(int64_t admin, const std::string& mime, const std::string& name,
                const std::string& bytes) {
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: " + mime + "\r\n\r\n" + bytes + "\r\n--B--\r\n";
    return call(admin, "POST", "/admin/communication-center/v1/attachments", nullptr, nullptr, body,
                {{"Content-Type", "multipart/form-data; boundary=B"}});
  }

  testing::TempDatabase temp_;
  AuthService auth_{AuthSettings{}};
  std::optional<FileStore> files_;
  EventBus bus_;
  std::unique_ptr<DatabasePool> pool_;
  // Built from references to auth_, files_, bus_ and *pool_, so it is declared after them and goes
  // first when the fixture is destroyed.
  std::unique_ptr<ModuleServices> services_;
  Registry routes_;
  std::mutex mutex_;
  std::vector<DomainEvent> events_;
  // Declared last so that it is destroyed first: no event can then reach the callback after
  // events_ or its mutex is gone.
  EventBus::Subscription subscription_;
};

// Six threads send eight messages each into one claimed conversation. The 48 sends must succeed
// and share out sequences 2 to 49 without a gap or a repeat, and the version must move on once per
// message.
TEST_F(CommunicationRoutesTest, ConcurrentSendsGetEverySequenceOnce) {
  std::string id = support();
  ASSERT_EQ(claim(kAgent, id).status, 200);
  constexpr int kThreads = 6, kEach = 8;
  std::mutex lock;
  std::vector<int64_t> sequences;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    threads.emplace_back([&, t] {
      // A connection per thread gives each sender transactions of its own; on a shared one their
      // statements would mix and nothing would compete. A failed ASSERT leaves only this lambda,
      // and the eight missing sequences then fail the comparison below.
      auto db = pool_->connection();
      ASSERT_TRUE(db);
      for (int k = 0; k < kEach; ++k) {
        auto r =
            send(kAgent, id, "m" + std::to_string(t) + "-" + std::to_string(k), "", nullptr, *db);
        // Taken after the send, so the requests themselves overlap and only the two result lists
        // are guarded.
        std::lock_guard guard(lock);
        if (r.status == 201)
          sequences.push_back(r.data["sequence"].get<int64_t>());
        else
          failures.push_back(std::to_string(r.status) + " " + r.message);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Threads finish in no fixed order. Once sorted, a repeated or skipped number shows up as a
  // difference from the plain run 2, 3, ... 49.
  std::ranges::sort(sequences);
  std::vector<int64_t> expected;
  for (int64_t s = 2; s <= 1 + kThreads * kEach; ++s)  // 1 is the owner's opening message
    expected.push_back(s);
  EXPECT_EQ(sequences, expected);
  json detail = conversation(id);
  EXPECT_EQ(detail["latestSequence"], 1 + kThreads * kEach);
  // One update per change, each with its own next version.
  std::set<int64_t> versions;
  for (const auto& event : take_events()) {
    if (event.type == "conversation.updated")
      versions.insert(event.payload["version"].get<int64_t>());
  }
  // A set drops repeats, so 49 entries mean 49 different versions. The next check adds that the
  // highest is 48 above the lowest, and 49 different whole numbers in such a span leave no gap.
  EXPECT_EQ(versions.size(), 1u + kThreads * kEach);  // the claim and every message
  EXPECT_EQ(*versions.rbegin() - *versions.begin(), kThreads * kEach);
  EXPECT_EQ(detail["version"], *versions.rbegin());
}

// A client message id is compared per sender: the same id and text give back the stored message
// with 200 instead of 201, the same id with other text is a conflict, and another admin's use of
// the id is unrelated. The second half checks the same for the call that creates a direct
// conversation together with its first message.
TEST_F(CommunicationRoutesTest, ClientMessageIdRepeats) {
  std::string id = order_chat();
  auto first = send(kAgent, id, "hi", "admin:x");
  ASSERT_EQ(first.status, 201) << first.message;
  // Drops the events of the first send, so the check after the repeat sees only what the repeat
  // caused.
  take_events();
  auto again = send(kAgent, id, "hi", "admin:x");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data["id"], first.data["id"]);
  EXPECT_EQ(again.data["sequence"], 1);
  EXPECT_TRUE(take_events().empty());  // nothing changed, nothing told
  auto other = send(kAgent, id, "something else", "admin:x");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.code, "CLIENT_MESSAGE_ID_CONFLICT");
  // Another sender may use the same id.
  auto theirs = send(kReplier, id, "hi", "admin:x");
  EXPECT_EQ(theirs.status, 201);
  EXPECT_EQ(theirs.data["sequence"], 2);
  EXPECT_EQ(conversation(id)["latestSequence"], 2);

  json first_direct = {
      {"targetBusinessId", "v10003"}, {"clientMessageId", "admin:d"}, {"text", "首条"}};
  auto created = call(kAgent, "POST",
                      "/admin/communication-center/v1/direct-conversations/messages", first_direct);
  ASSERT_EQ(created.status, 201) << created.message;
  // This call reports its flags in a meta object inside data, beside conversation and message,
  // whereas direct-conversations itself puts created and reopened in the reply's own meta.
  EXPECT_EQ(created.data["meta"],
            (json{{"created", true}, {"reopened", false}, {"duplicate", false}}));
  auto repeated = call(
      kAgent, "POST", "/admin/communication-center/v1/direct-conversations/messages", first_direct);
  EXPECT_EQ(repeated.status, 200);
  EXPECT_EQ(repeated.data["meta"],
            (json{{"created", false}, {"reopened", false}, {"duplicate", true}}));
  EXPECT_EQ(repeated.data["message"]["id"], created.data["message"]["id"]);
  // An equal version shows that the repeat did not touch the conversation, not merely that it
  // returned the old message.
  EXPECT_EQ(repeated.data["conversation"]["version"], created.data["conversation"]["version"]);
}

TEST_F(CommunicationRoutesTest, MessagePagesBothWays) {
  std::string id = order_chat();
  for (int i = 0; i < 25; ++i)
    ASSERT_EQ(send(kAgent, id, "n" + std::to_string(i + 1)).status, 201);
  auto sequences = [](const json& page) {
    std::vector<int64_t> out;
    for (const auto& m : page["items"])
      out.push_back(m["sequence"].get<int64_t>());
    return out;
  };
  // Both ends are included, so range(21, 25) is five numbers.
  auto range = [](int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t s = from; s <= to; ++s)
      out.push_back(s);
    return out;
  };
  // Backwards: newest page first, each page oldest first.
  std::string target = "/conversations/" + id + "/messages?limit=10";
  std::vector<std::vector<int64_t>> pages;
  // Three requests are enough for 25 messages; the bound keeps a wrong hasMore from looping for
  // ever.
  for (int guard = 0; guard < 5; ++guard) {
    auto page = get(kReader, target);
    ASSERT_EQ(page.status, 200) << page.message;
    EXPECT_EQ(page.data["latestSequence"], 25);
    pages.push_back(sequences(page.data));
    if (!page.data["page"]["hasMore"].get<bool>())
      break;
    target = "/conversations/" + id +
             "/messages?limit=10&cursor=" + page.data["page"]["nextCursor"].get<std::string>();
  }
  // With 25 messages and a limit of 10, the first page is 16 to 25, the next 6 to 15 and the last
  // holds the five that remain, with hasMore false.
  EXPECT_EQ(pages, (std::vector<std::vector<int64_t>>{range(16, 25), range(6, 15), range(1, 5)}));
  // Forwards from a sequence, as a catch-up asks.
  struct Forward {
    int after;
    std::vector<int64_t> items;
    bool more;
  };
  // After 0 the first ten come with more to follow. After 20 only five are left, under the limit,
  // so hasMore is false. After 25 the caller is up to date and gets an empty page with 200, not an
  // error.
  for (const auto& f : {Forward{0, range(1, 10), true}, Forward{20, range(21, 25), false},
                        Forward{25, {}, false}}) {
    auto page = get(kReader, "/conversations/" + id +
                                 "/messages?limit=10&afterSequence=" + std::to_string(f.after));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(sequences(page.data), f.items) << f.after;
    EXPECT_EQ(page.data["page"]["hasMore"], f.more) << f.after;
    EXPECT_EQ(page.data["latestSequence"], 25);
  }
  // Refused with 400: a cursor that cannot be read, a cursor and afterSequence together, since
  // they ask for opposite directions, a limit of 101 and a negative sequence.
  for (const char* bad :
       {"?cursor=zz", "?cursor=m5&afterSequence=1", "?limit=101", "?afterSequence=-1"}) {
    auto page = get(kReader, "/conversations/" + id + "/messages" + bad);
    EXPECT_EQ(page.status, 400) << bad;
  }
}

TEST_F(CommunicationRoutesTest, ConversationListOrderFiltersAndCursor) {
  std::string a = support("V10001"), b = support("V10003"), c = order_chat();
  // Two share an update time: the id breaks the tie.
  ASSERT_TRUE(
      temp_.db().exec("UPDATE conversations SET updated_at = 5000 WHERE type = 'SUPPORT';"
                      "UPDATE conversations SET updated_at = 9000 WHERE type = 'ORDER';"));
  std::vector<std::string> seen;
  std::string target = "/conversations?limit=2";
  for (int guard = 0; guard < 4; ++guard) {
    auto page = get(kReader, target);
    ASSERT_EQ(page.status, 200) << page.message;
    for (const auto& item : page.data["items"])
      seen.push_back(item["id"].get<std::string>());
    if (!page.data["page"]["hasMore"].get<bool>())
      break;
    target = "/conversations?limit=2&cursor=" + page.data["page"]["nextCursor"].get<std::string>();
  }
  // The first page ends between the two tied rows: it holds c at 9000 and b at 5000, and a, also
  // at 5000, comes on the second. A cursor that kept the time alone would skip a or repeat b.
  EXPECT_EQ(seen, (std::vector<std::string>{c, b, a}));
  EXPECT_EQ(get(kReader, "/conversations?cursor=c1").status, 400);
  EXPECT_EQ(get(kReader, "/conversations?type=PRIVATE").status, 400);
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    auto page = get(kAgent, "/conversations?" + query);
    EXPECT_EQ(page.status, 200) << query << " " << page.message;
    for (const auto& item : page.data["items"])
      out.push_back(item["id"].get<std::string>());
    return out;
  };
  ASSERT_EQ(claim(kAgent, a).status, 200);
  EXPECT_EQ(ids("type=ORDER"), std::vector<std::string>{c});
  // Filters combine, so both conditions must hold. Conversation a is out because the agent has
  // just claimed it.
  EXPECT_EQ(ids("assigneeAdminId=UNASSIGNED&type=SUPPORT"), std::vector<std::string>{b});
  EXPECT_EQ(ids("assigneeAdminId=2"), std::vector<std::string>{a});
  // The search matches part of an order number, here QY0001, and in the next check the nickname of
  // owner V10003, percent-encoded as UTF-8.
  EXPECT_EQ(ids("q=QY00"), std::vector<std::string>{c});
  EXPECT_EQ(ids("q=%E8%80%81%E6%9D%BF%E4%B8%99"), std::vector<std::string>{b});  // 老板丙
  // The owner's opening messages are unread for the agent; the order chat has none.
  auto unread = ids("unreadOnly=true");
  // Only membership matters here, so both lists are sorted before the comparison. Conversation a
  // is among them although the agent claimed it: claiming does not mark it as read.
  std::ranges::sort(unread);
  std::vector<std::string> expected{a, b};
  std::ranges::sort(expected);
  EXPECT_EQ(unread, expected);
}

TEST_F(CommunicationRoutesTest, VisibilityOfDirectConversations) {
  auto made = direct(kAgent, "V10001");
  ASSERT_EQ(made.status, 201) << made.message;
  std::string id = made.data["id"];
  std::string support_id = support("V10003");
  // A conversation the admin may not see answers 404 and not 403, the same as an id that does not
  // exist, so the reply does not give its existence away.
  auto sees = [&](int64_t admin) { return get(admin, "/conversations/" + id).status; };
  struct Row {
    const char* stage;
    int agent, replier, super_admin, reader;
  };
  auto check = [&](const Row& row) {
    EXPECT_EQ(sees(kAgent), row.agent) << row.stage;
    EXPECT_EQ(sees(kReplier), row.replier) << row.stage;
    EXPECT_EQ(sees(kSuper), row.super_admin) << row.stage;
    EXPECT_EQ(sees(kReader), row.reader) << row.stage;
  };
  // In isolated mode even the super admin gets 404. The checks that follow ask for the same of the
  // message list, sending and the conversation list, so that no route shows what the detail hides.
  check({"isolated, started by the agent", 200, 404, 404, 404});
  EXPECT_EQ(get(kReplier, "/conversations/" + id + "/messages").status, 404);
  EXPECT_EQ(send(kReplier, id, "x").status, 404);
  auto listed = get(kReplier, "/conversations?type=DIRECT");
  EXPECT_TRUE(listed.data["items"].empty());
  EXPECT_EQ(get(kReader, "/conversations/" + support_id).status, 200);

  configure({{"directConversationAccessMode", "SHARED_VISIBLE"}});
  check({"shared", 200, 200, 200, 200});
  EXPECT_EQ(send(kReplier, id, "共享模式下可回复").status, 201);

  configure({{"directConversationAccessMode", "PER_ADMIN_ISOLATED"}});
  // Read as the agent, since in isolated mode the super admin behind conversation() could not see
  // this one.
  int64_t version = get(kAgent, "/conversations/" + id).data["version"];
  auto moved = call(kAgent, "POST", base(id) + "/transfer",
                    {{"assigneeAdminId", "3"}, {"expectedVersion", version}, {"reason", "转交"}});
  ASSERT_EQ(moved.status, 200) << moved.message;
  // The new holder sees it; the agent, who held it, still does.
  check({"isolated, transferred to the replier", 200, 200, 404, 404});
  // The former holder reads but may not reply any more.
  EXPECT_EQ(send(kAgent, id, "x").status, 403);
}

// Two admins claim at the same version on connections of their own. Exactly one may succeed, and
// the other must be told that his version is stale.
TEST_F(CommunicationRoutesTest, ClaimRaceHasOneWinner) {
  std::string id = support();
  // Read once before the threads start, so both claims carry the same number. The winner's commit
  // raises it, which is what makes the other request stale.
  int64_t version = conversation(id)["version"];
  std::vector<int> statuses(2);
  std::vector<std::string> codes(2);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      auto db = pool_->connection();
      ASSERT_TRUE(db);
      auto r = call(k == 0 ? kAgent : kSuper, "POST", base(id) + "/claim",
                    {{"expectedVersion", version}}, *db);
      // Each thread writes only its own element of vectors sized beforehand, so no lock is needed.
      statuses[static_cast<size_t>(k)] = r.status;
      codes[static_cast<size_t>(k)] = r.code;
    });
  }
  for (auto& t : threads)
    t.join();
  // Either admin may win, so the pair is compared in sorted order.
  std::ranges::sort(statuses);
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  // By then the conversation is also claimed, yet the loser hears of the version and not of the
  // state, so the version is checked first. A claim at the current version gets the state conflict
  // instead.
  EXPECT_TRUE(std::ranges::find(codes, "CONVERSATION_VERSION_CONFLICT") != codes.end());
  // At the current version the claim is refused by state, and without assign by right.
  auto late = claim(kSuper, id);
  EXPECT_EQ(late.code, "CONVERSATION_STATE_CONFLICT");
  std::string other = support("V10003");
  EXPECT_EQ(claim(kReplier, other).status, 403);
  EXPECT_EQ(send(kReplier, other, "抢答").status, 403);  // nobody replies before a claim
}

TEST_F(CommunicationRoutesTest, CommandChecks) {
  std::string id = support();
  ASSERT_EQ(claim(kAgent, id).status, 200);
  // Read anew for each request, so a refusal in the table is due to the field under test and not
  // to an old version.
  auto version = [&] { return conversation(id)["version"].get<int64_t>(); };
  auto transfer = [&](const std::string& to, const std::string& reason, int64_t v) {
    return call(kAgent, "POST", base(id) + "/transfer",
                {{"assigneeAdminId", to}, {"expectedVersion", v}, {"reason", reason}});
  };
  std::string long_reason(201, 'x');
  struct Case {
    const char* what;
    std::string to, reason;
    bool stale;
    int status;
    const char* code;
  };
  // Admin 4 has no reply right, 2 already holds the conversation and 99 does not exist. A reason
  // of 201 characters is one over the limit, and one of spaces alone counts as missing.
  const Case cases[] = {
      {"to someone who cannot reply", "4", "转交", false, 400, "VALIDATION_ERROR"},
      {"to the holder", "2", "转交", false, 400, "VALIDATION_ERROR"},
      {"to nobody known", "99", "转交", false, 400, "VALIDATION_ERROR"},
      {"reason too long", "3", long_reason, false, 400, "VALIDATION_ERROR"},
      {"reason blank", "3", "   ", false, 400, "VALIDATION_ERROR"},
      {"stale version", "3", "转交", true, 409, "CONVERSATION_VERSION_CONFLICT"},
  };
  for (const auto& c : cases) {
    // The stale case sends one less than the current version with fields that are otherwise valid,
    // so nothing but the version can refuse it.
    auto r = transfer(c.to, c.reason, version() - (c.stale ? 1 : 0));
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.message;
    EXPECT_EQ(r.code, c.code) << c.what;
  }
  EXPECT_EQ(transfer("3", std::string(200, 'y'), version()).status, 200);  // 200 is allowed
  // The new holder closes; afterwards nothing can be sent, claimed or closed again.
  auto closed = call(kReplier, "POST", base(id) + "/close",
                     {{"expectedVersion", version()}, {"reason", "已解决"}});
  ASSERT_EQ(closed.status, 200) << closed.message;
  EXPECT_EQ(closed.data["status"], "CLOSED");
  EXPECT_EQ(closed.data["closeReason"], "已解决");
  // Sent by the holder, who has the right to reply, so it is the closed state that refuses it.
  EXPECT_EQ(send(kReplier, id, "x").code, "CONVERSATION_STATE_CONFLICT");
  EXPECT_EQ(claim(kAgent, id).code, "CONVERSATION_STATE_CONFLICT");
  EXPECT_EQ(call(kAgent, "POST", base(id) + "/close",
                 {{"expectedVersion", version()}, {"reason", "再关"}})
                .code,
            "CONVERSATION_STATE_CONFLICT");
  // Orders' chats are never closed by hand.
  std::string chat = order_chat();
  // Asked by the super admin at the current version, which rules out rights and staleness and
  // leaves the conversation's type as the ground.
  EXPECT_EQ(call(kSuper, "POST", base(chat) + "/close",
                 {{"expectedVersion", conversation(chat)["version"]}, {"reason", "x"}})
                .code,
            "CONVERSATION_STATE_CONFLICT");
}

TEST_F(CommunicationRoutesTest, ReadPositionsNeverGoBackOrAhead) {
  std::string id = order_chat();
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(send(kAgent, id, "x").status, 201);
  take_events();
  int64_t version = conversation(id)["version"];
  auto read = [&](int64_t sequence) {
    return call(kReader, "POST", base(id) + "/read", {{"readSequence", sequence}});
  };
  // The chat holds four messages, so position 5 lies ahead of the latest and is refused outright,
  // not cut down to 4.
  EXPECT_EQ(read(5).status, 400);
  auto forward = read(3);
  ASSERT_EQ(forward.status, 200);
  EXPECT_EQ(forward.data["readSequence"], 3);
  // Going back is no error: the call succeeds, keeps position 3 and reports it. Clients may
  // therefore send positions late or out of order.
  auto back = read(1);
  EXPECT_EQ(back.data["readSequence"], 3);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);  // the move forward only, and no conversation update
  EXPECT_EQ(events[0].type, "read.updated");
  EXPECT_EQ(events[0].payload["participantId"], "4");
  json detail = get(kReader, "/conversations/" + id).data;
  EXPECT_EQ(detail["version"], version);
  EXPECT_EQ(detail["readSequence"], 3);
  // Four messages less the three read leave one.
  EXPECT_EQ(detail["unreadCount"], 1);
  // A sender has read what he sent.
  EXPECT_EQ(get(kAgent, "/conversations/" + id).data["unreadCount"], 0);
}

TEST_F(CommunicationRoutesTest, EachChangePublishesOneUpdateWithTheNextVersion) {
  std::string id = support();
  take_events();
  // The running version for the whole test. step raises it at every conversation.updated and the
  // later commands send it as expectedVersion, so the steps depend on their order and none can be
  // moved or dropped alone.
  int64_t version = conversation(id)["version"];
  // Runs one action and compares the types of its events, in order. The lambdas in run use version
  // before the loop raises it, so they send the current one. Within a send, message.created comes
  // before conversation.updated.
  auto step = [&](const char* what, const std::function<Result()>& run,
                  std::vector<std::string> types) {
    auto r = run();
    ASSERT_LT(r.status, 300) << what << " " << r.message;
    auto events = take_events();
    std::vector<std::string> got;
    for (const auto& e : events) {
      got.push_back(e.type);
      if (e.type == "conversation.updated") {
        EXPECT_EQ(e.payload["version"], ++version) << what;
        EXPECT_EQ(e.payload["latestSequence"], conversation(id)["latestSequence"]) << what;
      }
      if (e.type == "message.created") {
        EXPECT_EQ(e.payload["conversationId"], id);
        EXPECT_EQ(e.payload["message"]["conversationId"], id);
        // Counts the message's keys, so a field added to or removed from the event has to be
        // matched here.
        EXPECT_EQ(e.payload["message"].size(), 12u);
      }
    }
    EXPECT_EQ(got, types) << what;
  };
  step("claim", [&] { return claim(kAgent, id); }, {"conversation.updated"});
  step("send", [&] { return send(kAgent, id, "你好"); },
       {"message.created", "conversation.updated"});
  step("read",
       [&] {
         // Sequence 2 is the agent's message from the step before, after the owner's greeting at
         // 1. Reading gives read.updated alone and leaves version as it was, so the transfer below
         // still sends the right number.
         return call(kSuper, "POST", base(id) + "/read", {{"readSequence", 2}});
       },
       {"read.updated"});
  step("transfer",
       [&] {
         return call(kAgent, "POST", base(id) + "/transfer",
                     {{"assigneeAdminId", "3"}, {"expectedVersion", version}, {"reason", "换人"}});
       },
       {"conversation.updated"});
  step("close",
       [&] {
         // Sent by the replier, who became the holder in the transfer step.
         return call(kReplier, "POST", base(id) + "/close",
                     {{"expectedVersion", version}, {"reason", "完成"}});
       },
       {"conversation.updated"});

  // The realtime record keeps to the channel's keys; DIRECT adds its four.
  auto made = direct(kAgent, "V10001");
  ASSERT_EQ(made.status, 201);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  std::set<std::string> keys;
  for (const auto& [key, value] : events[0].payload.items())
    keys.insert(key);
  // Comparing whole sets catches an extra key as well as a missing one. readSequence and
  // unreadCount, which the detail route returns, are absent: they belong to one reader, while an
  // event goes to several.
  EXPECT_EQ(keys, (std::set<std::string>{"id",
                                         "type",
                                         "status",
                                         "orderNo",
                                         "assignmentSequence",
                                         "supportRound",
                                         "supportRoundOpenedAt",
                                         "assigneeAdminId",
                                         "assigneeAdminName",
                                         "closedAt",
                                         "closedByAdminId",
                                         "closeReason",
                                         "latestSequence",
                                         "lastMessagePreview",
                                         "version",
                                         "updatedAt",
                                         "directTargetType",
                                         "directTargetBusinessId",
                                         "originAdminId",
                                         "originAdminName"}));
  // An isolated DIRECT conversation is told to its holders only.
  EXPECT_EQ(events[0].audience, std::vector<int64_t>{kAgent});
}

TEST_F(CommunicationRoutesTest, DirectCreation) {
  // The target is trimmed and matched whatever its case: " v10001 " is stored as V10001.
  auto first = direct(kAgent, " v10001 ");
  ASSERT_EQ(first.status, 201) << first.message;
  EXPECT_EQ(first.meta, (json{{"created", true}, {"reopened", false}}));
  EXPECT_EQ(first.data["directTargetBusinessId"], "V10001");
  // The admin who starts a direct conversation holds it at once and needs no claim; origin keeps
  // who started it, also after a transfer.
  EXPECT_EQ(first.data["assigneeAdminId"], "2");
  EXPECT_EQ(first.data["originAdminId"], "2");
  std::string id = first.data["id"];
  auto again = direct(kAgent, "V10001");
  EXPECT_EQ(again.meta, (json{{"created", false}, {"reopened", false}}));
  EXPECT_EQ(again.data["id"], id);
  ASSERT_EQ(call(kAgent, "POST", base(id) + "/close",
                 {{"expectedVersion", again.data["version"]}, {"reason", "结束"}})
                .status,
            200);
  auto reopened = direct(kAgent, "V10001");
  // Writing to a target again after closing reopens the same conversation under its old id and
  // clears the close reason, so one admin does not gather several for one owner.
  EXPECT_EQ(reopened.meta, (json{{"created", false}, {"reopened", true}}));
  EXPECT_EQ(reopened.data["id"], id);
  EXPECT_EQ(reopened.data["status"], "OPEN");
  EXPECT_TRUE(reopened.data["closeReason"].is_null());
  // Isolated: another operator starts his own.
  auto theirs = direct(kReplier, "V10001");
  EXPECT_EQ(theirs.meta["created"], true);
  EXPECT_NE(theirs.data["id"], id);
  // V10002 exists but is blocked, which has a code of its own. An unknown number and an unknown
  // prefix both come back as 404.
  EXPECT_EQ(direct(kAgent, "V10002").code, "DIRECT_TARGET_BLOCKED");
  EXPECT_EQ(direct(kAgent, "V99999").status, 404);
  EXPECT_EQ(direct(kAgent, "X10001").status, 404);
}

// Runs one table of operations under both restricted modes. READ_ONLY must refuse those marked as
// writes and let the others through; DISABLED must refuse the whole table.
TEST_F(CommunicationRoutesTest, ModeTable) {
  std::string id = order_chat();
  std::string support_id = support();
  ASSERT_EQ(send(kAgent, id, "before").status, 201);
  // Uploaded while the module is still open, because the link operation needs a stored file and
  // uploads are refused later.
  auto png = upload(kAgent, "image/png", "a.png", encode_rgb_png(2, 2, std::string(12, 'x')));
  ASSERT_EQ(png.status, 201) << png.message;
  std::string file = png.data["documentId"];
  struct Op {
    const char* name;
    std::function<Result()> run;
    bool write;
  };
  // Some of the writes could not succeed anyway: the support conversation is unclaimed, and
  // expectedVersion 1 is not looked up. They must still answer with the mode's code, so the mode
  // has to be checked before version, state and holder.
  const std::vector<Op> ops = {
      {"send", [&] { return send(kAgent, id, "x"); }, true},
      {"upload", [&] { return upload(kAgent, "image/png", "b.png", encode_rgb_png(1, 1, "abc")); },
       true},
      {"claim",
       [&] {
         return call(kAgent, "POST", base(support_id) + "/claim", {{"expectedVersion", 1}});
       },
       true},
      {"transfer",
       [&] {
         return call(kAgent, "POST", base(support_id) + "/transfer",
                     {{"assigneeAdminId", "3"}, {"expectedVersion", 1}, {"reason", "x"}});
       },
       true},
      {"close",
       [&] {
         return call(kAgent, "POST", base(support_id) + "/close",
                     {{"expectedVersion", 1}, {"reason", "x"}});
       },
       true},
      {"create", [&] { return direct(kAgent, "V10001"); }, true},
      {"direct message",
       [&] {
         return call(kAgent, "POST", "/admin/communication-center/v1/direct-conversations/messages",
                     {{"targetBusinessId", "V10003"}, {"clientMessageId", "c"}, {"text", "x"}});
       },
       true},
      {"list", [&] { return get(kAgent, "/conversations"); }, false},
      {"detail", [&] { return get(kAgent, "/conversations/" + id); }, false},
      {"messages", [&] { return get(kAgent, "/conversations/" + id + "/messages"); }, false},
      {"read",
       [&] {
         // Moving a read position stores something, yet it does not count as a write for the mode,
         // so admins can still clear their unread counts in READ_ONLY.
         return call(kReader, "POST", base(id) + "/read", {{"readSequence", 1}});
       },
       false},
      {"link", [&] { return get(kAgent, "/attachments/" + file + "/access-url"); }, false},
      {"summary", [&] { return get(kAgent, "/queue-summary"); }, false},
      {"assignees", [&] { return get(kAgent, "/assignees"); }, false},
  };
  configure({{"mode", "READ_ONLY"}});
  for (const auto& op : ops) {
    auto r = op.run();
    if (op.write)
      EXPECT_EQ(r.code, "COMMUNICATION_MODULE_READ_ONLY") << op.name;
    else
      EXPECT_EQ(r.status, 200) << op.name << " " << r.message;
  }
  configure({{"mode", "DISABLED"}});
  for (const auto& op : ops)
    EXPECT_EQ(op.run().code, "COMMUNICATION_MODULE_DISABLED") << op.name;
  // Capabilities is left out of the table because it still answers in DISABLED; it is how a client
  // learns the mode.
  auto capabilities = get(kAgent, "/capabilities");
  EXPECT_EQ(capabilities.status, 200);
  EXPECT_EQ(capabilities.data["mode"], "DISABLED");
}

TEST_F(CommunicationRoutesTest, UploadChecks) {
  // PDF is left out, so a.pdf below is refused by the settings, with a message different from that
  // for a type the module does not know.
  configure({{"allowedAttachmentTypes", json::array({"IMAGE", "VIDEO", "TEXT"})}});
  // Three bytes per pixel: 4 by 3 needs 36, and 5 by 2 for the WebP needs 30.
  std::string png = encode_rgb_png(4, 3, std::string(36, 'x'));
  std::string webp = encode_rgb_webp(5, 2, std::string(30, 'y'));
  struct Case {
    const char* mime;
    const char* name;
    std::string bytes;
    int status;
    const char* validation;  // of an accepted upload
    const char* message;     // of a refusal
  };
  // Two kinds of failure are kept apart. A bad name, type, size or setting is refused with a 4xx
  // and a message; bytes that do not fit the declared type are answered 201 with validationStatus
  // REJECTED. So PNG bytes sent as image/png under a.jpg give 415, while the same bytes sent as
  // image/jpeg under fake.jpg give 201. The large file is 11 MB against a limit of 10.
  const Case cases[] = {
      {"image/png", "a.png", png, 201, "PASSED", ""},
      {"image/webp", "a.webp", webp, 201, "PASSED", ""},
      {"image/webp", "png.webp", png, 201, "REJECTED", ""},
      {"image/png", "a.jpg", png, 415, "",
       "仅支持 JPG、PNG、WebP、MP4、MOV、PDF 和 UTF-8 TXT 文件"},
      {"image/gif", "a.gif", "GIF89a", 415, "",
       "仅支持 JPG、PNG、WebP、MP4、MOV、PDF 和 UTF-8 TXT 文件"},
      {"text/plain", "a.txt", "", 400, "", "附件不能为空"},
      {"image/jpeg", "big.jpg", "\xFF\xD8\xFF" + std::string(11 << 20, 'x'), 413, "",
       "图片附件不能超过 10 MB"},
      {"application/pdf", "a.pdf", "%PDF-1.4", 415, "", "当前通讯配置不允许上传该附件类型"},
      {"text/plain", "a.txt", "你好", 201, "PASSED", ""},
      {"text/plain", "gbk.txt", "\xC4\xE3\xBA\xC3", 201, "REJECTED", ""},
      {"image/jpeg", "fake.jpg", png, 201, "REJECTED", ""},
  };
  for (const auto& c : cases) {
    auto r = upload(kAgent, c.mime, c.name, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.message;
    if (c.status == 201)
      EXPECT_EQ(r.data["validationStatus"], c.validation) << c.name;
    else
      EXPECT_EQ(r.message, c.message) << c.name;
  }
  struct Image {
    const char* mime;
    const char* name;
    // A reference to the strings above, which outlive the loop, so the bytes are not copied into
    // the table.
    const std::string& bytes;
    int width, height;
  };
  for (const auto& i : {Image{"image/png", "dims.png", png, 4, 3},
                        Image{"image/webp", "dims.webp", webp, 5, 2}}) {
    auto image = upload(kAgent, i.mime, i.name, i.bytes);
    EXPECT_EQ(image.data["width"], i.width) << i.name;
    EXPECT_EQ(image.data["height"], i.height) << i.name;
    EXPECT_EQ(image.data["mediaType"], "IMAGE") << i.name;
    // Sizes travel as strings, so the number is converted before comparing.
    EXPECT_EQ(image.data["sizeBytes"], std::to_string(i.bytes.size())) << i.name;
  }
  // A refused file keeps no content: no stored file behind it.
  auto rejected = upload(kAgent, "image/jpeg", "fake2.jpg", png);
  auto stored = temp_.db().prepare(
      "SELECT COUNT(*) FROM chat_attachments WHERE document_id = ?1 AND file_id IS NULL");
  ASSERT_TRUE(stored);
  stored->bind(1, rejected.data["documentId"].get<std::string>());
  ASSERT_TRUE(stored->step());
  // One match proves both halves: the attachment's row was kept, and its file_id is null.
  EXPECT_EQ(stored->int_at(0), 1);
}

TEST_F(CommunicationRoutesTest, SendingAndDeletingAttachments) {
  std::string id = order_chat();
  std::string png = encode_rgb_png(2, 2, std::string(12, 'x'));
  // The length is given because the literal starts with NUL bytes; without it the string would end
  // before the first of them.
  std::string mp4 = std::string("\0\0\0\x18", 4) + "ftypisom" + "moredata";
  // Checks for 201 only, which a rejected file also gets, so it can prepare one for the cases
  // below.
  auto file = [&](int64_t admin, const char* mime, const char* name, const std::string& bytes) {
    auto r = upload(admin, mime, name, bytes);
    EXPECT_EQ(r.status, 201) << r.message;
    return r.data["documentId"].get<std::string>();
  };
  std::string mine = file(kAgent, "image/png", "a.png", png);
  std::string theirs = file(kReplier, "image/png", "b.png", png);
  std::string rejected = file(kAgent, "image/jpeg", "c.jpg", png);
  std::string video1 = file(kAgent, "video/mp4", "a.mp4", mp4);
  std::string video2 = file(kAgent, "video/mp4", "b.mp4", mp4);
  struct Case {
    const char* what;
    json ids;
    int status;
    const char* code;
  };
  // Braces around one id make a JSON array of one. Another admin's file is reported as not found,
  // not as forbidden, while the sender's own rejected file has a code of its own.
  const Case cases[] = {
      {"another admin's file", {theirs}, 404, "COMMUNICATION_ATTACHMENT_NOT_FOUND"},
      {"a rejected file", {rejected}, 409, "COMMUNICATION_ATTACHMENT_REJECTED"},
      {"two videos", {video1, video2}, 400, "VALIDATION_ERROR"},
      {"a repeated id", {mine, mine}, 400, "VALIDATION_ERROR"},
      {"ten files", json(std::vector<std::string>(10, mine)), 400, "VALIDATION_ERROR"},
  };
  for (const auto& c : cases) {
    auto r = send(kAgent, id, "", "", c.ids);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.message;
    EXPECT_EQ(r.code, c.code) << c.what;
  }
  // The chat began empty, so 0 also shows that the failed sends used up no sequence number.
  EXPECT_EQ(conversation(id)["latestSequence"], 0);  // nothing of the refusals stayed
  // The text may be empty when files come along. The attachments keep the order in which their ids
  // were sent, so the image stays first.
  auto sent = send(kAgent, id, "", "", {mine, video1});
  ASSERT_EQ(sent.status, 201) << sent.message;
  EXPECT_EQ(sent.data["type"], "MEDIA");
  ASSERT_EQ(sent.data["attachments"].size(), 2u);
  EXPECT_EQ(sent.data["attachments"][0]["documentId"], mine);
  EXPECT_EQ(send(kAgent, id, "again", "", {mine}).code, "COMMUNICATION_ATTACHMENT_BOUND");

  auto remove = [&](int64_t admin, const std::string& doc) {
    return call(admin, "DELETE", "/admin/communication-center/v1/attachments/" + doc);
  };
  // A sent file stays, whoever asks; an unsent one goes only for its uploader.
  EXPECT_EQ(remove(kAgent, mine).code, "COMMUNICATION_ATTACHMENT_BOUND");
  // Looks again after the refused deletion: the message must still have both of its files.
  EXPECT_EQ(
      get(kAgent, "/conversations/" + id + "/messages").data["items"][0]["attachments"].size(), 2u);
  // Here another admin's unsent file is FORBIDDEN, whereas sending it was answered as not found.
  // After its uploader deletes it, the row is gone and a second try gets 404.
  EXPECT_EQ(remove(kAgent, theirs).code, "COMMUNICATION_ATTACHMENT_FORBIDDEN");
  EXPECT_EQ(remove(kReplier, theirs).status, 200);
  EXPECT_EQ(remove(kReplier, theirs).status, 404);
  // A sent file's link follows the conversation; an unsent one is its uploader's.
  auto link = get(kReader, "/attachments/" + mine + "/access-url");
  ASSERT_EQ(link.status, 200) << link.message;
  EXPECT_NE(link.data["url"].get<std::string>().find("signature="), std::string::npos);
  // The second video was never sent, so for the reader it does not exist, while its uploader still
  // gets a link. A rejected file has none even for him.
  EXPECT_EQ(get(kReader, "/attachments/" + video2 + "/access-url").status, 404);
  EXPECT_EQ(get(kAgent, "/attachments/" + video2 + "/access-url").status, 200);
  EXPECT_EQ(get(kAgent, "/attachments/" + rejected + "/access-url").status, 404);
}

TEST_F(CommunicationRoutesTest, UnboundUploadsAreSweptAfterADay) {
  std::string kept_bytes = encode_rgb_png(2, 2, std::string(12, 'x'));
  std::string gone_bytes = encode_rgb_png(2, 2, std::string(12, 'y'));
  // A stored file is named by the SHA-256 of its bytes, in a folder called after the first two hex
  // digits. Equal bytes therefore share one path, whichever upload brought them.
  auto stored_path = [&](const std::string& bytes) {
    std::string sha = crypto::hex(crypto::sha256(bytes));
    return temp_.dir() + "/files/" + sha.substr(0, 2) + "/" + sha;
  };
  auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
  std::string old_file = upload(kAgent, "image/png", "old.png", kept_bytes).data["documentId"];
  std::string other = upload(kAgent, "image/png", "other.png", gone_bytes).data["documentId"];
  ASSERT_TRUE(exists(stored_path(gone_bytes)));
  // 90,000,000 ms are 25 hours, just over a day. Both earlier uploads are aged, and the one made
  // next is not.
  ASSERT_TRUE(temp_.db().exec("UPDATE chat_attachments SET created_at = created_at - 90000000"));
  // The next upload sweeps both; its own copy of the same bytes keeps them on disk.
  ASSERT_EQ(upload(kAgent, "image/png", "new.png", kept_bytes).status, 201);
  auto remove = [&](const std::string& doc) {
    return call(kAgent, "DELETE", "/admin/communication-center/v1/attachments/" + doc).status;
  };
  EXPECT_EQ(remove(old_file), 404);
  EXPECT_EQ(remove(other), 404);
  // The row of old.png is gone, but new.png has the same bytes and still needs the file. The other
  // picture has no row left, so its file went with it.
  EXPECT_TRUE(exists(stored_path(kept_bytes)));
  EXPECT_FALSE(exists(stored_path(gone_bytes)));
  // Deleting an unsent upload takes its bytes too.
  std::string third_bytes = encode_rgb_png(2, 2, std::string(12, 'z'));
  std::string third = upload(kAgent, "image/png", "third.png", third_bytes).data["documentId"];
  ASSERT_TRUE(exists(stored_path(third_bytes)));
  EXPECT_EQ(remove(third), 200);
  EXPECT_FALSE(exists(stored_path(third_bytes)));
}

TEST_F(CommunicationRoutesTest, EndedOrderTurnsItsChatReadOnly) {
  std::string id = order_chat();
  ASSERT_EQ(send(kAgent, id, "x").status, 201);
  int64_t version = conversation(id)["version"];
  {
    // The inner block ends the transaction before the checks read and send again.
    Transaction tx(temp_.db());
    auto changed = end_order_conversations(temp_.db(), 1, now_millis());
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->size(), 1u);
    ASSERT_TRUE(tx.commit());
  }
  json detail = conversation(id);
  EXPECT_EQ(detail["status"], "READ_ONLY");
  // Ending the order counts as one change to its chat, so a client holding the earlier version
  // will notice it.
  EXPECT_EQ(detail["version"], version + 1);
  EXPECT_EQ(send(kAgent, id, "y").code, "CONVERSATION_STATE_CONFLICT");
  // A READ_ONLY conversation takes no new messages, but read positions in it can still move.
  EXPECT_EQ(call(kReader, "POST", base(id) + "/read", {{"readSequence", 1}}).status, 200);
  EXPECT_TRUE(order_has_ended("REFUNDED"));
  EXPECT_FALSE(order_has_ended("COMPLETED"));  // an after-sale case may still follow
}

// The order's own command ends it; its chat's update is told once, after the commit, with the
// version and latest sequence the conversation then has.
TEST_F(CommunicationRoutesTest, AnOrderEndedByItsCommandTellsItsChatOnceCommitted) {
  // Adds the quote module's routes to the same registry and on the same services, so its events
  // arrive on the bus this fixture listens to.
  orders::kQuotesModule.register_routes(routes_, *services_);
  // Turns the fixture's order into one awaiting a quote, the state this test cancels from. Its
  // document id appears in the request's path, and version 1 is the expectedVersion sent.
  ASSERT_TRUE(temp_.db().exec(
      "UPDATE orders SET document_id = 'ord-1', order_type = 'CUSTOM', status = 'PENDING_QUOTE', "
      "version = 1 WHERE id = 1"));
  std::string id = order_chat();
  ASSERT_EQ(send(kAgent, id, "报价稍等").status, 201);
  json before = conversation(id);
  take_events();
  // What another connection sees when the event arrives: the change must be committed by then.
  auto other = temp_.open_another();
  ASSERT_TRUE(other);
  std::vector<std::string> seen_status;
  // Runs whenever an event arrives and reads the chat's status over the second connection, which
  // cannot see uncommitted changes. Publishing before the commit would record the old status here.
  // The list also shows how many events came.
  auto watcher = bus_.subscribe([&](const DomainEvent&) {
    auto row = (*other)->prepare("SELECT status FROM conversations WHERE document_id = ?1");
    if (row && row->bind(1, id).step())
      seen_status.push_back(row->text_at(0));
  });

  auto cancelled = call(kSuper, "POST", "/esports/v1/orders/ord-1/quote-cancel",
                        {{"expectedVersion", 1}, {"reason", "客户不再需要"}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.code << " " << cancelled.message;
  EXPECT_EQ(cancelled.data["status"], "CLOSED");
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "conversation.updated");
  EXPECT_EQ(events[0].payload["id"], id);
  EXPECT_EQ(events[0].payload["status"], "READ_ONLY");
  EXPECT_EQ(events[0].payload["version"], before["version"].get<int64_t>() + 1);
  // Cancelling adds no message to the chat, so the sequence stays while the version moves by one.
  EXPECT_EQ(events[0].payload["latestSequence"], before["latestSequence"]);
  EXPECT_EQ(events[0].payload["version"], conversation(id)["version"]);
  EXPECT_FALSE(events[0].request_id.empty());
  EXPECT_EQ(seen_status, std::vector<std::string>{"READ_ONLY"});
}

TEST_F(CommunicationRoutesTest, QueueSummaryAndAssignees) {
  std::string a = support("V10001");
  support("V10003");
  ASSERT_EQ(claim(kAgent, a).status, 200);
  auto made = direct(kAgent, "V10001");
  ASSERT_EQ(made.status, 201);
  auto summary = get(kAgent, "/queue-summary");
  // V10003's conversation is the unassigned one. The claimed one counts as unread because its
  // greeting has not been read, and the new direct conversation has no messages yet.
  EXPECT_EQ(summary.data, (json{{"unassignedSupportCount", 1},
                                {"myUnreadSupportCount", 1},
                                {"myUnreadDirectCount", 0}}));
  auto list = get(kReader, "/assignees").data;
  std::vector<std::string> ids;
  for (const auto& a : list)
    ids.push_back(a["adminId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));  // the reader cannot reply
}

}  // namespace
}  // namespace quvo::server::communication
