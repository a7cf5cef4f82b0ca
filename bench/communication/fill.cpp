// Tops the longest open order conversation of a seeded demo database up to N messages, one
// minute apart, and prints its document id last. Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database.h"
#include "demo_world.h"

// Lengthens one existing conversation inside a transaction. It picks the open order conversation
// with the highest sequence, adds messages from its counterpart until the sequence reaches the
// target, then records the new sequence on the conversation itself. The messages and that record
// are committed together, so they cannot disagree.
int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 3) {
    std::fprintf(stderr, "usage: quvo-communication-bench-fill DB MESSAGES\n");
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  const long wanted = std::atol(argv[2]);
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  Transaction tx(**db);
  auto longest = (*db)->prepare(
      "SELECT id, document_id, latest_sequence, counterpart_id, counterpart_name FROM "
      "conversations WHERE type = 'ORDER' AND status = 'OPEN' ORDER BY latest_sequence DESC "
      "LIMIT 1");
  if (!longest || !longest->step())
    return fail("no open order conversation: seed the demo first");
  const int64_t id = longest->int_at(0);
  const std::string document = longest->text_at(1);
  long sequence = static_cast<long>(longest->int_at(2));
  const std::string owner = longest->text_at(3), name = longest->text_at(4);
  longest->reset();
  DemoWorld world;
  // A source of its own: the seed's sequence would repeat the seeded messages' document ids.
  world.random = DemoRandom{DemoWorld::kSeed ^ 0xC0FFEEULL};
  // Chosen so that message N falls exactly on the base time. With a target of 1000, sequence 400
  // is 600 minutes earlier and sequence 1000 is at the base.
  const int64_t start = DemoWorld::kBaseMs - static_cast<int64_t>(wanted) * 60'000;
  auto insert = (*db)->prepare(
      "INSERT INTO conversation_messages(document_id, conversation_id, sequence, "
      "client_message_id, sender_type, sender_id, sender_name, type, text, content_key, "
      "created_at) VALUES(?1, ?2, ?3, ?4, 'OWNER', ?5, ?6, 'TEXT', ?7, '[]', ?8)");
  while (sequence < wanted) {
    if (!insert)
      return fail(insert.error());
    // Raised before it is bound, so the first new message follows the latest one without a gap and
    // the last one is N.
    ++sequence;
    insert->bind(1, world.document_id()).bind(2, id).bind(3, int64_t{sequence});
    insert->bind(4, "bench:" + std::to_string(sequence)).bind(5, owner).bind(6, name);
    insert->bind(7, "压测消息第 " + std::to_string(sequence) + " 条");
    insert->bind(8, start + static_cast<int64_t>(sequence) * 60'000);
    if (auto r = run_and_reset(insert); !r)
      return fail(r.error());
  }
  auto update = (*db)->prepare(
      "UPDATE conversations SET latest_sequence = ?2, version = version + 1 WHERE id = ?1");
  if (!update)
    return fail(update.error());
  // If the conversation was already long enough, the sequence is written back unchanged, though
  // the version still rises by one.
  update->bind(1, id).bind(2, int64_t{sequence});
  if (auto r = run_and_reset(update); !r)
    return fail(r.error());
  if (auto r = tx.commit(); !r)
    return fail(r.error());
  std::printf("%s\n", document.c_str());
  return 0;
}
