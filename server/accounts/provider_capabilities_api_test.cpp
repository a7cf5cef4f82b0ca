// Provider capabilities, showcase and images over HTTP against the real server, on the demo
// world's providers and catalogue.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto.h"
#include "database.h"
#include "png_writer.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using json = nlohmann::json;

// Runs the provider capability, showcase and image routes over HTTP against one real server
// process started once for the whole suite. Its helpers build request entries and read the
// catalogue, and a test usually reads a provider's detail, sends a change and then reads the
// detail again. The admin token from the suite set-up goes with each request the helpers send.
// Data changed or deleted by one test stays so for those that run later, which is why tests save
// to different providers. A capability replace must carry the profile version of the latest
// detail, so a fresh read has to come before each further save.
class ProviderCapabilitiesApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions options;
    options.extra_args = {"--object-store-listen", "off"};
    server_ = ServerProcess::start(options).release();
    // Leaving here keeps client_ null as well; SetUp then fails each test, so no helper
    // dereferences a null server.
    if (server_ == nullptr)
      return;
    client_ = new EncryptingClient(server_->port());
    admin_ = login(*client_, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    // The client was built on the server's port, so it goes first. Deleting null is harmless,
    // which covers a server that did not start.
    delete client_;
    delete server_;
    client_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Sends one request with the admin's bearer token. A null body becomes an empty string, because
  // dump() would otherwise send the text "null".
  static TestResponse call(const std::string& method, const std::string& target,
                           const json& body = nullptr) {
    Headers headers = bearer(admin_);
    // Every write gets a new key, so two calls with the same body count as two separate requests
    // and not as a repeat of the first.
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // Takes base by value, so the caller's object stays as it was. update() replaces whole top-level
  // keys, and a null in changes is stored as null instead of removing the key.
  static json with(json base, const json& changes) {
    base.update(changes);
    return base;
  }
  static json data(const TestResponse& reply) { return reply.json()["data"]; }
  // Finds the provider by searching for his number, takes the first hit and loads his detail by
  // document id. The result is a snapshot: its profileVersion is out of date after the next
  // successful replace.
  static json provider(const std::string& number) {
    auto row = data(call("GET", "/esports/v1/service-providers?keyword=" + number))[0];
    return data(
        call("GET", "/esports/v1/service-providers/" + row["documentId"].get<std::string>()));
  }
  static std::string id(const json& value) { return value["documentId"]; }

  // Replaces the whole active set in one request. The version comes from p, so p must be read
  // after the last successful save; an older one is answered with 409.
  static TestResponse replace(const json& p, json capabilities, json bindings,
                              bool strict = false) {
    return call("PUT", "/esports/v1/service-providers/" + id(p) + "/capabilities",
                {{"capabilities", std::move(capabilities)},
                 {"attributeBindings", std::move(bindings)},
                 {"strictGameAttributeMatch", strict},
                 {"expectedProfileVersion", p["profileVersion"]}});
  }
  static json service(const std::string& type, int sort = 0) {
    return {{"scope", "SERVICE"},
            {"serviceTypeId", type},
            {"packageId", nullptr},
            {"primary", sort == 0},
            {"sortOrder", sort}};
  }
  static json package(const std::string& type, const std::string& package, int sort = 0) {
    return {{"scope", "PACKAGE"},
            {"serviceTypeId", type},
            {"packageId", package},
            {"primary", false},
            {"sortOrder", sort}};
  }
  // An id that is not given is left out of the entry rather than sent as null, so a binding can
  // name an attribute, an option, both or neither.
  static json bind(std::optional<std::string> attribute, std::optional<std::string> option,
                   int sort = 0) {
    json entry = {{"proficiency", "EXPERT"}, {"primary", false}, {"sortOrder", sort}};
    if (attribute)
      entry["attributeId"] = *attribute;
    if (option)
      entry["optionId"] = *option;
    return entry;
  }
  // Keeps the order of the list, so tests can compare by position after filtering.
  static json entries_in(const json& list, const std::string& status) {
    json out = json::array();
    for (const auto& entry : list) {
      if (entry["status"] == status)
        out.push_back(entry);
    }
    return out;
  }
  // The nodes of a game's tree that hold options, depth first.
  static json attributes_of(const std::string& game) {
    json out = json::array();
    auto tree = data(call("GET", "/esports/v1/games/" + game + "/attribute-tree"));
    // A std::function, because the lambda has to call itself by name for the children. A node is
    // added before its children are walked, and one with options still has its children visited.
    std::function<void(const json&)> walk = [&](const json& nodes) {
      for (const auto& node : nodes) {
        if (node.contains("options") && !node["options"].empty())
          out.push_back(node);
        if (node.contains("children"))
          walk(node["children"]);
      }
    };
    // Accepts both reply shapes, an object with a "nodes" list or the bare list.
    walk(tree.contains("nodes") ? tree["nodes"] : tree);
    return out;
  }
  static json service_types() {
    return data(call("GET", "/esports/v1/service-types?pageSize=100"));
  }
  static json packages() { return data(call("GET", "/esports/v1/packages?pageSize=100")); }
  // A package and one of its service types.
  static std::pair<std::string, std::string> package_with_type(size_t nth = 0) {
    for (const auto& p : packages()) {
      // The emptiness check comes first, so packages without service types do not use up nth. With
      // nth = 1 the first package that has types compares 1 and lowers it to 0, and the second one
      // matches.
      if (!p["serviceTypeIds"].empty() && nth-- == 0)
        return {id(p), p["serviceTypeIds"][0]};
    }
    // Two empty strings mean there is no such package; the delete loop further down relies on this
    // to stop.
    return {};
  }
  // Opens the running server's own SQLite file as a second connection, for checks the API does not
  // offer. Returns null when it cannot be opened.
  static std::unique_ptr<Database> database() {
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    return db ? std::move(*db) : nullptr;
  }
  // Builds the multipart body by hand. The part is declared image/png whatever the bytes or file
  // name are, so a refusal of plain text has to come from looking at the content.
  static TestResponse upload(const std::string& provider_id, const std::string& bytes,
                             const std::string& name = "show.png") {
    std::string body =
        "--B0undary\r\nContent-Disposition: form-data; name=\"serviceProviderId\"\r\n\r\n" +
        provider_id +
        "\r\n--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
        "\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--B0undary--\r\n";
    Headers headers = bearer(admin_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=B0undary");
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), "POST", "/esports/v1/files/service-provider-images",
                        headers, body);
  }
  // 4 x 4 pixels of 3 bytes make the 48 bytes of one shade. Different shades give different files,
  // and the same shade can be encoded again to compare a download.
  static std::string png(int shade) {
    return encode_rgb_png(4, 4, std::string(48, static_cast<char>(shade)));
  }

  static ServerProcess* server_;
  static EncryptingClient* client_;
  static std::string admin_;
};
ServerProcess* ProviderCapabilitiesApiTest::server_ = nullptr;
EncryptingClient* ProviderCapabilitiesApiTest::client_ = nullptr;
std::string ProviderCapabilitiesApiTest::admin_;

