// The order lists over HTTP against the real server: the filters on a fixture of our own,
// the dispatch queue's order, the monitor against the dashboard's count, and the export.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "crypto.h"
#include "list_page.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Checks the order endpoints by asking a running server over HTTP and comparing its replies with
// fixed expectations or with SQL run on the server's own SQLite file. The suite starts one server,
// logs in once, opens a second connection to the database and seeds four keyword fixtures plus one
// order that is nearly due. The tests share that state, and row changes made by one stay for the
// next, so seeded values and test order matter. Requests go through `get` or `list`; `numbers` and
// `scalar` reduce replies and queries to comparable values.
class OrderListsApiTest : public ::testing::Test {
 protected:
  // The steps build on one another: the token and the data directory come from the started server,
  // and both seeds need `db_`. The raw pointers own their objects until TearDownTestSuite deletes
  // them.
  static void SetUpTestSuite() {
    server_ = ServerProcess::start().release();
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // A connection of the test's own to the file the server is using, so rows written here show up
    // in its replies.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = db->release();
    seed_fixture();
    seed_close_deadline();
  }
  // The connection closes before the server goes, since its file lies in the server's data
  // directory. A setup that stopped early leaves null pointers, which `delete` accepts.
  static void TearDownTestSuite() {
    delete db_;
    delete server_;
  }

  // Sends the target as it stands, so callers percent-encode what a URL cannot carry. The status
  // is left to the caller, which lets the same helper serve the 400 and 422 cases.
  static TestResponse get(const std::string& target) {
    return http_request(server_->port(), "GET", target, bearer(token_));
  }
  // A status other than 200 fails the test and shows the start of the body. EXPECT is used because
  // gtest's ASSERT macros return without a value and so need a void function.
  static nlohmann::json list(const std::string& target) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body.substr(0, 400);
    return reply.json();
  }
  // Keeps the order of the rows, so comparing the result checks the sorting as well as the
  // matches, and a row listed twice fails too.
  static std::vector<std::string> numbers(const nlohmann::json& reply) {
    std::vector<std::string> out;
    for (const auto& row : reply["data"])
      out.push_back(row["orderNo"]);
    return out;
  }
  // For queries that give exactly one row, such as a COUNT or a lookup by document id; the first
  // column is read as an integer.
  static int64_t scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    EXPECT_TRUE(row && row->step()) << sql;
    return row ? row->int_at(0) : 0;
  }

  // Four orders of our own, found by the keyword "FXL": P1 designated on one, assigned on
  // another, a collaborator on a third; the newest update first.
  static void seed_fixture() {
    // Sorting by id makes the indexes 0, 1 and 2 in the table below stand for the three lowest
    // provider ids. The ids go into the inserts and the numbers into the queries.
    auto providers =
        db_->prepare("SELECT id, provider_no FROM service_providers ORDER BY id LIMIT 3");
    ASSERT_TRUE(providers);
    while (providers->step()) {
      provider_ids_.push_back(providers->int_at(0));
      provider_nos_.push_back(providers->text_at(1));
    }
    // The orders index these vectors directly, so fewer than three providers must stop the seed
    // here.
    ASSERT_EQ(provider_ids_.size(), 3u);
    struct Order {
      const char* no;
      const char* title;
      const char* status;
      const char* type;
      const char* owner;
      int designated;  // index into the providers, -1 for none
      int assigned;
      int collaborator;
      int64_t updated;
    };
    // The rows differ in what each filter sees: QQ0003 carries the keyword only in its title,
    // FXL0002 has no provider, and FXL0004 has one provider in both roles and the characters % and
    // _ in its title. The last column falls from 4 to 1, which fixes the expected order.
    const Order orders[] = {
        {"FXL0001", "巅峰上分", "IN_PROGRESS", "STANDARD", "V90001", 0, 1, -1, 4},
        {"FXL0002", "陪玩 FXL 周末", "PENDING_ASSIGNMENT", "STANDARD", "V90001", -1, -1, -1, 3},
        {"QQ0003", "定制 FXL0003 代练", "COMPLETED", "CUSTOM", "V90002", -1, 1, 0, 2},
        {"FXL0004", "100%_胜率", "IN_PROGRESS", "STANDARD", "V90002", 2, 2, -1, 1},
    };
    // All four orders share this creation time, 2023-11-14T22:13:20.000Z, the instant that the
    // `from` and `to` cases probe to the millisecond.
    int64_t base = 1'700'000'000'000;
    for (const auto& order : orders) {
      auto insert = db_->prepare(
          "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
          "created_at, updated_at, document_id, order_type, designated_provider_id, "
          "assigned_provider_id) VALUES(?1, ?2, ?3, '王者荣耀', ?4, '1000', ?5, ?6, ?7, ?8, ?9, "
          "?10)");
      ASSERT_TRUE(insert);
      insert->bind(1, order.no).bind(2, order.status).bind(3, order.owner).bind(4, order.title);
      // Far in the future so they lead the newest-first list.
      insert->bind(5, base).bind(6, 4'000'000'000'000 + order.updated).bind(7, crypto::uuid_v4());
      insert->bind(8, order.type);
      // A parameter left unbound is NULL in SQLite, so index -1 stores no designated provider; the
      // assigned one below works the same way.
      if (order.designated >= 0)
        insert->bind(9, provider_ids_[order.designated]);
      if (order.assigned >= 0)
        insert->bind(10, provider_ids_[order.assigned]);
      ASSERT_TRUE(insert->run());
      if (order.collaborator >= 0) {
        // The order's id is given by the database on insert, so the participant row looks it up by
        // order number and must follow the order's own insert.
        auto part = db_->prepare(
            "INSERT INTO order_participants(order_id, provider_id, is_lead, participation_type, "
            "status, rate_bps, joined_at) VALUES((SELECT id FROM orders WHERE order_no = ?1), ?2, "
            "0, "
            "'COLLABORATOR', 'ACTIVE', 3000, ?3)");
        ASSERT_TRUE(part);
        part->bind(1, order.no).bind(2, provider_ids_[order.collaborator]).bind(3, base);
        ASSERT_TRUE(part->run());
      }
    }
  }

  // A running order due in two hours: the demo's fixed dates cannot be close to today.
  static void seed_close_deadline() {
    // The status and the deadline bring this order under the monitor's rules. Its number and title
    // lack "FXL", so the keyword cases keep their expected lists.
    auto insert = db_->prepare(
        "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
        "created_at, updated_at, document_id, order_type, deadline_at) VALUES('MON0001', "
        "'IN_PROGRESS', 'V90003', '王者荣耀', '临近截止', '1000', ?1, ?1, ?2, 'STANDARD', ?3)");
    ASSERT_TRUE(insert);
    int64_t now = now_millis();
    // ?1 fills both the creation and the update time. The deadline is now + 7,200,000 ms, which a
    // warning threshold of 12 hours turns into a DEADLINE_WARNING.
    insert->bind(1, now).bind(2, crypto::uuid_v4()).bind(3, now + 2 * 3'600'000);
    ASSERT_TRUE(insert->run());
  }

  static inline ServerProcess* server_ = nullptr;
  static inline std::string token_;
  static inline Database* db_ = nullptr;
  // Parallel to `provider_nos_`: the same index gives one provider's id and number.
  static inline std::vector<int64_t> provider_ids_;
  static inline std::vector<std::string> provider_nos_;
};

