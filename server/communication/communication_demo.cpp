// The demo world's conversations: every type and status, isolated and shared direct ones,
// a support queue with several rounds, a long thread, a conversation with many unread
// messages, every attachment type as a real file, and avatars missing, relative and absolute.
#include <cstdio>

#include "communication/conversations.h"
#include "file_store.h"
#include "orders/demo_media.h"
#include "schema.h"

// Declared outside the quvo namespaces because the definitions are global symbols. The explicit
// extern matters: a const at namespace scope would otherwise be private to its own source file.
extern const unsigned char kDemoChatMp4[];
// An array declared without a bound has no sizeof, so each length comes as a constant of its own.
extern const std::size_t kDemoChatMp4Size;
extern const unsigned char kDemoChatMov[];
extern const std::size_t kDemoChatMovSize;
extern const unsigned char kDemoChatJpeg[];
extern const std::size_t kDemoChatJpegSize;

namespace quvo::server::communication {
namespace {

// In milliseconds, the unit of the timestamps in this seed.
constexpr int64_t kMinute = 60'000;
// Counts the whole thread, including the three opening lines that every order chat gets.
constexpr int kLongThread = 3000;
// Must stay above 99, since the API test looks for a conversation with more unread messages than
// that.
constexpr int kManyUnread = 120;

// A one-page PDF with a line of text, its cross-reference table counted from the bytes.
std::string demo_pdf(const std::string& line) {
  // This header is nine bytes long, so object 1 starts at offset 9.
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  // The text goes into a PDF string literal unescaped, so it must not contain backslashes or
  // unbalanced parentheses.
  std::string stream = "BT /F1 18 Tf 40 100 Td (" + line + ") Tj ET";
  // Objects refer to each other by number, which is the array index plus one. Reordering them
  // would break references such as "/Contents 4 0 R" and the trailer's "/Root 1 0 R".
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 200] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (size_t i = 0; i < std::size(objects); ++i) {
    // Taken before the object is appended, so it is the position of the object's first byte.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Remembered before the table is written, because startxref has to point at the word xref
  // itself.
  size_t xref = out.size();
  // The count is the five objects plus the reserved free entry 0, so 6; the trailer's Size repeats
  // it.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[24];
    // Every entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter
    // n, a space and a newline. For object 1 that gives "0000000009 00000 n ". The buffer has room
    // for these and the terminating zero.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Wraps the inserts the demo needs. conversation() creates the row and returns its id, messages()
// appends to it and updates its summary, and read() sets a participant's mark; attachment() must
// come before the messages() call that binds its file. It keeps references, so the database and
// the world must outlive it. Failures come back as error text, and the caller stops at the first
// one.
struct Seeder {
  Database& db;
  DemoWorld& world;
  std::optional<FileStore> files;

  // Binds the values by position, the first to ?1. A placeholder used twice in the SQL takes one
  // value, so the list follows the numbers and not the columns.
  DemoStep exec(std::string_view sql, std::initializer_list<DbValue> values) {
    auto stmt = db.prepare(sql);
    if (!stmt)
      return std::unexpected(stmt.error());
    int index = 1;
    for (const auto& value : values) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // A double is bound as an integer and loses its fraction; the other alternatives, null
            // among them, are bound as they are.
            if constexpr (std::is_same_v<T, double>)
              stmt->bind(index, static_cast<int64_t>(v));
            else
              stmt->bind(index, v);
          },
          value);
      ++index;
    }
    return stmt->run();
  }

  // Has three outcomes: an error, an empty optional when the query finds no row, or the first
  // column as an integer. Callers therefore check twice before using the number.
  std::expected<std::optional<int64_t>, std::string> scalar(std::string_view sql,
                                                            std::initializer_list<DbValue> values) {
    auto stmt = db.prepare(sql);
    if (!stmt)
      return std::unexpected(stmt.error());
    int index = 1;
    for (const auto& value : values) {
      // Only text and integers are bound here; a value of another kind is passed over, though its
      // position still counts.
      if (const auto* text = std::get_if<std::string>(&value))
        stmt->bind(index, *text);
      else if (const auto* number = std::get_if<int64_t>(&value))
        stmt->bind(index, *number);
      ++index;
    }
    // A false step means either no row or a failure, and only the error text tells them apart.
    if (!stmt->step())
      return stmt->error().empty()
                 ? std::expected<std::optional<int64_t>, std::string>(std::nullopt)
                 : std::unexpected(stmt->error());
    return std::optional(stmt->int_at(0));
  }

