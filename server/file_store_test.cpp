/*
 * Checks the file store and its helpers from both sides: names, image headers and byte ranges are
 * tested as plain functions, while the fixture tests run a real store over a temporary database
 * and folder. A stored file has a database row, found by document id, and content kept on disk
 * under its digest. Several tests therefore change the content behind the store's back and expect
 * the row alone not to be enough. Signed links are tested last, against a second store with its
 * own folder.
 */
#include "file_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "png_writer.h"
#include "private_file.h"
#include "test_support/temp_database.h"

namespace quvo::server {
namespace {

// The accepted types with their byte bounds, passed to each put: 1025 bytes of image/png is one
// past the first entry, and a type in neither entry is refused.
constexpr UploadType kRule[] = {{"image/png", 1024}, {"application/pdf", 4096}};

class FileStoreTest : public ::testing::Test {
 protected:
  // The store is optional because it exists only after open succeeds. A fatal failure here keeps
  // the test body from running, so the tests dereference store_ without checking it.
  void SetUp() override {
    ASSERT_TRUE(FileStore::create_schema(*db_));
    auto store = FileStore::open(dir_);
    ASSERT_TRUE(store);
    store_.emplace(std::move(*store));
  }
  // Must stay first: db_ and dir_ are initialised from it, and members are destroyed in reverse,
  // so the store goes before its folder and database.
  testing::TempDatabase temp_;
  Database* db_ = &temp_.db();
  const std::string& dir_ = temp_.dir();
  std::optional<FileStore> store_;
};

TEST(FileNamesTest, HostileNamesAreStoredSafelyAndServedWithASafeDisposition) {
  struct Case {
    std::string client;
    std::string stored;
    std::string disposition;
  };
  // The fallback filename replaces each character outside ASCII, not each byte, with an
  // underscore: 凭证 is six bytes but becomes two. The filename* form keeps it all, percent-encoded.
  // The NUL case passes its length of 7, since a bare literal would end after the x.
  const Case cases[] = {
      {"../../etc/passwd", "passwd", R"(attachment; filename="passwd"; filename*=UTF-8''passwd)"},
      {"C:\\Users\\a\\凭证.png", "凭证.png",
       R"(attachment; filename="__.png"; filename*=UTF-8''%E5%87%AD%E8%AF%81.png)"},
      {"a\"b\r\nSet-Cookie: x=1.jpg", "a\"bSet-Cookie: x=1.jpg",
       R"(attachment; filename="a_bSet-Cookie: x=1.jpg"; filename*=UTF-8''a%22bSet-Cookie%3A%20x%3D1.jpg)"},
      {"..", "file", R"(attachment; filename="file"; filename*=UTF-8''file)"},
      {std::string("x\0y.pdf", 7), "xy.pdf",
       R"(attachment; filename="xy.pdf"; filename*=UTF-8''xy.pdf)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    // The header is built from the stored name, as cleaned by the first call, so the two functions
    // are checked as a chain.
    std::string stored = safe_file_name(c.client);
    EXPECT_EQ(stored, c.stored);
    std::string header = content_disposition(stored, false);
    EXPECT_EQ(header, c.disposition);
    EXPECT_EQ(header.find_first_of("\r\n"), std::string::npos);
  }
  // The bound counts bytes: 300 letters and two three-byte characters make 306, which must be cut
  // to 200 or fewer.
  EXPECT_LE(safe_file_name(std::string(300, 'a') + "凭证").size(), 200u);
}

TEST(ImageHeaderTest, SizeAndCompletenessOfEachImageType) {
  // Three bytes a pixel: 5 x 3 x 3 = 45.
  std::string png = encode_rgb_png(5, 3, std::string(45, '\x10'));
  // A baseline JPEG head: SOI, an APP0 segment, then SOF0 with height 2 and width 640.
  std::string app0 = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8);
  std::string sof0 = std::string("\xFF\xC0\x00\x11\x08\x00\x02\x02\x80\x03", 10);
  std::string sos = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  // WebP VP8X: canvas 300 x 200 stored as value - 1 in 24 bits; the RIFF size names 22 bytes.
  std::string vp8x = std::string("RIFF\x16\0\0\0WEBPVP8X\x0A\0\0\0\0\0\0\0", 24) +
                     std::string("\x2B\x01\x00\xC7\x00\x00", 6);
  // Lossless 16 x 9: 14-bit sides less one after the 0x2F signature.
  std::string vp8l = std::string("RIFF\x16\0\0\0WEBPVP8L\x0A\0\0\0\x2F\x0F\x00\x02\x00\x00", 26) +
                     std::string(4, '\0');
  // Byte 4 is the low byte of the RIFF size. At 0x40 the file claims 64 + 8 = 72 bytes but has 30,
  // so it is incomplete while its canvas can still be read.
  std::string vp8x_cut = vp8x;
  vp8x_cut[4] = 0x40;
  // Byte 20 is the signature, the first byte after the RIFF and chunk headers. Without it there is
  // no size, yet the RIFF length still matches, so complete stays true.
  std::string vp8l_unsigned = vp8l;
  vp8l_unsigned[20] = 0x00;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ImageSize> size;
    bool complete;
  };
  // Size and completeness are separate answers. A JPEG counts as complete once its frame header is
  // found, even with no end marker, but a scan before that header yields neither. The restart
  // marker has no length field, so a reader that expected one would lose its place.
  const Case cases[] = {
      {"a PNG", png, ImageSize{5, 3}, true},
      {"a PNG cut before IEND", png.substr(0, png.size() - 20), ImageSize{5, 3}, false},
      {"a JPEG", app0 + sof0, ImageSize{640, 2}, true},
      {"a JPEG with fill bytes and a restart marker", app0 + "\xFF\xFF\xFF\xD0" + sof0,
       ImageSize{640, 2}, true},
      {"a JPEG whose scan comes first", app0 + sos + sof0, std::nullopt, false},
      {"a JPEG head alone", "\xFF\xD8\xFF\xE0", std::nullopt, false},
      {"a WebP VP8X", vp8x, ImageSize{300, 200}, true},
      {"a WebP shorter than its RIFF size", vp8x_cut, ImageSize{300, 200}, false},
      {"a WebP VP8L", vp8l, ImageSize{16, 9}, true},
      {"a VP8L without its signature", vp8l_unsigned, std::nullopt, true},
      {"no image", "not an image at all, long enough", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view bytes = c.bytes;
    // Stands in for reading a file at an offset. A read near the end comes back short, and one at
    // or past it comes back empty, because substr would throw for an offset beyond the size.
    auto header = read_image_header(
        [bytes](int64_t at, size_t n) {
          return at < static_cast<int64_t>(bytes.size())
                     ? std::string(bytes.substr(static_cast<size_t>(at), n))
                     : std::string();
        },
        static_cast<int64_t>(bytes.size()));
    // Fatal, because the lines below dereference header.size whenever a size is expected.
    ASSERT_EQ(header.size.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(header.size->width, c.size->width);
      EXPECT_EQ(header.size->height, c.size->height);
    }
    EXPECT_EQ(header.complete, c.complete);
  }
  // In memory, a size is given whether or not the file is whole, and only when positive.
  EXPECT_EQ(image_size(png.substr(0, png.size() - 20))->width, 5);
  // The width is the big-endian word at offset 16, after the 8-byte signature and the chunk's
  // 4-byte length and 4-byte type.
  std::string zero_wide = png;
  zero_wide.replace(16, 4, std::string(4, '\0'));
  EXPECT_FALSE(image_size(zero_wide));
  EXPECT_FALSE(image_size("\xFF\xD8\xFF\xE0"));
}

TEST(ByteRangeTest, RangesWithinAndBeyondTheFile) {
  struct Case {
    std::optional<std::string_view> header;
    ByteRange::Kind kind;
    int64_t first, last;
  };
  // The file has 10 bytes, so 9 is the last offset. A suffix counts from the end: -3 gives 10 - 3
  // = 7 to 9, and -30 is clamped to start at 0. A well-formed range that covers no byte is
  // unsatisfiable, while a malformed, reversed or multiple one is ignored and the whole file
  // served.
  const Case cases[] = {
      {std::nullopt, ByteRange::kWhole, 0, 0},
      {"bytes=0-3", ByteRange::kPartial, 0, 3},
      {"bytes=4-", ByteRange::kPartial, 4, 9},
      {"bytes=-3", ByteRange::kPartial, 7, 9},
      {"bytes=-30", ByteRange::kPartial, 0, 9},
      {"bytes=5-100", ByteRange::kPartial, 5, 9},
      {"bytes=10-", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=10-20", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=3-1", ByteRange::kWhole, 0, 0},
      {"bytes=0-1,4-5", ByteRange::kWhole, 0, 0},
      {"items=0-1", ByteRange::kWhole, 0, 0},
      {"bytes=a-b", ByteRange::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")));
    auto range = parse_range(c.header, 10);
    EXPECT_EQ(range.kind, c.kind);
    // The zeros in the other rows are only filler, so the bounds are compared for partial ranges
    // alone.
    if (c.kind == ByteRange::kPartial) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

TEST_F(FileStoreTest, StoresByDigestAndChecksLimits) {
  auto first = store_->put(*db_, "0123456789", "a.png", "image/png", "ORDER_PROGRESS", 1, kRule);
  ASSERT_TRUE(first);
  // The same bytes under another name: a new document id, but the same digest and so the same path
  // on disk.
  auto second = store_->put(*db_, "0123456789", "b.png", "image/png", "ORDER_PROGRESS", 2, kRule);
  ASSERT_TRUE(second);
  EXPECT_NE(first->document_id, second->document_id);
  EXPECT_EQ(first->sha256, second->sha256);
  EXPECT_TRUE(file_exists(dir_ + "/files/" + first->sha256.substr(0, 2) + "/" + first->sha256));
  auto found = store_->find(*db_, second->document_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file_name, "b.png");
  EXPECT_EQ(store_->read(*found).value_or(""), "0123456789");
  // Both ends are inclusive, so 2 to 4 is three bytes.
  EXPECT_EQ(store_->read_range(*found, 2, 4).value_or(""), "234");
  EXPECT_EQ(store_->read_range(*found, 9, 9).value_or(""), "9");
  // Unlike parse_range, which clamps a large end, read_range refuses one past the last byte.
  EXPECT_EQ(store_->read_range(*found, 5, 10).error().code, "RANGE_NOT_SATISFIABLE");
  // Bytes that no longer match the stored size are missing content, in part as in whole.
  std::string path = dir_ + "/files/" + found->sha256.substr(0, 2) + "/" + found->sha256;
  // Six bytes remain, enough for the range 0 to 3 below. That it still fails shows the length is
  // compared with the stored one first.
  ASSERT_EQ(::truncate(path.c_str(), 6), 0);
  EXPECT_EQ(store_->read(*found).error().code, "FILE_CONTENT_MISSING");
  EXPECT_EQ(store_->read_range(*found, 0, 3).error().code, "FILE_CONTENT_MISSING");

  EXPECT_EQ(
      store_->put(*db_, std::string(1025, 'x'), "a.png", "image/png", "P", 1, kRule).error().code,
      "FILE_TOO_LARGE");
  EXPECT_EQ(store_->put(*db_, "x", "a.exe", "application/x-msdownload", "P", 1, kRule).error().code,
            "FILE_TYPE_NOT_ALLOWED");
  EXPECT_EQ(store_->put(*db_, "", "a.png", "image/png", "P", 1, kRule).error().code, "FILE_EMPTY");
  // A path, an id that was not issued and an empty id all get the same answer.
  for (const char* id : {"../../db.sqlite3", "00000000-0000-0000-0000-000000000000", ""}) {
    EXPECT_EQ(store_->find(*db_, id).error().code, "FILE_NOT_FOUND") << id;
  }
}

TEST_F(FileStoreTest, ARangeReadsOnlyItsBytesAndAChangedFileIsGone) {
  auto file = store_->put(*db_, "0123456789", "a.png", "image/png", "ORDER_PROGRESS", 1, kRule);
  ASSERT_TRUE(file);
  struct Case {
    int64_t first, last;
    const char* bytes;  // nullptr: refused as outside the file
  };
  for (const Case& c :
       {Case{0, 9, "0123456789"}, Case{0, 0, "0"}, Case{9, 9, "9"}, Case{3, 6, "3456"},
        Case{8, 10, nullptr}, Case{-1, 1, nullptr}, Case{5, 4, nullptr}}) {
    auto got = store_->read_range(*file, c.first, c.last);
    SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
    if (c.bytes)
      EXPECT_EQ(got.value_or("(failed)"), c.bytes);
    else
      EXPECT_EQ(got.error().code, "RANGE_NOT_SATISFIABLE");
  }
  // Bytes that no longer have the stored length are no longer the file.
  ASSERT_TRUE(write_private_file(dir_ + "/files/" + file->sha256.substr(0, 2) + "/" + file->sha256,
                                 "01234"));
  EXPECT_EQ(store_->read_range(*file, 0, 2).error().code, "FILE_CONTENT_MISSING");
}

TEST_F(FileStoreTest, LinksAreBoundToTheFileAndTheExpiry) {
  const std::string id = "4f1c2d3e-0000-4000-8000-000000000001";
  const std::string other = "4f1c2d3e-0000-4000-8000-000000000002";
  std::string url = store_->access_url("http://127.0.0.1:1", id, 2000);
  auto sig_at = url.find("signature=");
  ASSERT_NE(sig_at, std::string::npos);
  // Skips the 10 characters of "signature=" and takes the rest of the URL, so the signature has to
  // be the last parameter.
  std::string signature = url.substr(sig_at + 10);
  EXPECT_TRUE(store_->check_link(id, "2000", signature, 1999));

  std::string edited = signature;
  // Picks a letter that differs from the current one, so the edit can't leave the signature as it
  // was.
  edited[0] = edited[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string id, expires, signature;
    int64_t now;
    const char* code;
  };
  // Only the first row is past its expiry, with a genuine signature. The others are asked at 1999,
  // before 2000, so their refusal can't be put down to time.
  const Case cases[] = {
      {"expired", id, "2000", signature, 2001, "FILE_LINK_EXPIRED"},
      {"expiry pushed out", id, "9999", signature, 1999, "FILE_LINK_INVALID"},
      {"another file", other, "2000", signature, 1999, "FILE_LINK_INVALID"},
      {"edited signature", id, "2000", edited, 1999, "FILE_LINK_INVALID"},
      {"forged", id, "2000", std::string(64, '0'), 1999, "FILE_LINK_INVALID"},
      {"no signature", id, "2000", "", 1999, "FILE_LINK_INVALID"},
      {"bad expiry", id, "20x0", signature, 1999, "FILE_LINK_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = store_->check_link(c.id, c.expires, c.signature, c.now);
    // Must come before error(), which may not be called on a result that holds a value.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
  }

  // Another data folder has another key.
  std::string other_dir = testing::make_temp_dir();
  // Id, expiry, signature and time are those accepted above, so only the folder can make the
  // difference. The fixture doesn't own this folder, hence the removal by hand.
  auto foreign = FileStore::open(other_dir);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->check_link(id, "2000", signature, 1999));
  testing::remove_tree(other_dir);
}

}  // namespace
}  // namespace quvo::server