// `std::tolower` is undefined for negative values other than EOF, so each char passes through
// unsigned char first.
std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where `keyword=FXL` is joined to another filter it keeps the demo orders out, so the expected
// lists can be written down in full. `pageSize=100` keeps them on one page.
TEST_F(OrderListsApiTest, FiltersNarrowTheFixtureNewestUpdateFirst) {
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  // The first provider reaches FXL0001 as designated and QQ0003 as collaborator, the second
  // reaches the same two as assigned, and the third holds both roles on FXL0004 yet must give one
  // row. The date cases show that both bounds are inclusive: set to the creation time they match
  // all four, while a lower bound one millisecond later matches none.
  const Case cases[] = {
      // The number or the title, anywhere in it.
      {"keyword=FXL", {"FXL0001", "FXL0002", "QQ0003", "FXL0004"}},
      {"keyword=fxl0003", {"QQ0003"}},
      // % and _ are plain characters, not patterns.
      {"keyword=100%25_", {"FXL0004"}},
      // Keywords shorter than the index's tokens, also at the end of a title.
      {"keyword=fx", {"FXL0001", "FXL0002", "QQ0003", "FXL0004"}},
      {"keyword=Q0", {"QQ0003"}},
      {"keyword=%E5%91%A8%E6%9C%AB", {"FXL0002"}},
      {"keyword=%E7%8E%87", {"FXL0004"}},
      {"keyword=FXL&status=IN_PROGRESS", {"FXL0001", "FXL0004"}},
      {"keyword=FXL&orderType=CUSTOM", {"QQ0003"}},
      {"keyword=FXL&ownerNo=v90002", {"QQ0003", "FXL0004"}},
      // Designated, assigned or a collaborator, whatever the letter case.
      {"keyword=FXL&serviceProviderNo=" + lower(provider_nos_[0]), {"FXL0001", "QQ0003"}},
      {"keyword=FXL&serviceProviderNo=" + provider_nos_[1], {"FXL0001", "QQ0003"}},
      {"keyword=FXL&serviceProviderNo=" + provider_nos_[2], {"FXL0004"}},
      {"keyword=FXL&serviceProviderNo=D00000000", {}},
      {"keyword=FXL&from=2023-11-14T22:13:20.000Z&to=2023-11-14T22:13:20.000Z",
       {"FXL0001", "FXL0002", "QQ0003", "FXL0004"}},
      {"keyword=FXL&from=2023-11-14T22:13:20.001Z", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(numbers(list("/esports/v1/orders?pageSize=100&" + c.query)), c.expected);
  }
  // Malformed values must be refused, not ignored: dropping an unknown status would answer with a
  // wider list than the one asked for.
  for (const char* bad :
       {"status=NOT_A_STATUS", "orderType=OTHER", "from=yesterday", "pageSize=0"}) {
    auto reply = get(std::string("/esports/v1/orders?") + bad);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.json()["error"]["code"], "VALIDATION_ERROR") << bad;
  }
}