TEST_F(ProviderCapabilitiesApiTest, TheDetailNamesCatalogueIdsAndAReplaceKeepsOtherStates) {
  auto before = provider("D200000");
  // Two games are needed because the new bindings below use the tree of the second one.
  ASSERT_GE(before["gameIds"].size(), 2u) << before;
  EXPECT_EQ(before["gameDomains"][0]["gameId"], before["gameIds"][0]);
  EXPECT_TRUE(before["strictGameAttributeMatch"]);
  // The ids are the ones the catalogue lists.
  std::set<std::string> types;
  for (const auto& t : service_types())
    types.insert(id(t));
  for (const auto& c : before["capabilities"])
    EXPECT_TRUE(types.contains(c["serviceTypeId"].get<std::string>())) << c;
  auto inactive = entries_in(before["capabilities"], "INACTIVE");
  auto inactive_bindings = entries_in(before["attributeBindings"], "INACTIVE");
  // Both lists must hold something, or the later checks that INACTIVE entries survive the replace
  // would pass on two empty lists.
  ASSERT_FALSE(inactive.empty());
  ASSERT_FALSE(inactive_bindings.empty());

  auto [package_id, type] = package_with_type();
  auto attribute = attributes_of(before["gameIds"][1])[0];
  std::string option = id(attribute["options"][0]);
  // Sort order 0 goes to the package and 1 to the plain service, which fixes the positions checked
  // below. Strict matching is left at false, the opposite of the value before.
  auto saved = replace(before, {package(type, package_id, 0), service(type, 1)},
                       {bind(std::nullopt, option, 0), bind(id(attribute), std::nullopt, 1)});
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto after = data(saved);
  EXPECT_EQ(after["profileVersion"], before["profileVersion"].get<int>() + 1);
  EXPECT_FALSE(after["strictGameAttributeMatch"]);
  auto active = entries_in(after["capabilities"], "ACTIVE");
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0]["scope"], "PACKAGE");
  EXPECT_EQ(active[0]["packageId"], package_id);
  EXPECT_TRUE(active[1]["packageId"].is_null());
  auto bindings = entries_in(after["attributeBindings"], "ACTIVE");
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_FALSE(bindings[0].contains("attributeId")) << "an option alone stays an option alone";
  EXPECT_EQ(bindings[0]["optionId"], option);
  EXPECT_FALSE(bindings[1].contains("optionId"));
  EXPECT_EQ(entries_in(after["capabilities"], "INACTIVE"), inactive);
  EXPECT_EQ(entries_in(after["attributeBindings"], "INACTIVE"), inactive_bindings);

  // Uses the old snapshot on purpose, one version behind after the save. The empty lists would
  // wipe the active entries if it were accepted, and the detail check after it would show that.
  auto stale = replace(before, json::array(), json::array());
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
  EXPECT_EQ(provider("D200000")["capabilities"], after["capabilities"]) << "nothing changed";
}

