/*
 * Checks the parser and router twice: on small inline tables, where each rule can be broken by
 * itself, and on the built-in table, whose content is held to wider promises. The inline cases
 * cover route choice, the two kinds of miss and refused entries. The built-in cases walk the
 * operations for access, audit marks, Chinese texts and routing, so a change to the table can fail
 * here with no change to the code.
 */
#include "operation_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quvo::server {
namespace {

// "export" fits both the :orderId template and its own literal one, and the literal one comes
// later, so table order alone would pick the wrong operation.
constexpr const char* kTable = R"({"operations": [
  {"name": "ordersList", "id": "orders_list", "group": "g", "method": "GET", "path": "/esports/v1/orders"},
  {"name": "ordersGet", "id": "orders_get", "group": "g", "method": "GET", "path": "/esports/v1/orders/:orderId"},
  {"name": "ordersExport", "id": "orders_export", "group": "g", "method": "GET", "path": "/esports/v1/orders/export"},
  {"name": "ordersAssign", "id": "orders_assign", "group": "g", "method": "POST", "path": "/esports/v1/orders/:orderId/assign"}
]})";

TEST(OperationTableTest, MatchesTemplatesPreferringLiteralSegments) {
  auto table = OperationTable::parse(kTable);
  ASSERT_TRUE(table);
  struct Case {
    const char* method;
    const char* path;
    const char* id;
    // Empty for templates without :orderId, since param returns an empty string for an absent
    // name.
    const char* order_id;
  };
  const Case cases[] = {
      {"GET", "/esports/v1/orders", "orders_list", ""},
      {"GET", "/esports/v1/orders/export", "orders_export", ""},
      {"GET", "/esports/v1/orders/QV%2F10", "orders_get", "QV/10"},
      {"POST", "/esports/v1/orders/42/assign", "orders_assign", "42"},
  };
  for (const auto& c : cases) {
    auto match = table->match(c.method, c.path);
    // ASSERT, because the lines below dereference the match.
    ASSERT_TRUE(match) << c.path;
    EXPECT_EQ(match->operation->id, c.id);
    EXPECT_EQ(match->param("orderId"), c.order_id);
  }
  // The path fits the GET template for one order, so only the method is wrong.
  EXPECT_EQ(table->match("DELETE", "/esports/v1/orders/42").error(), RouteMiss::kWrongMethod);
  // Five segments, as many as the assign template has, so the miss comes from the last literal and
  // not from the length.
  EXPECT_EQ(table->match("GET", "/esports/v1/orders/42/x").error(), RouteMiss::kNoPath);
  // The broken escape rules out the :orderId template, and "%zz" is not "export", so no template
  // is left.
  EXPECT_EQ(table->match("GET", "/esports/v1/orders/%zz").error(), RouteMiss::kNoPath);
}

