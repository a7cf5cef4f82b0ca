// The centre's rules as tables: who may act on which conversation, the attachment table with
// its content checks, and the cursors.
#include "communication/conversation_rules.h"

#include <gtest/gtest.h>

#include "png_writer.h"
#include "request_reader.h"

namespace quvo::server::communication {
namespace {

// kMe is the operator's id in all the tests; kOther marks a conversation assigned to someone else.
constexpr int64_t kMe = 7, kOther = 8;
constexpr auto kIso = DirectAccess::kIsolated;
constexpr auto kShared = DirectAccess::kShared;

// One row of the permission table: the facts going in, then the answers expected of can_reply,
// can_close and can_transfer.
struct RuleCase {
  const char* type;
  std::optional<int64_t> assignee;
  bool can_assign;
  bool super_admin;
  DirectAccess access;
  bool reply, close, transfer;
};

TEST(ConversationRules, PermissionTable) {
  const RuleCase cases[] = {
      // ORDER: anyone may reply, nobody closes or transfers.
      {"ORDER", std::nullopt, true, true, kIso, true, false, false},
      {"ORDER", kOther, true, false, kShared, true, false, false},
      // SUPPORT unassigned: nobody replies before a claim.
      {"SUPPORT", std::nullopt, true, false, kIso, false, false, false},
      {"SUPPORT", kMe, false, false, kIso, true, true, false},
      {"SUPPORT", kOther, false, false, kIso, false, false, false},
      {"SUPPORT", kOther, true, false, kIso, true, true, true},
      // DIRECT isolated, held by another: read-only; transfer only for "*".
      {"DIRECT", kOther, true, false, kIso, false, false, false},
      {"DIRECT", kOther, true, true, kIso, false, false, true},
      {"DIRECT", kMe, false, false, kIso, true, true, false},
      {"DIRECT", kMe, true, false, kIso, true, true, true},
      // DIRECT shared: anyone replies; assigners close and transfer.
      {"DIRECT", kOther, false, false, kShared, true, false, false},
      {"DIRECT", kOther, true, false, kShared, true, true, true},
      {"DIRECT", std::nullopt, true, true, kShared, true, false, false},
  };
  for (const auto& c : cases) {
    ConversationFacts facts{c.type, c.assignee};
    // The holder flag is true in each row because these three functions do not read it; the next
    // test varies it for can_see.
    Operator op{kMe, c.can_assign, c.super_admin, true};
    // Names the failing row, since the expectations below are the same lines for the whole table.
    SCOPED_TRACE(
        std::string(c.type) + " assignee=" + (c.assignee ? std::to_string(*c.assignee) : "none") +
        " assign=" + std::to_string(c.can_assign) + " super=" + std::to_string(c.super_admin) +
        " shared=" + std::to_string(c.access == kShared));
    EXPECT_EQ(can_reply(facts, op, c.access), c.reply);
    EXPECT_EQ(can_close(facts, op, c.access), c.close);
    EXPECT_EQ(can_transfer(facts, op, c.access), c.transfer);
  }
}

TEST(ConversationRules, DirectVisibilityNeedsHoldingUnlessShared) {
  // The stranger has every right except holding, which shows that neither can_assign nor
  // super_admin opens an isolated DIRECT conversation.
  Operator holder{kMe, false, false, true}, stranger{kMe, true, true, false};
  EXPECT_TRUE(can_see({"DIRECT", kOther}, holder, kIso));
  EXPECT_FALSE(can_see({"DIRECT", kOther}, stranger, kIso));  // not even for "*"
  EXPECT_TRUE(can_see({"DIRECT", kOther}, stranger, kShared));
  EXPECT_TRUE(can_see({"SUPPORT", std::nullopt}, stranger, kIso));
  EXPECT_TRUE(can_see({"ORDER", std::nullopt}, stranger, kIso));
}

// One upload: declared type, file name and bytes, with the result expected from each of the three
// checks on its own.
struct FileCase {
  const char* mime;
  const char* name;
  std::string bytes;
  bool known, named_right, content_right;
};

TEST(ConversationRules, AttachmentTableAndContent) {
  // A 3 by 2 picture at three bytes a pixel needs exactly 18 bytes.
  std::string png = encode_rgb_png(3, 2, std::string(18, '\x40'));
  // The explicit length 4 keeps the leading NULs, where a plain literal would give an empty
  // string. content_fits begins at byte 4, so the box length in front does not affect the result.
  std::string mp4 = std::string("\0\0\0\x18", 4) + "ftypisom" + "data";
  std::string mov = std::string("\0\0\0\x14", 4) + "ftypqt  " + "data";
  const FileCase cases[] = {
      {"image/png", "a.PNG", png, true, true, true},
      {"image/png", "a.jpg", png, true, false, true},    // a PNG named .jpg is refused by name
      {"image/jpeg", "a.jpeg", png, true, true, false},  // declared JPEG, PNG bytes
      {"image/jpeg", "a.jpg", "\xFF\xD8\xFF\xE0rest", true, true, true},
      {"IMAGE/WEBP", "a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true, true, true},
      {"video/mp4", "a.mp4", mp4, true, true, true},
      {"video/mp4", "a.mp4", mov, true, true, false},
      {"video/quicktime", "a.mov", mov, true, true, true},
      {"application/pdf", "a.pdf", "%PDF-1.4\n", true, true, true},
      {"application/pdf", "a.pdf", "<html>", true, true, false},
      {"text/plain", "a.txt", "第一行\n第二行", true, true, true},
      {"text/plain", "a.txt", "\xEF\xBB\xBFok", true, true, true},
      {"text/plain", "a.txt", std::string("a\0b", 3), true, true, false},
      {"text/plain", "a.txt", "\xB2\xE2\xCA\xD4", true, true, false},  // GBK, not UTF-8
      {"image/gif", "a.gif", "GIF89a", false, false, false},
      {"text/plain", ".txt", "x", true, false, true},  // nothing before the extension
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mime) + " " + c.name);
    const AttachmentType* type = attachment_type(c.mime);
    // ASSERT ends the test on a mismatch, so a type that should be known is never null further
    // down.
    ASSERT_EQ(type != nullptr, c.known);
    // Only the image/gif row gets here with null; without a table row there is nothing to check
    // its name or content against.
    if (!type)
      continue;
    EXPECT_EQ(extension_fits(*type, c.name), c.named_right);
    EXPECT_EQ(content_fits(*type, c.bytes), c.content_right);
  }
  // Shifting by 20 multiplies by 1024 * 1024, so 10 << 20 is 10485760, the table's 10 * kMiB.
  EXPECT_EQ(attachment_type("image/png")->max_bytes, 10 << 20);
  EXPECT_EQ(attachment_type("video/quicktime")->max_bytes, 100 << 20);
  EXPECT_EQ(attachment_type("application/pdf")->max_bytes, 50 << 20);
  EXPECT_EQ(attachment_type("text/plain")->max_bytes, 5 << 20);
}

// Checks that the readers return what the writers put in, and that near misses are refused rather
// than half read.
TEST(ConversationRules, CursorsRoundTripAndRefuseForeignText) {
  EXPECT_EQ(read_message_cursor(message_cursor(42)), 42);
  auto position = read_list_cursor(list_cursor({1765756800000, 9}));
  ASSERT_TRUE(position);
  EXPECT_EQ(position->updated_at, 1765756800000);
  EXPECT_EQ(position->id, 9);
  // These fail for different reasons: a missing prefix, no digits, a leading zero, a letter, or
  // more than 18 digits. "m0" and "m-1" parse as numbers and fail only the test for values below
  // 1.
  for (std::string_view bad : {"", "m", "m0", "m-1", "m01", "42", "mx", "m99999999999999999999"})
    EXPECT_FALSE(read_message_cursor(bad)) << bad;
  // Covers a missing dot, an empty half, id 0 and the other cursor's prefix. In "c1.1.1" the id
  // part is "1.1", where parsing stops before the end.
  for (std::string_view bad : {"c", "c1", "c1.", "c.1", "c1.0", "m1.1", "c1.1.1"})
    EXPECT_FALSE(read_list_cursor(bad)) << bad;
}

TEST(ConversationRules, MessageTypeAndPreview) {
  EXPECT_EQ(message_type(true, false), "TEXT");
  EXPECT_EQ(message_type(false, true), "MEDIA");
  EXPECT_EQ(message_type(true, true), "MIXED");
  // 130 characters of three bytes each, so that a cut by bytes would give a different result from
  // a cut by code points.
  std::string long_text;
  for (int i = 0; i < 130; ++i)
    long_text += "字";
  // Each character is one UTF-16 unit, so 120 kept characters measure 120. A cut inside a
  // character would leave invalid UTF-8 and no length at all.
  EXPECT_EQ(checked_utf16_length(message_preview(long_text, 0)), 120u);  // cut between characters
  EXPECT_EQ(message_preview("", 2), "[附件]");
}

}  // namespace
}  // namespace quvo::server::communication
