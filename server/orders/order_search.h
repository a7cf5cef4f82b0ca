// The orders' keyword index: a keyword matches an order whose number or title holds it
// anywhere, ASCII letters in either case, exactly as `LIKE '%keyword%'` does, read through an
// FTS5 trigram index instead of every order.
//
// The index holds each text lower-cased (SQLite's lower() folds ASCII only, as LIKE does) and
// followed by two padding characters, so that every one- or two-character piece of a text
// begins one of its three-character tokens: a keyword of three or more characters is one
// phrase, a shorter one the tokens that begin with it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api_error.h"
#include "database.h"

namespace quvo::server::orders {

// The index, its vocabulary and the triggers that keep it with the orders table; an older
// data folder gets its orders indexed once.
std::expected<void, std::string> create_search_schema(Database& db);

struct KeywordMatch {
  enum class Kind {
    kNothing,  // no order can hold the keyword
    kIndex,    // the orders whose rowid the index finds for `expression`
    kScan,     // the LIKE scan answers: the keyword holds the padding character, or is a
               // prefix of so many tokens that an index query would cost as much
  };
  Kind kind = Kind::kNothing;
  std::string expression;  // an FTS5 query, for kIndex
};
ApiResult<KeywordMatch> keyword_match(Database& db, std::string_view keyword);

// Clauses on the orders aliased `o`, each taking its values in order: the index's matches
// (one value, the expression), and the LIKE both read as the same set (two patterns).
inline constexpr const char* kKeywordIndexSql =
    "o.id IN (SELECT rowid FROM order_search WHERE order_search MATCH ?)";
// The same, but with `o.id` kept out of the index choice: the set is then probed beside
// another filter's index instead of looking every match up by rowid.
inline constexpr const char* kKeywordProbeSql =
    "+o.id IN (SELECT rowid FROM order_search WHERE order_search MATCH ?)";
inline constexpr const char* kKeywordLikeSql =
    "(o.order_no LIKE ? ESCAPE '\\' OR o.title LIKE ? ESCAPE '\\')";
// How many orders the index finds for a kIndex expression.
ApiResult<int64_t> keyword_count(Database& db, const KeywordMatch& match);

}  // namespace quvo::server::orders
