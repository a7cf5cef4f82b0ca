/*
 * Checks the field parsers and the Reader against literal inputs. The parser tests call one
 * function and compare its value, while the reader tests parse a JSON body or a query string, read
 * fields and then look at what the shared FieldErrors collected. A Reader keeps a pointer to its
 * FieldErrors, so the errors object is declared before the reader and its content is judged after
 * the reads. Expected paths are JSON arrays of names and indexes.
 */
#include "request_reader.h"

#include <gtest/gtest.h>

namespace quvo::server {
namespace {

// Reads one field of a body with `read` and returns the error list it left.
template <typename Read>
nlohmann::json errors_of(const char* body, Read read) {
  // Declared before the reader, as is json: the reader holds pointers to both, so they have to
  // outlive it.
  FieldErrors errors;
  auto json = nlohmann::json::parse(body);
  Reader reader = Reader::body(json, errors);
  read(reader);
  auto result = errors.result();
  return result ? nlohmann::json::array() : result.error().details["errors"];
}

TEST(RequestReaderTest, TextIsCountedInUtf16UnitsOnlyWhenItIsUtf8) {
  EXPECT_EQ(checked_utf16_length("abc"), 3u);
  EXPECT_EQ(checked_utf16_length("客服"), 2u);
  EXPECT_EQ(checked_utf16_length("\xF0\x9F\x98\x80"), 2u);  // one emoji, a surrogate pair
  EXPECT_EQ(checked_utf16_length(""), 0u);
  // The explicit length carries the NUL; a view built from the bare literal would stop after "a".
  EXPECT_EQ(checked_utf16_length(std::string_view("a\0b", 3)), 3u);  // NUL is text here
  // Cut, overlong, a surrogate, past U+10FFFF, a stray byte, a lead without its continuation.
  for (std::string_view bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                               "a\x80", "\xE5\xAEx", "caf\xE9"})
    EXPECT_EQ(checked_utf16_length(bad), std::nullopt) << bad;
}

// Both ends of int64 have to parse and one past the upper end has to fail, so an overflow cannot
// wrap into a wrong amount. Spaces are refused rather than trimmed.
TEST(RequestReaderTest, MoneyIsReadExactlyOrRefused) {
  struct Case {
    std::string text;
    std::optional<int64_t> cents;
  };
  const Case cases[] = {
      {"0", 0},
      {"12345", 12345},
      {"-250", -250},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12.50", std::nullopt},
      {"1e3", std::nullopt},
      {"+100", std::nullopt},
      {"", std::nullopt},
      {" 100", std::nullopt},
      {"100 ", std::nullopt},
      {"-", std::nullopt},
      {"0x10", std::nullopt},
      {"１００", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_amount_minor(c.text);
    ASSERT_EQ(parsed.has_value(), c.cents.has_value());
    if (c.cents) {
      EXPECT_EQ(*parsed, *c.cents);
    }
  }
}

TEST(RequestReaderTest, TimesNeedAnOffsetAndAreExact) {
  EXPECT_EQ(parse_iso_time("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_iso_time("1970-01-01T08:00:00+08:00"), 0);
  // Local 23:59:59.123 at offset -01:30 is 01:29:59.123 UTC on 1 March, so the offset is
  // subtracted and both day and month carry over.
  EXPECT_EQ(parse_iso_time("2026-02-28T23:59:59.123-01:30"), 1772328599123);
  EXPECT_EQ(parse_iso_time("2024-02-29T00:00:00Z"), 1709164800000);
  for (const char* bad :
       {"2026-01-31T08:00:00", "2026-01-31 08:00:00Z", "2026-02-30T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:00:00+0800",
        "2026-01-01T00:00:00.Z", "2026-01-01", "yesterday", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_iso_time(bad).has_value());
  }
}

TEST(RequestReaderTest, EachBadFieldIsNamedByItsPath) {
  struct Case {
    const char* name;
    const char* body;
    nlohmann::json path;
  };
  // amountMinor is valid wherever another field is under test, because it is required in every run
  // and would otherwise add a second error.
  const Case cases[] = {
      {"money as a number", R"({"amountMinor": 100})", {"amountMinor"}},
      {"money with a fraction", R"({"amountMinor": "1.5"})", {"amountMinor"}},
      {"money missing", R"({})", {"amountMinor"}},
      {"rate above 100 %", R"({"amountMinor": "1", "rateBps": 10001})", {"rateBps"}},
      {"negative rate", R"({"amountMinor": "1", "rateBps": -1})", {"rateBps"}},
      {"rate as text", R"({"amountMinor": "1", "rateBps": "50"})", {"rateBps"}},
      {"time without offset", R"({"amountMinor": "1", "at": "2026-01-01T00:00:00"})", {"at"}},
      {"short reason", R"({"amountMinor": "1", "reason": "  abcd  "})", {"reason"}},
      {"reason not text", R"({"amountMinor": "1", "reason": 12345})", {"reason"}},
      {"owner number with D", R"({"amountMinor": "1", "ownerNo": "D123456"})", {"ownerNo"}},
      {"owner number too short", R"({"amountMinor": "1", "ownerNo": "V1234"})", {"ownerNo"}},
      {"lower-case owner number", R"({"amountMinor": "1", "ownerNo": "v123456"})", {"ownerNo"}},
      {"unknown enum", R"({"amountMinor": "1", "status": "LOST"})", {"status"}},
      {"nested field",
       R"({"amountMinor": "1", "plan": {"shares": [{"rateBps": 1}, {}]}})",
       {"plan", "shares", 1, "rateBps"}},
  };
  const std::vector<std::string> statuses = {"ENABLED", "DISABLED"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto errors = errors_of(c.body, [&](Reader& r) {
      r.amount_minor("amountMinor");
      r.basis_points("rateBps", Presence::kOptional);
      r.time("at", Presence::kOptional);
      // reason() takes no Presence and treats the member as required, so it is read only when
      // sent; the cases without a reason would otherwise gain an error.
      if (r.has("reason"))
        r.reason("reason");
      r.business_no("ownerNo", 'V', Presence::kOptional);
      r.enumeration("status", statuses, Presence::kOptional);
      if (r.has("plan")) {
        // In the nested case share 0 has its rate and share 1 is empty, so the error path is plan,
        // shares, 1, rateBps: each element's reader carries its own base path.
        if (auto shares = r.object("plan").objects("shares", 10)) {
          for (auto& share : *shares)
            share.basis_points("rateBps");
        }
      }
    });
    ASSERT_EQ(errors.size(), 1u) << errors.dump();
    EXPECT_EQ(errors[0]["path"], c.path);
    EXPECT_TRUE(errors[0]["message"].is_string());
  }
}

TEST(RequestReaderTest, GoodValuesComeBackNormalised) {
  FieldErrors errors;
  auto json = nlohmann::json::parse(
      R"({"amountMinor": "-99", "rateBps": 10000, "reason": "  退款给老板  ", "no": "D00001",
          "at": "2026-01-01T08:00:00+08:00"})");
  Reader r = Reader::body(json, errors);
  EXPECT_EQ(r.amount_minor("amountMinor"), -99);
  EXPECT_EQ(r.basis_points("rateBps"), 10000);
  EXPECT_EQ(r.reason("reason"), "退款给老板");
  EXPECT_EQ(r.business_no("no", 'D'), "D00001");
  // 08:00 at +08:00 is midnight UTC on 1 January 2026.
  EXPECT_EQ(r.time("at"), 1767225600000);
  EXPECT_TRUE(errors.empty());
}

TEST(RequestReaderTest, ReasonsCountCharactersNotBytes) {
  // Five characters are 15 bytes and pass; the four below are 12 bytes and fail, which a byte
  // count against the minimum of 5 would let through.
  EXPECT_TRUE(parse_reason("五个汉字呀", 3000));
  EXPECT_FALSE(parse_reason("四个汉字", 3000));
  EXPECT_TRUE(parse_reason(std::string(3000, 'a'), 3000));
  EXPECT_FALSE(parse_reason(std::string(3001, 'a'), 3000));
  EXPECT_FALSE(parse_reason("abcdefgh", 6));
  // The console counts UTF-16 code units: three emoji are six, two are four.
  EXPECT_TRUE(parse_reason("👍👍👍", 3000));
  EXPECT_FALSE(parse_reason("👍👍", 3000));
  std::string emoji;
  // 1500 emoji at two units each make exactly 3000, the cap; one more letter gives 3001.
  for (int i = 0; i < 1500; ++i)
    emoji += "👍";
  EXPECT_TRUE(parse_reason(emoji, 3000));
  EXPECT_FALSE(parse_reason(emoji + "a", 3000));
  EXPECT_FALSE(parse_reason("abcdefg\xff", 3000)) << "not UTF-8";
}

TEST(RequestReaderTest, TrimmingTakesWhatTheConsoleTrims) {
  // Ideographic, no-break and narrow no-break spaces, a byte-order mark and ASCII controls.
  EXPECT_EQ(trim_text("\u3000\u00A0\t退款给老板\u202F\uFEFF\r\n"), "退款给老板");
  EXPECT_EQ(trim_text("\u3000\u3000"), "");
  EXPECT_EQ(trim_text("中\u3000文"), "中\u3000文") << "inner space stays";
  // U+3001 differs from the ideographic space U+3000 only in its last UTF-8 byte (E3 80 81 against
  // E3 80 80), so trimming by single bytes would damage it.
  EXPECT_EQ(trim_text("退款\u3001"), "退款\u3001") << "an ideographic comma is no space";
  // Six spaces would pass the minimum of 5 if they were counted before trimming.
  EXPECT_FALSE(parse_reason("\u3000\u3000\u3000\u3000\u3000\u3000", 3000));
  EXPECT_FALSE(parse_reason("\u3000好\u3000", 3000));
}

TEST(RequestReaderTest, TextCapsCountUtf16CodeUnits) {
  FieldErrors errors;
  auto json = nlohmann::json::parse(R"({"fits": "👍👍", "over": "👍👍a", "tags": ["ab", "👍a"]})");
  Reader r = Reader::body(json, errors);
  // Two emoji are four units and fit; the letter after them makes five. In tags, "👍a" is three
  // units against a cap of two, so only index 1 is named.
  EXPECT_EQ(r.text("fits", {.max_chars = 4}), "👍👍");
  EXPECT_EQ(r.text("over", {.max_chars = 4}), std::nullopt);
  EXPECT_EQ(r.texts("tags", 5, {.max_chars = 2}), std::nullopt);
  ASSERT_EQ(errors.to_error().details["errors"].size(), 2u) << errors.to_error().details.dump();
  EXPECT_EQ(errors.to_error().details["errors"][0]["path"], nlohmann::json({"over"}));
  EXPECT_EQ(errors.to_error().details["errors"][1]["path"], nlohmann::json({"tags", 1}));
}

TEST(RequestReaderTest, QueryValuesAreTextButReadThroughTheSameRules) {
  FieldErrors errors;
  Reader q = Reader::query("page=2&flag=true&amountMinor=100&empty=&name=%E7%8E%8B", errors);
  EXPECT_EQ(q.integer("page", 1, 10), 2);
  EXPECT_EQ(q.boolean("flag"), true);
  EXPECT_EQ(q.amount_minor("amountMinor"), 100);
  EXPECT_EQ(q.text("empty", {.required = false}), std::nullopt);
  EXPECT_EQ(q.text("name"), "王");
  EXPECT_TRUE(errors.empty());

  FieldErrors bad;
  // query() itself records the repeated page, so that error is there although page is never read.
  // It comes before the one for size, where 1e2 is not a plain integer.
  Reader b = Reader::query("page=x&page=2&size=1e2", bad);
  b.integer("size", 1, 100);
  auto details = bad.to_error().details["errors"];
  ASSERT_EQ(details.size(), 2u) << details.dump();
  EXPECT_EQ(details[0]["path"], nlohmann::json({"page"}));
  EXPECT_EQ(details[1]["path"], nlohmann::json({"size"}));
  EXPECT_EQ(bad.to_error().status, 400);
  EXPECT_EQ(bad.to_error().code, "VALIDATION_ERROR");

  FieldErrors broken;
  // The reader is dropped at once: the broken escape is recorded while the query is parsed.
  Reader::query("name=%ZZ", broken);
  EXPECT_FALSE(broken.empty());
}

TEST(RequestReaderTest, ABodyThatIsNotAnObjectIsRefused) {
  FieldErrors errors;
  auto json = nlohmann::json::parse("[1, 2]");
  Reader r = Reader::body(json, errors);
  r.text("name");
  EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace quvo::server