TEST_F(ProviderCapabilitiesApiTest, EveryIdMustNameARecordTheProviderMayHold) {
  auto p = provider("D200004");
  auto [package_id, type] = package_with_type();
  // Looks for a service type that the chosen package does not hold. Both ids then exist, so the
  // "package of another type" case can fail only because they do not belong together.
  std::string other_type;
  for (const auto& t : service_types()) {
    if (id(t) != type && other_type.empty()) {
      bool holds = false;
      for (const auto& pk : packages()) {
        if (id(pk) == package_id)
          for (const auto& held : pk["serviceTypeIds"])
            holds = holds || held == id(t);
      }
      if (!holds)
        other_type = id(t);
    }
  }
  auto own = attributes_of(p["gameIds"][0]);
  // The case with an option of another attribute pairs the first attribute with an option of the
  // second, so one alone is not enough.
  ASSERT_GE(own.size(), 2u);
  // An attribute of a game the provider does not serve (game-001 is D200000's, not his).
  auto foreign = attributes_of(provider("D200000")["gameIds"][0])[0];
  struct Case {
    const char* what;
    json capabilities;
    json bindings;
    int status;
    // Null where the test checks only the status, as for a binding with neither id or a repeated
    // option, which concern no single field.
    const char* field;
  };
  // The 400 cases have a wrong scope, status or proficiency, or a package that does not fit the
  // scope. The 422 cases are well formed but name ids that are unknown, do not belong together or
  // are not his, repeat an option, or name no id at all.
  const Case cases[] = {
      {"unknown service type", {service("no-such-type")}, json::array(), 422, "serviceTypeId"},
      {"unknown package", {package(type, "no-such-package")}, json::array(), 422, "packageId"},
      {"package of another type",
       {package(other_type, package_id)},
       json::array(),
       422,
       "packageId"},
      {"package scope without package",
       {with(service(type), {{"scope", "PACKAGE"}})},
       json::array(),
       400,
       "packageId"},
      {"service scope with a package",
       {with(package(type, package_id), {{"scope", "SERVICE"}})},
       json::array(),
       400,
       "packageId"},
      {"a non-active entry",
       {with(service(type), {{"status", "INACTIVE"}})},
       json::array(),
       400,
       "status"},
      {"unknown scope", {with(service(type), {{"scope", "GAME"}})}, json::array(), 400, "scope"},
      {"binding with neither id", json::array(), {bind(std::nullopt, std::nullopt)}, 422, nullptr},
      {"option of another attribute",
       json::array(),
       {bind(id(own[0]), id(own[1]["options"][0]))},
       422,
       "optionId"},
      {"attribute of a game he does not serve",
       json::array(),
       {bind(id(foreign), std::nullopt)},
       422,
       "attributeId"},
      {"option of a game he does not serve",
       json::array(),
       {bind(std::nullopt, id(foreign["options"][0]))},
       422,
       "optionId"},
      {"unknown proficiency",
       json::array(),
       {with(bind(id(own[0]), std::nullopt), {{"proficiency", "MASTER"}})},
       400,
       "proficiency"},
      {"the same option twice",
       json::array(),
       {bind(std::nullopt, id(own[0]["options"][0])),
        bind(std::nullopt, id(own[0]["options"][0]), 1)},
       422,
       nullptr},
  };
  for (const auto& c : cases) {
    // The same snapshot serves every case, since a refused replace must not raise the profile
    // version. If one were accepted by mistake, the following cases would get 409 instead of their
    // own status.
    auto reply = replace(p, c.capabilities, c.bindings);
    EXPECT_EQ(reply.status, c.status) << c.what << " " << reply.body;
    auto error = reply.json()["error"];
    if (c.field != nullptr) {
      // Compares only the last part of the first error's path, the field name; the list and index
      // before it are not checked.
      EXPECT_EQ(error["details"]["errors"][0]["path"].back(), c.field) << c.what << reply.body;
    }
  }
  auto neither = replace(p, json::array(), {bind(std::nullopt, std::nullopt)});
  EXPECT_NE(neither.json()["error"]["message"].get<std::string>().find(
                "属性绑定项至少需要选择属性或选项"),
            std::string::npos);
  EXPECT_EQ(provider("D200004")["profileVersion"], p["profileVersion"]) << "nothing was saved";
  // The counterpart to the refusals: an option together with its own attribute, in a game he
  // serves, is accepted with strict matching on. It also shows that the version in p is still
  // current.
  auto fine = replace(p, {service(type)}, {bind(id(own[0]), id(own[0]["options"][0]))}, true);
  EXPECT_EQ(fine.status, 200) << fine.body;
}

