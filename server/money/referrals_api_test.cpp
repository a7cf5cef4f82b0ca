// Referrals over HTTP against the real server and its demo world: programme rules as the
// pages send them, corrections that race or come after the commission, and the commission
// export with its owner filter and its row limit.
#include <gtest/gtest.h>

#include <thread>

#include "database.h"
#include "test_support/demo_api_fixture.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kPrograms = "/esports/v1/referral-programs";
constexpr const char* kRelations = "/esports/v1/referral-relations";
constexpr const char* kExport = "/esports/v1/referral-commissions/export";

// Runs against the demo world's records, so the tests look up rows in the state they need instead
// of creating them all.
class ReferralsApiTest : public DemoApiTest {
 protected:
  // A complete, valid creation body; the tests change single fields of it to make their cases. It
  // is static so that a lambda without captures can call it.
  static nlohmann::json streamer(int64_t rate) {
    return {{"subjectType", "STREAMER"}, {"serviceProviderId", nullptr},
            {"subjectName", "测试主播"}, {"rateBps", rate},
            {"effectiveFrom", nullptr},  {"effectiveTo", nullptr},
            {"status", "ENABLED"}};
  }
  // An enabled programme other than the relation's own.
  std::string other_enabled(const std::string& relation, int offset = 0) {
    // Ordering by id makes offsets 0 and 1 name two different programmes. An unknown relation
    // makes the subquery null, and the comparison then matches no row.
    return scalar(
        "SELECT p.document_id FROM referral_programs p WHERE p.status = 'ENABLED' AND p.id <> "
        "(SELECT program_id FROM referral_relations WHERE document_id = '" +
        relation + "') ORDER BY p.id LIMIT 1 OFFSET " + std::to_string(offset));
  }
};

TEST_F(ReferralsApiTest, ProgrammesKeepTheirTypeProviderAndSetWindowEnds) {
  // A rate of 0 is a programme like any other; the code is the server's, digits only.
  auto zero = send(admin_, "POST", kPrograms, streamer(0));
  ASSERT_EQ(zero.status, 200) << zero.body;
  auto made = zero.json()["data"];
  EXPECT_EQ(made["rateBps"], 0);
  const std::string code_text = made["code"];
  EXPECT_GE(code_text.size(), 4u);
  EXPECT_EQ(code_text.find_first_not_of("0123456789"), std::string::npos) << code_text;
  // A leading zero would be lost wherever the code is read as a number.
  EXPECT_NE(code_text[0], '0');
  EXPECT_TRUE(made["programNo"].is_string());
  const std::string id = made["documentId"];
  const std::string path = std::string(kPrograms) + "/" + id;

  struct Edit {
    const char* what;
    nlohmann::json from, to;
    int status;
    const char* field;  // the refused field, for 400s
  };
  // In ascending order, which the window cases below rely on.
  const std::string t1 = "2030-01-01T00:00:00Z", t2 = "2030-06-01T00:00:00Z",
                    t3 = "2031-01-01T00:00:00Z";
  // The rows run in order on one programme, each starting from the window the last accepted row
  // left. The first sets both ends, which is why a null is refused later although the programme
  // was created with two nulls. After the third row the window is t2 to t3, and the four refused
  // rows must leave it there.
  const Edit edits[] = {
      {"both ends set", t1, t2, 200, nullptr},
      {"the end moved", t1, t3, 200, nullptr},
      {"the start moved", t2, t3, 200, nullptr},
      {"the start cleared", nullptr, t3, 400, "effectiveFrom"},
      {"the end cleared", t2, nullptr, 400, "effectiveTo"},
      {"equal ends", t3, t3, 400, "effectiveTo"},
      {"the start after the end", t3, t2, 400, "effectiveTo"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    auto reply = send(admin_, "PATCH", path,
                      {{"subjectName", "改名主播"},
                       {"rateBps", 725},
                       {"effectiveFrom", e.from},
                       {"effectiveTo", e.to},
                       // Not editable: ignored rather than applied.
                       {"subjectType", "SERVICE_PROVIDER"}});
    // Stops at the first surprise, since the later rows depend on the window this one leaves.
    ASSERT_EQ(reply.status, e.status) << reply.body;
    if (e.field != nullptr) {
      EXPECT_EQ(reply.json()["error"]["details"]["errors"][0]["path"][0], e.field) << reply.body;
    }
  }
  // Reads the programme back through the list, so the checks below see what was stored and not
  // just what a PATCH reply said.
  auto listed = get(admin_, std::string(kPrograms) + "?keyword=" + code_text);
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json()["data"].size(), 1u);
  auto stored = listed.json()["data"][0];
  // Each PATCH above also sent SERVICE_PROVIDER as the type, and none of them may have taken
  // effect.
  EXPECT_EQ(stored["subjectType"], "STREAMER");
  EXPECT_TRUE(stored["serviceProvider"].is_null());
  EXPECT_EQ(stored["rateBps"], 725);
  // This is t2, the start from the third edit; times come back with milliseconds even when sent
  // without them.
  EXPECT_EQ(stored["effectiveFrom"], "2030-06-01T00:00:00.000Z");
  EXPECT_EQ(stored["effectiveTo"], "2031-01-01T00:00:00.000Z");

  // A status change needs a reason of 5 characters, and names the opposite status.
  EXPECT_EQ(
      send(admin_, "POST", path + "/status", {{"status", "DISABLED"}, {"reason", "太短了"}}).status,
      400);
  // Eight characters are enough where the three above were not. Those three take nine bytes in
  // UTF-8, so the minimum has to count characters, not bytes.
  auto disabled = send(admin_, "POST", path + "/status",
                       {{"status", "DISABLED"}, {"reason", "合作到期停止推广"}});
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(disabled.json()["data"]["status"], "DISABLED");
  // The programme is already DISABLED, so repeating the same request is a conflict rather than a
  // silent success.
  EXPECT_EQ(code(send(admin_, "POST", path + "/status",
                      {{"status", "DISABLED"}, {"reason", "合作到期停止推广"}})),
            "REFERRAL_PROGRAM_STATE_CONFLICT");
}

