/*
 * Keeps an FTS5 index of the orders' numbers and titles and turns a keyword into a query on it.
 * The first fill and the triggers write each text through one shared SQL expression, and
 * keyword_match folds the keyword the same way before it picks a phrase, an OR of vocabulary
 * tokens, the scan or nothing. The resulting expression goes into the header's index clauses or
 * keyword_count. The schema has to exist first, since short keywords read the vocabulary table.
 */
#include "orders/order_search.h"

#include "list_page.h"
#include "orders/orders_internal.h"

namespace quvo::server::orders {
namespace {

// A prefix of more tokens than this is read by the LIKE scan: an index query over hundreds of
// alternatives costs as much as the scan and matches nearly every order anyway.
constexpr int kMaxPrefixTokens = 64;
// The same character as the char(31, 31) that indexed() appends; the two have to change together.
constexpr char kPadding = '\x1f';

// The text as the index holds it; SQL of the orders' column `column` of the row `row`.
std::string indexed(std::string_view row, std::string_view column) {
  // With the padding, "ab" yields the tokens "ab" plus one pad and "b" plus two, so "b" can be
  // found as the start of a token.
  return "lower(" + std::string(row) + "." + std::string(column) + ") || char(31, 31)";
}

std::string add_entry(std::string_view row) {
  return "INSERT INTO order_search(rowid, order_no, title) VALUES(" + std::string(row) + ".id, " +
         indexed(row, "order_no") + ", " + indexed(row, "title") + ");";
}

// A contentless index forgets a row only when told the values it indexed.
std::string remove_entry(std::string_view row) {
  // The values have to equal those add_entry stored, which is why both go through indexed().
  return "INSERT INTO order_search(order_search, rowid, order_no, title) VALUES('delete', " +
         std::string(row) + ".id, " + indexed(row, "order_no") + ", " + indexed(row, "title") +
         ");";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Counts the bytes that don't continue a UTF-8 sequence (10xxxxxx), so the two bytes of "é" count
// as one character.
size_t characters(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char c : utf8)
    count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// One FTS5 phrase holding `text` literally.
std::string phrase(std::string_view text) {
  // A quote inside the text is doubled, so the keyword "hi" with its quotes becomes """hi""", and
  // operators such as OR or * lose their meaning.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::expected<void, std::string> create_search_schema(Database& db) {
  // Asked before the CREATE statements, after which the table exists in either case and the first
  // fill could no longer be told from a later start.
  auto search_made = schema_has(db, "order_search");
  if (!search_made)
    return std::unexpected(search_made.error());
  const bool indexed_before = *search_made;
  // case_sensitive 1 keeps the tokenizer from folding letters beyond ASCII, which lower() leaves
  // alone. The update trigger removes the OLD texts before it adds the NEW ones under the same
  // rowid.
  if (auto r = db.exec(
          "CREATE VIRTUAL TABLE IF NOT EXISTS order_search USING fts5(order_no, title, "
          "content='', tokenize='trigram case_sensitive 1');"
          "CREATE VIRTUAL TABLE IF NOT EXISTS order_search_tokens USING "
          "fts5vocab(order_search, 'row');"
          "CREATE TRIGGER IF NOT EXISTS orders_search_insert AFTER INSERT ON orders BEGIN " +
          add_entry("NEW") +
          " END;"
          "CREATE TRIGGER IF NOT EXISTS orders_search_delete AFTER DELETE ON orders BEGIN " +
          remove_entry("OLD") +
          " END;"
          "CREATE TRIGGER IF NOT EXISTS orders_search_update AFTER UPDATE OF id, order_no, title "
          "ON orders BEGIN " +
          remove_entry("OLD") + " " + add_entry("NEW") + " END;");
      !r)
    return r;
  if (indexed_before)
    return {};
  return db.exec("INSERT INTO order_search(rowid, order_no, title) SELECT id, " +
                 indexed("orders", "order_no") + ", " + indexed("orders", "title") +
                 " FROM orders");
}

ApiResult<KeywordMatch> keyword_match(Database& db, std::string_view keyword) {
  const std::string lowered = ascii_lower(keyword);
  // An empty phrase would match nothing, while LIKE '%%' matches every text, so the empty keyword
  // is left to the scan as well.
  if (lowered.empty() || lowered.find(kPadding) != std::string::npos ||
      lowered.find('\0') != std::string::npos)
    return KeywordMatch{KeywordMatch::Kind::kScan, {}};
  // A phrase of fewer than three characters holds no trigram and would find nothing.
  if (characters(lowered) >= 3)
    return KeywordMatch{KeywordMatch::Kind::kIndex, phrase(lowered)};
  // Every token that begins with the keyword, in the index's byte order.
  PrefixRange range = prefix_range(lowered);
  auto tokens = db.prepare(
      "SELECT term FROM order_search_tokens WHERE term >= ?1 AND term < ?2 ORDER BY term LIMIT "
      "?3");
  if (!tokens)
    return std::unexpected(internal_failure(tokens.error()));
  // One token more than allowed is asked for: 65 rows mean too many, 64 are still a complete list.
  tokens->bind(1, range.from).bind(2, range.to).bind(3, kMaxPrefixTokens + 1);
  std::string expression;
  int count = 0;
  while (tokens->step()) {
    expression += (expression.empty() ? "" : " OR ") + phrase(tokens->text_at(0));
    ++count;
  }
  // step() also returns false on a failure, and a list cut short would silently lose orders.
  if (!tokens->error().empty())
    return std::unexpected(internal_failure(tokens->error()));
  if (count == 0)
    return KeywordMatch{};
  if (count > kMaxPrefixTokens)
    return KeywordMatch{KeywordMatch::Kind::kScan, {}};
  return KeywordMatch{KeywordMatch::Kind::kIndex, std::move(expression)};
}

ApiResult<int64_t> keyword_count(Database& db, const KeywordMatch& match) {
  auto count = db.prepare("SELECT COUNT(*) FROM order_search WHERE order_search MATCH ?1");
  if (!count)
    return std::unexpected(internal_failure(count.error()));
  count->bind(1, match.expression);
  // COUNT(*) gives a row even for no matches, so a missing row is a failure and not a zero.
  if (!count->step())
    return std::unexpected(internal_failure(count->error()));
  return count->int_at(0);
}

}  // namespace quvo::server::orders