// Works on UTF-8 bytes, not characters. A byte that is not an ASCII letter or digit becomes % and
// two hex digits, the high half from `c >> 4` and the low half from `c & 15`: 分 is E5 88 86 and
// gives %E5%88%86. The loop variable is unsigned so that the shift gives an index from 0 to 15.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The index answers every keyword as LIKE over all orders would, whether a page is gathered
// from few matches or walked through many, and beside another filter.
TEST_F(OrderListsApiTest, AKeywordFindsWhatLikeFindsOnEveryPage) {
  struct Case {
    std::string keyword;
    std::string status;  // empty: any
    int page;
  };
  // The keywords run from a single character to a whole order number, in both letter cases, on
  // first and later pages, so that different ways of finding a page meet the same LIKE reference.
  const Case cases[] = {
      {"QV1", "", 1},  {"QV1", "", 4},      {"qv1000", "", 1}, {"QV10000007", "", 1},
      {"王者", "", 1}, {"王者", "", 2},     {"上分", "", 1},   {"代练", "COMPLETED", 1},
      {"分", "", 3},   {"→", "", 1},        {"1", "", 2},      {"QV1", "COMPLETED", 2},
      {"zz", "", 1},   {"巅峰赛代", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword + " " + c.status + " page " + std::to_string(c.page));
    auto reply = list("/esports/v1/orders?pageSize=20&page=" + std::to_string(c.page) +
                      "&keyword=" + percent_encoded(c.keyword) +
                      (c.status.empty() ? "" : "&status=" + c.status));
    // The parentheses matter once a status is added: AND binds tighter than OR, so without them a
    // match on the order number would skip the status test. ?1 appears twice and one binding fills
    // both.
    const std::string where = "(order_no LIKE ?1 ESCAPE '\\' OR title LIKE ?1 ESCAPE '\\')" +
                              std::string(c.status.empty() ? "" : " AND status = ?2");
    // Shared by the count and the page query, which have the same WHERE. ?2 is in the SQL only
    // with a status, so it is bound only then.
    auto bind = [&](Statement& statement) {
      statement.bind(1, like_contains(c.keyword));
      if (!c.status.empty())
        statement.bind(2, c.status);
    };
    auto total = db_->prepare("SELECT COUNT(*) FROM orders WHERE " + where);
    ASSERT_TRUE(total);
    bind(*total);
    ASSERT_TRUE(total->step());
    EXPECT_EQ(reply["meta"]["total"], total->int_at(0));
    // The id breaks ties between equal update times; without it tied rows could come in either
    // order and the page edges would be undefined. Page 4 starts at offset (4 - 1) * 20 = 60.
    auto page = db_->prepare("SELECT order_no FROM orders WHERE " + where +
                             " ORDER BY updated_at DESC, id DESC LIMIT 20 OFFSET " +
                             std::to_string((c.page - 1) * 20));
    ASSERT_TRUE(page);
    bind(*page);
    std::vector<std::string> expected;
    while (page->step())
      expected.push_back(page->text_at(0));
    EXPECT_EQ(numbers(reply), expected);
  }
}