TEST_F(ReferralsApiTest, AProviderSubjectNeedsAnUnblockedProviderAndTheRightToReadProviders) {
  // The approver may manage referrals here but not read providers.
  ASSERT_TRUE(db_->exec(
      "INSERT INTO role_permissions(role_id, permission_code) SELECT id, 'referral.manage' FROM "
      "roles WHERE code = 'finance-approver'"));
  const std::string open =
      scalar("SELECT document_id FROM service_providers WHERE blocked = 0 ORDER BY id LIMIT 1");
  const std::string blocked =
      scalar("SELECT document_id FROM service_providers WHERE blocked = 1 ORDER BY id LIMIT 1");
  // Without one provider of each kind the cases below would send empty ids and could be refused
  // for the wrong reason.
  ASSERT_FALSE(open.empty());
  ASSERT_FALSE(blocked.empty());
  // Turns the streamer body into a provider one. The id is JSON so that a case can also pass null.
  auto provider = [](const nlohmann::json& id) {
    nlohmann::json body = streamer(500);
    body["subjectType"] = "SERVICE_PROVIDER";
    body["serviceProviderId"] = id;
    return body;
  };
  nlohmann::json streamer_with_provider = streamer(500);
  streamer_with_provider["serviceProviderId"] = open;
  struct Case {
    const char* what;
    const std::string* token;
    nlohmann::json body;
    int status;
  };
  // The first two rows use the same approver and differ only in the subject, so the 403 comes from
  // the missing right to read providers and not from a missing right to manage programmes. A rate
  // of 10'000 is 100 %, so 10'001 is the smallest one refused.
  const Case cases[] = {
      {"without service-provider.read", &approver_, provider(open), 403},
      {"a streamer without it", &approver_, streamer(500), 200},
      {"a blocked provider", &admin_, provider(blocked), 400},
      {"no provider", &admin_, provider(nullptr), 400},
      {"an unknown provider", &admin_, provider("no-such-provider"), 400},
      {"a streamer with a provider", &admin_, streamer_with_provider, 400},
      {"above 100 %", &admin_, streamer(10'001), 400},
      {"an open provider", &admin_, provider(open), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = send(*c.token, "POST", kPrograms, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // Only a provider subject has a provider to compare; for a streamer the field is null.
    if (c.status == 200 && c.body["subjectType"] == "SERVICE_PROVIDER") {
      EXPECT_EQ(reply.json()["data"]["serviceProvider"]["documentId"], open);
    }
  }
}

TEST_F(ReferralsApiTest, OfTwoRacingCorrectionsOneWins) {
  // Active and still awaiting its first order, so either correction would succeed alone and only
  // the race can refuse one.
  const std::string relation = scalar(
      "SELECT document_id FROM referral_relations WHERE status = 'ACTIVE' AND first_order_state "
      "= 'AWAITING_FIRST_ORDER' ORDER BY id LIMIT 1");
  ASSERT_FALSE(relation.empty());
  const std::string owner =
      scalar("SELECT owner_no FROM referral_relations WHERE document_id = '" + relation + "'");
  // Two different targets, so that the relation left active shows which request won.
  const std::string targets[] = {other_enabled(relation, 0), other_enabled(relation, 1)};
  ASSERT_FALSE(targets[1].empty());
  TestResponse replies[2];
  {
    // Each thread writes its own array element, and both are joined when the block closes, so the
    // replies are complete before they are read.
    std::jthread first([&] {
      replies[0] = send(admin_, "POST", std::string(kRelations) + "/" + relation + "/correct",
                        {{"newReferralProgramId", targets[0]}, {"reason", "老板提供了新的推荐人"}});
    });
    std::jthread second([&] {
      replies[1] = send(admin_, "POST", std::string(kRelations) + "/" + relation + "/correct",
                        {{"newReferralProgramId", targets[1]}, {"reason", "按客服记录更正推荐人"}});
    });
  }
  // Either request may win. The sum would be 2 if both passed the state check before either wrote,
  // and 0 if they blocked each other.
  const int winners = (replies[0].status == 200) + (replies[1].status == 200);
  ASSERT_EQ(winners, 1) << replies[0].body << "\n" << replies[1].body;
  const TestResponse& loser = replies[0].status == 200 ? replies[1] : replies[0];
  EXPECT_EQ(loser.status, 409) << loser.body;
  EXPECT_EQ(code(loser), "REFERRAL_RELATION_STATE_CONFLICT");
  const TestResponse& winner = replies[0].status == 200 ? replies[0] : replies[1];
  const std::string chosen = replies[0].status == 200 ? targets[0] : targets[1];
  // The reply describes the new relation, not the corrected one named in the path.
  EXPECT_EQ(winner.json()["data"]["referralProgram"]["documentId"], chosen);
  EXPECT_EQ(winner.json()["data"]["status"], "ACTIVE");
  // The owner is left with the old record, corrected, and one active relation: the winner's.
  EXPECT_EQ(scalar("SELECT status FROM referral_relations WHERE document_id = '" + relation + "'"),
            "CORRECTED");
  // A correction that slipped through twice would leave two active relations here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM referral_relations WHERE owner_no = '" + owner +
                   "' AND status = 'ACTIVE'"),
            "1");
  EXPECT_EQ(scalar("SELECT p.document_id FROM referral_relations r JOIN referral_programs p ON "
                   "p.id = r.program_id WHERE r.owner_no = '" +
                   owner + "' AND r.status = 'ACTIVE'"),
            chosen);
  // Only the winner left an audit entry.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE action = 'REFERRAL_RELATION_CORRECT' "
                   "AND target_document_id = '" +
                   relation + "'"),
            "1");
}

