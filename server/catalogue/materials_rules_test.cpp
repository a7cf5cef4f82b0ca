// What validation reads from a file's bytes, tags, the integer text rule, the upload policy and
// the kinds dictionary.
#include <gtest/gtest.h>

#include <set>

#include "catalogue/materials_rules.h"
#include "catalogue/materials_samples.h"
#include "database.h"
#include "schema.h"
#include "test_support/server_process.h"

namespace quvo::server::catalogue::materials {
namespace {

// Exercises the material rules directly, without HTTP: media inspection on generated sample files,
// tags and integers on literal values, and the upload policy with a signer defined in its test.
// The helper below wraps a string in a StringSource, which keeps only a view, so the string has to
// live until inspect_media returns. The kinds test differs from the others: it builds a SQLite
// database in a temporary folder and compares its dictionary with material_types().
std::expected<MediaFacts, ValidationFailure> inspect(std::string_view mime, const std::string& b) {
  StringSource source(b);
  return inspect_media(mime, source);
}

TEST(MaterialInspection, RefusesFilesWhoseBytesBetrayTheirType) {
  std::string png = sample_png(20, 10, 0x000000, 0xFFFFFF);
  struct Case {
    const char* name;
    const char* mime;
    std::string bytes;
    const char* code;
  };
  // The explicit length 17 keeps the NUL and the text after it, where a plain literal would end at
  // the NUL. 301 * 1000 units at 1000 per second make 301 s, one over the limit. The 120-byte cut
  // falls inside mvhd, which spans bytes 40 to 147 after the 32-byte ftyp and the moov header. The
  // 40-byte WAV ends right after the "data" tag, before its size.
  const Case cases[] = {
      {"a PNG declared as JPEG", "image/jpeg", png, "MATERIAL_FILE_TYPE_MISMATCH"},
      {"a truncated PNG", "image/png", png.substr(0, png.size() - 20), "MATERIAL_FILE_CORRUPT"},
      {"text with a NUL", "text/plain", std::string("line one\0line two", 17),
       "MATERIAL_TEXT_INVALID"},
      {"text that is not UTF-8", "text/plain", "caf\xE9", "MATERIAL_TEXT_INVALID"},
      {"an MP4 over 300 s", "video/mp4", sample_mp4(301 * 1000, 1000), "MATERIAL_VIDEO_TOO_LONG"},
      {"an MP4 of another codec", "video/mp4", sample_mp4(10, 1, "mp4v"),
       "MATERIAL_VIDEO_CODEC_UNSUPPORTED"},
      {"an MP4 cut inside its boxes", "video/mp4", sample_mp4(10, 1).substr(0, 120),
       "MATERIAL_FILE_CORRUPT"},
      {"a PDF that is a PNG", "application/pdf", png, "MATERIAL_FILE_TYPE_MISMATCH"},
      {"a WAV without its data", "audio/wav", sample_wav(1).substr(0, 40), "MATERIAL_FILE_CORRUPT"},
  };
  for (const auto& c : cases) {
    auto facts = inspect(c.mime, c.bytes);
    // Stops here when a file is wrongly accepted, because error() must not be read on a result
    // that holds a value.
    ASSERT_FALSE(facts.has_value()) << c.name;
    EXPECT_EQ(facts.error().code, c.code) << c.name;
    EXPECT_FALSE(facts.error().message.empty()) << c.name;
  }
}

TEST(MaterialInspection, ReadsSizeDurationAndCodec) {
  auto png = inspect("image/png", sample_png(33, 17, 0x102030, 0x405060));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 33);
  EXPECT_EQ(png->height, 17);
  // 180000 units at 600 per second are exactly 300 s, the longest video allowed, and the sample
  // entry hvc1 is reported as hevc.
  auto mp4 = inspect("video/mp4", sample_mp4(300 * 600, 600, "hvc1"));
  ASSERT_TRUE(mp4.has_value()) << mp4.error().code;
  EXPECT_EQ(mp4->duration_seconds, 300);
  EXPECT_EQ(mp4->codec, "hevc");
  auto wav = inspect("audio/wav", sample_wav(3));
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->duration_seconds, 3);
  EXPECT_TRUE(inspect("text/plain", "岚岳 素材\n").has_value());
  EXPECT_TRUE(inspect("application/pdf", sample_pdf("x")).has_value());
}

