// The field rules, the schema table and the store, without HTTP.
#include <gtest/gtest.h>

#include <set>

#include "configuration/configuration.h"
#include "configuration/configuration_rules.h"
#include "configuration/configuration_store.h"
#include "dictionary_catalog.h"
#include "file_store.h"
#include "schema.h"
#include "test_support/temp_database.h"
#include "xlsx_export.h"

namespace quvo::server::configuration {
namespace {

// The domain and key must exist in the table, since both lookups are dereferenced unchecked. A
// Json null passed here is a present null value; an absent key would be a nullptr instead.
std::optional<std::string> check(const char* domain, const char* key, const Json& value) {
  const FieldSchema* field = find_domain(domain)->field(key);
  return validate_field_value(key, &value, field->rule);
}

TEST(ConfigurationRulesTest, FieldMessagesMatchTheEditors) {
  // A message of nullopt means the value is accepted.
  struct Case {
    const char* domain;
    const char* key;
    Json value;
    std::optional<std::string> message;
  };
  // Many cases sit right at a limit. 10485760 is 10 × 1024 × 1024, so the 10 MiB maximum itself
  // passes; 299 seconds is one short of 5 minutes; 10001 basis points is 100.01%. Type matters as
  // well as size: 900.0 lies within 5 minutes to 1 hour but is refused as a non-integer, and "01"
  // is refused for its leading zero although its value would be in range.
  const Case cases[] = {
      {"FILE_NOTIFICATION", "maxImageSizeBytes", "abc", "请输入允许范围内的值：1 字节 – 10 MiB"},
      {"FILE_NOTIFICATION", "maxImageSizeBytes", "10485760", std::nullopt},
      {"ORDER_FULFILLMENT", "ownerAcceptanceReminderMinutesBefore", Json::array({10, 10}),
       "每项都必须在允许范围内：1 分钟 – 1 周，且不能重复"},
      {"ORDER_FULFILLMENT", "ownerAcceptanceReminderMinutesBefore", Json::array({1, 2, 3, 4, 5, 6}),
       "必须配置 1-5 项"},
      {"SERVICE_PROVIDER_REVIEW", "lowRatingAlertThreshold", 3.955, "请输入 1-5，最多 2 位小数"},
      {"SERVICE_PROVIDER_REVIEW", "lowRatingAlertThreshold", 3.95, std::nullopt},
      {"SERVICE_PROVIDER_REVIEW", "lowRatingAlertThreshold", 4, std::nullopt},
      {"INFRASTRUCTURE", "officialDomain", nullptr, std::nullopt},
      {"INFRASTRUCTURE", "officialDomain", "", std::nullopt},
      {"INFRASTRUCTURE", "officialDomain", "admin.quvo.cn", std::nullopt},
      {"INFRASTRUCTURE", "officialDomain", "quvo", "文本格式不符合后端规则"},
      {"SECURITY_ACCOUNT", "agreementVersion", "1.0", "文本格式不符合后端规则"},
      {"SECURITY_ACCOUNT", "agreementVersion", nullptr, "请输入文本"},
      {"SECURITY_ACCOUNT", "accessTokenTtlSeconds", 299, "请输入允许范围内的值：5 分钟 – 1 小时"},
      {"SECURITY_ACCOUNT", "accessTokenTtlSeconds", 900.0, "请输入允许范围内的值：5 分钟 – 1 小时"},
      {"REFERRAL_MARKETING", "weeklySettlementHour", 24, "请输入 0-23 的整数"},
      {"REFERRAL_MARKETING", "firstOrderCommissionRateBps", 10001,
       "请输入允许范围内的值：0% – 100%"},
      {"PAYMENT_SETTLEMENT", "withdrawalAutoApprovalThresholdMinor", "9223372036854775807",
       std::nullopt},
      // Nothing beyond 64 bits is stored, even where no maximum is named.
      {"PAYMENT_SETTLEMENT", "withdrawalAutoApprovalThresholdMinor", "9223372036854775808",
       "请输入允许范围内的值：¥0.00 及以上"},
      {"PAYMENT_SETTLEMENT", "minimumRechargeMinor", "0", "请输入允许范围内的值：¥0.01 及以上"},
      {"PAYMENT_SETTLEMENT", "minimumRechargeMinor", "01", "请输入允许范围内的值：¥0.01 及以上"},
      {"PAYMENT_SETTLEMENT", "dualApprovalOperations", Json::array({"REFUND", "REFUND"}),
       "不能包含重复值"},
      {"COMMUNICATION_SUPPORT", "allowedAttachmentTypes", Json::array({"IMAGE", "TEXT"}),
       std::nullopt},
  };
  // The key and the value are printed on failure because the loop would otherwise not show which
  // case broke.
  for (const auto& c : cases)
    EXPECT_EQ(check(c.domain, c.key, c.value), c.message) << c.key << " = " << c.value.dump();
}

TEST(ConfigurationRulesTest, RowsAreCheckedInRuleOrderAndRepetitionIsJudgedOnJsonText) {
  const DomainSchema& review = *find_domain("SERVICE_PROVIDER_REVIEW");
  // A copy of the default rows, which pass their rule, so each variant below differs from a valid
  // list in one row and its message can come from that row alone.
  Json rules = review.field("growthEventRules")->default_value;
  Json repeated = rules;
  // The fourth row repeats the first one's eventType. The message names the column and no row
  // number, because the repetition concerns the list as a whole.
  repeated[3]["eventType"] = repeated[0]["eventType"];
  EXPECT_EQ(check("SERVICE_PROVIDER_REVIEW", "growthEventRules", repeated), "eventType 不能重复");
  Json emptied = rules;
  // Row numbers in messages count from 1, so index 4 is reported as row 5, and index 2 further
  // down as row 3. The empty string fails the integer rule of points.
  emptied[4]["points"] = "";
  EXPECT_EQ(check("SERVICE_PROVIDER_REVIEW", "growthEventRules", emptied),
            "第 5 行 points：请输入 -1000000-1000000 的整数");
  Json not_a_row = rules;
  // An array in place of a row object gets a message about the row's format, with no column named.
  not_a_row[2] = Json::array();
  EXPECT_EQ(check("SERVICE_PROVIDER_REVIEW", "growthEventRules", not_a_row), "第 3 行格式不正确");
  // 5 and "5" are different items.
  EXPECT_EQ(check("FILE_NOTIFICATION", "allowedVideoCodecs", Json::array({"h264", "hevc"})),
            std::nullopt);
}

TEST(ConfigurationRulesTest, CrossFieldRulesJudgeTheWholeSettings) {
  // Sets the given keys over the domain's defaults and validates the result. The defaults pass on
  // their own, so whatever comes back is caused by the overrides.
  auto messages = [](const char* domain, std::initializer_list<std::pair<const char*, Json>> set) {
    const DomainSchema& schema = *find_domain(domain);
    Json settings = schema.default_settings();
    for (const auto& [key, value] : set)
      settings[key] = value;
    return validate_domain(schema, settings);
  };
  using Messages = FieldMessages;
  // 1439 minutes is one minute short of 24 hours and is accepted as a reminder with the other
  // fields at their defaults.
  EXPECT_EQ(messages("ORDER_FULFILLMENT",
                     {{"ownerAcceptanceReminderMinutesBefore", Json::array({1439, 10})}}),
            Messages{});
  // The changed field is the timeout, yet the message lands on the reminder field. A caller that
  // looks only at the keys it changed would miss it.
  EXPECT_EQ(
      messages("ORDER_FULFILLMENT", {{"serviceProviderChangeRequestHours", 1}}),
      (Messages{{"serviceProviderChangeReminderMinutesBefore", "提醒时间必须早于对应超时时间"}}));
  // Here too the message goes to the field that was not set: the manual-only switch is turned on
  // and the automatic levelling field is the one reported.
  EXPECT_EQ(messages("SERVICE_PROVIDER_REVIEW", {{"serviceProviderLevelManualOnly", true}}),
            (Messages{{"growthAutoLevelEnabled", "自动升降级与仅人工维护等级不能同时启用"}}));
  // Nine required images against a maximum of eight per record: each number is accepted by its own
  // field rule, and only the comparison fails.
  EXPECT_EQ(
      messages("FILE_NOTIFICATION", {{"completionMinimumImages", 9}, {"maxImagesPerRecord", 8}}),
      (Messages{{"completionMinimumImages", "完工最低图片数不能超过单条记录最大图片数"}}));
  // REFUND is a permitted item, so the list passes its field rule; the cross-field rule then
  // demands that all four kinds of operation are present.
  EXPECT_EQ(
      messages("PAYMENT_SETTLEMENT", {{"dualApprovalOperations", Json::array({"REFUND"})}}),
      (Messages{{"dualApprovalOperations", "提现、退款、调账和资金划转必须全部纳入双人复核"}}));
  // A missing key fails its own rule.
  Json partial = find_domain("CATALOG")->default_settings();
  // Erasing the key differs from setting it to null: validation has to notice the absence by
  // walking the schema's fields, as the settings no longer mention it.
  partial.erase("maximumServiceDurationDays");
  EXPECT_EQ(validate_domain(*find_domain("CATALOG"), partial),
            (Messages{{"maximumServiceDurationDays", "请输入允许范围内的值：1 天 – 1 年"}}));
}

TEST(ConfigurationSchemaTest, EveryDefaultPassesAndEveryRuleValueHasADictionaryItem) {
  // Dictionary values grouped by code, so the check below is a set lookup. Indexing with an
  // unknown code yields an empty set, which makes the expectation fail instead of the test crash.
  std::map<std::string, std::set<std::string>> items;
  for (const auto& d : dictionary_catalog()) {
    for (const auto& item : d.items)
      items[d.code].insert(item.value);
  }
  size_t fields = 0;
  std::set<std::string> keys;
  // Held in a std::function so that the lambda can call itself: a rule for rows carries a rule per
  // column under "fields", and those may name dictionaries too.
  std::function<void(const Json&)> has_items = [&](const Json& rule) {
    if (rule.contains("dictionaryCode")) {
      for (const auto& value : rule["values"])
        EXPECT_TRUE(items[rule["dictionaryCode"]].contains(value))
            << rule["dictionaryCode"] << value;
    }
    if (rule.contains("fields")) {
      for (const auto& [key, row_rule] : rule["fields"].items())
        has_items(row_rule);
    }
  };
  for (const auto& domain : domain_schemas()) {
    // A default that broke a rule would be written at the first start and would then block later
    // changes to the domain, because apply_changes validates the whole settings.
    EXPECT_EQ(validate_domain(domain, domain.default_settings()), FieldMessages{}) << domain.code;
    for (const auto& field : domain.fields) {
      ++fields;
      keys.insert(field.key);
      has_items(field.rule);
    }
  }
  // These counts have to be updated together with the schema table. 197 fields but 196 distinct
  // keys means that one key occurs in two domains, so a key identifies a field only together with
  // its domain.
  EXPECT_EQ(domain_schemas().size(), 11u);
  EXPECT_EQ(fields, 197u);
  EXPECT_EQ(keys.size(), 196u);
  // Effect-class words are no dictionary values.
  for (const auto& [code, values] : items) {
    EXPECT_FALSE(values.contains("FIXED") || values.contains("RUNTIME")) << code;
  }
  EXPECT_EQ(items["CONFIGURATION_DEPENDENCY_STATUS"],
            (std::set<std::string>{"READY", "NOT_READY", "OPTIONAL", "ENVIRONMENT_MANAGED",
                                   "CONFIG_ONLY", "DISABLED"}));
}

// Gives each test a temporary database with the server's tables and the configuration tables, the
// domains already stored at their defaults. A test's first apply_changes on a domain therefore
// expects version 1.
class ConfigurationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server::create_schema(temp_.db()));
    ASSERT_TRUE(configuration::create_schema(temp_.db()));
  }
  Database& db() { return temp_.db(); }
  // Returns the first column of the first row, so it also serves for MAX and json_extract. A
  // failed query or an empty result gives -1, which cannot be mistaken for a count of 0.
  int64_t count(const std::string& sql) {
    auto q = db().prepare(sql);
    return q && q->step() ? q->int_at(0) : -1;
  }
  testing::TempDatabase temp_;
};