TEST_F(ReferralsApiTest, ACorrectionIsRefusedOnceTheCommissionExists) {
  // The relation is still ACTIVE, so its status alone would allow a correction; the first-order
  // state is what has to refuse it.
  const std::string relation = scalar(
      "SELECT document_id FROM referral_relations WHERE status = 'ACTIVE' AND first_order_state "
      "= 'COMMISSION_CREATED' ORDER BY id LIMIT 1");
  ASSERT_FALSE(relation.empty());
  // The target is a valid, enabled programme, so the refusal can only be about the relation.
  auto refused =
      send(admin_, "POST", std::string(kRelations) + "/" + relation + "/correct",
           {{"newReferralProgramId", other_enabled(relation)}, {"reason", "老板提供了新的推荐人"}});
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(code(refused), "REFERRAL_RELATION_STATE_CONFLICT");
  // The refused request must not have marked the old relation CORRECTED on its way out.
  EXPECT_EQ(scalar("SELECT status FROM referral_relations WHERE document_id = '" + relation + "'"),
            "ACTIVE");
  // A disabled programme is no target either, and a corrected relation cannot be corrected again.
  const std::string waiting = scalar(
      "SELECT document_id FROM referral_relations WHERE status = 'ACTIVE' AND first_order_state "
      "= 'AWAITING_FIRST_ORDER' ORDER BY id LIMIT 1");
  const std::string disabled =
      scalar("SELECT document_id FROM referral_programs WHERE status = 'DISABLED' LIMIT 1");
  // This relation could itself be corrected, so the error names the programme's state and not the
  // relation's.
  EXPECT_EQ(code(send(admin_, "POST", std::string(kRelations) + "/" + waiting + "/correct",
                      {{"newReferralProgramId", disabled}, {"reason", "老板提供了新的推荐人"}})),
            "REFERRAL_PROGRAM_STATE_CONFLICT");
  const std::string corrected = scalar(
      "SELECT document_id FROM referral_relations WHERE status = 'CORRECTED' ORDER BY id LIMIT 1");
  ASSERT_FALSE(corrected.empty());
  // Again an enabled target, leaving the relation's CORRECTED status as the only ground for
  // refusal.
  EXPECT_EQ(code(send(admin_, "POST", std::string(kRelations) + "/" + corrected + "/correct",
                      {{"newReferralProgramId", other_enabled(corrected)},
                       {"reason", "老板提供了新的推荐人"}})),
            "REFERRAL_RELATION_STATE_CONFLICT");
}