  // Turns a missing account into an error, unlike scalar(), because the seed cannot go on without
  // its administrators.
  std::expected<int64_t, std::string> admin(const char* email) {
    auto id = scalar("SELECT id FROM admin_users WHERE email = ?1", {std::string(email)});
    if (!id)
      return std::unexpected(id.error());
    if (!*id)
      return std::unexpected(std::string("demo administrator missing: ") + email);
    return **id;
  }

  // Holds owners and service providers in one shape, so the rest of the seed need not know which
  // table a counterpart came from. The number is the owner or provider number, and the profile id
  // is that row's document id.
  struct Party {
    std::string type;  // OWNER or SERVICE_PROVIDER
    std::string no;
    std::string profile_id;
    std::string name;
  };
  // Leaves out blocked accounts and orders by id, so the same world gives the same parties. The
  // count is an upper limit: fewer may come back, and the caller must check the size.
  std::expected<std::vector<Party>, std::string> parties(bool owners, int count) {
    auto rows = db.prepare(owners ? "SELECT owner_no, document_id, nickname FROM owners WHERE "
                                    "blocked = 0 ORDER BY id LIMIT ?1"
                                  : "SELECT provider_no, document_id, display_name FROM "
                                    "service_providers WHERE blocked = 0 ORDER BY id LIMIT ?1");
    if (!rows)
      return std::unexpected(rows.error());
    rows->bind(1, count);
    std::vector<Party> out;
    while (rows->step())
      out.push_back({owners ? "OWNER" : "SERVICE_PROVIDER", rows->text_at(0), rows->text_at(1),
                     rows->text_at(2)});
    // The loop ends the same way on the last row and on a failure, so the error is checked before
    // the list is trusted to be complete.
    if (!rows->error().empty())
      return std::unexpected(rows->error());
    return out;
  }

  // Made for designated initialisers: a caller names only what applies, and what it leaves out is
  // stored as NULL. A support round of 0 means that the conversation has no rounds.
  struct Spec {
    std::string type, status;
    std::optional<int64_t> order_id = {};
    std::optional<std::string> subject = {};
    Party party = {};
    bool direct = false;
    std::optional<int64_t> origin = {}, assignee = {};
    int64_t support_round = 0;
    int64_t at = 0;
  };
  std::expected<int64_t, std::string> conversation(const Spec& s) {
    // ?7 fills both the counterpart's id and its business id, and ?17 both timestamps. An assignee
    // brings an assignment sequence of 1 with it, and a support round an opening time equal to the
    // creation time.
    auto r = exec(
        "INSERT INTO conversations(document_id, type, status, version, order_id, subject, "
        "counterpart_type, counterpart_id, counterpart_profile_id, counterpart_business_id, "
        "counterpart_name, direct_target_type, direct_target_business_id, origin_admin_id, "
        "assignee_admin_id, assignment_sequence, support_round, support_round_opened_at, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8, ?7, ?9, ?10, ?11, "
        "?12, ?13, ?14, ?15, ?16, ?17, ?17)",
        {world.document_id(), s.type, s.status,
         s.order_id ? DbValue(*s.order_id) : DbValue(nullptr),
         s.subject ? DbValue(*s.subject) : DbValue(nullptr), s.party.type, s.party.no,
         s.party.profile_id, s.party.name, s.direct ? DbValue(s.party.type) : DbValue(nullptr),
         s.direct ? DbValue(s.party.no) : DbValue(nullptr),
         s.origin ? DbValue(*s.origin) : DbValue(nullptr),
         s.assignee ? DbValue(*s.assignee) : DbValue(nullptr),
         s.assignee ? DbValue(int64_t{1}) : DbValue(nullptr),
         s.support_round ? DbValue(s.support_round) : DbValue(nullptr),
         s.support_round ? DbValue(s.at) : DbValue(nullptr), s.at});
    if (!r)
      return std::unexpected(r.error());
    // Must be read before the holder rows are inserted, since those inserts would replace the last
    // id.
    int64_t id = db.last_insert_id();
    // Only direct conversations get holders. When origin and assignee are the same administrator,
    // OR IGNORE lets the second insert pass without a duplicate row; when they differ, both become
    // holders.
    for (auto holder : {s.origin, s.assignee}) {
      if (holder && s.direct) {
        if (auto h =
                exec("INSERT OR IGNORE INTO conversation_holders VALUES(?1, ?2)", {id, *holder});
            !h)
          return std::unexpected(h.error());
      }
    }
    // The closer is copied from the assignee already in the row, so a closed conversation should
    // be given one; both closed ones below are.
    if (s.status == "CLOSED") {
      if (auto c = exec("UPDATE conversations SET closed_at = ?2, closed_by_admin_id = "
                        "assignee_admin_id, close_reason = '用户问题已解决' WHERE id = ?1",
                        {id, s.at});
          !c)
        return std::unexpected(c.error());
    }
    return id;
  }