TEST_F(ProviderCapabilitiesApiTest, DispatchCandidatesFollowAReplacedCapability) {
  auto p = provider("D200008");
  // An order of one of his games that he takes no part in, and its service type.
  json order;
  for (const auto& game : p["gameIds"]) {
    for (const auto& o :
         data(call("GET", "/esports/v1/orders?pageSize=100&gameId=" + game.get<std::string>()))) {
      // Leaves only the inner loop. For the remaining games the order is already set, so they stop
      // at their first row.
      if (!order.is_null())
        break;
      auto detail = data(call("GET", "/esports/v1/orders/" + id(o)));
      bool member = false;
      for (const auto& m : detail["serviceProviderParticipants"])
        member = member || m["serviceProvider"]["documentId"] == id(p);
      // Orders without a service type name are passed over, because the name is what leads to the
      // type's id below.
      if (!member && !detail["serviceTypeName"].is_null())
        order = detail;
    }
  }
  ASSERT_FALSE(order.is_null()) << "the demo world has an order of one of his games";
  std::string type, other;
  // Sorts each id into one of two variables: the type with the order's name goes to type, and the
  // last of the others stays in other.
  for (const auto& t : service_types())
    (t["name"] == order["serviceTypeName"] ? type : other) = id(t);
  ASSERT_FALSE(type.empty());
  // Asks the server again at each call, so the answer reflects the capabilities saved just before.
  auto candidates = [&] {
    std::vector<std::string> ids;
    for (const auto& c :
         data(call("GET", "/esports/v1/orders/" + id(order) + "/service-provider-candidates")))
      ids.push_back(c["serviceProvider"]["documentId"]);
    return std::find(ids.begin(), ids.end(), id(p)) != ids.end();
  };
  ASSERT_EQ(replace(p, {service(other)}, json::array()).status, 200);
  EXPECT_FALSE(candidates()) << "another service type does not make him a candidate";
  // The detail is read again because the replace above raised the version. Only the service type
  // differs from the previous save, so the change in the result comes from it.
  ASSERT_EQ(replace(provider("D200008"), {service(type)}, json::array()).status, 200);
  EXPECT_TRUE(candidates());
  ASSERT_EQ(replace(provider("D200008"), json::array(), json::array()).status, 200);
  EXPECT_FALSE(candidates());
}