TEST(OperationTableTest, RefusesDuplicateIdsAndRelativePaths) {
  EXPECT_FALSE(
      OperationTable::parse(R"({"operations":[{"name":"a","id":"x"},{"name":"b","id":"x"}]})"));
  EXPECT_FALSE(OperationTable::parse(
      R"({"operations":[{"name":"a","id":"x","method":"GET","path":"orders"}]})"));
  EXPECT_FALSE(OperationTable::parse("not json"));
  // Each fragment is spliced in after a valid name and id and breaks one rule, so a refusal can be
  // traced to it. The POST beside a bad size keeps the GET rule out of play, and 101 MiB is a
  // valid size beside a bad time.
  for (const char* bad :
       {R"("access":"everyone")", R"("access":"public","permissions":["a.read"])",
        R"("permissions":[])", R"("permissions":"a.read")", R"("permissions":[1])",
        R"("audit":"sometimes")", R"("method":"POST","maxBodyMiB":0)",
        R"("method":"POST","maxBodyMiB":-1)", R"("method":"POST","maxBodyMiB":1.5)",
        R"("method":"POST","maxBodyMiB":"10")", R"("method":"POST","maxBodyMiB":2048)",
        R"("method":"GET","maxBodyMiB":10)", R"("method":"POST","bodyFileSeconds":180)",
        R"("method":"POST","maxBodyMiB":101,"bodyFileSeconds":0)",
        R"("method":"POST","maxBodyMiB":101,"bodyFileSeconds":"180")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(OperationTable::parse(std::string(R"({"operations":[{"name":"a","id":"x",)") +
                                       bad + "}]}"));
  }
}

// Every call but the sign-in ones needs a session; every write that is not exempt needs a
// stated permission unless its handler checks a finer one.
TEST(OperationTableTest, TheBuiltInTableStatesAccessPermissionsAndAuditMarks) {
  const auto& table = OperationTable::builtin();
  std::set<std::string> open, exempt;
  for (const auto& op : table.operations()) {
    if (op.is_public)
      open.insert(op.id);
    if (op.audit_exempt) {
      exempt.insert(op.id);
      // The exemption is meant for writes, so a GET that carries it is a mistake in the table.
      EXPECT_NE(op.method, "GET") << op.id;
    }
  }
  // Compared as a whole set, so an operation that becomes public fails the test just as a lost one
  // does.
  EXPECT_EQ(open,
            (std::set<std::string>{"admin_post_admin_access_token", "admin_post_admin_login",
                                   "admin_post_admin_logout", "admin_post_admin_forgot_password",
                                   "admin_get_admin_registration_info",
                                   "admin_post_admin_register_admin", "admin_post_admin_register",
                                   "admin_post_admin_reset_password", "strapi_get_health"}));
  EXPECT_TRUE(exempt.contains("communication_admin_post_realtime_ticket"));
  EXPECT_TRUE(exempt.contains("communication_admin_post_read"));
  EXPECT_FALSE(exempt.contains("api_encryption_admin_patch_policy"));
  // The whole list is compared, so an extra code, which would also grant the call, fails too.
  EXPECT_EQ(table.find("api_encryption_admin_patch_policy")->permissions,
            std::vector<std::string>{"api-encryption.manage"});
  EXPECT_EQ(table.find("admin_post_admin_esports_v1_financial_approvals_approvalId_decision")
                ->permissions,
            std::vector<std::string>{"financial.dual-approve"});
}

// The operators read every operation by its Chinese summary and module.
TEST(OperationTableTest, EveryOperationHasAChineseSummaryAndModule) {
  auto chinese = [](const std::string& text) {
    // A UTF-8 lead byte of the CJK block (U+4E00..U+9FFF) is 0xE4..0xE9.
    return std::ranges::any_of(text, [](char c) {
      // Where char is signed, these bytes are negative and would miss the range without the cast.
      // Continuation bytes are 0x80..0xBF, so they cannot count by mistake: U+8BA2 is E8 AE A2,
      // and only E8 matches.
      auto byte = static_cast<unsigned char>(c);
      return byte >= 0xE4 && byte <= 0xE9;
    });
  };
  for (const auto& op : OperationTable::builtin().operations()) {
    EXPECT_TRUE(chinese(op.summary)) << op.id << ": \"" << op.summary << "\"";
    EXPECT_TRUE(chinese(op.module)) << op.id << ": \"" << op.module << "\"";
  }
}

// The shared table: every operation routable, and no two on the same method and path.
TEST(OperationTableTest, TheBuiltInTableRoutesEveryOperationToItself) {
  const auto& table = OperationTable::builtin();
  // Must be changed together with the table when an operation is added or removed.
  ASSERT_EQ(table.operations().size(), 237u);
  std::set<std::string> routes;
  for (const auto& op : table.operations()) {
    ASSERT_FALSE(op.method.empty()) << op.id;
    ASSERT_FALSE(op.path.empty()) << op.id;
    // Compares the template text, so two templates that differ only in a placeholder's name pass
    // here; the pointer check below catches them.
    EXPECT_TRUE(routes.insert(op.method + " " + op.path).second) << op.id;
    std::string concrete;
    for (const auto& segment : op.segments) {
      // A placeholder takes a plain word; the word must not equal a literal segment that stands in
      // the same place.
      concrete += "/" + (segment.front() == ':' ? std::string("sample") : segment);
    }
    auto match = table.match(op.method, concrete);
    ASSERT_TRUE(match) << op.id << " " << concrete;
    // Compares addresses: match points into the same vector this loop walks. With two templates of
    // one shape the earlier wins, so the later one fails here.
    EXPECT_EQ(match->operation, &op) << op.id << " is shadowed by " << match->operation->id;
  }
}

}  // namespace
}  // namespace quvo::server