// A list row says what the order's own page says about the same order: the detail is read by
// other statements, so a row that takes another order's owner, provider or team shows here.
// The rows come in the sort's order and the total counts every match.
TEST_F(OrderListsApiTest, EveryRowAgreesWithTheOrdersDetail) {
  // Makes one provider both designated and assigned on three orders, so the rows are also checked
  // where both summaries come from the same person.
  const std::string same_provider =
      "UPDATE orders SET designated_provider_id = assigned_provider_id WHERE id IN (SELECT id "
      "FROM orders WHERE assigned_provider_id IS NOT NULL ORDER BY id LIMIT 3)";
  ASSERT_TRUE(db_->exec(same_provider));
  struct Case {
    std::string query;
    std::string where;  // over `orders`, empty for all
    std::string order_by;
  };
  const std::string by_update = "updated_at DESC, id DESC";
  // Each case pairs a query with the WHERE and ORDER BY that must give the same rows. The id
  // breaks ties in the direction of the sort, ascending with ascending. Page 500 of the closed
  // orders skips 499 pages, and the total must still count every match even if the page is empty.
  const Case cases[] = {
      {"", "", by_update},
      {"page=2", "", by_update},
      {"sort=updatedAt:asc&page=3", "", "updated_at ASC, id ASC"},
      {"sort=createdAt:desc", "", "created_at DESC, id DESC"},
      {"status=IN_PROGRESS&pageSize=100", "status = 'IN_PROGRESS'", by_update},
      {"status=IN_PROGRESS&orderType=STANDARD&sort=createdAt:asc",
       "status = 'IN_PROGRESS' AND order_type = 'STANDARD'", "created_at ASC, id ASC"},
      {"status=PENDING_SERVICE_PROVIDER_ACCEPTANCE",
       "status = 'PENDING_SERVICE_PROVIDER_ACCEPTANCE'", by_update},
      {"status=WAITING_START&sort=updatedAt:asc", "status = 'WAITING_START'",
       "updated_at ASC, id ASC"},
      {"status=COMPLETED&orderType=CUSTOM", "status = 'COMPLETED' AND order_type = 'CUSTOM'",
       by_update},
      {"status=PENDING_QUOTE", "status = 'PENDING_QUOTE'", by_update},
      {"orderType=CUSTOM&page=2", "order_type = 'CUSTOM'", by_update},
      {"ownerNo=v90002", "owner_no = 'V90002'", by_update},
      {"status=PLATFORM_REVIEW&pageSize=100", "status = 'PLATFORM_REVIEW'", by_update},
      {"status=CLOSED&page=500", "status = 'CLOSED'", by_update},
  };
  // The fields a row shares with the detail; a person's summary shares its own.
  const std::set<std::string> row_keys = {"documentId",
                                          "orderNo",
                                          "title",
                                          "gameName",
                                          "serviceTypeName",
                                          "packageName",
                                          "orderType",
                                          "fulfillmentMode",
                                          "status",
                                          "progressPercent",
                                          "hasServiceProviderChanged",
                                          "owner",
                                          "designatedServiceProvider",
                                          "assignedServiceProvider",
                                          "orderAmountMinor",
                                          "deadlineAt",
                                          "serviceDeadlineAt",
                                          "updatedAt",
                                          "version",
                                          "availableActions"};
  // Filled over the whole table and checked at the end, so the comparisons cannot pass merely
  // because no row had a person or a team action.
  std::set<std::string> seen_actions;
  int people = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply = list("/esports/v1/orders?" + c.query);
    const std::string where = c.where.empty() ? "" : " WHERE " + c.where;
    EXPECT_EQ(reply["meta"]["total"], scalar("SELECT COUNT(*) FROM orders" + where));
    // Page and size come from the reply, so cases that omit them follow the server's defaults
    // without repeating them here.
    const int64_t size = reply["meta"]["pageSize"], page = reply["meta"]["page"];
    auto expected =
        db_->prepare("SELECT order_no FROM orders" + where + " ORDER BY " + c.order_by + " LIMIT " +
                     std::to_string(size) + " OFFSET " + std::to_string((page - 1) * size));
    ASSERT_TRUE(expected);
    std::vector<std::string> order_nos;
    while (expected->step())
      order_nos.push_back(expected->text_at(0));
    EXPECT_EQ(numbers(reply), order_nos);
    for (const auto& row : reply["data"]) {
      SCOPED_TRACE(row["orderNo"].get<std::string>());
      std::set<std::string> keys;
      for (const auto& [key, value] : row.items())
        keys.insert(key);
      EXPECT_EQ(keys, row_keys);
      auto detail = get("/esports/v1/orders/" + row["documentId"].get<std::string>());
      ASSERT_EQ(detail.status, 200) << detail.body.substr(0, 300);
      const nlohmann::json record = detail.json()["data"];
      for (const auto& [key, value] : row.items()) {
        // Plain values, nulls and the array of actions are compared whole. Objects, the summaries
        // of people, are compared by the row's own fields, so the detail may carry more.
        if (!value.is_object()) {
          EXPECT_EQ(value, record[key]) << key;
          continue;
        }
        ++people;
        ASSERT_TRUE(record[key].is_object()) << key;
        for (const auto& [field, part] : value.items())
          EXPECT_EQ(part, record[key][field]) << key << "." << field;
      }
      for (const auto& action : row["availableActions"])
        seen_actions.insert(action.get<std::string>());
    }
  }
  // The table reaches orders with people and orders whose team offers its own actions.
  EXPECT_GT(people, 0);
  for (const char* action :
       {"REASSIGN", "REMOVE_SERVICE_PROVIDER", "CANCEL_SERVICE_PROVIDER_INVITATION"})
    EXPECT_TRUE(seen_actions.contains(action)) << action;
}