TEST_F(ProviderCapabilitiesApiTest, CatalogueDeletesTakeTheProvidersRecordsWithThem) {
  auto db = database();
  ASSERT_TRUE(db);
  // Gives -1 when the query cannot be prepared or returns no row, so a broken query cannot pass
  // for a count of 0.
  auto count = [&](const std::string& sql) {
    auto q = db->prepare(sql);
    return q && q->step() ? q->int_at(0) : -1;
  };
  // A service type nothing else references, held by a provider.
  auto p = provider("D200002");
  std::string unused;
  for (const auto& t : service_types()) {
    if (t["code"] == "bisai-peilian")
      unused = id(t);
  }
  ASSERT_FALSE(unused.empty());
  ASSERT_EQ(replace(p, {service(unused)}, json::array()).status, 200);
  auto removed =
      call("DELETE", "/esports/v1/service-types/" + unused, {{"reason", "服务类型下线处理"}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  // The deleted type was his only active capability, so nothing active may remain.
  EXPECT_TRUE(entries_in(provider("D200002")["capabilities"], "ACTIVE").empty());

  // A package that can go, held by a provider.
  for (size_t nth = 0;; ++nth) {
    auto [package_id, type] = package_with_type(nth);
    ASSERT_FALSE(package_id.empty()) << "no demo package may be deleted";
    auto q = provider("D200002");
    // Saves the package together with its plain service type, so the test can tell that deleting
    // the package removes only the capability that names it.
    ASSERT_EQ(replace(q, {package(type, package_id), service(type, 1)}, json::array()).status, 200);
    auto gone = call("DELETE", "/esports/v1/packages/" + package_id, {{"reason", "套餐下线处理"}});
    if (gone.status != 200)
      continue;
    auto left = entries_in(provider("D200002")["capabilities"], "ACTIVE");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["scope"], "SERVICE");
    break;
  }

  // An attribute node that can go, bound by option and by attribute.
  auto strict = provider("D200004");
  // The second game is used here because the first one is deleted at the end of this test, while
  // the second has to stay.
  std::string tree_game = strict["gameIds"][1];
  auto attributes = attributes_of(tree_game);
  bool deleted_node = false;
  for (size_t i = 0; i < attributes.size() && !deleted_node; ++i) {
    auto s = provider("D200004");
    const auto& node = attributes[i];
    // Binds the node once by its own id and once through its first option, so a single delete has
    // to clear both kinds of binding.
    ASSERT_EQ(replace(s, json::array(),
                      {bind(id(node), std::nullopt), bind(std::nullopt, id(node["options"][0]), 1)})
                  .status,
              200);
    auto gone = call("DELETE", "/esports/v1/games/" + tree_game + "/attributes/" + id(node),
                     {{"reason", "属性下线处理"}});
    deleted_node = gone.status == 200;
  }
  ASSERT_TRUE(deleted_node);
  EXPECT_TRUE(entries_in(provider("D200004")["attributeBindings"], "ACTIVE").empty());

  // A game goes with its domains and the bindings to its tree, the other game's stay.
  auto before = provider("D200004");
  std::string gone_game = before["gameIds"][0], kept_game = before["gameIds"][1];
  auto kept = attributes_of(kept_game)[0];
  auto lost = attributes_of(gone_game)[0];
  // One binding in each game's tree: the first must disappear with its game, the second must
  // survive.
  ASSERT_EQ(replace(before, json::array(),
                    {bind(id(lost), std::nullopt), bind(id(kept), std::nullopt, 1)})
                .status,
            200);
  ASSERT_EQ(call("DELETE", "/esports/v1/games/" + gone_game, {{"reason", "游戏下架处理"}}).status,
            200);
  auto after = provider("D200004");
  auto served = after["gameIds"];
  EXPECT_EQ(std::count(served.begin(), served.end(), gone_game), 0);
  EXPECT_EQ(std::count(served.begin(), served.end(), kept_game), 1);
  auto active = entries_in(after["attributeBindings"], "ACTIVE");
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["attributeId"], id(kept));
  // INACTIVE bindings of that game are gone too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM service_provider_attribute_bindings b JOIN "
                  "attribute_nodes n ON n.id = b.node_id WHERE n.game_id NOT IN (SELECT id FROM "
                  "games)"),
            0);
}