TEST_F(ReferralsApiTest, TheExportHonoursTheOwnerAndIsRefusedBeyondTheRowLimit) {
  // The recursion still adds a row when i is 50000, so it yields 1 to 50001, that is 50,001
  // commissions. They share one made-up owner number, which lets the owner filter below leave them
  // out. Each is 1000 at 500 basis points, hence 50.
  ASSERT_TRUE(db_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= 50000) "
      "INSERT INTO referral_commissions(document_id, commission_no, program_id, "
      "referrer_owner_no, base_amount_minor, rate_bps, final_amount_minor, status, generated_at) "
      "SELECT 'bulk-' || i, 'RCB' || i, 'bulk', 'V999999', 1000, 500, 50, 'CANCELLED', 0 FROM n"));
  // Too many rows is an error, not a file cut short.
  auto refused = get(finance_, kExport);
  EXPECT_EQ(refused.status, 422) << refused.body.substr(0, 200);
  EXPECT_EQ(code(refused), "EXPORT_ROW_LIMIT_EXCEEDED");
  // All the bulk rows are CANCELLED, so this filter still matches 50,001 of them; having a filter
  // does not lift the limit.
  EXPECT_EQ(code(get(finance_, std::string(kExport) + "?status=CANCELLED")),
            "EXPORT_ROW_LIMIT_EXCEEDED");
  // Another owner's commissions are few: the owner number narrows the export below the limit.
  const std::string owner = scalar(
      "SELECT referrer_owner_no FROM referral_commissions WHERE relation_id IS NOT NULL LIMIT 1");
  // The bulk rows were inserted without a relation_id, so the query above passes them over and
  // finds an owner from the demo world.
  ASSERT_FALSE(owner.empty());
  auto narrowed = get(finance_, std::string(kExport) + "?ownerNo=" + owner);
  ASSERT_EQ(narrowed.status, 200) << narrowed.body.substr(0, 200);
  // An xlsx file is a ZIP archive, and those start with the letters PK, so this tells a workbook
  // from a JSON body sent with status 200.
  EXPECT_TRUE(narrowed.body.starts_with("PK")) << "an xlsx file";
  // The export needs settlement.export: the approver reads settlements but may not export.
  EXPECT_EQ(get(approver_, std::string(kExport) + "?ownerNo=" + owner).status, 403);
}

}  // namespace
}  // namespace quvo::server::testing