TEST_F(OrderListsApiTest, TheDispatchQueueListsTheLongestWaitingFirst) {
  auto all = list("/esports/v1/dispatch/pending?pageSize=100");
  int64_t waiting = scalar("SELECT COUNT(*) FROM orders WHERE status = 'PENDING_ASSIGNMENT'");
  // A single waiting order would satisfy any sort, so the check of the order below needs at least
  // two.
  ASSERT_GT(waiting, 1);
  EXPECT_EQ(all["meta"]["total"], waiting);
  // The empty string sorts before any digits, so the first row passes. Equal creation times pass
  // as well.
  std::string previous;
  for (const auto& row : all["data"]) {
    EXPECT_EQ(row["status"], "PENDING_ASSIGNMENT");
    std::string created =
        std::to_string(scalar("SELECT created_at FROM orders WHERE document_id = '" +
                              row["documentId"].get<std::string>() + "'"));
    // Same-width millisecond counts compare as text.
    EXPECT_LE(previous, created);
    previous = created;
  }
  auto designated = list("/esports/v1/dispatch/pending?pageSize=100&designatedOnly=true");
  EXPECT_EQ(designated["meta"]["total"],
            scalar("SELECT COUNT(*) FROM orders WHERE status = 'PENDING_ASSIGNMENT' AND "
                   "designated_provider_id IS NOT NULL"));
  for (const auto& row : designated["data"])
    EXPECT_FALSE(row["designatedServiceProvider"].is_null());
  // A range that starts a day after its end is an error, not an empty queue.
  EXPECT_EQ(
      get("/esports/v1/dispatch/pending?from=2026-01-02T00:00:00Z&to=2026-01-01T00:00:00Z").status,
      400);
}

// Three readings must agree: the monitor's total, the dashboard's to-do and the sum over the
// anomaly filters. The sum would exceed the total if an order counted under two types.
TEST_F(OrderListsApiTest, TheMonitorAndTheDashboardCountTheSameOrders) {
  auto all = list("/esports/v1/monitor/orders?pageSize=100");
  std::set<std::string> types;
  for (const auto& row : all["data"]) {
    types.insert(row["anomalyType"].get<std::string>());
    EXPECT_FALSE(row["anomalyReason"].get<std::string>().empty()) << row["orderNo"];
    // A waiting order can appear through its deadline alone; progress is judged only for running
    // ones.
    EXPECT_TRUE(row["status"] == "IN_PROGRESS" || row["status"] == "WAITING_START");
  }
  // The demo world and the order due soon hold every kind.
  EXPECT_EQ(types, (std::set<std::string>{"NO_PROGRESS", "DEADLINE_WARNING", "OVERDUE"}));
  auto todos = get("/esports/v1/dashboard/todos").json()["data"]["todos"];
  EXPECT_EQ(todos["progressRisks"], all["meta"]["total"]);
  int64_t by_type = 0;
  for (const auto& type : types) {
    auto some = list("/esports/v1/monitor/orders?pageSize=100&anomaly=" + type);
    for (const auto& row : some["data"])
      EXPECT_EQ(row["anomalyType"], type);
    // Adds the totals, not the rows received, so the sum does not depend on the page size.
    by_type += some["meta"]["total"].get<int64_t>();
  }
  EXPECT_EQ(by_type, all["meta"]["total"].get<int64_t>());
  // An unknown type has to be refused before the SQL is built, because `anomaly_matches_sql` would
  // read it as NO_PROGRESS.
  EXPECT_EQ(get("/esports/v1/monitor/orders?anomaly=LATE").status, 400);
  // Every type the monitor answers with is an item of its dictionary.
  for (const auto& type : types) {
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dictionary_items WHERE code = 'MONITOR_RISK_TYPE' AND "
                     "value = '" +
                     type + "'"),
              1)
        << type;
  }
}