TEST_F(ProviderCapabilitiesApiTest, TheShowcaseShowsOnlyImagesUploadedForThatProvider) {
  auto p = provider("D200010");
  auto other = provider("D200012");
  auto own = upload(id(p), png(40));
  ASSERT_EQ(own.status, 201) << own.body;
  EXPECT_EQ(data(own)["serviceProviderId"], id(p));
  auto theirs = upload(id(other), png(80));
  ASSERT_EQ(theirs.status, 201);
  EXPECT_EQ(upload(id(p), "plain text, no picture", "notes.png").status, 400);
  // The picture itself is valid here, so the 404 comes from the provider id.
  EXPECT_EQ(upload("no-such-provider", png(1)).status, 404);

  auto db = database();
  ASSERT_TRUE(db);
  // Looks up a demo file by a condition on the table and gives an empty string when no row
  // matches. The assertions below rule that out, so the refusals are tested with files that exist.
  auto file_where = [&](const std::string& condition) {
    auto q = db->prepare("SELECT document_id FROM stored_files WHERE " + condition + " LIMIT 1");
    return q && q->step() ? q->text_at(0) : std::string();
  };
  std::string avatar = file_where("purpose = 'PROFILE_AVATAR'");
  std::string non_image = file_where("mime_type NOT LIKE 'image/%'");
  ASSERT_FALSE(avatar.empty());
  ASSERT_FALSE(non_image.empty());

  std::string base = "/esports/v1/service-providers/" + id(p) + "/showcase";
  auto item = [&](const std::string& image) {
    // The spaces around the title are there to be trimmed, and itemType is left out so that the
    // reply shows the default, ACHIEVEMENT.
    return json{{"title", "  赛季高光战绩  "},
                {"description", nullptr},
                {"imageFileId", image},
                {"status", "VISIBLE"},
                {"sortOrder", 0}};
  };
  // All four get the same status and code, so the reply does not tell an unknown file from one
  // that belongs to someone else.
  for (const auto& [what, image] :
       {std::pair{"another provider's image", id(data(theirs))},
        std::pair{"an owner's avatar", avatar}, std::pair{"a file that is no image", non_image},
        std::pair{"an unknown file", std::string("no-such-file")}}) {
    auto refused = call("POST", base, item(image));
    EXPECT_EQ(refused.status, 422) << what << " " << refused.body;
    EXPECT_EQ(refused.json()["error"]["code"], "SERVICE_PROVIDER_SHOWCASE_IMAGE_INVALID") << what;
  }
  auto created = call("POST", base, item(id(data(own))));
  ASSERT_EQ(created.status, 201) << created.body;
  auto saved = data(created);
  EXPECT_EQ(saved["title"], "赛季高光战绩");
  EXPECT_EQ(saved["itemType"], "ACHIEVEMENT");
  std::string url = saved["imageUrl"];
  std::string origin = "http://127.0.0.1/";
  ASSERT_TRUE(url.starts_with(origin)) << url;
  EXPECT_NE(url.find("expires="), std::string::npos) << "a short-lived signed link";
  // The origin has 17 characters, so cutting at 16 keeps its last slash as the start of the path.
  // The request goes to the test server's port without a bearer token, so the signed link alone
  // has to give access.
  EXPECT_EQ(http_request(server_->port(), "GET", url.substr(origin.size() - 1)).body, png(40));

  // An edit without a file id keeps the image; one with another provider's is refused.
  std::string edit = "/esports/v1/service-provider-showcase/" + id(saved);
  json changes = {{"title", "新标题"},
                  {"description", "说明"},
                  {"status", "HIDDEN"},
                  {"sortOrder", 3},
                  {"itemType", "RANK"}};
  auto edited = call("PATCH", edit, changes);
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(data(edited)["imageFileId"], id(data(own)));
  EXPECT_EQ(data(edited)["status"], "HIDDEN");
  EXPECT_EQ(data(edited)["itemType"], "RANK");
  // The same edit as before with only the file id added, so the 422 is due to the image.
  EXPECT_EQ(call("PATCH", edit, with(changes, {{"imageFileId", id(data(theirs))}})).status, 422);
  // Read after the refused edit: the item still has its own image and the values of the accepted
  // one, and it is listed although its status is HIDDEN.
  auto listed = data(call("GET", base));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["imageFileId"], id(data(own)));
  EXPECT_EQ(listed[0]["sortOrder"], 3);
}