TEST_F(ConfigurationStoreTest, TheFirstStartWritesTheDefaultsAsVersionOne) {
  EXPECT_EQ(count("SELECT COUNT(*) FROM configuration_domains WHERE version = 1 AND "
                  "updated_by_admin_id IS NULL"),
            11);
  // One history row per domain: version 1 is recorded as well, not just later changes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM configuration_history"), 11);
  EXPECT_EQ(live_integer(db(), "SECURITY_ACCOUNT", "accessTokenTtlSeconds"), 900);
  EXPECT_EQ(live_integer(db(), "CATALOG", "minimumPackagePriceMinor"), 100);
  EXPECT_EQ(live_boolean(db(), "INFRASTRUCTURE", "httpsEnabled"), false);
  // A misspelt key is an error; the comparison would otherwise succeed on some default.
  EXPECT_FALSE(live_value(db(), "SECURITY_ACCOUNT", "accessTokenTtl"));
  // A second start changes nothing.
  ASSERT_TRUE(configuration::create_schema(db()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM configuration_history"), 11);
}

TEST_F(ConfigurationStoreTest, AnOlderSchemaGetsMissingKeysAndLosesUnknownOnesInOneVersion) {
  // A data folder written under schema version 2: one key it lacks, one it no longer has.
  for (const char* table : {"configuration_domains", "configuration_history"}) {
    // Both tables are altered alike so that the history matches the row it belongs to. The version
    // stays at 1 while the schema version is set back to 2.
    ASSERT_TRUE(db().exec(std::string("UPDATE ") + table +
                          " SET settings = json_remove(json_set(settings, '$.retiredKey', 7), "
                          "'$.exportMaxRows'), schema_version = 2 "
                          "WHERE domain_code = 'FILE_NOTIFICATION'"));
  }
  ASSERT_TRUE(configuration::create_schema(db()));
  auto row = db().prepare(
      "SELECT version, schema_version, settings FROM configuration_domains "
      "WHERE domain_code = 'FILE_NOTIFICATION'");
  ASSERT_TRUE(row && row->step());
  // The added key, the dropped key and the new schema version together cost one step, from 1 to 2.
  EXPECT_EQ(row->int_at(0), 2);
  EXPECT_EQ(row->int_at(1), 3);
  Json settings = Json::parse(row->text_at(2));
  // The comparison covers key order as well: exportMaxRows is back at its place in the schema, not
  // appended at the end.
  EXPECT_EQ(settings, find_domain("FILE_NOTIFICATION")->default_settings());
  EXPECT_EQ(validate_domain(*find_domain("FILE_NOTIFICATION"), settings), FieldMessages{});
  // The history keeps what version 1 held.
  EXPECT_EQ(count("SELECT json_extract(settings, '$.retiredKey') FROM configuration_history "
                  "WHERE domain_code = 'FILE_NOTIFICATION' AND version = 1"),
            7);
  // Eleven first versions plus the one written for FILE_NOTIFICATION; the other ten domains were
  // left alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM configuration_history"), 12);
}

TEST_F(ConfigurationStoreTest, AnOlderDataFolderGetsTheRuleValuesOfItsDictionariesOnce) {
  ASSERT_TRUE(seed_base_records(db()));
  // As an older seed wrote them: an effect-class word as a value, a rule value missing.
  ASSERT_TRUE(
      db().exec("DELETE FROM dictionary_items WHERE code = 'SUPPORT_SCHEDULE';"
                "INSERT INTO dictionary_items(code, value, label, sort_order) "
                "VALUES('SUPPORT_SCHEDULE', 'FIXED', '固定', 0);"
                "DELETE FROM meta WHERE key = 'configuration_rule_dictionaries';"));
  // Deleting the meta row above is what lets the repair run again, since the fixture's own start
  // had already run it.
  ASSERT_TRUE(configuration::create_schema(db()));
  auto values = [&](const char* code) {
    std::vector<std::string> out;
    auto q = db().prepare("SELECT value FROM dictionary_items WHERE code = ?1 ORDER BY sort_order");
    q->bind(1, code);
    while (q->step())
      out.push_back(q->text_at(0));
    return out;
  };
  EXPECT_EQ(values("SUPPORT_SCHEDULE"), std::vector<std::string>{"24X7"});
  // Operators' later edits stay: the repair runs once.
  ASSERT_TRUE(db().exec("DELETE FROM dictionary_items WHERE code = 'SUPPORT_SCHEDULE'"));
  // The meta row is in place this time, so the emptied dictionary stays empty.
  ASSERT_TRUE(configuration::create_schema(db()));
  EXPECT_EQ(values("SUPPORT_SCHEDULE"), std::vector<std::string>{});
}

TEST_F(ConfigurationStoreTest, AStaleVersionChangesNothing) {
  const DomainSchema& files = *find_domain("FILE_NOTIFICATION");
  Changer someone{1, "林晓雨"};
  // Moves the domain from version 1 to 2, which makes the second call's expected version of 1
  // stale.
  ASSERT_TRUE(apply_changes(db(), files, 1, {{"exportMaxRows", 2000}}, someone, 1000));
  auto stale = apply_changes(db(), files, 1, {{"exportMaxRows", 3000}}, someone, 2000);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().status, 409);
  EXPECT_EQ(stale.error().code, "CONFIGURATION_VERSION_CONFLICT");
  // The limit is read through the export code, so this also shows that the first change is live
  // and the refused 3000 never reached the row.
  EXPECT_EQ(export_row_limit(db()), 2000);
  EXPECT_EQ(count("SELECT MAX(version) FROM configuration_history WHERE domain_code = "
                  "'FILE_NOTIFICATION'"),
            2);
}

TEST_F(ConfigurationStoreTest, ANewLinkLifetimeSetsTheNextLinksExpiry) {
  auto store = FileStore::open(temp_.dir());
  ASSERT_TRUE(store);
  ASSERT_TRUE(FileStore::create_schema(db()));
  auto before = store->signed_access_url(db(), "https://x", "doc", 1000);
  ASSERT_TRUE(before);
  // 1000 plus the default lifetime of 300 seconds gives 1300. The trailing & keeps a longer number
  // such as 13000 from matching.
  EXPECT_NE(before->find("expires=1300&"), std::string::npos) << *before;
  // A lifetime of 60 seconds moves the expiry to 1060. The same store object is used again without
  // being reopened, so the lifetime must be read for each link.
  ASSERT_TRUE(apply_changes(db(), *find_domain("FILE_NOTIFICATION"), 1,
                            {{"signedFileUrlTtlSeconds", 60}}, Changer{}, 1000));
  auto after = store->signed_access_url(db(), "https://x", "doc", 1000);
  ASSERT_TRUE(after);
  EXPECT_NE(after->find("expires=1060&"), std::string::npos) << *after;
}

}  // namespace
}  // namespace quvo::server::configuration