// An .xlsx file is a zip archive, so the test unpacks it with the `unzip` command, which must be
// installed, and searches the first sheet's XML as text.
TEST_F(OrderListsApiTest, TheExportHoldsTheFilteredRowsWithTheTablesColumns) {
  auto file = get("/esports/v1/orders/export?keyword=FXL&status=IN_PROGRESS");
  ASSERT_EQ(file.status, 200) << file.body.substr(0, 300);
  EXPECT_NE(file.header("content-type").value_or("").find("spreadsheetml"), std::string::npos);
  EXPECT_NE(file.header("content-disposition").value_or("").find(".xlsx"), std::string::npos);
  std::string dir = make_temp_dir();
  {
    // The inner block closes the stream, which flushes the file before `unzip` reads it. Binary
    // mode keeps the bytes unchanged.
    std::ofstream out(dir + "/orders.xlsx", std::ios::binary);
    out << file.body;
  }
  ASSERT_EQ(std::system(("cd " + dir + " && unzip -qo orders.xlsx").c_str()), 0);
  std::stringstream sheet;
  sheet << std::ifstream(dir + "/xl/worksheets/sheet1.xml").rdbuf();
  remove_tree(dir);
  const std::string xml = sheet.str();
  size_t headers_at = 0;
  for (const char* header :
       {"订单编号", "订单标题", "游戏", "服务类型", "订单类型", "履约方式", "订单状态", "进度（%）",
        "曾改派", "老板昵称", "老板编号", "指定打手", "指定打手编号", "接单打手", "接单打手编号",
        "订单金额（元）", "截止时间", "更新时间"}) {
    // The tags make it a match on the whole text: 指定打手 must not be found inside 指定打手编号. Each hit
    // has to lie further on than the last, which checks the column order.
    size_t at = xml.find(std::string("<t>") + header + "</t>");
    ASSERT_NE(at, std::string::npos) << header;
    EXPECT_GT(at, headers_at) << header << " out of order";
    headers_at = at;
  }
  // The two matching orders, newest update first, the status as its label.
  size_t first = xml.find("<t>FXL0001</t>");
  size_t second = xml.find("<t>FXL0004</t>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // Searched without tags, so the filtered-out order fails the test wherever its number appears.
  EXPECT_EQ(xml.find("FXL0002"), std::string::npos);
  EXPECT_NE(xml.find("<t>服务中</t>"), std::string::npos) << xml.substr(0, 3000);
  EXPECT_EQ(get("/esports/v1/orders/export?status=NOPE").status, 400);
}

// The limit is inclusive and counts matching rows: 2 matches against a limit of 1 are refused with
// both numbers in the details, while the query for FXL0001 has exactly 1 and passes. The setting
// stays lowered for the rest of the suite, so tests that export more than one row belong above
// this one.
TEST_F(OrderListsApiTest, AnExportBeyondTheRowLimitIsRefusedWholeNeverCut) {
  // Below the setting's own floor, so that two of our orders already overflow it.
  ASSERT_TRUE(db_->exec(
      "UPDATE configuration_domains SET settings = json_set(settings, '$.exportMaxRows', 1) "
      "WHERE domain_code = 'FILE_NOTIFICATION'"));
  auto refused = get("/esports/v1/orders/export?keyword=FXL&status=IN_PROGRESS");
  EXPECT_EQ(refused.status, 422) << refused.body.substr(0, 300);
  auto error = refused.json()["error"];
  EXPECT_EQ(error["code"], "EXPORT_ROW_LIMIT_EXCEEDED");
  EXPECT_EQ(error["details"]["limit"], 1);
  EXPECT_EQ(error["details"]["total"], 2);
  auto one = get("/esports/v1/orders/export?keyword=FXL0001");
  EXPECT_EQ(one.status, 200) << one.body.substr(0, 300);
}

}  // namespace
}  // namespace quvo::server::testing