TEST_F(ProviderCapabilitiesApiTest, ShowcaseFieldsFollowTheirRules) {
  auto p = provider("D200014");
  auto image = upload(id(p), png(120));
  ASSERT_EQ(image.status, 201);
  std::string base = "/esports/v1/service-providers/" + id(p) + "/showcase";
  json valid = {{"title", "高光"},
                {"description", nullptr},
                {"imageFileId", id(data(image))},
                {"status", "VISIBLE"},
                {"sortOrder", 0}};
  struct Case {
    const char* what;
    json change;
    int status;
  };
  // Each row changes a valid item in one respect, apart from the last. The limits are tested from
  // both sides for the title, 120 accepted and 121 refused, and for the sort order, 0 accepted and
  // -1 refused.
  const Case cases[] = {
      {"sort -1", {{"sortOrder", -1}}, 400},
      {"sort 2.5", {{"sortOrder", 2.5}}, 400},
      {"sort as text", {{"sortOrder", "1"}}, 400},
      {"title of spaces", {{"title", "   "}}, 400},
      {"title of 121", {{"title", std::string(121, 'x')}}, 400},
      {"description of 1001", {{"description", std::string(1001, 'x')}}, 400},
      {"unknown status", {{"status", "PUBLIC"}}, 400},
      {"unknown item type", {{"itemType", "MEME"}}, 400},
      {"no image", {{"imageFileId", nullptr}}, 400},
      {"sort 0", {{"sortOrder", 0}}, 201},
      {"title of 120 and a type",
       {{"title", std::string(120, 'x')}, {"itemType", "HIGHLIGHT"}},
       201},
  };
  for (const auto& c : cases) {
    auto reply = call("POST", base, with(valid, c.change));
    EXPECT_EQ(reply.status, c.status) << c.what << " " << reply.body;
  }
  // Two rows of the table expect 201, so exactly two items may exist; a refused one that was
  // stored anyway would raise the count. Both use the same image, which is allowed.
  EXPECT_EQ(data(call("GET", base)).size(), 2u);
  // The body is the valid one, so the 404 can only come from the item id.
  EXPECT_EQ(call("PATCH", "/esports/v1/service-provider-showcase/no-such-item", valid).status, 404);
}

}  // namespace
}  // namespace quvo::server::testing