TEST(MaterialTags, TrimDropEmptyKeepFirstAndBound) {
  auto three = normalise_tags({"英雄", " 轮播图 ", "", "英雄", "促销"});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(*three, (std::vector<std::string>{"英雄", "轮播图", "促销"}));
  // The tags all differ, so dropping equal ones cannot bring the eleven down to the ten allowed.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i)
    eleven.push_back("t" + std::to_string(i));
  EXPECT_FALSE(normalise_tags(eleven).has_value());
  EXPECT_FALSE(normalise_tags({std::string(31, 'a')}).has_value());
  EXPECT_TRUE(normalise_tags({std::string(30, 'a')}).has_value());
}

TEST(MaterialIntegers, DecimalDigitsOnlyWithinInt32) {
  struct Case {
    const char* text;
    bool negative;
    std::optional<int64_t> value;
  };
  // 2147483647 is the last value accepted and one more is refused. 1e2, 0x10 and 1.0 start with a
  // digit, so a parser that stopped at the first odd character would return a number for them.
  const Case cases[] = {
      {"120", false, 120},
      {"-5", true, -5},
      {"-5", false, std::nullopt},
      {"1e2", true, std::nullopt},
      {"0x10", true, std::nullopt},
      {" 1", true, std::nullopt},
      {"", true, std::nullopt},
      {"2147483647", false, 2147483647},
      {"2147483648", false, std::nullopt},
      {"+1", true, std::nullopt},
      {"1.0", true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_decimal_int(c.text, c.negative), c.value) << c.text;
}

TEST(MaterialUploadPolicy, SignedFieldsCannotBeEditedOrOutlived) {
  // Returns the signed text itself behind a prefix, so a change to a signed value shows in the
  // signature without a key.
  Signer sign = [](std::string_view data) { return "sig:" + std::string(data); };
  UploadPolicy policy{"u-1", 1234, "image/png", 1000};
  auto fields = policy_fields(policy, sign);
  std::map<std::string, std::string, std::less<>> sent(fields.begin(), fields.end());
  EXPECT_TRUE(verify_policy(sent, sign, 999).has_value());
  EXPECT_EQ(verify_policy(sent, sign, 1001).error(), PolicyRefusal::kExpired);
  for (const char* field : {"contentLength", "contentType", "uploadId", "expires"}) {
    auto edited = sent;
    // A trailing 9 leaves the numbers readable, 1234 becoming 12349 and 1000 becoming 10009, so
    // the refusal has to come from the signature.
    edited[field] += "9";
    auto verdict = verify_policy(edited, sign, 999);
    ASSERT_FALSE(verdict.has_value()) << field;
    EXPECT_EQ(verdict.error(), PolicyRefusal::kForged) << field;
  }
  auto unsigned_fields = sent;
  unsigned_fields.erase("signature");
  EXPECT_FALSE(verify_policy(unsigned_fields, sign, 999).has_value());
}

// MATERIAL_KIND once held UNKNOWN alone; a data folder from then gets every kind at its next
// start, since the dictionary follows the compiled-in catalogue.
TEST(MaterialKinds, AnOlderDataFolderGetsEveryKind) {
  std::string dir = testing::make_temp_dir();
  {
    // db and rows live in this inner block, so they are destroyed before the folder is removed.
    auto db = Database::open(dir + "/db.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(create_schema(**db));
    ASSERT_TRUE(seed_base_records(**db));
    // Recreates the old state; the second seeding must then add the missing kinds to a dictionary
    // that already holds UNKNOWN.
    ASSERT_TRUE((*db)->exec(
        "DELETE FROM dictionary_items WHERE code = 'MATERIAL_KIND' AND value <> 'UNKNOWN'"));
    ASSERT_TRUE(seed_base_records(**db));
    std::set<std::string> kinds;
    auto rows = (*db)->prepare("SELECT value FROM dictionary_items WHERE code = 'MATERIAL_KIND'");
    ASSERT_TRUE(rows);
    while (rows->step())
      kinds.insert(rows->text_at(0));
    // Compares the whole set, so an extra kind fails as well as a missing one.
    EXPECT_EQ(kinds, (std::set<std::string>{"IMAGE", "VIDEO", "AUDIO", "PDF", "TEXT", "UNKNOWN"}));
    for (const auto& type : material_types())
      EXPECT_TRUE(kinds.contains(std::string(type.kind))) << type.mime;
  }
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server::catalogue::materials