  // One message to append. Without an avatar the column is NULL, and an empty text means a message
  // that consists of its files.
  struct Line {
    std::string sender_type, sender_id, sender_name;
    std::optional<std::string> avatar;
    std::string text;
  };
  // Appends messages one minute apart from `at`, and keeps the conversation's summary.
  DemoStep messages(int64_t conversation, const std::vector<Line>& lines, int64_t at,
                    std::vector<std::vector<int64_t>> attachments = {}) {
    auto start = scalar("SELECT latest_sequence FROM conversations WHERE id = ?1", {conversation});
    if (!start || !*start)
      return std::unexpected(start ? "no conversation" : start.error());
    // Continues from the stored number, so a second call extends the thread: after three opening
    // lines, the seven file messages get 4 to 10.
    int64_t sequence = **start;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      bool with_files = i < attachments.size() && !attachments[i].empty();
      ++sequence;
      std::string type(message_type(!line.text.empty(), with_files));
      // The client message id is built from the sequence alone, so "demo:1" occurs in many
      // conversations and identifies a message only within its own.
      auto r = exec(
          "INSERT INTO conversation_messages(document_id, conversation_id, sequence, "
          "client_message_id, sender_type, sender_id, sender_name, sender_avatar_url, type, text, "
          "content_key, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '[]', ?11)",
          {world.document_id(), conversation, sequence, "demo:" + std::to_string(sequence),
           line.sender_type, line.sender_id, line.sender_name,
           line.avatar ? DbValue(*line.avatar) : DbValue(nullptr), type,
           line.text.empty() ? DbValue(nullptr) : DbValue(line.text),
           at + static_cast<int64_t>(i) * kMinute});
      if (!r)
        return r;
      if (with_files) {
        // The message id is kept before the files are bound. Positions start at 0 and follow the
        // order of the ids in the list.
        int64_t message = db.last_insert_id(), position = 0;
        for (int64_t file : attachments[i]) {
          if (auto b =
                  exec("UPDATE chat_attachments SET message_id = ?2, position = ?3 WHERE id = ?1",
                       {file, message, position++});
              !b)
            return b;
        }
      }
    }
    const Line& last = lines.back();
    int64_t last_at = at + static_cast<int64_t>(lines.size() - 1) * kMinute;
    // The version grows by one for each message. MAX keeps updated_at from moving back when the
    // messages are dated before the row, as in the long thread.
    return exec(
        "UPDATE conversations SET latest_sequence = ?2, version = version + ?3, "
        "last_message_preview = ?4, last_message_sender_name = ?5, updated_at = MAX(updated_at, "
        "?6) WHERE id = ?1",
        {conversation, sequence, static_cast<int64_t>(lines.size()),
         message_preview(last.text, attachments.empty() ? 0 : 1), last.sender_name, last_at});
  }

  // Replaces an earlier mark of the same participant. The insert names no columns, so the values
  // must stay in the table's order.
  DemoStep read(int64_t conversation, const std::string& type, const std::string& id,
                int64_t sequence, int64_t at) {
    return exec("INSERT OR REPLACE INTO conversation_reads VALUES(?1, ?2, ?3, ?4, ?5)",
                {conversation, type, id, sequence, at});
  }

  // A stored attachment of the uploader; none without a data folder.
  std::expected<std::optional<int64_t>, std::string> attachment(int64_t uploader, const char* mime,
                                                                const char* media, const char* name,
                                                                const std::string& bytes,
                                                                int64_t at,
                                                                std::optional<ImageSize> size) {
    // An empty result is not a failure: without a file store there is nowhere to keep the bytes.
    if (!files)
      return std::nullopt;
    // Allows just the type being stored, up to 200 << 20 bytes, which is 209,715,200.
    const UploadType rule[] = {{mime, 200 << 20}};
    auto stored = files->put(db, bytes, name, mime, "CHAT_ATTACHMENT", uploader, rule);
    if (!stored)
      return std::unexpected(stored.error().message);
    // One id is drawn and written to both the stored file and the attachment, so the two rows
    // share it. The update also replaces the file's creation time with the demo's.
    std::string document = world.document_id();
    if (auto r = exec("UPDATE stored_files SET document_id = ?2, created_at = ?3 WHERE id = ?1",
                      {stored->id, document, at});
        !r)
      return std::unexpected(r.error());
    // The row starts without a message; messages() fills in message id and position later. The
    // validation status is written as a constant.
    auto r = exec(
        "INSERT INTO chat_attachments(document_id, file_id, uploader_admin_id, media_type, "
        "mime_type, original_filename, size_bytes, width, height, validation_status, created_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'PASSED', ?10)",
        {document, stored->id, uploader, std::string(media), std::string(mime), std::string(name),
         static_cast<int64_t>(bytes.size()), size ? DbValue(size->width) : DbValue(nullptr),
         size ? DbValue(size->height) : DbValue(nullptr), at});
    if (!r)
      return std::unexpected(r.error());
    return db.last_insert_id();
  }
};

// The avatar belongs to the single message and not to the party, so one person can appear with
// different avatars in different conversations.
Seeder::Line from(const Seeder::Party& party, std::string text,
                  std::optional<std::string> avatar = std::nullopt) {
  return {party.type, party.no, party.name, std::move(avatar), std::move(text)};
}

// The id is stored as text, in the same form as the participant id that read() is given for
// administrators.
Seeder::Line from_admin(int64_t id, const std::string& name, std::string text) {
  return {"ADMIN", std::to_string(id), name, std::nullopt, std::move(text)};
}

}  // namespace

// Owners, providers, orders and the two administrators must already be in the database, as they
// are looked up and not created here. The order chats come first, then the files are added to one
// of them, then the support and direct conversations follow. The first failing insert ends the
// seeding and its error is returned.
DemoStep seed_communication_demo(Database& db, DemoWorld& world) {
  Seeder seed{db, world, std::nullopt};
  // Without a data folder the store stays empty and only the file messages are left out; the
  // conversations are still made.
  if (!world.data_dir.empty()) {
    auto files = FileStore::open(world.data_dir);
    if (!files)
      return std::unexpected(files.error());
    seed.files.emplace(std::move(*files));
  }
  auto super_admin = seed.admin("admin@quvo.local");
  auto agent = seed.admin("service@quvo.local");
  if (!super_admin || !agent)
    return std::unexpected(!super_admin ? super_admin.error() : agent.error());
  auto super_name = admin_name(db, *super_admin);
  auto agent_name = admin_name(db, *agent);
  if (!super_name || !agent_name)
    return std::unexpected("demo administrator names");
  auto owners = seed.parties(true, 12);
  auto providers = seed.parties(false, 6);
  if (!owners || !providers)
    return std::unexpected(!owners ? owners.error() : providers.error());
  // Counts as success: only lookups have been made so far, so no conversation is left behind.
  if (owners->size() < 8 || providers->size() < 3)
    return {};  // a world too small for the centre
  // Three days, in milliseconds, before the demo's base time.
  const int64_t base = DemoWorld::kBaseMs - 3 * 86'400'000;
  // Avatars: absent, relative to the API origin, and absolute.
  const std::optional<std::string> avatars[] = {std::nullopt, "/uploads/avatars/owner-1.png",
                                                "https://static.quvo.local/avatars/owner-2.png"};

  // ORDER conversations of the first orders; an ended order's chat is READ_ONLY.
  auto orders = db.prepare("SELECT id, status, title, owner_no FROM orders ORDER BY id LIMIT 14");
  if (!orders)
    return std::unexpected(orders.error());
  struct OrderRow {
    int64_t id;
    std::string status, title, owner;
  };
  // The rows are copied out and the statement is reset before the loop starts writing, so no open
  // query runs alongside the inserts.
  std::vector<OrderRow> order_rows;
  while (orders->step())
    order_rows.push_back(
        {orders->int_at(0), orders->text_at(1), orders->text_at(2), orders->text_at(3)});
  orders->reset();
  bool long_thread_done = false;
  std::optional<int64_t> media_conversation;
  for (size_t i = 0; i < order_rows.size(); ++i) {
    const auto& order = order_rows[i];
    auto owner_row = seed.scalar("SELECT id FROM owners WHERE owner_no = ?1", {order.owner});
    // An order whose owner cannot be found gets no chat, and the remaining orders are still
    // handled.
    if (!owner_row || !*owner_row)
      continue;
    auto nickname = db.prepare("SELECT document_id, nickname FROM owners WHERE owner_no = ?1");
    if (!nickname)
      return std::unexpected(nickname.error());
    nickname->bind(1, order.owner);
    if (!nickname->step())
      continue;
    // The columns are copied into the party before the reset on the next line gives up the row.
    Seeder::Party owner{"OWNER", order.owner, nickname->text_at(0), nickname->text_at(1)};
    nickname->reset();
    // Chats start 90 minutes apart, so the fourteenth order's begins 19.5 hours after the base.
    int64_t at = base + static_cast<int64_t>(i) * 90 * kMinute;
    auto id = seed.conversation({.type = "ORDER",
                                 .status = order_has_ended(order.status) ? "READ_ONLY" : "OPEN",
                                 .order_id = order.id,
                                 .subject = order.title,
                                 .party = owner,
                                 .at = at});
    if (!id)
      return std::unexpected(id.error());
    // Providers are dealt out in turn: with six of them, the order at index 7 gets the one at
    // index 1.
    const auto& provider = (*providers)[i % providers->size()];
    std::vector<Seeder::Line> lines = {
        from(owner, "请问今晚几点开始上分？", avatars[i % 3]),
        from(provider, "八点准时上线，先打定位赛。"),
        from_admin(*agent, *agent_name, "已记录时间，有问题随时在这里留言。"),
    };
    // Only the first order that has not ended gets the long thread. The branch after it takes the
    // next such order for the files, so the two never share a conversation.
    if (!long_thread_done && !order_has_ended(order.status)) {
      // A thread of thousands, for paging and scrolling.
      long_thread_done = true;
      // Three lines are already there, so 2997 more make 3000. The number in the text is k + 4,
      // the message's own sequence: the first added line says 4 and the last 3000.
      for (int k = 0; k < kLongThread - 3; ++k) {
        lines.push_back(
            k % 3 == 0 ? from(owner, "第 " + std::to_string(k + 4) + " 条：进度如何？", avatars[1])
            : k % 3 == 1
                ? from(provider, "第 " + std::to_string(k + 4) + " 条：正在对局。")
                : from_admin(*agent, *agent_name, "第 " + std::to_string(k + 4) + " 条：已同步。"));
      }
      // Moves the start back 3000 minutes. The last message falls 2999 minutes after that, one
      // minute before the original time, instead of running about two days beyond it.
      at -= static_cast<int64_t>(kLongThread) * kMinute;
    } else if (!media_conversation && !order_has_ended(order.status)) {
      media_conversation = *id;
    }
    if (auto r = seed.messages(*id, lines, at); !r)
      return r;
    // A new conversation's messages are numbered from 1, so the line count is also the last
    // sequence and the agent has read everything so far. Files appended later lie past this mark.
    if (auto r =
            seed.read(*id, "ADMIN", std::to_string(*agent), static_cast<int64_t>(lines.size()), at);
        !r)
      return r;
  }

  // Every attachment type as a real file, in one message each.
  if (media_conversation && seed.files) {
    // 45 hours after the base, later than the start of any order chat, so the file messages come
    // last in their thread.
    int64_t at = base + 30 * 90 * kMinute;
    std::string png = orders::demo_png(320, 200, {40, 120, 220}, {250, 200, 80}, 7);
    struct Media {
      const char* mime;
      const char* media;
      const char* name;
      std::string bytes;
      std::optional<ImageSize> size;
      const char* text;
    };
    // The sizes are stated by hand and must match the real pixels, because the API test reads the
    // size from the served bytes and compares. Entries with an empty text become messages with
    // only a file.
    const Media media[] = {
        {"image/png", "IMAGE", "对局截图.png", png, ImageSize{320, 200}, "截图已上传"},
        {"image/jpeg", "IMAGE", "战绩照片.jpg",
         std::string(reinterpret_cast<const char*>(kDemoChatJpeg), kDemoChatJpegSize),
         ImageSize{240, 160}, ""},
        {"image/webp", "IMAGE", "赛季海报.webp",
         orders::demo_webp(200, 120, {124, 58, 237}, {16, 185, 129}, 40), ImageSize{200, 120},
         "海报无损版"},
        {"video/mp4", "VIDEO", "精彩回放.mp4",
         std::string(reinterpret_cast<const char*>(kDemoChatMp4), kDemoChatMp4Size), std::nullopt,
         "回放视频"},
        {"video/quicktime", "VIDEO", "录屏.mov",
         std::string(reinterpret_cast<const char*>(kDemoChatMov), kDemoChatMovSize), std::nullopt,
         ""},
        {"application/pdf", "DOCUMENT", "服务确认单.pdf", demo_pdf("QUVO service confirmation"),
         std::nullopt, "确认单请查收"},
        {"text/plain", "TEXT", "对局记录.txt", "第一局：胜\n第二局：胜\n第三局：负\n", std::nullopt,
         ""},
    };
    std::vector<Seeder::Line> lines;
    std::vector<std::vector<int64_t>> files;
    for (const auto& m : media) {
      auto file = seed.attachment(*agent, m.mime, m.media, m.name, m.bytes, at, m.size);
      if (!file)
        return std::unexpected(file.error());
      // One line and one list of ids are added per file, which keeps both vectors in step as
      // messages() expects.
      lines.push_back(from_admin(*agent, *agent_name, m.text));
      files.push_back({**file});
    }
    if (auto r = seed.messages(*media_conversation, lines, at, files); !r)
      return r;
  }

  // SUPPORT: a waiting queue, one with over 99 unread, a closed one, and a third round.
  for (int k = 0; k < 4; ++k) {
    const auto& party =
        k % 2 == 0 ? (*owners)[static_cast<size_t>(k)] : (*providers)[static_cast<size_t>(k)];
    // The four start 10, 17, 24 and 31 minutes before the base time, so the later ones in the loop
    // have waited longer.
    int64_t at = DemoWorld::kBaseMs - (10 + k * 7) * kMinute;
    // No assignee is given, which is what leaves these in the waiting queue; the API test asks for
    // unassigned support conversations.
    auto id = seed.conversation(
        {.type = "SUPPORT", .status = "OPEN", .party = party, .support_round = 1, .at = at});
    if (!id)
      return std::unexpected(id.error());
    if (auto r = seed.messages(*id,
                               {from(party, "你好，想咨询一下退款进度。", avatars[k % 3]),
                                from(party, "订单已经完成三天了。")},
                               at);
        !r)
      return r;
  }
  {
    const auto& party = (*owners)[4];
    // Six hours back leaves room for 120 messages at one a minute; the last is still 241 minutes
    // before the base time.
    int64_t at = DemoWorld::kBaseMs - 6 * 60 * kMinute;
    auto id = seed.conversation({.type = "SUPPORT",
                                 .status = "OPEN",
                                 .party = party,
                                 .assignee = *agent,
                                 .support_round = 1,
                                 .at = at});
    if (!id)
      return std::unexpected(id.error());
    std::vector<Seeder::Line> lines;
    for (int k = 0; k < kManyUnread; ++k)
      lines.push_back(from(party, "催单第 " + std::to_string(k + 1) + " 次", avatars[2]));
    // No read mark is written afterwards, so the whole thread stays unread for the agent.
    if (auto r = seed.messages(*id, lines, at); !r)
      return r;
  }
  {
    const auto& party = (*owners)[5];
    int64_t at = DemoWorld::kBaseMs - 2 * 86'400'000;
    // The closed status makes conversation() fill in the closing columns as well, with the agent
    // as closer.
    auto id = seed.conversation({.type = "SUPPORT",
                                 .status = "CLOSED",
                                 .party = party,
                                 .assignee = *agent,
                                 .support_round = 1,
                                 .at = at});
    if (!id)
      return std::unexpected(id.error());
    if (auto r = seed.messages(*id,
                               {from(party, "账号登录不上了"),
                                from_admin(*agent, *agent_name, "已为您重置，请重新登录。")},
                               at);
        !r)
      return r;
  }
  {
    const auto& party = (*providers)[1];
    int64_t at = DemoWorld::kBaseMs - 5 * 86'400'000;
    auto id = seed.conversation({.type = "SUPPORT",
                                 .status = "OPEN",
                                 .party = party,
                                 .assignee = *super_admin,
                                 .support_round = 3,
                                 .at = at});
    if (!id)
      return std::unexpected(id.error());
    std::vector<Seeder::Line> lines;
    // Each round adds a question and an answer, six messages in all, at minutes 0 to 5.
    for (int round = 1; round <= 3; ++round) {
      lines.push_back(from(party, "第 " + std::to_string(round) + " 轮咨询：结算什么时候到账？"));
      lines.push_back(from_admin(*super_admin, *super_name,
                                 "第 " + std::to_string(round) + " 轮答复：预计两个工作日。"));
    }
    if (auto r = seed.messages(*id, lines, at); !r)
      return r;
    // conversation() wrote an assignment sequence of 1 and the start time as the round's opening.
    // Round three begins with the fifth message, four minutes after the start, so both values are
    // corrected here.
    if (auto r = seed.exec("UPDATE conversations SET assignment_sequence = 3, "
                           "support_round_opened_at = ?2 WHERE id = ?1",
                           {*id, at + 4 * kMinute});
        !r)
      return r;
  }

  // DIRECT: the agent's own, one handed from the administrator to the agent, and a closed one.
  struct Direct {
    const Seeder::Party* party;
    int64_t origin, assignee;
    const char* status;
    const char* subject;
  };
  // The second row has different origin and assignee and so gets two holders. In total the agent
  // holds three of these conversations and the administrator two.
  const Direct directs[] = {
      {&(*owners)[6], *agent, *agent, "OPEN", "订单回访"},
      {&(*providers)[2], *super_admin, *agent, "OPEN", "账号协助"},
      {&(*owners)[7], *agent, *agent, "CLOSED", "风险提醒"},
      {&(*providers)[0], *super_admin, *super_admin, "OPEN", "结算说明"},
  };
  for (size_t k = 0; k < std::size(directs); ++k) {
    const auto& d = directs[k];
    // Starts 3, 4, 5 and 6 hours before the base time.
    int64_t at = DemoWorld::kBaseMs - (3 + static_cast<int64_t>(k)) * 60 * kMinute;
    auto id = seed.conversation({.type = "DIRECT",
                                 .status = d.status,
                                 .subject = d.subject,
                                 .party = *d.party,
                                 .direct = true,
                                 .origin = d.origin,
                                 .assignee = d.assignee,
                                 .at = at});
    if (!id)
      return std::unexpected(id.error());
    // Only two administrators occur as origin, so anyone who is not the agent is the super
    // administrator.
    const std::string& origin_name = d.origin == *agent ? *agent_name : *super_name;
    if (auto r = seed.messages(*id,
                               {from_admin(d.origin, origin_name, "您好，这里是平台客服。"),
                                from(*d.party, "你好，请说。", avatars[(k + 1) % 3])},
                               at);
        !r)
      return r;
    // The assignee has read the opening line but not the counterpart's reply, number 2. In the
    // conversation that was handed over, the mark belongs to the agent and not to the
    // administrator who began it.
    if (auto r = seed.read(*id, "ADMIN", std::to_string(d.assignee), 1, at); !r)
      return r;
  }
  return {};
}

}  // namespace quvo::server::communication
